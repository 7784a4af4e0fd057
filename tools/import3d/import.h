// import3d: turns a model that assimp reads into a scene folder the engine
// plays (meshes, textures, keyframes and the manifest).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace import3d {

struct Options {
    std::string model;
    std::string outDir;
    std::string name;    // file and scene name; default: the model's file name without extension
    std::string title;   // default: name
    int keys = 360;
    double size = 50.0;  // bounding-sphere radius in the scene
    double scale = 0.0;  // > 0: this factor instead of fitting to size
    bool centre = true;
    std::string up;               // the model's up axis: x, y, z, -x, -y or -z; empty: the file's own, or its format's
    double creaseDegrees = 50.0;  // faces meeting at more than this keep separate vertices
    bool smooth = false;          // ignore the model's normals: the crease angle alone decides
    double brightness = 0.0;      // > 0: texture colour factor instead of the fitted one
    int64_t maxCount = 0;         // most vertices or faces per mesh; 0: the engine's limit
    bool quiet = false;
    bool allowOutsideTextures = false;  // read texture files that resolve outside the model's folder
    // The reader process: its time, and its memory above what import3d held
    // when it started it (also the most it may hand back).
    double timeoutSeconds = 60;
    int64_t memoryMb = 4096;
    // Test hook: "crash", "hang", "memory" or "flood" (endless output) makes
    // the reader process fail so instead of reading.
    std::string testChildFault;
};

struct P3 {
    double x, y, z;
};

// One triangle corner in scene space (z up); uv in texture units, v = 0 at the
// top of the image. normal is (0, 0, 0) when the model gives none.
struct Corner {
    P3 position;
    P3 normal;
    double u, v;
};

// Texture images the importer takes: at most this wide or high, and at most
// this many texels.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImageTexels = uint64_t(1) << 26;

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;    // width * height * 3, row 0 at the top
    std::vector<uint8_t> alpha;  // width * height coverage (255 opaque), or empty: opaque throughout
};

struct Material {
    std::string name;
    std::array<double, 3> diffuse = {0.7, 0.7, 0.7};  // 0..1
    int image = -1;  // its colour texture in Model::images, or -1 for none
    bool repeatU = true, repeatV = true;
};

// The triangles of one material, corners in the order the engine draws them.
struct Group {
    int material = 0;
    bool hasUv = false;
    std::vector<Corner> corners;  // 3 per triangle
};

struct Model {
    std::vector<RgbImage> images;  // each decoded once, whichever materials share it
    std::vector<Material> materials;
    std::vector<Group> groups;  // by material, in material order
    int64_t meshCount = 0;
    std::string up;             // the up axis taken
    std::string upSource;       // why: "--up", "the file's up axis" or "the STL convention"...
};

// Rows of the rotation that turns the model's up axis (x, y, z, -x, -y or
// -z) into the scene's +z; false for another name.
bool upRotation(const std::string& up, double rows[9]);
// The up axis of a model: --up when given, else the one the file records,
// else its format's convention (z for STL, Blender and 3MF, which assimp
// leaves as they are; y for the rest, which assimp gives y up). format is
// the reader's name for the format; *source says which rule chose.
std::string chooseUpAxis(const std::string& option, const std::string& fileUp, const std::string& format,
                         std::string* source);

// Reads options.model in a process of its own (on POSIX systems), under the
// time and memory limits of options; bytes receives what it hands back (the
// reader's output, see reader_output.h). false with error naming the file and
// what happened when the process crashed, overran a limit or failed.
bool readInChild(const Options& options, std::string* bytes, std::string* error);

// An indexed mesh as a .3d file holds it.
struct Mesh {
    std::vector<P3> positions;
    std::vector<std::array<double, 2>> uvs;  // file values (texture units)
    std::vector<std::array<int32_t, 3>> faces;
};

struct MeshStats {
    int64_t droppedFaces = 0;   // zero area once welded
    int64_t creaseCopies = 0;   // vertices added to keep hard edges
};

// Welds equal corners (position, texture coordinates and, unless smooth, the
// model's normal), drops faces of zero area, and gives a vertex one copy per
// set of its faces that meet within the crease angle.
Mesh buildMesh(const std::vector<Corner>& corners, double creaseDegrees, bool smooth, MeshStats* stats);
// Cuts a mesh into pieces of at most maxCount vertices and faces.
std::vector<Mesh> splitMesh(const Mesh& mesh, int64_t maxCount);
// The .3d text: counts, positions, texture coordinates, faces.
std::string meshText(const Mesh& mesh);
// value rounded to `decimals` (at most 6) places, trailing zeros dropped, no "-0".
void appendNumber(std::string& out, double value, int decimals);

// The 256 x 256 resampling of image (wrapping where the texture repeats).
// Colours are weighted by their coverage, so that the colour of transparent
// texels does not bleed into the texels around them.
RgbImage resampleTexture(const RgbImage& image, bool wrapU, bool wrapV);
// Decodes a PNG, JPEG, TGA, BMP... held in memory or in a file; false with
// why. The alpha channel is kept where some texel is not fully opaque.
bool decodeImage(const uint8_t* data, size_t size, RgbImage* image, std::string* why);
bool loadImageFile(const std::string& path, RgbImage* image, std::string* why);
// An uncompressed bottom-up 8-bit Windows bitmap with a 256-entry colour table.
struct IndexedImage;
std::string bitmapBytes(const IndexedImage& image);

// A scene folder's files in memory, in the order they are written (the
// manifest last), and what the import has to tell about the model.
struct SceneFiles {
    std::vector<std::pair<std::string, std::string>> files;  // name in the folder, bytes
    std::vector<std::string> warnings;
    int64_t objects = 0, vertices = 0, faces = 0, textures = 0;
    std::string up, upSource;  // the up axis taken, and why
    double brightness = 1;     // the texture colour factor taken
};

// The import after the reading: from the reader's output (hostile bytes for
// all this knows) to the scene folder's files. readMs: how long the reading
// took, for the progress report. false with error naming the model file.
bool buildScene(const Options& options, const uint8_t* data, size_t size, double readMs, SceneFiles* out,
                std::string* error);
// Writes the files into options.outDir, which must hold no other scene.
// Files that an earlier import of the same scene wrote and this one does not
// (its manifest names them) are removed; nothing else in the folder is
// touched. Each file is written beside its place and renamed into it, so a
// failure leaves the old scene whole and no half-written file.
bool writeScene(const Options& options, const SceneFiles& scene, std::string* error);

// When the file's bytes are not the format its extension names: what to
// say ("not an OBJ file (it holds a PNG image)"); empty when they may be,
// or the extension names no format this knows.
std::string formatMismatch(const std::string& path);

// The whole import; returns the process exit code (0, or 1 with error set).
int runImport(const Options& options, std::string* error);

}  // namespace import3d
