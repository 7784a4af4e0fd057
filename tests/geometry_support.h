// Small scenes for the camera, clipping and rendering tests: meshes and a
// texture written to a temporary directory and loaded through the public
// loaders, and a frame whose untouched pixels can be told apart.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <3dengine/math3d.h>
#include <3dengine/mesh.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>

using namespace halvane;  // test code: the engine's names unqualified

namespace geometry_support {

struct MeshData {
    std::vector<halvane::Vec3> vertices;
    std::vector<std::array<float, 2>> uvs;  // file values (0..1); one per vertex
    std::vector<std::array<int, 3>> faces;
};

class Scratch {
public:
    explicit Scratch(const char* tag)
        : dir_(std::filesystem::temp_directory_path() /
               ("halvane-" + std::string(tag) + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir_);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string writeMesh(const std::string& name, const MeshData& mesh) const
    {
        std::string path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (!f)
            return path;
        std::fprintf(f, "%zu %zu\n", mesh.vertices.size(), mesh.faces.size());
        for (const halvane::Vec3& v : mesh.vertices)
            std::fprintf(f, "%.9g %.9g %.9g\n", v.x, v.y, v.z);
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            float u = i < mesh.uvs.size() ? mesh.uvs[i][0] : 0.0f;
            float v = i < mesh.uvs.size() ? mesh.uvs[i][1] : 0.0f;
            std::fprintf(f, "%.9g %.9g\n", u, v);
        }
        for (const auto& face : mesh.faces)
            std::fprintf(f, "%d %d %d 0\n", face[0], face[1], face[2]);
        std::fclose(f);
        return path;
    }

    // 256 x 256, 8 bits, every texel palette index 1, every colour white, so a
    // drawn pixel is never 0 (the darkest level used, 3, is still grey).
    std::string writeTexture() const
    {
        std::vector<uint8_t> out;
        auto put = [&](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        };
        const uint32_t offBits = 54 + 1024;
        out.push_back('B');
        out.push_back('M');
        put(offBits + 65536, 4);
        put(0, 4);
        put(offBits, 4);
        put(40, 4);
        put(256, 4);
        put(256, 4);
        put(1, 2);
        put(8, 2);
        put(0, 4);
        put(65536, 4);
        put(2835, 4);
        put(2835, 4);
        put(0, 4);
        put(0, 4);
        for (int i = 0; i < 256; ++i)
            put(0x00FFFFFF, 4);
        out.insert(out.end(), 65536, 1);
        std::string path = (dir_ / "white.bmp").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // Loads the mesh and attaches the white texture; the object is drawable.
    void load(halvane::Object3D& object, const std::string& name, const MeshData& mesh) const
    {
        object.load(writeMesh(name, mesh).c_str());
        ASSERT_TRUE(object.mesh) << object.error;
        ASSERT_EQ(object.attachTexture(writeTexture().c_str()), 1) << object.error;
        ASSERT_TRUE(object.drawable());
    }

private:
    std::filesystem::path dir_;
};

// The white texture of Scratch::writeTexture made in code: every texel
// palette index 1, every colour white.
inline std::shared_ptr<const halvane::Material> whiteMaterial()
{
    std::vector<uint8_t> indices(65536, 1);
    std::vector<uint8_t> palette(3 * 256, 255);
    std::string error;
    auto material = halvane::buildMaterial(indices.data(), palette.data(), &error);
    EXPECT_TRUE(material) << error;
    return material;
}

// A renderer of the default 320 x 240 frame drawing on the calling thread,
// frame and depth buffer clear until something is drawn.
struct View {
    halvane::Renderer renderer{halvane::RendererOptions{halvane::kDefaultWidth, halvane::kDefaultHeight, 1}};
    uint16_t at(int x, int y) const
    {
        return renderer.pixels()[static_cast<size_t>(y) * static_cast<size_t>(renderer.stride()) + x];
    }
    int drawnCount() const
    {
        int n = 0;
        for (int y = 0; y < renderer.height(); ++y)
            for (int x = 0; x < renderer.width(); ++x)
                n += at(x, y) != 0;
        return n;
    }
};

}  // namespace geometry_support
