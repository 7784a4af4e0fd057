// A textured cube made in code, shared by the examples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <3dengine/3dengine.h>

// A cube of the given half size, centred on its origin, each side with its
// own corners, texture coordinates and flat normals; null (error set) when
// the engine refuses it.
std::shared_ptr<const halvane::Mesh> makeCubeMesh(float halfSize, std::string* error);

// A checkered texture: squares of two colours inside a border of a third
// (red, green, blue each); null (error set) when the engine refuses it.
std::shared_ptr<const halvane::Material> makeCheckerMaterial(const uint8_t (&square)[3], const uint8_t (&other)[3],
                                                             const uint8_t (&border)[3], std::string* error);

// An object's placement as a scene track holds it: the rotation by angle
// radians about the world z axis (its three rows) and a position.
halvane::ObjectKey turnedKey(float angle, const halvane::Vec3& position);

// Fills object with a cube of the given half size and the examples' brown
// and sand checkered texture; false (with object.error) when the engine
// refuses either.
bool makeCube(halvane::Object3D& object, float halfSize);
