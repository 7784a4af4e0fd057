// bake: turns a scene (a demo program's table, or a scene folder) into a C++
// source of constant arrays that a program links in and draws in place from
// read-only memory (see <3dengine/baked.h>). The scene is read with the
// engine's own readers, so a baked scene holds only what they accept; what
// they read is written out value for value (floats as exact hexadecimal
// literals) with the checksum the program checks again when it opens it.

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <3dengine/baked.h>
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

#include "demo_scenes.h"

using namespace halvane;

static const char kUsage[] =
    "usage: bake SCENE [--data DIR] [--symbol NAME] -o OUTPUT.cpp\n"
    "\n"
    "Reads SCENE with the engine's readers and writes it as a C++ source that\n"
    "defines `extern const halvane::BakedScene NAME` (default bakedScene):\n"
    "its meshes, textures with their shade tables and keyframe tracks as\n"
    "constant arrays, for a program to link in and open with openBakedScene.\n"
    "SCENE is a demo program (temple_demo or tie_demo, whose files are read\n"
    "from --data DIR, default ./data), a scene folder or a .scene manifest.\n"
    "\n"
    "Exit status: 0 when the source was written, 1 when the scene cannot be\n"
    "loaded or the file cannot be written, 2 for a bad command line.\n";

namespace {

int usageError(const char* message)
{
    std::fprintf(stderr, "bake: %s (try --help)\n", message);
    return 2;
}

bool validSymbol(const char* s)
{
    if (!*s || (*s >= '0' && *s <= '9'))
        return false;
    for (; *s; ++s)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
            return false;
    return true;
}

// The generated source, written as it is made; write errors are seen at the end.
class Source {
public:
    explicit Source(std::FILE* f) : f_(f) {}

    void text(const char* s) { std::fputs(s, f_); }
    void format(const char* fmt, auto... values) { std::fprintf(f_, fmt, values...); }

    // A float as a literal that the compiler reads back to the same bits:
    // hexadecimal for every finite value, the bits themselves otherwise.
    void number(float v)
    {
        if (std::isfinite(v))
            std::fprintf(f_, "%af", static_cast<double>(v));
        else
            std::fprintf(f_, "std::bit_cast<float>(0x%08xu)", static_cast<unsigned>(std::bit_cast<uint32_t>(v)));
    }
    void floats(const float* v, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (i)
                text(", ");
            number(v[i]);
        }
    }
    // {a, b, c} of a record of plain floats (no arrays or records inside).
    template <class T>
    void record(const T& r)
    {
        float f[sizeof(T) / sizeof(float)];
        std::memcpy(f, &r, sizeof f);
        text("{");
        floats(f, static_cast<int>(sizeof(T) / sizeof(float)));
        text("}");
    }
    // An array of records, one per line; an empty one gets a single
    // zero record, so that it has an address.
    template <class T, class Write>
    void array(const char* type, const std::string& name, const T* items, size_t count, Write&& write)
    {
        format("const %s %s[] = {\n", type, name.c_str());
        for (size_t i = 0; i < count; ++i) {
            write(items[i]);
            text(",\n");
        }
        if (count == 0)
            text("{},\n");
        text("};\n");
    }
    template <class T>
    void integers(const char* type, const std::string& name, const T* values, size_t count)
    {
        format("alignas(4) const %s %s[%zu] = {", type, name.c_str(), count);
        for (size_t i = 0; i < count; ++i)
            format(i % 32 == 0 ? "\n%u," : "%u,", static_cast<unsigned>(values[i]));
        text("\n};\n");
    }
    // A string literal of the text, every character that could end it escaped.
    void string(const std::string& s)
    {
        text("\"");
        for (unsigned char c : s)
            if (c < 32 || c >= 127 || c == '"' || c == '\\' || c == '?')
                format("\\%03o", c);
            else
                std::fputc(c, f_);
        text("\"");
    }

private:
    std::FILE* f_;
};

// The scene as a BakedScene that points into it: meshes and materials that
// several objects share are baked once.
struct Baking {
    std::vector<BakedMesh> meshes;
    std::vector<BakedMaterial> materials;
    std::vector<BakedObject> objects;
    BakedScene scene{};
};

void describe(const Scene& scene, Baking* b)
{
    std::map<const Mesh*, int32_t> meshIndex;
    std::map<const Material*, int32_t> materialIndex;
    for (const Scene::Object& o : scene.objects) {
        const Mesh* m = o.mesh.get();
        if (meshIndex.emplace(m, static_cast<int32_t>(b->meshes.size())).second)
            b->meshes.push_back(BakedMesh{m->vertexCount, m->faceCount, m->vertices, m->texCoords, m->normals,
                                          m->faces});
        const Material* t = o.material.get();
        if (materialIndex.emplace(t, static_cast<int32_t>(b->materials.size())).second)
            b->materials.push_back(BakedMaterial{t->texels, t->shades, t->palette});
        b->objects.push_back(BakedObject{o.name.c_str(), meshIndex[m], materialIndex[t], &o.key(0)});
    }
    BakedScene& s = b->scene;
    s.format = kBakedFormat;
    s.program = scene.program.c_str();
    s.keyCount = scene.keyCount;
    s.clearsFrame = scene.clearsFrame;
    s.meshCount = static_cast<int32_t>(b->meshes.size());
    s.meshes = b->meshes.data();
    s.materialCount = static_cast<int32_t>(b->materials.size());
    s.materials = b->materials.data();
    s.objectCount = static_cast<int32_t>(b->objects.size());
    s.objects = b->objects.data();
    s.cameraTrack = &scene.cameraKey(0);
    s.light = scene.light;
    s.checksum = bakedChecksum(s);
}

void writeSource(Source& out, const Scene& scene, const Baking& b, const char* symbol)
{
    out.text("// ");
    out.text(scene.program.c_str());
    out.text(" baked by tools/bake: its meshes, textures with their shade\n"
             "// tables and keyframe tracks as constant data. Generated: do not edit.\n"
             "#include <bit>\n#include <cstdint>\n\n#include <3dengine/baked.h>\n\nnamespace {\n\n"
             "using halvane::CameraKey;\nusing halvane::Face;\nusing halvane::ObjectKey;\n"
             "using halvane::TexCoord;\nusing halvane::Vec3;\n\n");
    const auto keys = static_cast<size_t>(scene.keyCount);
    auto records = [&out](const auto& r) { out.record(r); };
    for (size_t m = 0; m < b.meshes.size(); ++m) {
        const BakedMesh& mesh = b.meshes[m];
        const std::string name = "mesh" + std::to_string(m);
        const auto vertices = static_cast<size_t>(mesh.vertexCount);
        out.array("Vec3", name + "Vertices", mesh.vertices, vertices, records);
        out.array("TexCoord", name + "TexCoords", mesh.texCoords, vertices, records);
        out.array("Vec3", name + "Normals", mesh.normals, vertices, records);
        out.array("Face", name + "Faces", mesh.faces, static_cast<size_t>(mesh.faceCount), [&out](const Face& f) {
            out.format("{{%d, %d, %d}, ", static_cast<int>(f.indices[0]), static_cast<int>(f.indices[1]),
                       static_cast<int>(f.indices[2]));
            out.record(f.normal);
            out.text(", ");
            out.number(f.planeDistance);
            out.text("}");
        });
    }
    for (size_t m = 0; m < b.materials.size(); ++m) {
        const std::string name = "material" + std::to_string(m);
        out.integers("uint8_t", name + "Texels", b.materials[m].texels, 256 * 256);
        out.integers("uint16_t", name + "Shades", b.materials[m].shades, 32 * 256);
        out.integers("uint8_t", name + "Palette", b.materials[m].palette, 256 * 4);
    }
    for (size_t j = 0; j < b.objects.size(); ++j)
        out.array("ObjectKey", "object" + std::to_string(j) + "Track", b.objects[j].track, keys,
                  [&out](const ObjectKey& key) {
                      out.text("{{");
                      out.floats(key.rotationRows, 9);
                      out.text("}, ");
                      out.record(key.position);
                      out.text("}");
                  });
    out.array("CameraKey", "cameraTrack", b.scene.cameraTrack, keys, [&out](const CameraKey& key) {
        out.text("{");
        out.record(key.target);
        out.text(", ");
        out.record(key.position);
        out.text(", ");
        out.number(key.roll);
        out.text(", ");
        out.number(key.extra);
        out.text("}");
    });

    out.text("\nconst halvane::BakedMesh meshes[] = {\n");
    for (size_t m = 0; m < b.meshes.size(); ++m)
        out.format("{%d, %d, mesh%zuVertices, mesh%zuTexCoords, mesh%zuNormals, mesh%zuFaces},\n",
                   static_cast<int>(b.meshes[m].vertexCount), static_cast<int>(b.meshes[m].faceCount), m, m, m, m);
    out.text("};\n\nconst halvane::BakedMaterial materials[] = {\n");
    for (size_t m = 0; m < b.materials.size(); ++m)
        out.format("{material%zuTexels, material%zuShades, material%zuPalette},\n", m, m, m);
    out.text("};\n\nconst halvane::BakedObject objects[] = {\n");
    for (size_t j = 0; j < b.objects.size(); ++j) {
        out.text("{");
        out.string(b.objects[j].name);
        out.format(", %d, %d, object%zuTrack},\n", static_cast<int>(b.objects[j].mesh),
                   static_cast<int>(b.objects[j].material), j);
    }
    out.text("};\n\n}  // namespace\n\n");
    out.format("extern const halvane::BakedScene %s = {\n    halvane::kBakedFormat, ", symbol);
    out.string(scene.program);
    out.format(", %d, %s,\n    %d, meshes, %d, materials, %d, objects, cameraTrack,\n    {%s, ",
               static_cast<int>(scene.keyCount), scene.clearsFrame ? "true" : "false",
               static_cast<int>(b.scene.meshCount), static_cast<int>(b.scene.materialCount),
               static_cast<int>(b.scene.objectCount), scene.light.fixed ? "true" : "false");
    out.text(scene.light.followsCamera ? "true, " : "false, ");
    out.record(scene.light.direction);
    out.text(", ");
    out.number(scene.light.full);
    out.text(", ");
    out.number(scene.light.least);
    out.format("},\n    0x%08xu,\n};\n", static_cast<unsigned>(b.scene.checksum));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* sceneName = nullptr;
    const char* data = nullptr;
    const char* output = nullptr;
    const char* symbol = "bakedScene";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--data" || arg == "--symbol" || arg == "-o") {
            if (!next)
                return usageError((arg + " needs a value").c_str());
            (arg == "--data" ? data : arg == "--symbol" ? symbol : output) = next;
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError(("unknown option " + arg).c_str());
        } else if (!sceneName) {
            sceneName = argv[i];
        } else {
            return usageError("more than one scene named");
        }
    }
    if (!sceneName)
        return usageError("no scene named");
    if (!output)
        return usageError("no output named (-o OUTPUT.cpp)");
    if (!validSymbol(symbol))
        return usageError("--symbol needs a C++ identifier");

    // The scene through the readers the programs use: a demo's compiled
    // table, or the table a manifest describes.
    Scene scene;
    std::string error;
    SceneFile file;
    const SceneTable* table = findScene(sceneName);
    if (!table) {
        if (!openSceneFile(sceneName, &file, &error)) {
            std::fprintf(stderr, "bake: %s\n", error.c_str());
            return 1;
        }
        table = &file.table;
    }
    SceneFiles files;
    if (data)
        files.dataDirectory = data;
    if (!loadScene(scene, *table, &error, files)) {
        std::fprintf(stderr, "bake: %s\n", error.c_str());
        return 1;
    }
    Baking baking;
    describe(scene, &baking);
    // What the program will check when it opens the scene holds here already.
    Scene opened;
    if (!openBakedScene(opened, baking.scene, &error)) {
        std::fprintf(stderr, "bake: %s\n", error.c_str());
        return 1;
    }

    const std::string temporary = std::string(output) + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "bake: %s: cannot be written (%s)\n", output, std::strerror(errno));
        return 1;
    }
    Source source(f);
    writeSource(source, scene, baking, symbol);
    const bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), output) != 0) {
        std::fprintf(stderr, "bake: %s: cannot be written (%s)\n", output, std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
