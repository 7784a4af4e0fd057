#include "cube.h"

#include <vector>

using namespace halvane;

std::shared_ptr<const Mesh> makeCubeMesh(float halfSize, std::string* error)
{
    // Each side has four corners of its own, so each side gets its own
    // texture coordinates and its own, flat, vertex normals.
    struct Side {
        Vec3 centre, u, v;  // u x v points into the cube: the engine draws a
                            // face whose normal points away from the eye
    };
    const float h = halfSize;
    const Side sides[6] = {
        {{h, 0, 0}, {0, 0, h}, {0, h, 0}},    // +x
        {{-h, 0, 0}, {0, h, 0}, {0, 0, h}},   // -x
        {{0, h, 0}, {h, 0, 0}, {0, 0, h}},    // +y
        {{0, -h, 0}, {0, 0, h}, {h, 0, 0}},   // -y
        {{0, 0, h}, {0, h, 0}, {h, 0, 0}},    // +z (top: world z is up)
        {{0, 0, -h}, {h, 0, 0}, {0, h, 0}},   // -z
    };
    std::vector<Vec3> positions;
    std::vector<TexCoord> texels;  // in texels: 256 spans the texture once
    std::vector<int32_t> indices;
    for (const Side& s : sides) {
        const int32_t first = static_cast<int32_t>(positions.size());
        const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corner) {
            positions.push_back({s.centre.x + c[0] * s.u.x + c[1] * s.v.x,
                                 s.centre.y + c[0] * s.u.y + c[1] * s.v.y,
                                 s.centre.z + c[0] * s.u.z + c[1] * s.v.z});
            texels.push_back({(c[0] + 1) * 127.5f, (c[1] + 1) * 127.5f});
        }
        // Two triangles per side: (P1 - P0) x (P2 - P0) runs along u x v.
        const int32_t quad[6] = {first, first + 1, first + 2, first, first + 2, first + 3};
        indices.insert(indices.end(), quad, quad + 6);
    }
    return buildMesh(positions.data(), texels.data(), static_cast<int32_t>(positions.size()), indices.data(),
                     static_cast<int32_t>(indices.size() / 3), error);
}

std::shared_ptr<const Material> makeCheckerMaterial(const uint8_t (&square)[3], const uint8_t (&other)[3],
                                                    const uint8_t (&border)[3], std::string* error)
{
    // 8-bit indices into a colour table of three entries.
    std::vector<uint8_t> pixels(256 * 256);
    uint8_t palette[256 * 3] = {};
    for (int c = 0; c < 3; ++c) {
        palette[c] = square[c];
        palette[3 + c] = other[c];
        palette[6 + c] = border[c];
    }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool edge = x < 12 || y < 12 || x >= 244 || y >= 244;
            pixels[y * 256 + x] = edge ? 2 : static_cast<uint8_t>(((x / 58) + (y / 58)) % 2 ? 0 : 1);
        }
    return buildMaterial(pixels.data(), palette, error);
}

ObjectKey turnedKey(float angle, const Vec3& position)
{
    Mat4 turn;
    matRotationZ(&turn, angle);
    ObjectKey key = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            key.rotationRows[3 * r + c] = turn.m[4 * r + c];
    key.position = position;
    return key;
}

bool makeCube(Object3D& object, float halfSize)
{
    // The shade tables turn a colour-table entry into 32 light levels, level
    // 12 being the colour itself and full light about 2.6 times brighter, so
    // the colours are chosen dark (channel values under 100) to come out
    // bright but not white.
    const uint8_t brown[3] = {92, 40, 20}, sand[3] = {86, 80, 60}, border[3] = {20, 20, 24};
    object.mesh = makeCubeMesh(halfSize, &object.error);
    if (!object.mesh)
        return false;
    object.material = makeCheckerMaterial(brown, sand, border, &object.error);
    return object.material != nullptr;
}
