// Reading a model through assimp into the reader's output: plain data, the
// node transforms applied and the textures decoded. This runs in the reader
// process: assimp and the image decoder see the file's bytes only here, and
// the scene assimp builds is checked before it is walked.
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <filesystem>
#include <unordered_set>

#include "import.h"
#include "reader_output.h"

namespace import3d {

namespace {

namespace fs = std::filesystem;

// Whether file, its "..", "." and symbolic links resolved, lies inside the
// folder (given resolved).
bool insideFolder(const fs::path& file, const fs::path& folder)
{
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec)
        return false;
    auto r = resolved.begin();
    for (const fs::path& part : folder) {
        if (r == resolved.end() || *r != part)
            return false;
        ++r;
    }
    return true;
}

struct TextureSource {
    fs::path folder;          // the model's folder, as given
    fs::path resolvedFolder;  // the same, resolved (empty: could not be)
    bool allowOutside = false;
};

// The material's colour texture: embedded (by "*N" or by name) or a file
// beside the model. false when there is none or it cannot be used (warned).
bool loadTexture(const aiScene* scene, const aiMaterial* m, const TextureSource& source, ReadMaterial* out,
                 std::vector<std::string>* warnings)
{
    aiTextureType type = aiTextureType_BASE_COLOR;
    if (m->GetTextureCount(type) == 0)
        type = aiTextureType_DIFFUSE;
    if (m->GetTextureCount(type) == 0)
        return false;
    aiString path;
    aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
    if (m->GetTexture(type, 0, &path, nullptr, nullptr, nullptr, nullptr, modes) != AI_SUCCESS)
        return false;
    std::string why;
    bool ok = false;
    if (const aiTexture* t = scene->GetEmbeddedTexture(path.C_Str())) {
        if (!t->pcData) {
            why = "embedded without its data";
        } else if (t->mHeight == 0) {
            ok = decodeImage(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, &out->image, &why);
        } else if (t->mWidth > kMaxImageSide || t->mHeight > kMaxImageSide ||
                   uint64_t(t->mWidth) * t->mHeight > kMaxImageTexels) {
            why = std::to_string(t->mWidth) + " x " + std::to_string(t->mHeight) + " texels is too large";
        } else {
            out->image.width = static_cast<int>(t->mWidth);
            out->image.height = static_cast<int>(t->mHeight);
            out->image.rgb.resize(static_cast<size_t>(t->mWidth) * t->mHeight * 3);
            for (size_t i = 0; i < static_cast<size_t>(t->mWidth) * t->mHeight; ++i) {
                out->image.rgb[3 * i] = t->pcData[i].r;
                out->image.rgb[3 * i + 1] = t->pcData[i].g;
                out->image.rgb[3 * i + 2] = t->pcData[i].b;
            }
            ok = true;
        }
    } else {
        std::string name = path.C_Str();
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // As written, then the bare file name beside the model (exporters
        // often keep the artist's absolute paths). Either is read only when
        // it resolves inside the model's folder, unless told otherwise.
        const fs::path tries[2] = {source.folder / name, source.folder / fs::path(name).filename()};
        bool outside = false;
        std::error_code ec;
        for (const fs::path& p : tries) {
            if (ok)
                break;
            if (!source.allowOutside && (source.resolvedFolder.empty() || !insideFolder(p, source.resolvedFolder))) {
                outside = true;
                continue;
            }
            if (fs::is_regular_file(p, ec))
                ok = loadImageFile(p.string(), &out->image, &why);
        }
        if (!ok && why.empty())
            why = outside ? "outside the model's folder (--allow-outside-textures reads it)"
                          : "not found beside the model";
    }
    if (!ok) {
        warnings->push_back("texture " + std::string(path.C_Str()) + " of material " + out->name + ": " + why +
                            "; using its colour");
        out->image = RgbImage();
        return false;
    }
    out->repeatU = modes[0] != aiTextureMapMode_Clamp && modes[0] != aiTextureMapMode_Decal;
    out->repeatV = modes[1] != aiTextureMapMode_Clamp && modes[1] != aiTextureMapMode_Decal;
    return true;
}

// One placement of mesh `index` under the transform world: its triangles
// (faces of three corners inside the mesh), positions and normals
// transformed. Nothing when the mesh has no such triangle.
void place(const aiScene* scene, unsigned index, const aiMatrix4x4& world, ReaderOutput* out)
{
    const aiMesh* m = scene->mMeshes[index];
    if (!m->mVertices || !m->mFaces)
        return;
    ReadMesh placed;
    for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiFace& face = m->mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices || face.mIndices[0] >= m->mNumVertices ||
            face.mIndices[1] >= m->mNumVertices || face.mIndices[2] >= m->mNumVertices)
            continue;
        placed.triangles.insert(placed.triangles.end(), face.mIndices, face.mIndices + 3);
    }
    if (placed.triangles.empty())
        return;
    aiMatrix3x3 normalMatrix(world);
    placed.mirrored = normalMatrix.Determinant() < 0;
    normalMatrix.Inverse().Transpose();
    placed.source = index;
    placed.material = m->mMaterialIndex < out->materials.size() ? m->mMaterialIndex : 0;
    const unsigned n = m->mNumVertices;
    placed.positions.reserve(3 * size_t(n));
    for (unsigned i = 0; i < n; ++i) {
        const aiVector3D p = world * m->mVertices[i];
        placed.positions.insert(placed.positions.end(), {p.x, p.y, p.z});
    }
    if (m->mNormals) {
        placed.normals.reserve(3 * size_t(n));
        for (unsigned i = 0; i < n; ++i) {
            const aiVector3D v = normalMatrix * m->mNormals[i];
            placed.normals.insert(placed.normals.end(), {v.x, v.y, v.z});
        }
    }
    if (m->mTextureCoords[0]) {
        placed.uvs.reserve(2 * size_t(n));
        for (unsigned i = 0; i < n; ++i)
            placed.uvs.insert(placed.uvs.end(), {m->mTextureCoords[0][i].x, m->mTextureCoords[0][i].y});
    }
    out->meshes.push_back(std::move(placed));
}

// Every mesh of every node, depth first in the order the nodes list their
// children. The tree is walked without recursion (a hostile one may be deep),
// and a node met twice, a null node or a mesh index out of range refuses it.
bool walk(const aiScene* scene, ReaderOutput* out)
{
    struct Pending {
        const aiNode* node;
        aiMatrix4x4 parent;
    };
    std::vector<Pending> stack = {{scene->mRootNode, aiMatrix4x4()}};
    std::unordered_set<const aiNode*> seen;
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        const aiNode* n = next.node;
        if (!n) {
            out->refusal = "not a valid model (its node tree holds a null node)";
            return false;
        }
        if (!seen.insert(n).second) {
            out->refusal = "not a valid model (a node appears twice in its node tree)";
            return false;
        }
        if ((n->mNumMeshes && !n->mMeshes) || (n->mNumChildren && !n->mChildren)) {
            out->refusal = "not a valid model (a node without its mesh or child list)";
            return false;
        }
        const aiMatrix4x4 world = next.parent * n->mTransformation;
        for (unsigned i = 0; i < n->mNumMeshes; ++i) {
            const unsigned index = n->mMeshes[i];
            if (index >= scene->mNumMeshes || !scene->mMeshes[index]) {
                out->refusal = "not a valid model (a node names mesh " + std::to_string(index) + " of " +
                               std::to_string(scene->mNumMeshes) + ")";
                return false;
            }
            place(scene, index, world, out);
        }
        for (unsigned i = n->mNumChildren; i-- > 0;)
            stack.push_back({n->mChildren[i], world});
    }
    return true;
}

template <typename T>
void drop(T**& items, unsigned& count)
{
    for (unsigned i = 0; items && i < count; ++i)
        delete items[i];
    delete[] items;
    items = nullptr;
    count = 0;
}

}  // namespace

ReaderOutput readModelFile(const Options& options)
{
    const std::string& path = options.model;
    ReaderOutput out;
    Assimp::Importer importer;
    // Read as the file is, then checked by assimp's own validation before any
    // other step walks the scene.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        out.refusal = std::string("not a model assimp can read (") + importer.GetErrorString() + ")";
        return out;
    }
    out.modelMeshes = scene->mNumMeshes;
    // Points and lines alone: assimp's validation would call the meshes
    // empty; the message says what the model holds instead.
    bool anyFaces = false;
    for (unsigned i = 0; scene->mMeshes && i < scene->mNumMeshes; ++i)
        anyFaces = anyFaces || (scene->mMeshes[i] && scene->mMeshes[i]->mNumFaces > 0);
    if (!anyFaces)
        return out;
    // Lights, cameras and animations play no part in the scene folder, and
    // the validation refuses some models for theirs (a light that no node
    // places).
    aiScene* owned = const_cast<aiScene*>(scene);
    drop(owned->mLights, owned->mNumLights);
    drop(owned->mCameras, owned->mNumCameras);
    drop(owned->mAnimations, owned->mNumAnimations);
    scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    if (!scene) {
        out.refusal = std::string("not a valid model (") + importer.GetErrorString() + ")";
        return out;
    }
    scene = importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_SortByPType);
    if (!scene || !scene->mRootNode || (scene->mNumMeshes && !scene->mMeshes) ||
        (scene->mNumMaterials && !scene->mMaterials)) {
        out.refusal = std::string("not a model assimp can read (") + importer.GetErrorString() + ")";
        return out;
    }
    out.modelMeshes = scene->mNumMeshes;

    TextureSource source;
    source.folder = fs::path(path).parent_path();
    source.allowOutside = options.allowOutsideTextures;
    std::error_code ec;
    source.resolvedFolder = fs::canonical(source.folder.empty() ? fs::path(".") : source.folder, ec);
    if (ec)
        source.resolvedFolder.clear();
    out.materials.resize(std::max(1u, scene->mNumMaterials));
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        ReadMaterial& material = out.materials[i];
        material.name = "material" + std::to_string(i);
        const aiMaterial* m = scene->mMaterials[i];
        if (!m)
            continue;
        aiString name;
        if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
            material.name = name.C_Str();
        aiColor4D c;
        if (m->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS || m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) {
            material.hasColour = true;
            material.colour[0] = c.r;
            material.colour[1] = c.g;
            material.colour[2] = c.b;
        }
        material.textured = loadTexture(scene, m, source, &material, &out.warnings);
    }
    if (!walk(scene, &out)) {
        const std::string refusal = out.refusal;
        out = ReaderOutput();
        out.refusal = refusal;
    }
    return out;
}

}  // namespace import3d
