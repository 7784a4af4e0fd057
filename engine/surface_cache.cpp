// The picture options' tables a renderer keeps, and the surfaces of the
// objects it draws.
#include "frame/surface_cache.h"

#include <cstring>
#include <new>

#include "3dengine/colour.h"

namespace halvane {

namespace {

// The entry of `list` that matches, moved to `to` when found in another list.
template <class Entry, class Matches>
Entry* findEntry(std::vector<Entry>& kept, std::vector<Entry>& made, Matches&& matches)
{
    // `made` is searched first, so when both lists are the same vector a match returns here and
    // the loop below never appends to the vector it is walking.
    for (Entry& e : made)
        if (matches(e))
            return &e;
    for (Entry& e : kept) {
        // Entries already moved out stay in `kept` as holes with a null material; this test passes
        // over them.
        if (e.material && matches(e)) {
            made.push_back(std::move(e));
            e.material.reset();
            // The pointer holds only until `made` grows again. Callers take the table's own
            // address from it, which stays put when the entry moves.
            return &made.back();
        }
    }
    return nullptr;
}

// A palette of red, green, blue, 0 for a material without a colour table:
// shade row 12, which reproduces the colour table, widened.
void paletteFromShades(const uint16_t* shades, uint8_t* palette)
{
    // buildShadeTable scales by level / 12 and adds nothing below level 25, so row 12 gives entry
    // * 12 / 12; it starts at index 3072.
    for (int i = 0; i < 256; ++i) {
        widenRGB565(shades[12 * 256 + i], palette + 4 * i);
        palette[4 * i + 3] = 0;
    }
}

}  // namespace

// Fills the surface with raw pointers into `made` and the material, so both must outlive it.
// Tables come from `made`, then `kept`, and are built only when neither has them. False means
// memory ran out, with the surface only partly filled.
bool makeSurface(SurfaceTables& kept, SurfaceTables& made, const std::shared_ptr<const Material>& material,
                 const PictureSettings& picture, BlendMode blend, SurfaceDraw* surface)
{
    SurfaceDraw& s = *surface;
    s = SurfaceDraw{};
    s.perspective = picture.perspective;
    s.levels = picture.mipmaps;
    s.fog = picture.fog.on;
    s.cutout = picture.cutout >= 0 && picture.cutout <= 255;
    // A cutout outside 0..255 switches the option off: 300 gives index 0, not the truncated 44.
    s.cutoutIndex = static_cast<uint8_t>(s.cutout ? picture.cutout : 0);
    s.blend = blend;
    s.texels[0] = material->texels;
    s.shades = material->shades;
    if (!s.any())
        return true;
#if defined(__cpp_exceptions)
    try {
#endif
        if (s.fog) {
            const FogSettings& fog = picture.fog;
            // The offsets depend on the depth range alone, so a new fog colour reuses them. `made`
            // holds one set, so surfaces sharing it need the same range.
            const bool madeFits = made.fogOffsets && made.fog.nearZ == fog.nearZ && made.fog.farZ == fog.farZ;
            if (!madeFits) {
                if (&kept != &made && kept.fogOffsets && kept.fog.nearZ == fog.nearZ && kept.fog.farZ == fog.farZ) {
                    made.fogOffsets = std::move(kept.fogOffsets);
                } else {
                    made.fogOffsets.reset(new (std::nothrow) uint32_t[kFogOffsetEntries]);
                    if (!made.fogOffsets)
                        return false;
                    buildFogOffsets(fog, made.fogOffsets.get());
                }
                // Recorded once the offsets are in place; after a failed allocation the null
                // pointer makes the next call try again.
                made.fog = fog;
            }
            s.fogOffsets = made.fogOffsets.get();
            auto* table = findEntry(kept.fogTables, made.fogTables, [&](const SurfaceTables::FogTable& e) {
                return e.material == material && std::memcmp(e.colour, fog.colour, 3) == 0;
            });
            if (!table) {
                SurfaceTables::FogTable e;
                e.material = material;
                std::memcpy(e.colour, fog.colour, 3);
                e.entries.reset(new (std::nothrow) uint16_t[kFogTableEntries]);
                if (!e.entries)
                    return false;
                buildFogShades(material->shades, fog.colour, e.entries.get());
                made.fogTables.push_back(std::move(e));
                table = &made.fogTables.back();
            }
            // Each fog offset is the start of one level's copy of the shade table in here.
            s.shades = table->entries.get();
        }
        if (s.levels) {
            // No texel equals -1, so without a cutout every texel counts towards the means.
            const int32_t cutout = s.cutout ? s.cutoutIndex : -1;
            auto* table = findEntry(kept.mipTables, made.mipTables, [&](const SurfaceTables::MipTable& e) {
                return e.material == material && e.cutout == cutout;
            });
            if (!table) {
                SurfaceTables::MipTable e;
                e.material = material;
                e.cutout = cutout;
                e.levels.reset(new (std::nothrow) uint8_t[kMipLevelBytes]);
                if (!e.levels)
                    return false;
                uint8_t palette[1024];
                if (!material->palette)
                    paletteFromShades(material->shades, palette);
                buildMipLevels(material->texels, material->palette ? material->palette : palette, cutout,
                               e.levels.get());
                made.mipTables.push_back(std::move(e));
                table = &made.mipTables.back();
            }
            // Level 1 starts at byte 0, level 2 at 65536; level 0 remains the material's own
            // texels.
            for (int32_t k = 1; k < kMipLevels; ++k)
                s.texels[k] = table->levels.get() + static_cast<size_t>(k - 1) * 65536;
        }
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        // The tables use nothrow new, but growing a vector can still throw.
        return false;
    }
#endif
    return true;
}

}  // namespace halvane
