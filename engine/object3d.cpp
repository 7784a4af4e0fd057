// Meshes and materials from files: the .3d reader, normals and planes, the
// bitmap attachment; and the loading side of Object3D (its placement setters).
// Placing and rendering live in object_render.cpp, meshes and materials made
// in code in object_build.cpp.
#include "3dengine/object3d.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "3dengine/fileio.h"
#include "private/file_blocks.h"
#include "private/owned.h"
#include "private/text_scan.h"

namespace halvane {

namespace {

void setIdentity(Mat4* m)
{
    matScale(m, 1.0f, 1.0f, 1.0f);
}

// Outcome of one read of an item.
enum class ReadResult { Ok, EndsEarly, NotANumber };

// "ends early in vertex 7", "text where a number belongs in the header".
void describe(char* out, size_t size, ReadResult result, const char* item, long long number)
{
    const char* what = result == ReadResult::EndsEarly ? "ends early in" : "text where a number belongs in";
    if (number < 0)
        std::snprintf(out, size, "%s the %s", what, item);
    else
        std::snprintf(out, size, "%s %s %lld", what, item, number);
}

// The file as one stream of characters, read a block at a time, for the
// number readers of text_scan.h. hitEnd is the stream's end-of-file rule: set
// once a character past the end was looked for.
class BlockSource {
public:
    explicit BlockSource(std::FILE* file) : blocks_(file) {}

    int peek() { return blocks_.ready() ? static_cast<unsigned char>(*blocks_.current()) : -1; }
    void advance() { blocks_.take(1); }
    bool hitEnd() const { return blocks_.atEnd(); }
    bool failed() const { return blocks_.failed(); }

private:
    FileBlocks blocks_;
};

// Items of the mesh: count numbers each, read as "%i" or "%f" read them. A
// read that fails where the stream ends (or fails) means a truncated file; one
// that fails inside the text met something that is not a number.
class MeshText {
public:
    explicit MeshText(std::FILE* file) : in_(file) {}

    ReadResult integers(long long* out, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!scanInteger(in_, &out[i]))
                return failure();
        return ReadResult::Ok;
    }
    ReadResult floats(float* out, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!scanFloat(in_, &out[i]))
                return failure();
        return ReadResult::Ok;
    }
    bool readFailed() const { return in_.failed(); }

private:
    ReadResult failure() const { return in_.hitEnd() ? ReadResult::EndsEarly : ReadResult::NotANumber; }

    BlockSource in_;
};

// "nan", "inf" or "-inf" for a value that is not finite.
const char* nonFiniteName(float value)
{
    if (std::isnan(value))
        return "nan";
    return value > 0 ? "inf" : "-inf";
}

// Reads the counts, vertices, texture coordinates and faces into arrays; on
// false problem says why.
bool readMesh(MeshArrays& o, MeshText& in, std::string& problem)
{
    char text[200];
    auto readFailed = [&](ReadResult r, const char* item, long long number) {
        if (in.readFailed())
            problem = std::string("cannot be read: ") + std::strerror(errno);
        else {
            describe(text, sizeof text, r, item, number);
            problem = text;
        }
        return false;
    };
    // A position or texture coordinate that is not a finite number would draw
    // as spikes across the screen or poison the normals.
    const char* const axes[2][3] = {{"x", "y", "z"}, {"u", "v", ""}};
    auto notFinite = [&](const char* item, int32_t number, int axis, int slot, float value) {
        std::snprintf(text, sizeof text, "%s %d: %s is %s", item, static_cast<int>(number), axes[axis][slot],
                      nonFiniteName(value));
        problem = text;
        return false;
    };

    // Integers use the "%i" bases (decimal, 0x hexadecimal, leading 0
    // octal), read into 64-bit values so that a count or an index beyond the
    // 32-bit range is reported instead of wrapping to a small number.
    long long declared[2] = {0, 0};
    ReadResult r = in.integers(declared, 2);
    if (r != ReadResult::Ok)
        return readFailed(r, "header", -1);
    const char* const countNames[2] = {"vertices", "faces"};
    for (int c = 0; c < 2; ++c) {
        if (declared[c] < 0) {
            std::snprintf(text, sizeof text, "%lld %s (must not be negative)", declared[c], countNames[c]);
            problem = text;
            return false;
        }
        if (declared[c] > kMaxMeshCount) {
            std::snprintf(text, sizeof text, "%lld %s (at most %d)", declared[c], countNames[c],
                          static_cast<int>(kMaxMeshCount));
            problem = text;
            return false;
        }
    }
    if (!o.allocate(static_cast<int32_t>(declared[0]), static_cast<int32_t>(declared[1]))) {
        std::snprintf(text, sizeof text, "out of memory for %lld vertices and %lld faces", declared[0], declared[1]);
        problem = text;
        return false;
    }

    // Item numbers in messages are 0-based, like the face indices of the file.
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        float p[3];
        r = in.floats(p, 3);
        if (r != ReadResult::Ok)
            return readFailed(r, "vertex", i);
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(p[k]))
                return notFinite("vertex", i, 0, k, p[k]);
            if (std::fabs(p[k]) > kMaxCoordinate) {
                std::snprintf(text, sizeof text, "vertex %d: %s is %g, beyond the %g a coordinate may reach",
                              static_cast<int>(i), axes[0][k], static_cast<double>(p[k]),
                              static_cast<double>(kMaxCoordinate));
                problem = text;
                return false;
            }
        }
        o.vertices[i] = Vec3{p[0], p[1], p[2]};
    }
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        float uv[2] = {0.0f, 0.0f};
        r = in.floats(uv, 2);
        if (r != ReadResult::Ok)
            return readFailed(r, "texture coordinate", i);
        o.texCoords[i].u = uv[0] * 256.0f;
        o.texCoords[i].v = uv[1] * 256.0f;
        // Checked in texels: a huge finite value overflows there.
        const float texels[2] = {o.texCoords[i].u, o.texCoords[i].v};
        for (int k = 0; k < 2; ++k)
            if (!std::isfinite(texels[k]))
                return notFinite("texture coordinate", i, 1, k, texels[k]);
    }
    for (int32_t i = 0; i < o.faceCount; ++i) {
        long long index[4];  // the fourth integer of a face has no meaning here
        r = in.integers(index, 4);
        if (r != ReadResult::Ok)
            return readFailed(r, "face", i);
        for (int k = 0; k < 3; ++k) {
            // Rendering addresses the vertex arrays with these indices.
            if (index[k] < 0 || index[k] >= o.vertexCount) {
                std::snprintf(text, sizeof text, "face %d names vertex %lld of %d", static_cast<int>(i), index[k],
                              static_cast<int>(o.vertexCount));
                problem = text;
                return false;
            }
            o.faces[i].indices[k] = static_cast<int32_t>(index[k]);
        }
    }
    return true;
}

}  // namespace

bool MeshArrays::allocate(int32_t vertices_, int32_t faces_)
{
    // Uncleared blocks of exactly the declared sizes, each filled by the reader.
    const size_t nv = static_cast<size_t>(vertices_), nf = static_cast<size_t>(faces_);
    vertices.reset(new (std::nothrow) Vec3[nv]);
    texCoords.reset(new (std::nothrow) TexCoord[nv]);
    normals.reset(new (std::nothrow) Vec3[nv]);
    faces.reset(new (std::nothrow) Face[nf]);
    if (!vertices || !texCoords || !normals || !faces)
        return false;
    vertexCount = vertices_;
    faceCount = faces_;
    return true;
}

void MeshArrays::computeNormalsAndPlanes()
{
    for (int32_t i = 0; i < vertexCount; ++i)
        normals[i] = Vec3{0.0f, 0.0f, 0.0f};

    for (int32_t f = 0; f < faceCount; ++f) {
        Face& face = faces[f];
        const Vec3* p0 = &vertices[face.indices[0]];
        const Vec3* p1 = &vertices[face.indices[1]];
        const Vec3* p2 = &vertices[face.indices[2]];
        faceNormal(p0, p1, p2, &face.normal);
        // A face of no area (corners on one line) has no direction: normal
        // (0, 0, 0) and plane distance 0 make the back-face test (normal . eye
        // >= plane distance) cull it at every render, and it adds nothing to
        // the vertex normals. (faceNormal scales long and short edges, so
        // only such a face comes out without a direction.)
        if (!std::isfinite(face.normal.x) || !std::isfinite(face.normal.y) || !std::isfinite(face.normal.z)) {
            face.normal = Vec3{0.0f, 0.0f, 0.0f};
            face.planeDistance = 0.0f;
            continue;
        }
        // Corners 0, 1, 2 in that order; a vertex named twice gets the normal twice.
        for (int k = 0; k < 3; ++k) {
            Vec3& n = normals[face.indices[k]];
            n.x = n.x + face.normal.x;
            n.y = n.y + face.normal.y;
            n.z = n.z + face.normal.z;
        }
        face.planeDistance = vecDot(&face.normal, p0);
    }

    // A vertex no face (or only faces of no area) uses normalises a zero sum
    // to NaN; no visible face marks it, so nothing reads it.
    for (int32_t i = 0; i < vertexCount; ++i)
        vecNormalize(&normals[i]);
}

std::shared_ptr<const Mesh> MeshArrays::share(std::string* error, const char* name)
{
    auto owner = shareOwned(new (std::nothrow) MeshArrays(std::move(*this)));
    auto mesh = owner ? shareOwned(new (std::nothrow) Mesh) : nullptr;
    if (!mesh) {
        setProblem(error, name, "out of memory");
        return nullptr;
    }
    mesh->vertexCount = owner->vertexCount;
    mesh->faceCount = owner->faceCount;
    mesh->vertices = owner->vertices.get();
    mesh->texCoords = owner->texCoords.get();
    mesh->normals = owner->normals.get();
    mesh->faces = owner->faces.get();
    mesh->storage = std::move(owner);
    return mesh;
}

std::shared_ptr<const Mesh> loadMesh(const char* path, std::string* error)
{
    std::string opening;
    std::FILE* file = openTextFile(path, &opening);
    if (!file) {
        setProblem(error, path, opening.c_str());
        return nullptr;
    }
    // Every failure after the file is open ends here: the file is closed and
    // no half-built array stays.
    MeshArrays arrays;
    std::string problem;
    MeshText text(file);
    const bool read = readMesh(arrays, text, problem);
    std::fclose(file);
    if (!read) {
        setProblem(error, path, problem.c_str());
        return nullptr;
    }
    arrays.computeNormalsAndPlanes();
    return arrays.share(error, path);
}

namespace {

// What a material owns when it was read or made: the bitmap (or the indices
// made in code) and the shade table.
struct MaterialBlocks {
    Texture texture{};
    ShadeTable shades;
    ~MaterialBlocks() { freeBitmap(&texture); }
};

}  // namespace

std::shared_ptr<const Material> shareMaterial(Texture& texture, std::string* error, const char* name)
{
    auto blocks = shareOwned(new (std::nothrow) MaterialBlocks);
    auto material = blocks ? shareOwned(new (std::nothrow) Material) : nullptr;
    if (!material) {
        freeBitmap(&texture);
        setProblem(error, name, "out of memory");
        return nullptr;
    }
    blocks->texture = texture;
    texture = Texture{};
    buildShadeTable(&blocks->texture, &blocks->shades);
    material->texels = blocks->texture.pixels;
    material->shades = blocks->shades.entries;
    material->palette = blocks->texture.palette;
    material->storage = std::move(blocks);
    return material;
}

std::shared_ptr<const Material> loadMaterial(const char* path, std::string* error)
{
    // loadBitmap's reason reads "cannot be opened", "not accepted: 4 bits per
    // pixel", "truncated: ..."; it is passed on after the file name.
    Texture texture{};
    std::string reason;
    const int result = loadBitmap(path, &texture, &reason);
    if (result != kBitmapOk) {
        if (reason.empty())
            reason = result == kBitmapCannotOpen ? "cannot be opened" : "not accepted";
        setProblem(error, path, reason.c_str());
        freeBitmap(&texture);
        return nullptr;
    }
    // The rasteriser reads 65,536 palette indices in rows of 256 bytes and
    // looks each up in the shade table built from the colour table; any other
    // bitmap would be read outside its blocks.
    const bool rightShape = texture.bitsPerPixel == 8 && texture.width == 256 &&
                            (texture.height == 256 || texture.height == -256) && texture.stride == 256 &&
                            texture.pixels;
    if (!rightShape || !texture.palette) {
        setProblem(error, path, rightShape ? "has no colour table" : "must be 256 x 256 at 8 bits per pixel");
        freeBitmap(&texture);
        return nullptr;
    }
    return shareMaterial(texture, error, path);
}

const Vec3 g_eye = {0.0f, 0.0f, 0.0f};

Object3D::Object3D()
{
    setIdentity(&rotation);
    setIdentity(&translation);
    setIdentity(&scale);
    setIdentity(&rotationInverse);
    setIdentity(&toCamera);
    setIdentity(&toCameraInverse);
}

Object3D* Object3D::load(const char* path)
{
    error.clear();
    mesh = loadMesh(path, &error);
    if (mesh) {
        setScale(1.0f, 1.0f, 1.0f);
        setTranslation(0.0f, 0.0f, 0.0f);
        setRotation(0.0f, 0.0f, 0.0f);
    }
    return this;
}

int Object3D::attachTexture(const char* path)
{
    error.clear();
    material = loadMaterial(path, &error);
    return material ? 1 : 0;
}

void Object3D::setRotation(float a, float b, float c)
{
    matRotationXYZ(&rotation, a, b, c);
    matRigidInverse(&rotation, &rotationInverse);
}

void Object3D::setTranslation(float x, float y, float z)
{
    matTranslation(&translation, x, y, z);
}

void Object3D::setScale(float x, float y, float z)
{
    matScale(&scale, x, y, z);
}

}  // namespace halvane
