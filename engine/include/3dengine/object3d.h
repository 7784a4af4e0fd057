// A rigid, textured triangle mesh of a scene.
#pragma once

#include <cstdint>

#include "3dengine/math3d.h"
#include "3dengine/texture.h"

namespace halvane {

class Camera;
struct ObjectKey;
struct RasterStats;
struct VertexClip;

// What drawing a frame took, summed over the objects rendered with it.
struct FrameStats {
    uint64_t visibleFaces = 0;  // faces that passed the back-face test
    RasterStats* raster = nullptr;  // the rasterisers' counts, when wanted
};

// The eye point in camera space: the origin.
extern const Vec3 g_eye;

struct Face {
    int32_t indices[3];
    Vec3 normal;           // unit normal along (P1 - P0) x (P2 - P0)
    float planeDistance;   // normal . P0
    float cornerLight[3];  // the corners' light of the frame being rendered
    Face* nextVisible;     // link of the visible-face list of the frame being rendered
};

struct TexCoord {
    float u, v;  // in texels: the file's values times 256
};

// The largest vertex or face count a mesh file may declare.
constexpr int32_t kMaxMeshCount = 1000000;

class Object3D {
public:
    Mat4 rotation;
    Mat4 translation;
    Mat4 scale;
    Mat4 rotationInverse;
    Mat4 toCamera;
    Mat4 toCameraInverse;
    int32_t faceCount = 0;
    int32_t vertexCount = 0;
    Face* faces = nullptr;
    Vec3* vertices = nullptr;
    TexCoord* texCoords = nullptr;
    Vec3* cameraVertices = nullptr;
    Vec3* normals = nullptr;
    float* vertexLight = nullptr;
    uint8_t* vertexMarks = nullptr;
    // Each vertex in use classified against the frustum by render, so that
    // a face inside every plane is drawn without clipping. Null when it
    // could not be taken: render then clips every face from the first plane.
    VertexClip* vertexClips = nullptr;
    Texture texture = {};
    ShadeTable shades;

    // Load state: an object is drawn only when its mesh loaded and a usable
    // texture is attached. error holds "file: problem" after a failure.
    bool meshLoaded = false;
    bool textureAttached = false;
    char error[256] = {};

    Object3D();
    ~Object3D();
    Object3D(const Object3D&) = delete;
    Object3D& operator=(const Object3D&) = delete;

    // Reads a .3d mesh; returns this. On failure the object owns no arrays,
    // meshLoaded stays false and error names the file and the problem.
    Object3D* load(const char* path);
    // 1 when the bitmap loaded, is 256 x 256 at 8 bits with a colour table, and
    // the shade table is filled; 0 otherwise (error says why).
    int attachTexture(const char* path);

    // A mesh made in code instead of read from a file: vertexCount positions
    // and texture coordinates (in texels: 0..256 spans the texture once),
    // faceCount triangles of three vertex indices each. A face is seen from
    // the side its right-handed normal (P1 - P0) x (P2 - P0) points away from:
    // on a closed mesh the normals point inward. The same checks and set-up as load; 1, or 0 with error set.
    int build(const Vec3* positions, const TexCoord* texels, int32_t vertexCount, const int32_t* indices,
              int32_t faceCount);
    // A texture made in code: 256 x 256 palette indices (rows of 256, top row
    // first) and a colour table of 256 red, green, blue triples. Both are
    // copied. 1, or 0 with error set.
    int attachTexture(const uint8_t* indices, const uint8_t* rgbPalette);

    void setRotation(float a, float b, float c);
    void setTranslation(float x, float y, float z);
    void setScale(float x, float y, float z);

    // Sets rotation and translation from a key (scale 1).
    void place(const ObjectKey& key, const Vec3& position);
    void computeToCamera(Camera& camera);
    // Culls, lights (lightDir: unit, world space, the direction the light
    // travels: a vertex whose normal points along it is fully lit) and draws the object's visible faces into frameBuffer as camera sees them.
    // stats, when given, counts the visible faces and what the rasterisers did.
    void render(uint16_t* frameBuffer, Camera& camera, const Vec3& lightDir, FrameStats* stats = nullptr);

    bool drawable() const { return meshLoaded && textureAttached; }

private:
    // Takes vertexClips for this mesh's vertex count when it loads (frames
    // allocate nothing).
    void reserveRenderScratch();
    void releaseMesh();
    void computeNormalsAndPlanes();
    void setError(const char* path, const char* problem);
};

}  // namespace halvane
