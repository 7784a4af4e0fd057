// Baked scenes: their checksum, and opening one to draw in place.
#include "3dengine/baked.h"

#include <bit>
#include <cstring>
#include <new>

#include "private/owned.h"

namespace halvane {

namespace {

// FNV-1a over 32-bit words: every value of the scene taken as a word (a
// float as its bits), bytes and 16-bit entries packed low first, so that a
// host of either byte order forms the same sum as the target.
class Checksum {
public:
    // The order of the words matters: each is mixed in before the multiplication, which wraps
    // modulo 2^32.
    void word(uint32_t w) { h_ = (h_ ^ w) * 16777619u; }
    void number(int32_t v) { word(static_cast<uint32_t>(v)); }
    // Works on the bits, not the values, so 0.0 and -0.0 count as different.
    void floats(const float* f, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;  // (memcpy: Emscripten's libc++ has no std::bit_cast)
            std::memcpy(&bits, &f[i], sizeof bits);
            word(bits);
        }
    }
    // Records made of floats alone (positions, keys).
    template <class T>
    void records(const T* r, size_t count)
    {
        static_assert(sizeof(T) % sizeof(float) == 0);
        for (size_t i = 0; i < count; ++i) {
            float f[sizeof(T) / sizeof(float)];
            std::memcpy(f, &r[i], sizeof f);
            floats(f, sizeof(T) / sizeof(float));
        }
    }
    // Takes four bytes at a time, then a closing word for the 0 to 3 left over. The bytes 1 2 3 4
    // 5 give 0x04030201 and then 0x00000005; the bytes 1 2 3 4 give 0x04030201 and then 0.
    void bytes(const uint8_t* b, size_t count)
    {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            uint32_t w;
            // The copy needs no alignment of b; the shifts build the same word where the high byte
            // comes first in memory.
            if constexpr (std::endian::native == std::endian::little)
                std::memcpy(&w, b + i, 4);
            else
                w = b[i] | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 | uint32_t{b[i + 3]} << 24;
            word(w);
        }
        uint32_t tail = 0;
        for (size_t k = 0; k < 3 && i + k < count; ++k)
            tail |= uint32_t{b[i + k]} << (8 * k);
        word(tail);
    }
    // Two entries to a word, the first in the low half: 0x1111 and 0x2222 give 0x22221111. A last
    // word follows here too, holding the odd entry or 0.
    void shorts(const uint16_t* s, size_t count)
    {
        size_t i = 0;
        for (; i + 2 <= count; i += 2)
            word(s[i] | uint32_t{s[i + 1]} << 16);
        word(i < count ? s[i] : 0u);
    }
    // The terminating zero is not counted, and t must not be null.
    void text(const char* t) { bytes(reinterpret_cast<const uint8_t*>(t), std::strlen(t)); }
    uint32_t value() const { return h_; }

private:
    uint32_t h_ = 2166136261u;
};

// These sizes leave no room for padding, so records() reads nothing but the fields. A field added
// to one of these types stops the build here until the sum and the baked data are looked at again.
static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(TexCoord) == 2 * sizeof(float));
static_assert(sizeof(ObjectKey) == 12 * sizeof(float) && sizeof(CameraKey) == 8 * sizeof(float));

// Returns false so that a check can report and leave in one statement. It runs before the scene is
// known to be sound, so program may still be null; error may be null as well.
bool fail(std::string* error, const BakedScene& baked, const std::string& problem)
{
    if (error)
        *error = std::string(baked.program ? baked.program : "scene") + " (baked): " + problem;
    return false;
}

// Counts, pointers and indices in range, so that drawing and the checksum
// read only inside the arrays.
bool checkShape(const BakedScene& b, std::string* error)
{
    // The format is compared before a pointer is followed, since the remaining fields are only
    // meaningful in the format this code reads.
    if (b.format != kBakedFormat)
        return fail(error, b, "format " + std::to_string(b.format) + ", not " + std::to_string(kBakedFormat));
    if (b.keyCount < 1 || b.keyCount > kMaxBakedKeys)
        return fail(error, b, std::to_string(b.keyCount) + " keys per track (1 to " + std::to_string(kMaxBakedKeys) +
                                  ")");
    // An empty array may be null, but the camera track is required. At most 65536 objects pass, so
    // the highest object index is 65535 and fits 16 bits.
    if (b.meshCount < 0 || b.materialCount < 0 || b.objectCount < 0 || b.objectCount > UINT16_MAX + 1 ||
        (b.meshCount > 0 && !b.meshes) || (b.materialCount > 0 && !b.materials) ||
        (b.objectCount > 0 && !b.objects) || !b.cameraTrack)
        return fail(error, b, "a count or an array is missing");
    for (int32_t m = 0; m < b.meshCount; ++m) {
        const BakedMesh& mesh = b.meshes[m];
        const std::string name = "mesh " + std::to_string(m);
        if (mesh.vertexCount < 0 || mesh.vertexCount > kMaxMeshCount || mesh.faceCount < 0 ||
            mesh.faceCount > kMaxMeshCount)
            return fail(error, b, name + ": " + std::to_string(mesh.vertexCount) + " vertices and " +
                                      std::to_string(mesh.faceCount) + " faces");
        // Required even when the mesh has no vertices or faces.
        if (!mesh.vertices || !mesh.texCoords || !mesh.normals || !mesh.faces)
            return fail(error, b, name + ": an array is missing");
        // With 8 vertices the indices 0 to 7 pass and 8 is refused.
        for (int32_t f = 0; f < mesh.faceCount; ++f)
            for (int32_t v : mesh.faces[f].indices)
                if (v < 0 || v >= mesh.vertexCount)
                    return fail(error, b, name + ": face " + std::to_string(f) + " names vertex " +
                                              std::to_string(v) + " of " + std::to_string(mesh.vertexCount));
    }
    // Materials carry no sizes: the checksum reads 65536 texels, 8192 shades and 1024 palette
    // bytes from each, so the arrays must be that long.
    for (int32_t m = 0; m < b.materialCount; ++m)
        if (!b.materials[m].texels || !b.materials[m].shades || !b.materials[m].palette)
            return fail(error, b, "material " + std::to_string(m) + ": an array is missing");
    for (int32_t j = 0; j < b.objectCount; ++j) {
        const BakedObject& o = b.objects[j];
        // The name is required because the checksum takes its length. With no meshes or no
        // materials, an object fails here whatever its indices.
        if (!o.name || !o.track || o.mesh < 0 || o.mesh >= b.meshCount || o.material < 0 ||
            o.material >= b.materialCount)
            return fail(error, b, "object " + std::to_string(j) + ": its name, track, mesh or material is missing");
    }
    return true;
}

}  // namespace

// Follows pointers and counts without testing them, so the scene must have passed checkShape or be
// known to meet its rules. The stored checksum is left out of the sum. The order of the fields
// below is part of the baked format: moving one changes the sum, and scenes baked before would be
// refused.
uint32_t bakedChecksum(const BakedScene& b)
{
    Checksum c;
    c.word(b.format);
    c.number(b.keyCount);
    c.word(b.clearsFrame ? 1u : 0u);
    c.number(b.meshCount);
    c.number(b.materialCount);
    c.number(b.objectCount);
    if (b.program)
        c.text(b.program);
    const auto keys = static_cast<size_t>(b.keyCount);
    for (int32_t m = 0; m < b.meshCount; ++m) {
        const BakedMesh& mesh = b.meshes[m];
        const auto vertices = static_cast<size_t>(mesh.vertexCount);
        c.number(mesh.vertexCount);
        c.number(mesh.faceCount);
        c.records(mesh.vertices, vertices);
        c.records(mesh.texCoords, vertices);
        c.records(mesh.normals, vertices);
        // A face mixes whole numbers and floats, so its fields are fed one by one rather than as a
        // record of floats.
        for (int32_t f = 0; f < mesh.faceCount; ++f) {
            const Face& face = mesh.faces[f];
            for (int32_t v : face.indices)
                c.number(v);
            c.records(&face.normal, 1);
            c.floats(&face.planeDistance, 1);
        }
    }
    for (int32_t m = 0; m < b.materialCount; ++m) {
        c.bytes(b.materials[m].texels, 256 * 256);
        c.shorts(b.materials[m].shades, 32 * 256);
        c.bytes(b.materials[m].palette, 256 * 4);
    }
    for (int32_t j = 0; j < b.objectCount; ++j) {
        const BakedObject& o = b.objects[j];
        c.text(o.name);
        c.number(o.mesh);
        c.number(o.material);
        c.records(o.track, keys);
    }
    c.records(b.cameraTrack, keys);
    // Both flags share one word: fixed alone gives 1, followsCamera alone 2, both 3.
    c.word((b.light.fixed ? 1u : 0u) | (b.light.followsCamera ? 2u : 0u));
    c.records(&b.light.direction, 1);
    c.floats(&b.light.full, 1);
    c.floats(&b.light.least, 1);
    return c.value();
}

// Returns true with the scene ready to draw, or false with it empty. The scene points into the
// baked arrays, so they must outlive it.
bool openBakedScene(Scene& scene, const BakedScene& baked, std::string* error)
{
    scene = Scene{};
    // Must come before the checksum, which would otherwise read through unchecked pointers and
    // counts.
    if (!checkShape(baked, error))
        return false;
    const uint32_t sum = bakedChecksum(baked);
    if (sum != baked.checksum)
        return fail(error, baked, "checksum " + std::to_string(sum) + ", not the " + std::to_string(baked.checksum) +
                                      " it was baked with");

    // The meshes and materials describe the baked arrays and own nothing;
    // objects that share one share it here too.
    std::vector<std::shared_ptr<const Mesh>> meshes(static_cast<size_t>(baked.meshCount));
    std::vector<std::shared_ptr<const Material>> materials(static_cast<size_t>(baked.materialCount));
    for (int32_t m = 0; m < baked.meshCount; ++m) {
        const BakedMesh& from = baked.meshes[m];
        // A failed allocation here becomes an error message, while the vectors in this function
        // can still throw std::bad_alloc. The scene is still empty at this point, so returning
        // needs no clean-up.
        auto mesh = shareOwned(new (std::nothrow) Mesh);
        if (!mesh)
            return fail(error, baked, "out of memory");
        mesh->vertexCount = from.vertexCount;
        mesh->faceCount = from.faceCount;
        mesh->vertices = from.vertices;
        mesh->texCoords = from.texCoords;
        mesh->normals = from.normals;
        mesh->faces = from.faces;
        meshes[m] = std::move(mesh);
    }
    for (int32_t m = 0; m < baked.materialCount; ++m) {
        auto material = shareOwned(new (std::nothrow) Material);
        if (!material)
            return fail(error, baked, "out of memory");
        material->texels = baked.materials[m].texels;
        material->shades = baked.materials[m].shades;
        material->palette = baked.materials[m].palette;
        materials[m] = std::move(material);
    }
    scene.objects.resize(static_cast<size_t>(baked.objectCount));
    for (int32_t j = 0; j < baked.objectCount; ++j) {
        const BakedObject& from = baked.objects[j];
        Scene::Object& o = scene.objects[j];
        o.name = from.name;
        // checkShape has already held both indices within these vectors. The vectors go away on
        // return, and with them the meshes and materials that no object names.
        o.mesh = meshes[from.mesh];
        o.material = materials[from.material];
        o.keys = from.track;
    }
    scene.program = baked.program ? baked.program : "scene";
    scene.keyCount = baked.keyCount;
    scene.clearsFrame = baked.clearsFrame;
    scene.cameraKeys = baked.cameraTrack;
    scene.light = baked.light;
    // What any scene must be to be drawn (the light's range among it).
    if (!checkScene(scene, error)) {
        // The scene is filled by now, so it is emptied again to keep a refused one from being
        // drawn.
        scene = Scene{};
        return false;
    }
    return true;
}

}  // namespace halvane
