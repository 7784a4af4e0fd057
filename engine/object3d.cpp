// Loading side of Object3D: the .3d reader, normals and planes, the placement
// setters and the texture attachment. Placing and rendering live in
// object_render.cpp.
#include "object3d.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clip.h"
#include "fileio.h"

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

    char problem[160];
    // Every failure after the file is open ends here: the file is closed and
    // no half-built array stays with the object.
    auto fail = [&]() {
        setError(path, problem);
        std::fclose(file);
        releaseMesh();
        return this;
    };

    // Integers use the "%i" conversion (decimal, 0x hexadecimal, leading 0
    // octal), read into 64-bit values so that a count or an index beyond the
    // 32-bit range is reported instead of wrapping to a small number.
    long long declared[2] = {0, 0};
    ReadResult r = classify(file, std::fscanf(file, "%lli %lli", &declared[0], &declared[1]), 2);
    if (r != ReadResult::Ok) {
        describe(problem, sizeof problem, r, "header", -1);
        return fail();
    }
    const char* const countNames[2] = {"vertices", "faces"};
    for (int c = 0; c < 2; ++c) {
        if (declared[c] < 0) {
            std::snprintf(problem, sizeof problem, "%lld %s (must not be negative)", declared[c], countNames[c]);
            return fail();
        }
        if (declared[c] > kMaxMeshCount) {
            std::snprintf(problem, sizeof problem, "%lld %s (at most %d)", declared[c], countNames[c],
                          static_cast<int>(kMaxMeshCount));
            return fail();
        }
    }
    const int32_t vertexTotal = static_cast<int32_t>(declared[0]);
    const int32_t faceTotal = static_cast<int32_t>(declared[1]);

    // Uncleared blocks of exactly the declared sizes; each is filled below or
    // by the first render.
    faces = new (std::nothrow) Face[faceTotal];
    vertices = new (std::nothrow) Vec3[vertexTotal];
    texCoords = new (std::nothrow) TexCoord[vertexTotal];
    cameraVertices = new (std::nothrow) Vec3[vertexTotal];
    normals = new (std::nothrow) Vec3[vertexTotal];
    vertexLight = new (std::nothrow) float[vertexTotal];
    vertexMarks = new (std::nothrow) uint8_t[vertexTotal];
    if (!faces || !vertices || !texCoords || !cameraVertices || !normals || !vertexLight || !vertexMarks) {
        std::snprintf(problem, sizeof problem, "out of memory for %d vertices and %d faces",
                      static_cast<int>(vertexTotal), static_cast<int>(faceTotal));
        return fail();
    }
    vertexCount = vertexTotal;
    faceCount = faceTotal;

    // Item numbers in messages are 0-based, like the face indices of the file.
    for (int32_t i = 0; i < vertexCount; ++i) {
        Vec3& p = vertices[i];
        r = classify(file, std::fscanf(file, "%f %f %f", &p.x, &p.y, &p.z), 3);
        if (r != ReadResult::Ok) {
            describe(problem, sizeof problem, r, "vertex", i);
            return fail();
        }
    }
    for (int32_t i = 0; i < vertexCount; ++i) {
        float u = 0.0f;
        float v = 0.0f;
        r = classify(file, std::fscanf(file, "%f %f", &u, &v), 2);
        if (r != ReadResult::Ok) {
            describe(problem, sizeof problem, r, "texture coordinate", i);
            return fail();
        }
        texCoords[i].u = u * 256.0f;
        texCoords[i].v = v * 256.0f;
    }
    for (int32_t i = 0; i < faceCount; ++i) {
        long long index[3];
        long long ignored;  // the fourth integer of a face has no meaning here
        r = classify(file, std::fscanf(file, "%lli %lli %lli %lli", &index[0], &index[1], &index[2], &ignored), 4);
        if (r != ReadResult::Ok) {
            describe(problem, sizeof problem, r, "face", i);
            return fail();
        }
        for (int k = 0; k < 3; ++k) {
            // Rendering addresses the vertex arrays with these indices.
            if (index[k] < 0 || index[k] >= vertexCount) {
                std::snprintf(problem, sizeof problem, "face %d names vertex %lld of %d", static_cast<int>(i),
                              index[k], static_cast<int>(vertexCount));
                return fail();
            }
            faces[i].indices[k] = static_cast<int32_t>(index[k]);
        }
    }

    setScale(1.0f, 1.0f, 1.0f);
    setTranslation(0.0f, 0.0f, 0.0f);
    setRotation(0.0f, 0.0f, 0.0f);

    computeNormalsAndPlanes();
    std::memset(vertexMarks, 0, static_cast<size_t>(vertexCount));
    // Rendering classifies the vertices in use against the frustum in a
    // scratch shared by all objects; without it the object still renders,
    // through drawFace's path.
    reserveVertexClips(vertexCount);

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
