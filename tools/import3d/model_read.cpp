// Reading a model through assimp into per-material triangle groups.
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "import.h"


namespace import3d {

namespace {

namespace fs = std::filesystem;

// Rows of the rotation that turns the model's up axis into the scene's +z.
bool upRotation(const std::string& up, double r[9])
{
    static const struct {
        const char* name;
        double rows[9];
    } kAxes[] = {
        {"y", {1, 0, 0, 0, 0, -1, 0, 1, 0}},   // (x, -z, y)
        {"-y", {1, 0, 0, 0, 0, 1, 0, -1, 0}},  // (x, z, -y)
        {"z", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"-z", {1, 0, 0, 0, -1, 0, 0, 0, -1}},
        {"x", {0, 1, 0, 0, 0, 1, 1, 0, 0}},    // (y, z, x)
        {"-x", {0, 1, 0, 0, 0, -1, -1, 0, 0}}, // (y, -z, -x)
    };
    for (const auto& a : kAxes)
        if (up == a.name) {
            for (int i = 0; i < 9; ++i)
                r[i] = a.rows[i];
            return true;
        }
    return false;
}

P3 rotate(const double r[9], double x, double y, double z)
{
    return {r[0] * x + r[1] * y + r[2] * z, r[3] * x + r[4] * y + r[5] * z, r[6] * x + r[7] * y + r[8] * z};
}

std::array<double, 3> colourOf(const aiMaterial* m)
{
    aiColor4D c;
    if (m->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS || m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) {
        auto unit = [](float v) { return std::isfinite(v) ? std::fmin(1.0, std::fmax(0.0, v)) : 0.7; };
        return {unit(c.r), unit(c.g), unit(c.b)};
    }
    return {0.7, 0.7, 0.7};
}

// The material's colour texture: embedded (by "*N" or by name) or a file
// beside the model. false when there is none or it cannot be decoded (warned).
bool loadTexture(const aiScene* scene, const aiMaterial* m, const fs::path& folder, const Options& options,
                 Material* out)
{
    aiTextureType type = aiTextureType_BASE_COLOR;
    if (m->GetTextureCount(type) == 0)
        type = aiTextureType_DIFFUSE;
    if (m->GetTextureCount(type) == 0)
        return false;
    aiString path;
    aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
    if (m->GetTexture(type, 0, &path, nullptr, nullptr, nullptr, nullptr, modes) != AI_SUCCESS)
        return false;
    std::string why;
    bool ok = false;
    if (const aiTexture* t = scene->GetEmbeddedTexture(path.C_Str())) {
        if (t->mHeight == 0) {
            ok = decodeImage(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, &out->image, &why);
        } else {
            out->image.width = static_cast<int>(t->mWidth);
            out->image.height = static_cast<int>(t->mHeight);
            out->image.rgb.resize(static_cast<size_t>(t->mWidth) * t->mHeight * 3);
            for (size_t i = 0; i < static_cast<size_t>(t->mWidth) * t->mHeight; ++i) {
                out->image.rgb[3 * i] = t->pcData[i].r;
                out->image.rgb[3 * i + 1] = t->pcData[i].g;
                out->image.rgb[3 * i + 2] = t->pcData[i].b;
            }
            ok = true;
        }
    } else {
        std::string name = path.C_Str();
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // As written, then the bare file name beside the model (exporters
        // often keep the artist's absolute paths).
        const fs::path tries[2] = {folder / name, folder / fs::path(name).filename()};
        for (const fs::path& p : tries)
            if (!ok && fs::is_regular_file(p))
                ok = loadImageFile(p.string(), &out->image, &why);
        if (!ok && why.empty())
            why = "not found beside the model";
    }
    if (!ok) {
        if (!options.quiet)
            std::fprintf(stderr, "import3d: %s: texture %s of material %s: %s; using its colour\n",
                         options.model.c_str(), path.C_Str(), out->name.c_str(), why.c_str());
        out->image = RgbImage();
        return false;
    }
    out->repeatU = modes[0] != aiTextureMapMode_Clamp && modes[0] != aiTextureMapMode_Decal;
    out->repeatV = modes[1] != aiTextureMapMode_Clamp && modes[1] != aiTextureMapMode_Decal;
    return true;
}

struct Walker {
    const aiScene* scene;
    double up[9];
    std::map<std::pair<int, int>, Group> groups;  // (material, no uv) -> triangles
    const Model* model;

    void node(const aiNode* n, const aiMatrix4x4& parent)
    {
        const aiMatrix4x4 world = parent * n->mTransformation;
        aiMatrix3x3 normalMatrix(world);
        const bool mirrored = normalMatrix.Determinant() < 0;
        normalMatrix.Inverse().Transpose();
        for (unsigned i = 0; i < n->mNumMeshes; ++i)
            mesh(scene->mMeshes[n->mMeshes[i]], world, normalMatrix, mirrored);
        for (unsigned i = 0; i < n->mNumChildren; ++i)
            node(n->mChildren[i], world);
    }

    void mesh(const aiMesh* m, const aiMatrix4x4& world, const aiMatrix3x3& normalMatrix, bool mirrored)
    {
        const int material = static_cast<int>(m->mMaterialIndex);
        const bool hasUv = m->HasTextureCoords(0);
        // A textured material on a mesh without coordinates: drawn in the
        // texture's mean colour, as an object of its own.
        const int flat = model->materials[material].textured && !hasUv ? 1 : 0;
        Group& g = groups[{material, flat}];
        g.material = material;
        g.hasUv = hasUv && !flat;
        // Faces drawn by the engine have their right-handed normal pointing
        // away from the eye: the reverse of the model's counter-clockwise
        // front faces, unless a mirroring transform reversed them already.
        const int order[3] = {0, mirrored ? 1 : 2, mirrored ? 2 : 1};
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            if (face.mNumIndices != 3 || face.mIndices[0] >= m->mNumVertices ||
                face.mIndices[1] >= m->mNumVertices || face.mIndices[2] >= m->mNumVertices)
                continue;
            for (int k : order) {
                const unsigned i = face.mIndices[k];
                Corner c{};
                const aiVector3D p = world * m->mVertices[i];
                c.position = rotate(up, p.x, p.y, p.z);
                if (m->HasNormals()) {
                    aiVector3D nv = normalMatrix * m->mNormals[i];
                    const double len = std::sqrt(double(nv.x) * nv.x + double(nv.y) * nv.y + double(nv.z) * nv.z);
                    if (len > 0 && std::isfinite(len))
                        c.normal = rotate(up, nv.x / len, nv.y / len, nv.z / len);
                }
                if (g.hasUv) {
                    c.u = m->mTextureCoords[0][i].x;
                    c.v = 1.0 - m->mTextureCoords[0][i].y;  // the image's top row is v = 0
                }
                g.corners.push_back(c);
            }
        }
    }
};

}  // namespace

bool readModel(const Options& options, Model* model, std::string* error)
{
    const std::string& path = options.model;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": " + (fs::exists(path, ec) ? "is not a file" : "cannot be opened (no such file)");
        return false;
    }
    Walker walker{};
    if (!upRotation(options.up, walker.up)) {
        *error = "--up " + options.up + ": the axis must be x, y, z, -x, -y or -z";
        return false;
    }
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType);
    if (!scene || !scene->mRootNode) {
        *error = path + ": not a model assimp can read (" + importer.GetErrorString() + ")";
        return false;
    }
    const fs::path folder = fs::path(path).parent_path();
    model->materials.resize(std::max(1u, scene->mNumMaterials));
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* m = scene->mMaterials[i];
        Material& out = model->materials[i];
        aiString name;
        out.name = m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0 ? name.C_Str()
                                                                                 : "material" + std::to_string(i);
        out.diffuse = colourOf(m);
        out.textured = loadTexture(scene, m, folder, options, &out);
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        if (scene->mMeshes[i]->mMaterialIndex >= model->materials.size())
            scene->mMeshes[i]->mMaterialIndex = 0;
    walker.scene = scene;
    walker.model = model;
    walker.node(scene->mRootNode, aiMatrix4x4());
    model->meshCount = scene->mNumMeshes;
    for (auto& [key, group] : walker.groups)
        if (!group.corners.empty())
            model->groups.push_back(std::move(group));
    if (model->groups.empty()) {
        *error = path + ": the model has no triangles (" + std::to_string(scene->mNumMeshes) +
                 " meshes of points or lines only, or none)";
        return false;
    }
    return true;
}

}  // namespace import3d
