#include <3dengine/manifest.h>

#include <gtest/gtest.h>

#include "file_test.h"

#include <filesystem>
#include <fstream>
#include <string>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

class ManifestFiles : public FileTest {
protected:

    std::string write(const std::string& bytes) { return writeFile("duck.scene", bytes); }

};

const std::string kHeader = "halvane-scene 1\nkeyframes duck.vue\nkeys 240\n";
const std::string kObject = "object part0 part0.3d tex0.bmp\n";

TEST_F(ManifestFiles, ReadsEveryItemAndResolvesPathsFromItsFolder)
{
    const std::string path = write(
        "# made by hand\r\n"
        "halvane-scene 1\r\n"
        "\n"
        "title  The Duck, yellow \r\n"
        "keyframes anim/duck.vue\n"
        "keys 240\n"
        "clear 0\n"
        "centre 1.5 -2 0\n"
        "radius 150\n"
        "object body meshes/body.3d tex/body.bmp\n"
        "# between objects\n"
        "object beak beak.3d beak.bmp\n");
    SceneManifest m;
    std::string error;
    ASSERT_TRUE(readManifest(path.c_str(), &m, &error)) << error;
    const std::string folder = dir.string() + "/";
    EXPECT_EQ(m.title, "The Duck, yellow");
    EXPECT_EQ(m.keyframes, folder + "anim/duck.vue");
    EXPECT_EQ(m.keys, 240);
    EXPECT_FALSE(m.clear);
    ASSERT_TRUE(m.hasCentre);
    EXPECT_EQ(m.centre.x, 1.5f);
    EXPECT_EQ(m.centre.y, -2.0f);
    EXPECT_EQ(m.centre.z, 0.0f);
    ASSERT_TRUE(m.hasRadius);
    EXPECT_EQ(m.radius, 150.0f);
    ASSERT_EQ(m.objects.size(), 2u);
    EXPECT_EQ(m.objects[0].name, "body");
    EXPECT_EQ(m.objects[0].mesh, folder + "meshes/body.3d");
    EXPECT_EQ(m.objects[0].texture, folder + "tex/body.bmp");
    EXPECT_EQ(m.objects[1].name, "beak");
}

TEST_F(ManifestFiles, OptionalItemsTakeTheirDefaults)
{
    SceneManifest m;
    std::string error;
    ASSERT_TRUE(readManifest(write(kHeader + kObject).c_str(), &m, &error)) << error;
    EXPECT_EQ(m.title, "");
    EXPECT_TRUE(m.clear);
    EXPECT_FALSE(m.hasCentre);
    EXPECT_FALSE(m.hasRadius);
}

TEST_F(ManifestFiles, WrittenTextReadsBack)
{
    SceneManifest m;
    m.title = "Two Cylinder Engine";
    m.keyframes = "engine.vue";
    m.keys = 360;
    m.clear = true;
    m.hasCentre = true;
    m.centre = {0.25f, -0.0f, 12};
    m.hasRadius = true;
    m.radius = 135.5f;
    m.objects = {{"part000", "part000.3d", "mat000.bmp"}, {"part001", "part001.3d", "mat000.bmp"}};
    const std::string path = (dir / "engine.scene").string();
    std::string error;
    ASSERT_TRUE(writeManifest(path.c_str(), m, &error)) << error;
    EXPECT_EQ(manifestText(m).find("-0"), std::string::npos) << manifestText(m);

    SceneManifest back;
    ASSERT_TRUE(readManifest(path.c_str(), &back, &error)) << error;
    const std::string folder = dir.string() + "/";
    EXPECT_EQ(back.title, m.title);
    EXPECT_EQ(back.keyframes, folder + "engine.vue");
    EXPECT_EQ(back.keys, 360);
    EXPECT_EQ(back.centre.x, 0.25f);
    EXPECT_EQ(back.centre.z, 12.0f);
    EXPECT_EQ(back.radius, 135.5f);
    ASSERT_EQ(back.objects.size(), 2u);
    EXPECT_EQ(back.objects[1].mesh, folder + "part001.3d");
    EXPECT_EQ(back.objects[1].texture, folder + "mat000.bmp");
}

TEST_F(ManifestFiles, MalformedManifestsAreRefusedWithTheLineAndTheProblem)
{
    struct Case {
        std::string text;
        std::string problem;  // expected in the message
    };
    const Case cases[] = {
        {"", "is empty"},
        {"# only a comment\n", "is empty"},
        {"halvane-scene 2\n" + kObject, "version 2"},
        {"keyframes a.vue\n", ":1: does not start with"},
        {"halvane-scene 1\nkeys 240\n" + kObject, "no \"keyframes\" line"},
        {"halvane-scene 1\nkeyframes a.vue\n" + kObject, "no \"keys\" line"},
        {kHeader, "no \"object\" line"},
        {kHeader + "keys 10\n" + kObject, ":4: second \"keys\" line"},
        {kHeader + "title\n" + kObject, ":4: empty title"},
        {"halvane-scene 1\nkeyframes a.vue\nkeys 0\n" + kObject, ":3: key count \"0\""},
        {"halvane-scene 1\nkeyframes a.vue\nkeys 12x\n" + kObject, "key count \"12x\""},
        {"halvane-scene 1\nkeyframes a.vue\nkeys 99999999999999999999\n" + kObject, "key count"},
        {"halvane-scene 1\nkeyframes a.vue b.vue\nkeys 1\n" + kObject, "\"keyframes\" takes 1 value, found 2"},
        {kHeader + "clear yes\n" + kObject, "clear takes 0 or 1"},
        {kHeader + "centre 1 2\n" + kObject, "\"centre\" takes 3 values, found 2"},
        {kHeader + "centre 1 nan 3\n" + kObject, "centre coordinate \"nan\""},
        {kHeader + "radius -5\n" + kObject, "radius \"-5\""},
        {kHeader + "radius 1e99\n" + kObject, "radius \"1e99\""},
        {kHeader + "object a a.3d\n", ":4: \"object\" takes 3 or 4 values, found 2"},
        {kHeader + "object a a.3d a.bmp blend extra\n", "found 5"},
        {kHeader + "object a meshes\\a.3d a.bmp\n", "uses '\\'"},
        {kHeader + "object a /tmp/a.3d a.bmp\n", "is absolute"},
        {kHeader + kObject + kObject, ":5: second object named part0"},
        {kHeader + "object wing w.3d w.bmp\nobject wing2 w2.3d w.bmp\n", "names wing and wing2 overlap"},
        {kHeader + "object hull10 a.3d a.bmp\nobject hull1 b.3d b.bmp\n", "names hull10 and hull1 overlap"},
        {kHeader + "object maincamera a.3d a.bmp\n", "holds \"camera\""},
        {kHeader + "object a\"b a.3d a.bmp\n", "holds a double quote"},
        {kHeader + "lights 3\n" + kObject, ":4: unknown item \"lights\""},
        {kHeader + std::string("object a a.3d a.bmp\0\n", 21), "NUL byte"},
        {kHeader + std::string(5000, 'x') + "\n", "longer than 4096"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.text);
        SceneManifest m;
        m.title = "stale";
        std::string error;
        EXPECT_FALSE(readManifest(path.c_str(), &m, &error)) << c.text;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << "expected \"" << c.problem << "\" in: " << error;
        EXPECT_TRUE(m.objects.empty() && m.title.empty()) << c.text;
    }
}

TEST_F(ManifestFiles, MissingFileIsNamed)
{
    SceneManifest m;
    std::string error;
    const std::string path = (dir / "none.scene").string();
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    EXPECT_EQ(error, path + ": cannot be opened");
}

}  // namespace
