// What the reader process hands back to import3d: the model as plain data
// (node transforms applied, textures decoded), or why it refuses the file.
// The bytes cross a pipe from a process that read a file of unknown origin,
// so the decoder trusts none of them: every length is checked against the
// bytes left before anything is allocated, every index against what it
// indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "import.h"

namespace import3d {

struct ReadMaterial {
    std::string name;
    bool hasColour = false;
    float colour[3] = {0, 0, 0};  // as the model gives it: maybe out of 0..1, maybe not finite
    int32_t image = -1;           // its decoded colour texture in ReaderOutput::images, or -1
    bool repeatU = true, repeatV = true;
};

// One placement of one of the model's meshes, its node's transform applied.
struct ReadMesh {
    uint32_t source = 0;    // the mesh's index in the model
    uint32_t material = 0;  // index into ReaderOutput::materials
    bool mirrored = false;  // the transform reverses the winding
    std::vector<float> positions;      // x, y, z per vertex
    std::vector<float> normals;        // x, y, z per vertex (not normalised), or none
    std::vector<float> uvs;            // u, v per vertex as the model gives them (v up), or none
    std::vector<uint32_t> triangles;   // three vertex indices per triangle
};

struct ReaderOutput {
    std::string refusal;     // not empty: the reader refuses the file, for this reason
    uint64_t modelMeshes = 0;  // the meshes the model holds (placements may repeat them)
    std::string format;      // the reader's name for the file's format ("Stereolithography (STL) Importer")
    std::string up;          // the up axis the file records (x, y, z, -x, -y, -z), or empty
    std::vector<std::string> warnings;
    // Each texture image once (resampled to 256 x 256 for the way it wraps),
    // however many materials use it.
    std::vector<RgbImage> images;
    std::vector<ReadMaterial> materials;
    std::vector<ReadMesh> meshes;
};

// Whether name is one of the six axis names (x, y, z, -x, -y, -z).
bool isAxisName(const std::string& name);

std::string encodeReaderOutput(const ReaderOutput& output);
// false with why when the bytes are not a well-formed encoding (wrong
// magic or version, a length past the end, an index out of range, bytes
// left over); out is then unspecified.
bool decodeReaderOutput(const uint8_t* data, size_t size, ReaderOutput* out, std::string* why);

// Reads options.model through assimp (in the reader process).
ReaderOutput readModelFile(const Options& options);

// The reader's model as triangle groups in scene axes (z up, the engine's
// winding), every value used checked finite; the texture images move into
// the model. false with error naming the model file on failure.
bool buildModel(ReaderOutput&& output, const Options& options, Model* model, std::string* error);

}  // namespace import3d
