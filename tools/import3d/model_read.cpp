// Reading a model through assimp into the reader's output: plain data, the
// node transforms applied and the textures decoded. This runs in the reader
// process: assimp and the image decoder see the file's bytes only here, and
// the scene assimp builds is checked before it is walked.
#include <assimp/DefaultLogger.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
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

// The texture images the materials name, by where they come from ("*0",
// or the file resolved) and how they wrap: each is decoded and resampled to
// the engine's 256 x 256 once however many materials name it, all of them
// at once on several threads.
class ImageCache {
public:
    using Decode = std::function<bool(RgbImage*, std::string*)>;
    // The image of `key`, decoded by `decode` when its turn comes.
    size_t add(const std::string& key, Decode decode)
    {
        const auto [it, added] = byKey_.try_emplace(key, entries_.size());
        if (added)
            entries_.push_back({std::move(decode), RgbImage(), std::string(), false});
        return it->second;
    }
    // Decodes every image added; the ones that decode move into out->images
    // in the order they were added, and *index maps each entry to its place
    // there (-1 when it failed, why(entry) says why).
    void decodeAll(ReaderOutput* out, std::vector<int32_t>* index)
    {
        std::atomic<size_t> next{0};
        auto work = [&]() {
            for (size_t i; (i = next++) < entries_.size();)
                entries_[i].ok = entries_[i].decode(&entries_[i].image, &entries_[i].why);
        };
        std::vector<std::thread> threads;
        const size_t count = std::min<size_t>({entries_.size(), 8, std::max(1u, std::thread::hardware_concurrency())});
        for (size_t t = 1; t < count; ++t)
            threads.emplace_back(work);
        work();
        for (std::thread& t : threads)
            t.join();
        index->clear();
        for (Entry& e : entries_) {
            index->push_back(e.ok ? static_cast<int32_t>(out->images.size()) : -1);
            if (e.ok)
                out->images.push_back(std::move(e.image));
        }
    }
    const std::string& why(size_t entry) const { return entries_[entry].why; }

private:
    struct Entry {
        Decode decode;
        RgbImage image;
        std::string why;
        bool ok;
    };
    std::map<std::string, size_t> byKey_;
    std::vector<Entry> entries_;
};

bool fromTexels(const aiTexture* t, RgbImage* image, std::string* why)
{
    if (t->mWidth > kMaxImageSide || t->mHeight > kMaxImageSide ||
        uint64_t(t->mWidth) * t->mHeight > kMaxImageTexels) {
        *why = std::to_string(t->mWidth) + " x " + std::to_string(t->mHeight) + " texels is too large";
        return false;
    }
    const size_t n = static_cast<size_t>(t->mWidth) * t->mHeight;
    image->width = static_cast<int>(t->mWidth);
    image->height = static_cast<int>(t->mHeight);
    image->rgb.resize(n * 3);
    image->alpha.resize(n);
    bool opaque = true;
    for (size_t i = 0; i < n; ++i) {
        image->rgb[3 * i] = t->pcData[i].r;
        image->rgb[3 * i + 1] = t->pcData[i].g;
        image->rgb[3 * i + 2] = t->pcData[i].b;
        image->alpha[i] = t->pcData[i].a;
        opaque = opaque && t->pcData[i].a == 255;
    }
    if (opaque)
        image->alpha.clear();
    return true;
}

// A material's colour texture as found: the image in the cache, or why
// there is none to use.
struct TextureFound {
    std::string path;   // as the material names it
    int64_t entry = -1;  // in the ImageCache
    std::string why;     // entry < 0: why not
};

// The material's colour texture: embedded (by "*N" or by name) or a file
// beside the model, added to the cache. false when the material names none.
bool findTexture(const aiScene* scene, const aiMaterial* m, const TextureSource& source, ImageCache* cache,
                 ReadMaterial* material, TextureFound* found)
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
    found->path = path.C_Str();
    const bool repeatU = modes[0] != aiTextureMapMode_Clamp && modes[0] != aiTextureMapMode_Decal;
    const bool repeatV = modes[1] != aiTextureMapMode_Clamp && modes[1] != aiTextureMapMode_Decal;
    material->repeatU = repeatU;
    material->repeatV = repeatV;
    const std::string wrap = std::string(repeatU ? "|repeat" : "|clamp") + (repeatV ? "|repeat" : "|clamp");
    // Decoded, then resampled to what the engine draws.
    auto resampled = [repeatU, repeatV](auto decode) {
        return [repeatU, repeatV, decode](RgbImage* image, std::string* why) {
            RgbImage full;
            if (!decode(&full, why))
                return false;
            *image = resampleTexture(full, repeatU, repeatV);
            return true;
        };
    };
    if (const aiTexture* t = scene->GetEmbeddedTexture(path.C_Str())) {
        // Embedded textures are keyed by their place in the scene.
        size_t index = 0;
        while (index < scene->mNumTextures && scene->mTextures[index] != t)
            ++index;
        std::string key = std::to_string(index);
        key.insert(key.begin(), '*');
        found->entry = static_cast<int64_t>(cache->add(key + wrap, resampled([t](RgbImage* image, std::string* why) {
            if (!t->pcData) {
                *why = "embedded without its data";
                return false;
            }
            if (t->mHeight == 0)
                return decodeImage(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, image, why);
            return fromTexels(t, image, why);
        })));
        return true;
    }
    std::string name = path.C_Str();
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // As written, then the bare file name beside the model (exporters often
    // keep the artist's absolute paths). Either is read only when it
    // resolves inside the model's folder, unless told otherwise.
    const fs::path tries[2] = {source.folder / name, source.folder / fs::path(name).filename()};
    bool outside = false;
    std::error_code ec;
    for (const fs::path& p : tries) {
        if (!source.allowOutside && (source.resolvedFolder.empty() || !insideFolder(p, source.resolvedFolder))) {
            outside = true;
            continue;
        }
        if (!fs::is_regular_file(p, ec))
            continue;
        const fs::path resolved = fs::weakly_canonical(p, ec);
        const std::string file = p.string();
        found->entry = static_cast<int64_t>(
            cache->add((ec ? file : resolved.string()) + wrap, resampled([file](RgbImage* image, std::string* why) {
                return loadImageFile(file, image, why);
            })));
        return true;
    }
    found->why = outside ? "outside the model's folder (--allow-outside-textures reads it)" : "not found beside the model";
    return true;
}

// What assimp's readers log about files they could not find: the OBJ
// reader goes on without a material file it cannot open, and makes the
// materials it would have defined plain.
class MissingFiles : public Assimp::LogStream {
public:
    void write(const char* message) override
    {
        const std::string text = message;
        static const std::string kFile = "OBJ: Unable to locate material file ", kMaterial = "OBJ: failed to locate material ";
        const size_t file = text.find(kFile), material = text.find(kMaterial);
        if (file != std::string::npos)
            files.push_back(trimmed(text.substr(file + kFile.size())));
        else if (material != std::string::npos)
            materials.push_back(trimmed(text.substr(material + kMaterial.size(), text.find(", creating") - material - kMaterial.size())));
    }
    std::vector<std::string> files, materials;

private:
    static std::string trimmed(std::string s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        return s;
    }
};

// Logs assimp's messages into a MissingFiles for as long as it lives.
class LogCapture {
public:
    LogCapture()
    {
        Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(stream_, Assimp::Logger::Warn | Assimp::Logger::Err);
    }
    ~LogCapture() { Assimp::DefaultLogger::kill(); }
    const MissingFiles& missing() const { return *stream_; }

private:
    MissingFiles* stream_ = new MissingFiles;  // the logger owns it
};

// The up axis the file records, as assimp hands it on: "UpAxis" (0, 1, 2)
// and "UpAxisSign" in the scene's metadata. Empty when there is none.
std::string recordedUpAxis(const aiScene* scene)
{
    int32_t axis = -1, sign = 1;
    if (!scene->mMetaData || !scene->mMetaData->Get("UpAxis", axis) || axis < 0 || axis > 2)
        return std::string();
    scene->mMetaData->Get("UpAxisSign", sign);
    return std::string(sign < 0 ? "-" : "") + "xyz"[axis];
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
    LogCapture log;
    Assimp::Importer importer;
    // Read as the file is, then checked by assimp's own validation before any
    // other step walks the scene.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        out.refusal = std::string("not a model assimp can read (") + importer.GetErrorString() + ")";
        return out;
    }
    out.modelMeshes = scene->mNumMeshes;
    aiString format;
    if (scene->mMetaData && scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
        out.format = format.C_Str();
    out.up = recordedUpAxis(scene);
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
    ImageCache images;
    std::vector<TextureFound> textures(out.materials.size());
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
        findTexture(scene, m, source, &images, &material, &textures[i]);
    }
    std::vector<int32_t> imageOf;
    images.decodeAll(&out, &imageOf);
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureFound& t = textures[i];
        if (t.path.empty())
            continue;
        if (t.entry >= 0 && imageOf[t.entry] >= 0) {
            out.materials[i].image = imageOf[t.entry];
            continue;
        }
        out.warnings.push_back("texture " + t.path + " of material " + out.materials[i].name + ": " +
                               (t.entry >= 0 ? images.why(t.entry) : t.why) + "; using its colour");
    }
    const MissingFiles& missing = log.missing();
    std::string files;
    for (const std::string& f : missing.files)
        files += (files.empty() ? "" : ", ") + f;
    for (const std::string& m : missing.materials)
        out.warnings.push_back("material " + m + ": not defined" +
                               (files.empty() ? std::string() : ", its material file " + files + " is missing") +
                               "; drawn in grey");
    if (missing.materials.empty() && !files.empty())
        out.warnings.push_back("material file " + files + " is missing");
    if (!walk(scene, &out)) {
        const std::string refusal = out.refusal;
        out = ReaderOutput();
        out.refusal = refusal;
    }
    return out;
}

}  // namespace import3d
