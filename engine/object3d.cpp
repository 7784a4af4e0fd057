// Loading side of Object3D: the .3d reader, normals and planes, the placement
// setters and the texture attachment. Placing and rendering live in
// object_render.cpp.
#include "3dengine/object3d.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "3dengine/fileio.h"
#include "private/file_blocks.h"
#include "private/vertex_clip.h"
#include "private/text_scan.h"

namespace halvane {

namespace {

void setIdentity(Mat4* m)
{
    matScale(m, 1.0f, 1.0f, 1.0f);
}

template <typename T>
void release(T*& block)
{
    delete[] block;
    block = nullptr;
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

// Reads the counts, vertices, texture coordinates and faces into the object's
// arrays; on false the caller releases them and problem says why.
bool readMesh(Object3D& o, MeshText& in, char* problem, size_t size)
{
    auto readFailed = [&](ReadResult r, const char* item, long long number) {
        if (in.readFailed())
            std::snprintf(problem, size, "cannot be read: %s", std::strerror(errno));
        else
            describe(problem, size, r, item, number);
        return false;
    };
    // A position or texture coordinate that is not a finite number would draw
    // as spikes across the screen or poison the normals.
    const char* const axes[2][3] = {{"x", "y", "z"}, {"u", "v", ""}};
    auto notFinite = [&](const char* item, int32_t number, int axis, int slot, float value) {
        std::snprintf(problem, size, "%s %d: %s is %s", item, static_cast<int>(number), axes[axis][slot],
                      nonFiniteName(value));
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
            std::snprintf(problem, size, "%lld %s (must not be negative)", declared[c], countNames[c]);
            return false;
        }
        if (declared[c] > kMaxMeshCount) {
            std::snprintf(problem, size, "%lld %s (at most %d)", declared[c], countNames[c],
                          static_cast<int>(kMaxMeshCount));
            return false;
        }
    }
    const int32_t vertexTotal = static_cast<int32_t>(declared[0]);
    const int32_t faceTotal = static_cast<int32_t>(declared[1]);

    // Uncleared blocks of exactly the declared sizes; each is filled below or
    // by the first render.
    o.faces = new (std::nothrow) Face[faceTotal];
    o.vertices = new (std::nothrow) Vec3[vertexTotal];
    o.texCoords = new (std::nothrow) TexCoord[vertexTotal];
    o.cameraVertices = new (std::nothrow) Vec3[vertexTotal];
    o.normals = new (std::nothrow) Vec3[vertexTotal];
    o.vertexLight = new (std::nothrow) float[vertexTotal];
    o.vertexMarks = new (std::nothrow) uint8_t[vertexTotal];
    if (!o.faces || !o.vertices || !o.texCoords || !o.cameraVertices || !o.normals || !o.vertexLight || !o.vertexMarks) {
        std::snprintf(problem, size, "out of memory for %d vertices and %d faces", static_cast<int>(vertexTotal),
                      static_cast<int>(faceTotal));
        return false;
    }
    o.vertexCount = vertexTotal;
    o.faceCount = faceTotal;

    // Item numbers in messages are 0-based, like the face indices of the file.
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        float p[3];
        r = in.floats(p, 3);
        if (r != ReadResult::Ok)
            return readFailed(r, "vertex", i);
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(p[k]))
                return notFinite("vertex", i, 0, k, p[k]);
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
                std::snprintf(problem, size, "face %d names vertex %lld of %d", static_cast<int>(i), index[k],
                              static_cast<int>(o.vertexCount));
                return false;
            }
            o.faces[i].indices[k] = static_cast<int32_t>(index[k]);
        }
    }
    return true;
}

}  // namespace

const Vec3 g_eye = {0.0f, 0.0f, 0.0f};

Object3D::Object3D()
{
    setIdentity(&rotation);
    setIdentity(&translation);
    setIdentity(&scale);
    setIdentity(&rotationInverse);
    setIdentity(&toCamera);
    setIdentity(&toCameraInverse);
    std::memset(&shades, 0, sizeof shades);
}

Object3D::~Object3D()
{
    releaseMesh();
    freeBitmap(&texture);
}

void Object3D::releaseMesh()
{
    release(faces);
    release(vertices);
    release(texCoords);
    release(cameraVertices);
    release(normals);
    release(vertexLight);
    release(vertexMarks);
    release(vertexClips);
    faceCount = 0;
    vertexCount = 0;
    meshLoaded = false;
}

void Object3D::setError(const char* path, const char* problem)
{
    std::snprintf(error, sizeof error, "%s: %s", path, problem);
}

void Object3D::reserveRenderScratch()
{
    release(vertexClips);
    vertexClips = new (std::nothrow) VertexClip[static_cast<size_t>(vertexCount)];
}

Object3D* Object3D::load(const char* path)
{
    // A second load replaces the first mesh instead of leaking it.
    releaseMesh();
    error[0] = '\0';

    std::string opening;
    std::FILE* file = openTextFile(path, &opening);
    if (!file) {
        setError(path, opening.c_str());
        return this;
    }

    // Every failure after the file is open ends here: the file is closed and
    // no half-built array stays with the object.
    char problem[160];
    MeshText text(file);
    if (!readMesh(*this, text, problem, sizeof problem)) {
        setError(path, problem);
        std::fclose(file);
        releaseMesh();
        return this;
    }

    setScale(1.0f, 1.0f, 1.0f);
    setTranslation(0.0f, 0.0f, 0.0f);
    setRotation(0.0f, 0.0f, 0.0f);

    computeNormalsAndPlanes();
    std::memset(vertexMarks, 0, static_cast<size_t>(vertexCount));
    // Rendering classifies the vertices in use against the frustum; without
    // the room for it the object still renders, through drawFace's path.
    reserveRenderScratch();

    std::fclose(file);
    meshLoaded = true;
    return this;
}

void Object3D::computeNormalsAndPlanes()
{
    for (int32_t i = 0; i < vertexCount; ++i)
        normals[i] = Vec3{0.0f, 0.0f, 0.0f};

    for (int32_t f = 0; f < faceCount; ++f) {
        Face& face = faces[f];
        const Vec3* p0 = &vertices[face.indices[0]];
        const Vec3* p1 = &vertices[face.indices[1]];
        const Vec3* p2 = &vertices[face.indices[2]];
        faceNormal(p0, p1, p2, &face.normal);
        // A face of no area (corners on one line, or so far apart that the
        // cross product overflows) has no direction: normal (0, 0, 0) and
        // plane distance 0 make the back-face test (normal . eye >= plane
        // distance) cull it at every render, and it adds nothing to the
        // vertex normals.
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

int Object3D::attachTexture(const char* path)
{
    // A second attachment replaces the first texture instead of leaking it.
    freeBitmap(&texture);
    textureAttached = false;

    // loadBitmap's reason reads "cannot be opened", "not accepted: 4 bits per
    // pixel", "truncated: ..."; it is passed on after the file name.
    std::string reason;
    const int result = loadBitmap(path, &texture, &reason);
    if (result != kBitmapOk) {
        if (reason.empty())
            reason = result == kBitmapCannotOpen ? "cannot be opened" : "not accepted";
        setError(path, reason.c_str());
        freeBitmap(&texture);
        return 0;
    }

    // The rasteriser reads 65,536 palette indices in rows of 256 bytes and
    // looks each up in the shade table built from the colour table; any other
    // bitmap would be read outside its blocks, so the object stays undrawn.
    const bool rightShape = texture.bitsPerPixel == 8 && texture.width == 256 &&
                            (texture.height == 256 || texture.height == -256) && texture.stride == 256 &&
                            texture.pixels;
    if (!rightShape || !texture.palette) {
        setError(path, rightShape ? "has no colour table" : "must be 256 x 256 at 8 bits per pixel");
        freeBitmap(&texture);
        return 0;
    }

    buildShadeTable(&texture, &shades);
    textureAttached = true;
    return 1;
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
