// The reader's meshes into per-material triangle groups in scene axes.
#include <cmath>
#include <map>

#include "reader_output.h"

namespace import3d {

namespace {

P3 rotate(const double r[9], double x, double y, double z)
{
    return {r[0] * x + r[1] * y + r[2] * z, r[3] * x + r[4] * y + r[5] * z, r[6] * x + r[7] * y + r[8] * z};
}

double unit(float v) { return std::isfinite(v) ? std::fmin(1.0, std::fmax(0.0, v)) : 0.7; }

}  // namespace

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

std::string chooseUpAxis(const std::string& option, const std::string& fileUp, const std::string& format,
                         std::string* source)
{
    if (!option.empty()) {
        *source = "--up";
        return option;
    }
    if (!fileUp.empty()) {
        *source = "the file's up axis";
        return fileUp;
    }
    // Formats whose files are z up by convention and which assimp hands on
    // unturned (it turns Collada, 3DS and the like to y up itself).
    static const struct {
        const char* format;  // part of the reader's name
        const char* name;
    } kZUp[] = {{"Stereolithography", "STL"}, {"Blender", "Blender"}, {"3MF", "3MF"}};
    for (const auto& z : kZUp)
        if (format.find(z.format) != std::string::npos) {
            *source = std::string("the ") + z.name + " convention";
            return "z";
        }
    *source = "assimp's convention";
    return "y";
}

bool buildModel(ReaderOutput&& output, const Options& options, Model* model, std::string* error)
{
    model->up = chooseUpAxis(options.up, output.up, output.format, &model->upSource);
    double up[9];
    if (!upRotation(model->up, up)) {
        *error = "--up " + model->up + ": the axis must be x, y, z, -x, -y or -z";
        return false;
    }
    model->images = std::move(output.images);
    model->materials.clear();
    for (ReadMaterial& in : output.materials) {
        Material m;
        m.name = in.name;
        if (in.hasColour)
            m.diffuse = {unit(in.colour[0]), unit(in.colour[1]), unit(in.colour[2])};
        m.image = in.image;
        m.repeatU = in.repeatU;
        m.repeatV = in.repeatV;
        model->materials.push_back(std::move(m));
    }
    auto notFinite = [&](const ReadMesh& m, uint32_t vertex, const char* what) {
        *error = options.model + ": " + what + " that is not a finite number (mesh " + std::to_string(m.source) +
                 ", vertex " + std::to_string(vertex) + ")";
        return false;
    };
    std::map<std::pair<uint32_t, bool>, Group> groups;  // (material, flat) -> triangles
    for (const ReadMesh& m : output.meshes) {
        const bool hasUv = !m.uvs.empty();
        const bool hasNormals = !m.normals.empty();
        // A textured material on a mesh without coordinates: drawn in the
        // texture's mean colour, as an object of its own.
        const bool textured = model->materials[m.material].image >= 0;
        const bool flat = textured && !hasUv;
        Group& g = groups[{m.material, flat}];
        g.material = static_cast<int>(m.material);
        g.hasUv = hasUv && textured;  // coordinates without a texture go unused
        // Faces drawn by the engine have their right-handed normal pointing
        // away from the eye: the reverse of the model's counter-clockwise
        // front faces, unless a mirroring transform reversed them already.
        const int order[3] = {0, m.mirrored ? 1 : 2, m.mirrored ? 2 : 1};
        for (size_t t = 0; t + 2 < m.triangles.size(); t += 3)
            for (int k : order) {
                const uint32_t i = m.triangles[t + k];
                const float* p = &m.positions[3 * size_t(i)];
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                    return notFinite(m, i, "a vertex position");
                Corner c{};
                c.position = rotate(up, p[0], p[1], p[2]);
                if (hasNormals) {
                    const float* n = &m.normals[3 * size_t(i)];
                    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
                    if (len > 0 && std::isfinite(len))
                        c.normal = rotate(up, n[0] / len, n[1] / len, n[2] / len);
                }
                if (g.hasUv) {
                    const float* uv = &m.uvs[2 * size_t(i)];
                    if (!std::isfinite(uv[0]) || !std::isfinite(uv[1]))
                        return notFinite(m, i, "a texture coordinate");
                    c.u = uv[0];
                    c.v = 1.0 - uv[1];  // the image's top row is v = 0
                }
                g.corners.push_back(c);
            }
    }
    model->meshCount = static_cast<int64_t>(output.modelMeshes);
    model->groups.clear();
    for (auto& [key, group] : groups)
        if (!group.corners.empty())
            model->groups.push_back(std::move(group));
    if (model->groups.empty()) {
        *error = options.model + ": the model has no triangles (" + std::to_string(output.modelMeshes) +
                 " meshes of points or lines only, or none)";
        return false;
    }
    return true;
}

}  // namespace import3d
