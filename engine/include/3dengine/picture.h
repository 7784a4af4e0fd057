// Picture options: how a scene's triangles are textured, fogged and laid
// over the frame beyond the default (affine texture coordinates, no fog,
// every texel and every object opaque). A scene chooses them (a manifest's
// perspective, mipmaps, fog and cutout lines, an object's drawing word); a
// renderer may force them on for whatever it draws (RendererOptions::picture).
// Each is off by default, and a frame drawn with all of them off is the
// default frame, pixel for pixel.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

// How an object's pixels meet the frame. A translucent object (blend, add)
// is depth-tested but leaves the depth buffer as it was, and is drawn after
// the opaque objects, in the scene's order.
enum class BlendMode : uint8_t {
    opaque,  // written over what is there
    blend,   // half the object, half what is there: (s + d) >> 1 per channel
    add,     // added to what is there, each channel saturating
};

// Linear fog in camera depth: nothing at or before nearZ, the fog colour at
// or beyond farZ, kFogLevels steps between.
struct FogSettings {
    bool on = false;
    float nearZ = 0, farZ = 0;      // 0 < nearZ < farZ, camera-space depth
    uint8_t colour[3] = {128, 128, 128};  // red, green, blue
};

// The fog's steps from no fog (level 0) to the fog colour (the last level).
constexpr int32_t kFogLevels = 32;

struct PictureSettings {
    // Texture coordinates divided by depth at every span's first and last
    // pixel and every 16th pixel from its first, stepped linearly between.
    bool perspective = false;
    // Each face drawn from the level of its texture (256 x 256, 128 x 128,
    // ... 1 x 1) that its texel-to-pixel ratio calls for.
    bool mipmaps = false;
    FogSettings fog;
    // A palette index whose texels are left undrawn (neither colour nor
    // depth); -1 for none.
    int32_t cutout = -1;

    bool operator==(const PictureSettings& other) const;
};

// What a renderer draws a scene's objects with: the scene's own settings,
// with each option that the renderer forces on (perspective, mipmaps, fog
// with its distances and colour, a cut-out index) taking the place of the
// scene's.
PictureSettings combinedPicture(const PictureSettings& scene, const PictureSettings& forced);

// Reads a picture option of a command line at argv[*i] and the values after
// it, leaving *i on the last one read: --perspective, --mipmaps, --fog NEAR
// FAR (0 < NEAR < FAR), --fog-colour R G B (each 0 to 255; the fog's colour,
// mid grey unless given), --cutout INDEX (0 to 255). 1 when read, 0 when
// argv[*i] is none of these, -1 for a missing or bad value (*error says
// which).
int parsePictureOption(int argc, char* const* argv, int* i, PictureSettings* picture, std::string* error);
// The usage lines of those options, each line indented by two spaces.
const char* pictureOptionsUsage();

}  // namespace halvane
