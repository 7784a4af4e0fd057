// Loading side of Object3D: the .3d reader, normals and planes, the placement
// setters and the texture attachment. Placing and rendering live in
// object_render.cpp.
#include "object3d.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fileio.h"
#include "text_scan.h"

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

// Outcome of one formatted read of an item that needs `wanted` conversions.
enum class ReadResult { Ok, EndsEarly, NotANumber };

ReadResult classify(std::FILE* file, int converted, int wanted)
{
    if (converted == wanted)
        return ReadResult::Ok;
    // A read that stops at the end of the stream (or on a read error) means a
    // truncated file; one that stops inside the text met something that is
    // not a number.
    return std::feof(file) || std::ferror(file) ? ReadResult::EndsEarly : ReadResult::NotANumber;
}

// "ends early in vertex 7", "text where a number belongs in the header".
void describe(char* out, size_t size, ReadResult result, const char* item, long long number)
{
    const char* what = result == ReadResult::EndsEarly ? "ends early in" : "text where a number belongs in";
    if (number < 0)
        std::snprintf(out, size, "%s the %s", what, item);
    else
        std::snprintf(out, size, "%s %s %lld", what, item, number);
}

// The formatted reader: one fscanf per item, as the file format defines it.
class FormattedReader {
public:
    explicit FormattedReader(std::FILE* file) : file_(file) {}
    static constexpr bool kQuick = false;

    ReadResult integers(long long* out, int count)
    {
        const int got = count == 2 ? std::fscanf(file_, "%lli %lli", &out[0], &out[1])
                                   : std::fscanf(file_, "%lli %lli %lli %lli", &out[0], &out[1], &out[2], &out[3]);
        return classify(file_, got, count);
    }
    ReadResult floats(float* out, int count)
    {
        const int got = count == 2 ? std::fscanf(file_, "%f %f", &out[0], &out[1])
                                   : std::fscanf(file_, "%f %f %f", &out[0], &out[1], &out[2]);
        return classify(file_, got, count);
    }

private:
    std::FILE* file_;
};

// The quick reader: whitespace-separated tokens read through a block of the
// stream, each taken only when it is a plain decimal that the formatted
// reader would read the same way (see text_scan.h). Any other token, or the
// end of the stream, declines (NotANumber), and the mesh is read again with
// the formatted reader from the start of the file.
class QuickReader {
public:
    explicit QuickReader(std::FILE* file) : file_(file) {}
    static constexpr bool kQuick = true;

    ReadResult integers(long long* out, int count)
    {
        char token[kTokenSize];
        for (int i = 0; i < count; ++i) {
            const size_t n = next(token);
            if (n == 0 || scanPlainInteger(token, &out[i]) != token + n)
                return ReadResult::NotANumber;
        }
        return ReadResult::Ok;
    }
    ReadResult floats(float* out, int count)
    {
        char token[kTokenSize];
        for (int i = 0; i < count; ++i) {
            const size_t n = next(token);
            if (n == 0 || scanPlainFloat(token, &out[i]) != token + n)
                return ReadResult::NotANumber;
        }
        return ReadResult::Ok;
    }

private:
    static constexpr size_t kTokenSize = 64;

    // The next token, NUL-terminated, and its length; 0 at the end of the
    // stream or for a token too long for the quick reader. A NUL byte in the
    // file stays in the token, so that the parse stops short of its length.
    size_t next(char* token)
    {
        for (;;) {
            if (position_ == length_ && !refill())
                return 0;
            if (!isScanSpace(block_[position_]))
                break;
            ++position_;
        }
        size_t n = 0;
        for (;;) {
            if (position_ == length_ && !refill())
                break;
            const char c = block_[position_];
            if (isScanSpace(c))
                break;
            if (n == kTokenSize - 1)
                return 0;
            token[n++] = c;
            ++position_;
        }
        token[n] = '\0';
        return n;
    }

    bool refill()
    {
        position_ = 0;
        length_ = std::fread(block_, 1, sizeof block_, file_);
        return length_ > 0;
    }

    std::FILE* file_;
    char block_[16384];
    size_t position_ = 0;
    size_t length_ = 0;
};

enum class MeshRead { Ok, Failed, Declined };

// Reads the counts, vertices, texture coordinates and faces into the object's
// arrays; on anything but Ok the caller releases them.
template <typename Reader>
MeshRead readMesh(Object3D& o, Reader& in, char* problem, size_t size)
{
    // A read the quick reader declines sends the whole file to the formatted
    // reader; one the formatted reader cannot make is the file's failure.
    auto readFailed = [&](ReadResult r, const char* item, long long number) {
        if (Reader::kQuick)
            return MeshRead::Declined;
        describe(problem, size, r, item, number);
        return MeshRead::Failed;
    };

    // Integers use the "%i" conversion (decimal, 0x hexadecimal, leading 0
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
            return MeshRead::Failed;
        }
        if (declared[c] > kMaxMeshCount) {
            std::snprintf(problem, size, "%lld %s (at most %d)", declared[c], countNames[c],
                          static_cast<int>(kMaxMeshCount));
            return MeshRead::Failed;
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
        return MeshRead::Failed;
    }
    o.vertexCount = vertexTotal;
    o.faceCount = faceTotal;

    // Item numbers in messages are 0-based, like the face indices of the file.
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        float p[3];
        r = in.floats(p, 3);
        if (r != ReadResult::Ok)
            return readFailed(r, "vertex", i);
        o.vertices[i] = Vec3{p[0], p[1], p[2]};
    }
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        float uv[2] = {0.0f, 0.0f};
        r = in.floats(uv, 2);
        if (r != ReadResult::Ok)
            return readFailed(r, "texture coordinate", i);
        o.texCoords[i].u = uv[0] * 256.0f;
        o.texCoords[i].v = uv[1] * 256.0f;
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
                return MeshRead::Failed;
            }
            o.faces[i].indices[k] = static_cast<int32_t>(index[k]);
        }
    }
    return MeshRead::Ok;
}

}  // namespace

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
    faceCount = 0;
    vertexCount = 0;
    meshLoaded = false;
}

void Object3D::setError(const char* path, const char* problem)
{
    std::snprintf(error, sizeof error, "%s: %s", path, problem);
}

Object3D* Object3D::load(const char* path)
{
    // A second load replaces the first mesh instead of leaking it.
    releaseMesh();
    error[0] = '\0';

    std::FILE* file = openTextFile(path);
    if (!file) {
        setError(path, "cannot be opened");
        return this;
    }

    // The quick reader takes the usual files; a file it declines is read
    // again from its start by the formatted reader, which also words every
    // failure of the file.
    char problem[160];
    QuickReader quick(file);
    MeshRead r = readMesh(*this, quick, problem, sizeof problem);
    if (r == MeshRead::Declined) {
        releaseMesh();
        if (std::fseek(file, 0, SEEK_SET) != 0) {
            std::snprintf(problem, sizeof problem, "cannot be read again from its start");
            r = MeshRead::Failed;
        } else {
            FormattedReader formatted(file);
            r = readMesh(*this, formatted, problem, sizeof problem);
        }
    }
    // Every failure after the file is open ends here: the file is closed and
    // no half-built array stays with the object.
    if (r != MeshRead::Ok) {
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
    // Rendering classifies the vertices in use against the frustum in a
    // scratch shared by all objects; without it the object still renders,
    // through drawFace's path.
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
        // Corners 0, 1, 2 in that order; a vertex named twice gets the normal twice.
        for (int k = 0; k < 3; ++k) {
            Vec3& n = normals[face.indices[k]];
            n.x = n.x + face.normal.x;
            n.y = n.y + face.normal.y;
            n.z = n.z + face.normal.z;
        }
        face.planeDistance = vecDot(&face.normal, p0);
    }

    // A vertex no face uses normalises a zero sum to NaN; no visible face
    // marks it, so nothing reads it.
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
