// Whether a model file's bytes are the format its extension names: asked
// when assimp could not read a file, or read nothing from it, so that a
// misnamed file (a PNG saved as .obj) is called what it is.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "import.h"

namespace import3d {

namespace {

bool startsWith(const std::string& bytes, const char* prefix)
{
    return bytes.compare(0, std::strlen(prefix), prefix) == 0;
}

// Mostly text: no NUL byte, and few control characters other than blanks.
bool looksLikeText(const std::string& bytes)
{
    size_t odd = 0;
    for (unsigned char c : bytes) {
        if (c == 0)
            return false;
        odd += c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f';
    }
    return odd * 20 <= bytes.size();
}

// The first character that is not a blank or a byte-order mark.
char firstWord(const std::string& bytes)
{
    size_t at = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    return at < bytes.size() ? bytes[at] : '\0';
}

// What the bytes are when they are something well known that is no model.
std::string knownOther(const std::string& bytes)
{
    static const struct {
        const char* magic;
        size_t length;
        const char* what;
    } kOthers[] = {
        {"\x89PNG\r\n\x1a\n", 8, "a PNG image"}, {"\xFF\xD8\xFF", 3, "a JPEG image"}, {"GIF8", 4, "a GIF image"},
        {"%PDF", 4, "a PDF document"}, {"\x7F" "ELF", 4, "a program"}, {"\x1F\x8B", 2, "gzip-compressed data"},
        {"PK\x03\x04", 4, "a ZIP archive"}, {"RIFF", 4, "a RIFF file (sound, video or a WebP image)"},
    };
    for (const auto& o : kOthers)
        if (bytes.size() >= o.length && std::memcmp(bytes.data(), o.magic, o.length) == 0)
            return o.what;
    return std::string();
}

}  // namespace

std::string formatMismatch(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.empty())
        return std::string();
    std::string ext;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        for (char c : path.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    enum Kind { kText, kMagic, kZip };
    static const struct {
        const char* ext;
        const char* name;
        Kind kind;
        const char* start;  // kText: the first character, or "" for any; kMagic: the first bytes
    } kFormats[] = {
        {"obj", "an OBJ file", kText, ""},        {"off", "an OFF file", kText, ""},
        {"dae", "a Collada file", kText, "<"},    {"gltf", "a glTF file", kText, "{"},
        {"glb", "a binary glTF file", kMagic, "glTF"}, {"ply", "a PLY file", kMagic, "ply"},
        {"3ds", "a 3DS file", kMagic, "MM"},      {"blend", "a Blender file", kMagic, "BLENDER"},
        {"ac", "an AC3D file", kMagic, "AC3D"},   {"b3d", "a Blitz3D file", kMagic, "BB3D"},
        {"x", "a DirectX file", kMagic, "xof "},  {"3mf", "a 3MF file", kZip, ""},
        {"zae", "a zipped Collada file", kZip, ""},
    };
    const auto* format = std::find_if(std::begin(kFormats), std::end(kFormats),
                                      [&](const auto& f) { return ext == f.ext; });
    if (format == std::end(kFormats))
        return std::string();
    bool fits = true;
    switch (format->kind) {
    case kText:
        fits = looksLikeText(bytes) && (!*format->start || firstWord(bytes) == *format->start);
        break;
    case kMagic:
        fits = startsWith(bytes, format->start);
        break;
    case kZip:
        fits = startsWith(bytes, "PK\x03\x04");
        break;
    }
    if (fits)
        return std::string();
    const std::string other = knownOther(bytes);
    return std::string("not ") + format->name + " (" +
           (!other.empty() ? "it holds " + other
            : format->kind == kText && !looksLikeText(bytes) ? std::string("it holds binary data, not text")
                                                             : std::string("it does not begin as one does")) +
           ")";
}

}  // namespace import3d
