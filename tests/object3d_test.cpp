/*
 * Tests loading, building and texturing a 3D object, mostly by writing small text meshes and
 * bitmaps to files and reading them back. A mesh text holds two counts, then the vertices, the
 * texture coordinates in 0..1 and faces of four integers, of which three are corner indices.
 * Loaded meshes are compared with hand-worked normals and planes, or flattened by stateOf and
 * compared whole. Failures must leave a message naming the source and the item, and no stale mesh
 * or material. The same meshes and textures made from arrays have to give the same results as the
 * files.
 */
#include <3dengine/math3d.h>
#include <3dengine/object3d.h>

#include <gtest/gtest.h>

#include "file_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

// A fresh directory per test for the files it writes.
class ObjectFiles : public FileTest {
protected:

    // Returns the path, so a call can sit inside the load's argument: the temporary string lives
    // until the end of the full expression, which keeps its c_str() valid throughout the load.
    std::string write(const std::string& name, const std::string& bytes) { return writeFile(name, bytes); }

};

// Everything a load sets, for comparing two loads.
struct MeshState {
    std::vector<float> floats;
    std::vector<int32_t> indices;
    // Floats compare by value, so -0 equals 0, but a NaN equals nothing. A mesh with a vertex in
    // no face has a NaN normal and would not even equal itself, so compare only meshes whose
    // vertices are all used.
    bool operator==(const MeshState&) const = default;
};

MeshState stateOf(const Mesh& o)
{
    MeshState s;
    // The counts lead, so meshes of different size differ from the first entries on.
    s.indices = {o.vertexCount, o.faceCount};
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        const Vec3& p = o.vertices[i];
        const Vec3& n = o.normals[i];
        // Eight floats per vertex: position, texture coordinate, normal. Both meshes are flattened
        // in the same order, so equal vectors mean equal fields.
        s.floats.insert(s.floats.end(), {p.x, p.y, p.z, o.texCoords[i].u, o.texCoords[i].v, n.x, n.y, n.z});
    }
    for (int32_t f = 0; f < o.faceCount; ++f) {
        const Face& face = o.faces[f];
        s.indices.insert(s.indices.end(), face.indices, face.indices + 3);
        s.floats.insert(s.floats.end(), {face.normal.x, face.normal.y, face.normal.z, face.planeDistance});
    }
    return s;
}

// Exact comparison, fit for values that suffer no rounding or that must repeat another result; 0
// and -0 count as equal.
void expectVec(const Vec3& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

void expectIdentity(const Mat4& m)
{
    // In a 4x4 matrix the diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "element " << i;
}

void expectEmpty(const Object3D& o)
{
    EXPECT_EQ(o.mesh, nullptr);
    EXPECT_FALSE(o.drawable());
}

// One triangle in the z = 0 plane, one item per line, face with a fourth integer 7.
const char* const kTriangle = "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 7\n";

TEST_F(ObjectFiles, LoadsTriangleWithNormalsPlanesAndTexels)
{
    auto object = std::make_unique<Object3D>();
    // Load returns the object itself, not a success flag; whether it worked is seen from the mesh
    // pointer and the error text.
    ASSERT_EQ(object->load(write("tri.3d", kTriangle).c_str()), object.get());
    ASSERT_TRUE(object->mesh) << object->error;
    EXPECT_EQ(object->error, "");
    const Mesh& mesh = *object->mesh;
    ASSERT_EQ(mesh.vertexCount, 3);
    ASSERT_EQ(mesh.faceCount, 1);

    const Face& face = mesh.faces[0];
    EXPECT_EQ(face.indices[0], 0);
    EXPECT_EQ(face.indices[1], 1);
    EXPECT_EQ(face.indices[2], 2);
    // (P1 - P0) x (P2 - P0) = x x y = z.
    expectVec(face.normal, 0, 0, 1);
    // The plane distance is the normal times corner 0, here the origin, so it is 0. A plane away
    // from the origin is covered by the three-face mesh.
    EXPECT_EQ(face.planeDistance, 0.0f);
    for (int i = 0; i < 3; ++i)
        expectVec(mesh.normals[i], 0, 0, 1);
    expectVec(mesh.vertices[1], 1, 0, 0);
    EXPECT_EQ(mesh.texCoords[0].u, 0.0f);
    EXPECT_EQ(mesh.texCoords[0].v, 0.0f);
    // The file gives 1 and the mesh holds 256: coordinates are scaled to texels of a 256-wide
    // texture at load.
    EXPECT_EQ(mesh.texCoords[1].u, 256.0f);
    EXPECT_EQ(mesh.texCoords[1].v, 0.0f);
    EXPECT_EQ(mesh.texCoords[2].u, 0.0f);
    EXPECT_EQ(mesh.texCoords[2].v, 256.0f);

    // The object is not drawn before a texture is attached.
    EXPECT_FALSE(object->drawable());
}

TEST_F(ObjectFiles, LayoutAndFourthIntegerDoNotMatter)
{
    Object3D reference;
    reference.load(write("reference.3d", kTriangle).c_str());
    ASSERT_TRUE(reference.mesh) << reference.error;

    struct Case {
        const char* what;
        const char* text;
    };
    // Each text states the same triangle and must give the same mesh. Only white space, the
    // ignored fourth integer and the spelling of numbers vary: .1e1 is 1, 0x2 is 2, and -0e3 is a
    // minus zero that compares equal to 0.
    const Case cases[] = {
        {"one line", "3 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 1 0 1 2 7"},
        {"blank lines, tabs, CRLF", "\n\n3\t1\r\n\r\n0 0 0\n\n\n1 0 0\n0 1 0\n\n0 0 1 0 0 1\n\n0 1 2 7\n\n"},
        {"other fourth integer", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 -123456\n"},
        {"hexadecimal count", "0x3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 7\n"},
        {"hexadecimal and octal indices", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 01 0x2 7\n"},
        {"other float spellings", "3 1\n0.0 -0e3 0\n1.0 0 0\n0 1e0 0\n0 0\n1 0\n0 .1e1\n0 1 2 7\n"},
    };
    for (const Case& c : cases) {
        Object3D object;
        object.load(write("case.3d", c.text).c_str());
        ASSERT_TRUE(object.mesh) << c.what << ": " << object.error;
        EXPECT_EQ(stateOf(*object.mesh), stateOf(*reference.mesh)) << c.what;
    }
}

TEST_F(ObjectFiles, OctalCountDeclaresEightVertices)
{
    // A leading 0 makes the count octal, so 010 is 8. Read as decimal it would ask for ten
    // vertices and the items after them would no longer line up.
    std::string text = "010 1\n";
    for (int i = 0; i < 8; ++i)
        text += std::to_string(i) + " " + std::to_string(i * i) + " 1\n";
    for (int i = 0; i < 8; ++i)
        text += "0.5 0.25\n";
    // Index 7 is valid only if eight vertices were declared, so the face also confirms the count.
    text += "0 1 7 0\n";
    Object3D object;
    object.load(write("octal.3d", text).c_str());
    ASSERT_TRUE(object.mesh) << object.error;
    const Mesh& mesh = *object.mesh;
    EXPECT_EQ(mesh.vertexCount, 8);
    expectVec(mesh.vertices[7], 7, 49, 1);
    // 0.5 * 256 = 128 and 0.25 * 256 = 64.
    EXPECT_EQ(mesh.texCoords[7].u, 128.0f);
    EXPECT_EQ(mesh.texCoords[7].v, 64.0f);
    EXPECT_EQ(mesh.faces[0].indices[2], 7);
}

// Three faces: two in the planes z = 0 and x = 0 sharing vertices 0 and 2, one
// in the plane z = 3; vertex 7 belongs to no face.
const char* const kThreeFaces =
    "8 3\n"
    "0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 3\n1 0 3\n0 1 3\n5 5 5\n"
    "0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n"
    "0 1 2 0\n0 2 3 0\n4 5 6 0\n";

TEST_F(ObjectFiles, VertexNormalsSumFaceNormalsAndPlanesHoldCornerZero)
{
    const auto loaded = loadMesh(write("three.3d", kThreeFaces).c_str());
    ASSERT_TRUE(loaded);
    const Mesh& object = *loaded;

    expectVec(object.faces[0].normal, 0, 0, 1);
    expectVec(object.faces[1].normal, 1, 0, 0);  // y x z
    expectVec(object.faces[2].normal, 0, 0, 1);
    EXPECT_EQ(object.faces[0].planeDistance, 0.0f);
    EXPECT_EQ(object.faces[1].planeDistance, 0.0f);
    // The third face has normal (0, 0, 1) and corner 0 at (0, 0, 3), so its distance is 3. The two
    // faces before it contain the origin and have 0.
    EXPECT_EQ(object.faces[2].planeDistance, 3.0f);

    // Shared vertices: direction of (0, 0, 1) + (1, 0, 0).
    const float half = std::sqrt(0.5f);
    // Vertices 0 and 2 belong to both the z = 0 and the x = 0 face. The sum (1, 0, 1) has length
    // sqrt(2), which leaves sqrt(0.5) in x and z.
    for (int v : {0, 2}) {
        EXPECT_NEAR(object.normals[v].x, half, 1e-6f) << v;
        EXPECT_EQ(object.normals[v].y, 0.0f) << v;
        EXPECT_NEAR(object.normals[v].z, half, 1e-6f) << v;
    }
    // Vertices 1 and 3 each belong to a single face and take over its normal unchanged.
    expectVec(object.normals[1], 0, 0, 1);
    expectVec(object.normals[3], 1, 0, 0);
    // An unused vertex normalises a zero sum.
    EXPECT_TRUE(std::isnan(object.normals[7].x));
}

TEST_F(ObjectFiles, ReversedCornersReverseEveryNormal)
{
    // A closed tetrahedron with slanted faces, then the same with corners 1
    // and 2 of every face exchanged.
    const std::string points = "4 4\n0.3 -1.2 0.5\n2.5 0.1 -0.7\n-0.4 1.9 0.2\n0.6 0.4 2.2\n0 0\n0 0\n0 0\n0 0\n";
    std::string error;
    const std::string forwardPath = write("forward.3d", points + "0 1 2 0\n0 3 1 0\n1 3 2 0\n2 3 0 0\n");
    const std::string reversedPath = write("reversed.3d", points + "0 2 1 0\n0 1 3 0\n1 2 3 0\n2 0 3 0\n");
    const auto forwardMesh = loadMesh(forwardPath.c_str(), &error);
    ASSERT_TRUE(forwardMesh) << error;
    const auto reversedMesh = loadMesh(reversedPath.c_str(), &error);
    ASSERT_TRUE(reversedMesh) << error;
    const Mesh& forward = *forwardMesh;
    const Mesh& reversed = *reversedMesh;

    for (int f = 0; f < 4; ++f) {
        const Face& a = forward.faces[f];
        const Face& b = reversed.faces[f];
        // Swapping the two edges of a cross product negates each component without changing its
        // rounding, so exact equality is justified even for these slanted faces.
        expectVec(b.normal, -a.normal.x, -a.normal.y, -a.normal.z);
        // Both files keep the same corner 0 in every face, so the distance is taken at the same
        // point and only its sign changes.
        EXPECT_EQ(b.planeDistance, -a.planeDistance);
        EXPECT_NEAR(vecDot(&a.normal, &a.normal), 1.0f, 1e-6f);
    }
    for (int v = 0; v < 4; ++v) {
        const Vec3& a = forward.normals[v];
        // The faces come in the same order in both files, so each vertex sums the same values with
        // opposite signs and rounds alike.
        expectVec(reversed.normals[v], -a.x, -a.y, -a.z);
        EXPECT_NEAR(vecDot(&a, &a), 1.0f, 1e-6f);
    }
}

TEST_F(ObjectFiles, ZeroAreaFacesAddNothingAndAreCulled)
{
    // The tetrahedron of above, and the same with faces of no area touching
    // its vertices: a repeated corner, one corner three times, and corners
    // on one line (vertex 0 and two more along x).
    const std::string points = "6 4\n0.3 -1.2 0.5\n2.5 0.1 -0.7\n-0.4 1.9 0.2\n0.6 0.4 2.2\n"
                               "1.3 -1.2 0.5\n2.3 -1.2 0.5\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n";
    const std::string faces = "0 1 2 0\n0 3 1 0\n1 3 2 0\n2 3 0 0\n";
    std::string error;
    const auto plainMesh = loadMesh(write("plain.3d", points + faces).c_str(), &error);
    ASSERT_TRUE(plainMesh) << error;
    const Mesh& plain = *plainMesh;
    // Vertices 4 and 5 differ from vertex 0 only in x (1.3 and 2.3 against 0.3), so the last face
    // lies on one line.
    const char* const degenerate[] = {"0 0 1 0\n", "1 1 1 0\n", "0 4 5 0\n"};
    std::string withDegenerate = points;
    // The header reads "6 4", so index 2 is the digit of the face count.
    withDegenerate[2] = '7';  // 7 faces
    // A face line has 8 characters, so 16 cuts the list after two faces. The resulting order puts
    // the degenerate faces at 0, 3 and 6 and the real ones at 1, 2, 4 and 5.
    for (const std::string& part : {std::string(degenerate[0]), faces.substr(0, 16), std::string(degenerate[1]),
                                    faces.substr(16), std::string(degenerate[2])})
        withDegenerate += part;
    const auto mixedMesh = loadMesh(write("mixed.3d", withDegenerate).c_str(), &error);
    ASSERT_TRUE(mixedMesh) << error;
    const Mesh& mixed = *mixedMesh;
    ASSERT_EQ(mixed.faceCount, 7);

    // Only the four corners of the tetrahedron are compared: vertices 4 and 5 touch no face with
    // an area, so their normals have no direction. The match is exact because adding a zero normal
    // leaves a sum as it was.
    for (int v = 0; v < 4; ++v) {
        const Vec3& a = plain.normals[v];
        expectVec(mixed.normals[v], a.x, a.y, a.z);
    }
    for (int f : {0, 3, 6}) {
        // The normal of a face without area must be zero, not the NaN that normalising a zero
        // vector gives. A NaN would spread into the normals of all the vertices the face touches.
        expectVec(mixed.faces[f].normal, 0, 0, 0);
        EXPECT_EQ(mixed.faces[f].planeDistance, 0.0f) << f;
    }
}

TEST_F(ObjectFiles, LoadResetsPlacement)
{
    Object3D object;
    // Every part of the placement is moved away from identity first, so the checks after the load
    // can pass only if the load resets it.
    object.setRotation(0.4f, 1.1f, -0.3f);
    object.setTranslation(5, 6, 7);
    object.setScale(2, 3, 4);
    object.load(write("tri.3d", kTriangle).c_str());
    ASSERT_TRUE(object.mesh) << object.error;
    expectIdentity(object.rotation);
    expectIdentity(object.rotationInverse);
    expectIdentity(object.translation);
    expectIdentity(object.scale);
}

TEST(Object3DPlacement, SettersBuildTheirMatrices)
{
    Object3D object;
    // The first angle turns about z. With the other two 0, the matrix must equal that of
    // matRotationZ exactly.
    object.setRotation(0.7f, 0.0f, 0.0f);
    Mat4 z;
    matRotationZ(&z, 0.7f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(object.rotation.m[i], z.m[i]) << i;

    object.setRotation(0.4f, 1.1f, -0.3f);
    Mat4 product;
    // The stored inverse has to be rebuilt along with the rotation; a stale one would not multiply
    // back to the identity.
    matMultiply(&product, &object.rotation, &object.rotationInverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;

    // Copied before the other setters run, to show that neither scale nor translation touches the
    // inverse of the rotation.
    const Mat4 inverse = object.rotationInverse;
    object.setScale(2, 3, 4);
    object.setTranslation(5, 6, 7);
    // Both tables are row-major: the scale fills the diagonal and the translation sits in the last
    // column, at 3, 7 and 11.
    const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    const float translation[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(object.scale.m[i], scale[i]) << i;
        EXPECT_EQ(object.translation.m[i], translation[i]) << i;
        EXPECT_EQ(object.rotationInverse.m[i], inverse.m[i]) << i;  // scale leaves it alone
    }
}

TEST_F(ObjectFiles, MalformedMeshesFailWithTheirReason)
{
    struct Case {
        const char* text;     // null: no file
        const char* problem;  // after "<path as given>: "
    };
    // Items are numbered from 0, so a text that stops after "1 0" in the second vertex line ends
    // early in vertex 1. Range checks come after the scaling to texels: 3e38 fits a float, but
    // 3e38 * 256 is about 7.7e40 and becomes infinite.
    const Case cases[] = {
        {nullptr, "cannot be opened"},
        {"", "ends early in the header"},
        {"3", "ends early in the header"},
        {"three 1\n", "text where a number belongs in the header"},
        {"3 1\n0 0 0\n1 0", "ends early in vertex 1"},
        {"3 1\n0 0 0\n1 x 0\n0 1 0\n", "text where a number belongs in vertex 1"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1", "ends early in texture coordinate 1"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2", "ends early in face 0"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 two 7\n", "text where a number belongs in face 0"},
        {"-3 1\n", "-3 vertices (must not be negative)"},
        {"3 -1\n", "-1 faces (must not be negative)"},
        {"2000000 1\n", "2000000 vertices (at most 1000000)"},
        {"3 1000001\n", "1000001 faces (at most 1000000)"},
        // Beyond 32 bits: not wrapped to 3.
        {"4294967299 1\n", "4294967299 vertices (at most 1000000)"},
        // The largest count is accepted, and the short file is found out.
        {"1000000 1000000\n0 0 0\n", "ends early in vertex 1"},
        {"3 2\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 0\n0 1 99 0\n", "face 1 names vertex 99 of 3"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 3 2 0\n", "face 0 names vertex 3 of 3"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n-1 1 2 0\n", "face 0 names vertex -1 of 3"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 4294967296 0\n", "face 0 names vertex 4294967296 of 3"},
        {"0 1\n0 0 0 0\n", "face 0 names vertex 0 of 0"},
        // Numbers that are not finite, in any spelling fscanf reads.
        {"3 1\n0 0 0\n1 nan 0\n0 1 0\n", "vertex 1: y is nan"},
        {"3 1\n0 0 0\n1 0 0\n0 1 -INFINITY\n", "vertex 2: z is -inf"},
        {"3 1\n1e39 0 0\n", "vertex 0: x is inf"},
        // Finite, but beyond what the camera transform can place.
        {"3 1\n0 0 0\n1 -2e30 0\n", "vertex 1: y is -2e+30, beyond the 1e+30 a coordinate may reach"},
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 NaN\n", "texture coordinate 2: v is nan"},
        // Finite in the file, beyond the float range in texels.
        {"3 1\n0 0 0\n1 0 0\n0 1 0\n3e38 0\n", "texture coordinate 0: u is inf"},
    };
    for (const Case& c : cases) {
        std::string path = (dir / "mesh.3d").string();
        // The previous case's file has to go, or the case without a file would open that one
        // instead.
        fs::remove(path);
        if (c.text)
            write("mesh.3d", c.text);
        // The message names the file as the program named it, backslash included.
        std::string named = dir.string() + "\\mesh.3d";
        // The name is joined with a backslash while the file was written under the native path.
        // Load must therefore convert the separator to open the file, yet quote the name
        // unconverted in its message.
        Object3D object;
        // Even a failed load returns the object, so callers cannot tell failure from the return
        // value.
        EXPECT_EQ(object.load(named.c_str()), &object);
        EXPECT_EQ(object.error, named + ": " + c.problem) << (c.text ? c.text : "(no file)");
        expectEmpty(object);
    }
}

TEST_F(ObjectFiles, DirectoriesAndUnreadableFilesAreNamed)
{
    Object3D object;
    // A directory has its own message, because some systems let one be opened for reading and fail
    // only at the first read.
    object.load(dir.string().c_str());
    EXPECT_EQ(object.error, dir.string() + ": is a directory");
    expectEmpty(object);

    const std::string locked = write("locked.3d", kTriangle);
    fs::permissions(locked, fs::perms::none);
    // Removing the permissions does not stop a privileged user from reading, so the file is opened
    // here first and the check is skipped when that succeeds.
    if (std::FILE* probe = std::fopen(locked.c_str(), "r")) {
        std::fclose(probe);  // the user reads everything: nothing to see
    } else {
        // The same object is used again, so its error from the directory must be replaced, not
        // added to.
        object.load(locked.c_str());
        EXPECT_EQ(object.error, locked + ": cannot be read: permission denied");
        expectEmpty(object);
    }
}

TEST_F(ObjectFiles, FailedReloadReleasesTheEarlierMesh)
{
    Object3D object;
    object.load(write("tri.3d", kTriangle).c_str());
    ASSERT_TRUE(object.mesh);
    // The header and the first vertex are well formed, so the load fails only after reading has
    // begun. The triangle loaded before must not survive that.
    object.load(write("bad.3d", "3 1\n0 0 0\n").c_str());
    expectEmpty(object);
    EXPECT_NE(object.error.find("ends early in vertex 1"), std::string::npos) << object.error;
    // And a good load after that works again.
    object.load((dir / "tri.3d").string().c_str());
    EXPECT_TRUE(object.mesh) << object.error;
    // A successful load also clears the message left by the failed one.
    EXPECT_EQ(object.error, "");
}

// --- Textures ---

void put16(std::string& out, uint32_t value)
{
    // The low byte goes first, as bitmap files require whatever the byte order of the host: 0x1234
    // is stored as 34 12.
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An uncompressed bitmap with a full colour table for 8 bits and fewer (entry
// 0 stored as blue 0x10, green 0x20, red 0x30) and zeroed rows.
std::string bitmap(int32_t width, int32_t height, uint16_t bits)
{
    // 8 bits give 256 table entries and 4 bits give 16; at 24 bits the pixels carry their colours
    // themselves and there is no table.
    const uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    // Rows are padded to whole 32-bit words. At 256 pixels, 8 bits give (2048 + 31) >> 5 = 64
    // words or 256 bytes, 4 bits give 128 bytes and 24 bits give 768.
    const uint32_t stride = ((static_cast<uint32_t>(width) * bits + 31) >> 5) * 4;
    // A negative height marks a bitmap stored from the top row down. Only its magnitude counts for
    // the size of the data.
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    std::string out = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header. For 256 x 256 at 8 bits the file
    // has 54 + 1024 + 65536 = 66614 bytes.
    put32(out, 54 + colours * 4 + stride * rows);
    put32(out, 0);
    put32(out, 54 + colours * 4);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    // The cast keeps the bits of a negative height, so -256 is written as 0xFFFFFF00 and reads
    // back as -256.
    put32(out, static_cast<uint32_t>(height));
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);
    put32(out, stride * rows);
    put32(out, 2835);
    put32(out, 2835);
    // Zero colours used means by the format's rule the full table for the bit depth, which is what
    // the loop below writes.
    put32(out, 0);
    put32(out, 0);
    for (uint32_t i = 0; i < colours; ++i) {
        // A table entry is stored as blue, green, red and an unused byte, the reverse of the
        // red-first palette that attachTexture takes in code.
        const char entry[4] = {i == 0 ? '\x10' : '\0', i == 0 ? '\x20' : '\0', i == 0 ? '\x30' : '\0', '\0'};
        out.append(entry, 4);
    }
    // All pixels are index 0, so entry 0 is the one colour the image shows.
    out.append(stride * rows, '\0');
    return out;
}

TEST_F(ObjectFiles, AttachesAUsableTextureAndBuildsItsShades)
{
    // Both row orders must be accepted: a positive height stores the bottom row first, a negative
    // one the top row.
    for (int32_t height : {256, -256}) {
        Object3D object;
        object.load(write("tri.3d", kTriangle).c_str());
        ASSERT_EQ(object.attachTexture(write("tex.bmp", bitmap(256, height, 8)).c_str()), 1) << object.error;
        ASSERT_TRUE(object.material);
        // Drawable needs both parts. The mesh alone was not enough in the loading test, and the
        // material completes it here.
        EXPECT_TRUE(object.drawable());
        EXPECT_NE(object.material->texels, nullptr);
        // Level 12 reproduces colour 0 (red 0x30, green 0x20, blue 0x10):
        // (0x30 >> 3) << 11 | (0x20 >> 2) << 5 | 0x10 >> 3.
        EXPECT_EQ(object.material->shades[12 * 256 + 0], (6 << 11) | (8 << 5) | 2);
    }
}

TEST_F(ObjectFiles, RejectsBitmapsTheRasteriserCannotUse)
{
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        const char* problem;
    };
    // The 4-bit bitmap is turned down with a message about its depth. The others have accepted
    // depths and fail the 256 x 256 at 8 bits rule, the 24-bit one for its depth, although its
    // size is right.
    const Case cases[] = {
        {"missing", "", "cannot be opened"},
        {"4 bits", bitmap(256, 256, 4), "not accepted: 4 bits per pixel"},
        {"128 x 128", bitmap(128, 128, 8), "must be 256 x 256 at 8 bits per pixel"},
        {"256 x 128", bitmap(256, 128, 8), "must be 256 x 256 at 8 bits per pixel"},
        {"24 bits", bitmap(256, 256, 24), "must be 256 x 256 at 8 bits per pixel"},
    };
    for (const Case& c : cases) {
        // Clears the bitmap of the previous case, so that "missing" really finds no file.
        fs::remove(dir / "tex.bmp");
        if (!c.bytes.empty())
            write("tex.bmp", c.bytes);
        std::string named = dir.string() + "\\tex.bmp";

        Object3D object;
        object.load(write("tri.3d", kTriangle).c_str());
        // A usable texture first, so that the failed attachment must also
        // give it up.
        ASSERT_EQ(object.attachTexture(write("good.bmp", bitmap(256, 256, 8)).c_str()), 1) << object.error;
        EXPECT_EQ(object.attachTexture(named.c_str()), 0) << c.what;
        EXPECT_EQ(object.error, named + ": " + c.problem) << c.what;
        // A failed attachment drops the earlier material but keeps the mesh, so the object is not
        // drawable until another texture is attached.
        EXPECT_EQ(object.material, nullptr) << c.what;
        EXPECT_FALSE(object.drawable()) << c.what;
        EXPECT_TRUE(object.mesh) << c.what;
    }
}

// --- Meshes and textures made in code ---

// A tetrahedron with texture coordinates, as the numbers of a file (texture
// coordinates 0..1) and as arrays (in texels).
const Vec3 kTetraPoints[4] = {{0.3f, -1.2f, 0.5f}, {2.5f, 0.1f, -0.7f}, {-0.4f, 1.9f, 0.2f}, {0.6f, 0.4f, 2.2f}};
const float kTetraUv[4][2] = {{0.25f, 0.5f}, {0.75f, 0.125f}, {0.5f, 1.0f}, {0.0f, 0.375f}};
// Three indices per face: the arrays have no counterpart to the fourth integer of a file's face.
const int32_t kTetraFaces[12] = {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0};

TEST_F(ObjectFiles, MeshBuiltInCodeIsTheMeshReadFromTheSameNumbers)
{
    std::string text = "4 4\n";
    char line[96];
    for (const Vec3& p : kTetraPoints) {
        // Nine significant digits are enough to bring any float back unchanged, so the file holds
        // the same numbers as the array.
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
        text += line;
    }
    std::vector<TexCoord> texels;
    for (const auto& uv : kTetraUv) {
        std::snprintf(line, sizeof line, "%.9g %.9g\n", uv[0], uv[1]);
        text += line;
        // The build takes texels, while the file's 0..1 values are scaled at load, so the factor
        // of 256 is applied here by hand.
        texels.push_back({uv[0] * 256.0f, uv[1] * 256.0f});
    }
    for (int f = 0; f < 4; ++f)
        text += std::to_string(kTetraFaces[3 * f]) + " " + std::to_string(kTetraFaces[3 * f + 1]) + " " +
                std::to_string(kTetraFaces[3 * f + 2]) + " 0\n";
    Object3D read, built;
    read.load(write("tetra.3d", text).c_str());
    ASSERT_TRUE(read.mesh) << read.error;
    // Set before the build so that the identity check at the end shows that build resets the
    // placement just as load does.
    built.setTranslation(5, 6, 7);
    ASSERT_EQ(built.build(kTetraPoints, texels.data(), 4, kTetraFaces, 4), 1) << built.error;
    EXPECT_EQ(stateOf(*built.mesh), stateOf(*read.mesh));
    expectIdentity(built.translation);
}

TEST(MeshBuild, BadArraysAreRefusedWithTheProblem)
{
    const TexCoord texels[4] = {};
    const Vec3 nan = {0, std::nanf(""), 0};
    const Vec3 withNan[4] = {kTetraPoints[0], kTetraPoints[1], nan, kTetraPoints[3]};
    const TexCoord infiniteTexel[4] = {{0, 0}, {0, 0}, {0, 0}, {INFINITY, 0}};
    // 3e38 is finite as a float, so this case gets past the test for finite values and reaches the
    // coordinate limit of 1e30.
    const Vec3 far[4] = {kTetraPoints[0], {3e38f, 0, 0}, kTetraPoints[2], kTetraPoints[3]};
    // The first face is good and the second names vertex 4, one past the last of four, so the
    // message has to single out face 1.
    const int32_t outOfRange[6] = {0, 1, 2, 0, 1, 4};
    const int32_t negative[3] = {-1, 1, 2};
    const char* const counts = "mesh: needs 3 to 1000000 vertices, 1 to 1000000 faces and all three arrays";
    struct Case {
        const char* what;
        const Vec3* positions;
        const TexCoord* texels;
        int32_t vertexCount;
        const int32_t* indices;
        int32_t faceCount;
        const char* message;
    };
    // Counts and null pointers must be refused before the arrays are read: the case with too many
    // faces passes an array of only four, and reading it by its claimed count would run past the
    // end.
    const Case cases[] = {
        {"no positions", nullptr, texels, 4, kTetraFaces, 4, counts},
        {"no texels", kTetraPoints, nullptr, 4, kTetraFaces, 4, counts},
        {"no indices", kTetraPoints, texels, 4, nullptr, 4, counts},
        {"two vertices", kTetraPoints, texels, 2, kTetraFaces, 1, counts},
        {"no faces", kTetraPoints, texels, 4, kTetraFaces, 0, counts},
        {"too many faces", kTetraPoints, texels, 4, kTetraFaces, kMaxMeshCount + 1, counts},
        {"index past the vertices", kTetraPoints, texels, 4, outOfRange, 2, "mesh: face 1 names vertex 4 of 4"},
        {"negative index", kTetraPoints, texels, 4, negative, 1, "mesh: face 0 names vertex -1 of 4"},
        {"position not a number", withNan, texels, 4, kTetraFaces, 4, "mesh: vertex 2 is not finite"},
        {"infinite texel", kTetraPoints, infiniteTexel, 4, kTetraFaces, 4, "mesh: vertex 3 is not finite"},
        {"position beyond what a file may hold", far, texels, 4, kTetraFaces, 4,
         "mesh: vertex 1: x is 3e+38, beyond the 1e+30 a coordinate may reach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Each case goes through the free function and through Object3D, which must agree on the
        // message. They signal failure differently, with a null pointer and with 0.
        EXPECT_EQ(buildMesh(c.positions, c.texels, c.vertexCount, c.indices, c.faceCount, &error), nullptr);
        EXPECT_EQ(error, c.message);
        Object3D object;
        EXPECT_EQ(object.build(c.positions, c.texels, c.vertexCount, c.indices, c.faceCount), 0);
        EXPECT_EQ(object.error, c.message);
        expectEmpty(object);
    }
    std::string error;
    const uint8_t palette[256 * 3] = {};
    EXPECT_EQ(buildMaterial(nullptr, palette, &error), nullptr);
    EXPECT_EQ(error, "texture: needs the indices and the colour table");
}

// A texture made in code is the bitmap of the same indices and colours:
// texels and shade table alike.
TEST_F(ObjectFiles, TextureMadeInCodeIsTheBitmapOfTheSameColours)
{
    Object3D read, made;
    ASSERT_EQ(read.attachTexture(write("tex.bmp", bitmap(256, 256, 8)).c_str()), 1) << read.error;
    // Index 0 everywhere matches the zeroed rows of the bitmap, and the remaining palette entries
    // are black in both, so the two materials describe the same image.
    std::vector<uint8_t> indices(256 * 256, 0), palette(256 * 3, 0);
    palette[0] = 0x30;  // the bitmap's entry 0: red 0x30, green 0x20, blue 0x10
    palette[1] = 0x20;
    palette[2] = 0x10;
    ASSERT_EQ(made.attachTexture(indices.data(), palette.data()), 1) << made.error;
    EXPECT_TRUE(std::equal(made.material->texels, made.material->texels + 256 * 256, read.material->texels));
    // The shade table has 32 levels of 256 colours, so comparing 32 * 256 entries covers all of
    // it, not just the one colour the image uses.
    EXPECT_TRUE(std::equal(made.material->shades, made.material->shades + 32 * 256, read.material->shades));
    EXPECT_EQ(made.material->shades[12 * 256 + 0], (6 << 11) | (8 << 5) | 2);
}

}  // namespace
