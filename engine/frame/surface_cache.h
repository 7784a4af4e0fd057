// The tables a renderer keeps for the picture options of the scene it draws
// (fog offsets for its fog, a fog table per texture and fog colour, mip
// levels per texture and cut-out index), made when a scene is bound and
// kept while they serve. Private to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "3dengine/mesh.h"
#include "3dengine/picture.h"
#include "private/surface.h"

namespace halvane {

struct SurfaceTables {
    struct FogTable {
        std::shared_ptr<const Material> material;
        uint8_t colour[3];
        std::unique_ptr<uint16_t[]> entries;  // kFogTableEntries
    };
    struct MipTable {
        std::shared_ptr<const Material> material;
        int32_t cutout;
        std::unique_ptr<uint8_t[]> levels;  // (kMipLevels - 1) blocks of 65,536
    };
    FogSettings fog;                           // what fogOffsets was made for
    std::unique_ptr<uint32_t[]> fogOffsets;    // kFogOffsetEntries
    std::vector<FogTable> fogTables;
    std::vector<MipTable> mipTables;
};

// The surface of an object with `material` drawn under `picture` with
// `blend`, its tables taken from `kept` or made into `made` (so that what no
// object needs any longer can be dropped). `surface->any()` is false for an
// object of the default path. False when memory is short.
bool makeSurface(SurfaceTables& kept, SurfaceTables& made, const std::shared_ptr<const Material>& material,
                 const PictureSettings& picture, BlendMode blend, SurfaceDraw* surface);

// The bytes the tables of the picture options take: fog offsets once per
// renderer, a fog table and mip levels per texture.
constexpr size_t kFogOffsetBytes = sizeof(uint32_t) * kFogOffsetEntries;
constexpr size_t kFogTableBytes = sizeof(uint16_t) * kFogTableEntries;
constexpr size_t kMipLevelBytes = static_cast<size_t>(kMipLevels - 1) * 65536;

}  // namespace halvane
