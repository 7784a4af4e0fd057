// The picture options: how a scene's settings and a renderer's combine, and
// the command-line options that force them.
#include "3dengine/picture.h"

#include <cstring>

#include "private/text_scan.h"

namespace halvane {

// Merges two sets of picture settings, compares them, and fills one from command-line words.
// parsePictureOption handles one option per call, using two strict number parsers, and writes to
// the settings only after all of that option's values have passed. In the merge, the forced side
// can switch features on or replace the scene's fog and cutout, but it cannot switch anything off.
PictureSettings combinedPicture(const PictureSettings& scene, const PictureSettings& forced)
{
    PictureSettings p = scene;
    p.perspective = scene.perspective || forced.perspective;
    p.mipmaps = scene.mipmaps || forced.mipmaps;
    // Fog is taken over whole, distances and colour together; a forced colour without forced
    // fog.on has no effect.
    if (forced.fog.on)
        p.fog = forced.fog;
    // A negative cutout means nothing is forced, since 0 is itself a valid palette index.
    if (forced.cutout >= 0)
        p.cutout = forced.cutout;
    return p;
}

bool PictureSettings::operator==(const PictureSettings& o) const
{
    // With fog off on both sides, differing distances or colours still count as equal.
    const bool sameFog = fog.on == o.fog.on && (!fog.on || (fog.nearZ == o.fog.nearZ && fog.farZ == o.fog.farZ &&
                                                            std::memcmp(fog.colour, o.fog.colour, 3) == 0));
    return perspective == o.perspective && mipmaps == o.mipmaps && sameFog && cutout == o.cutout;
}

namespace {

// A finite number above 0, read as the manifest reads numbers.
bool parseDistance(const char* text, float* value)
{
    float parsed = 0;
    const char* end = text && *text ? scanFloat(text, &parsed) : nullptr;
    // The number must fill the whole word, so "10m" is refused. The negated comparison rejects NaN
    // along with 0 and below, and the subtraction rejects infinity, where it gives NaN.
    if (!end || *end != '\0' || !(parsed > 0.0f) || parsed - parsed != 0.0f)
        return false;
    *value = parsed;
    return true;
}

// A whole decimal number 0 .. 255.
bool parseChannel(const char* text, int32_t* value)
{
    if (!text || !*text)
        return false;
    int32_t n = 0;
    for (const char* c = text; *c; ++c) {
        // Testing after each digit keeps n from overflowing however long the text: it reaches at
        // most 255 * 10 + 9 = 2559 before being refused. Signs and spaces fail, leading zeros
        // pass.
        if (*c < '0' || *c > '9' || (n = n * 10 + (*c - '0')) > 255)
            return false;
    }
    *value = n;
    return true;
}

}  // namespace

// Returns 1 for an option taken, 0 for a word that is not a picture option and -1 for bad values.
// Only on 1 can *i move, and then to the option's last value: --fog at 3 leaves it at 5, so the
// caller still has to step past.
int parsePictureOption(int argc, char* const* argv, int* i, PictureSettings* picture, std::string* error)
{
    const char* name = argv[*i];
    // Past the end of argv this gives null, which both parsers refuse, so a missing value is
    // reported like a malformed one.
    auto value = [&](int k) { return *i + k < argc ? argv[*i + k] : nullptr; };
    auto bad = [&](const char* what) {
        if (error)
            *error = std::string(name) + " needs " + what;
        return -1;
    };
    if (std::strcmp(name, "--perspective") == 0) {
        picture->perspective = true;
    } else if (std::strcmp(name, "--mipmaps") == 0) {
        picture->mipmaps = true;
    } else if (std::strcmp(name, "--fog") == 0) {
        FogSettings& fog = picture->fog;
        float nearZ = 0, farZ = 0;
        if (!parseDistance(value(1), &nearZ) || !parseDistance(value(2), &farZ) || !(nearZ < farZ))
            return bad("two distances NEAR FAR with 0 < NEAR < FAR");
        fog.on = true;
        fog.nearZ = nearZ;
        fog.farZ = farZ;
        *i += 2;
    } else if (std::strcmp(name, "--fog-colour") == 0 || std::strcmp(name, "--fog-color") == 0) {
        int32_t c[3];
        for (int k = 0; k < 3; ++k)
            if (!parseChannel(value(k + 1), &c[k]))
                return bad("three channels R G B, each 0 to 255");
        for (int k = 0; k < 3; ++k)
            picture->fog.colour[k] = static_cast<uint8_t>(c[k]);
        *i += 3;
    } else if (std::strcmp(name, "--cutout") == 0) {
        int32_t index;
        if (!parseChannel(value(1), &index))
            return bad("a palette index (0 to 255)");
        picture->cutout = index;
        *i += 1;
    } else {
        return 0;
    }
    return 1;
}

const char* pictureOptionsUsage()
{
    return "  --perspective   perspective-correct texturing (divided every 16 pixels)\n"
           "  --mipmaps       textures drawn from their mip levels, one level per face\n"
           "  --fog NEAR FAR  linear fog in camera depth from NEAR to FAR (0 < NEAR < FAR)\n"
           "  --fog-colour R G B\n"
           "                  the fog's colour, each channel 0 to 255 (default 128 128 128)\n"
           "  --cutout INDEX  texels of palette index INDEX (0 to 255) left undrawn\n";
}

}  // namespace halvane
