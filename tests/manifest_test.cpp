#include <3dengine/manifest.h>

#include <gtest/gtest.h>

#include "file_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

// Each test gets the folder prefix from the set-up and builds its expected paths with it. The
// helpers cover both directions: raw text to a file, and a manifest written and read back.
class ManifestFiles : public FileTest {
protected:
    // Turns the scratch directory into the prefix that the reader's paths are expected to start
    // with.
    void SetUp() override
    {
        // This has to run before the next line, since canonical reports an error for a path that
        // does not exist.
        FileTest::SetUp();
        // The paths are compared as plain strings, so a link left in the prefix would make equal
        // files look different. The slash at the end lets a relative path simply be appended.
        folder = fs::canonical(dir).string() + "/";
    }

    // The name is the same on every call, so a test that needs two manifests reads the first
    // before it writes the second.
    std::string write(const std::string& bytes) { return writeFile("duck.scene", bytes); }

    // m with its paths as readManifest gives them, resolved in the folder.
    SceneManifest resolved(SceneManifest m) const
    {
        // Plain joining is right only for relative paths: "duck.vue" becomes the folder prefix
        // followed by "duck.vue". The manifest came in by value, so the caller's copy keeps its
        // relative paths and can be written again.
        m.keyframes = folder + m.keyframes;
        for (ManifestObject& o : m.objects) {
            o.mesh = folder + o.mesh;
            o.texture = folder + o.texture;
        }
        return m;
    }

    // Writes m, reads it back and holds the two equal.
    void expectReadsBack(const SceneManifest& m, const char* what)
    {
        // A name other than duck.scene, so a round trip does not touch a file made by write().
        const std::string path = (dir / "back.scene").string();
        std::string error;
        // An ASSERT in a helper returns from the helper only. The calling test goes on to its next
        // case, which is why each message carries the label of the case.
        ASSERT_TRUE(writeManifest(path.c_str(), m, &error)) << what << ": " << error;
        SceneManifest back;
        ASSERT_TRUE(readManifest(path.c_str(), &back, &error)) << what << ": " << error << "\n" << manifestText(m);
        EXPECT_TRUE(back == resolved(m)) << what << ":\n" << manifestText(m) << "read back as\n" << manifestText(back);
    }

    std::string folder;  // the scratch folder, every link followed, with a '/'
};

// A manifest with the required items only, as the demos' generator writes it.
SceneManifest plainManifest()
{
    // The baseline that other tests change one field at a time. They index objects[0] and
    // objects[1], so it must keep at least two objects, and the two names must not contain one
    // another or the manifest would be refused.
    SceneManifest m;
    m.keyframes = "duck.vue";
    m.keys = 240;
    m.objects = {{"body", "body.3d", "body.bmp"}, {"beak", "beak.3d", "beak.bmp"}};
    return m;
}

const std::string kHeader = "halvane-scene 1\nkeyframes duck.vue\nkeys 240\n";
const std::string kObject = "object part0 part0.3d tex0.bmp\n";

TEST_F(ManifestFiles, ReadsEveryItemAndResolvesPathsFromItsFolder)
{
    // Mixes CRLF and LF line ends, puts a comment ahead of the version line and leaves one line
    // blank, all of which must be accepted. The title has two blanks before it and one before its
    // CR; both ends must be trimmed while the blanks inside stay.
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
    EXPECT_EQ(m.title, "The Duck, yellow");
    EXPECT_EQ(m.keyframes, folder + "anim/duck.vue");
    EXPECT_EQ(m.keys, 240);
    EXPECT_FALSE(m.clear);
    ASSERT_TRUE(m.hasCentre);
    // Exact comparison is fine here, because 1.5, -2, 0 and 150 are all held exactly by a float.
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
    // The temporary path string lives until the whole call has returned, so passing its c_str() is
    // valid here.
    ASSERT_TRUE(readManifest(write(kHeader + kObject).c_str(), &m, &error)) << error;
    EXPECT_EQ(m.title, "");
    EXPECT_TRUE(m.clear);
    EXPECT_FALSE(m.hasCentre);
    EXPECT_FALSE(m.hasRadius);
    EXPECT_FALSE(m.lightFixed);
    EXPECT_EQ(m.lightFull, 31.0f);
    EXPECT_EQ(m.lightLeast, 0.1f);
    // -1 means that no index is cut out. Zero could not serve for that, since "cutout 0" is a
    // valid line naming index 0.
    EXPECT_EQ(m.cutout, -1);
    EXPECT_FALSE(m.hasBounds);
    EXPECT_FALSE(m.perspective);
    EXPECT_FALSE(m.mipmaps);
    EXPECT_FALSE(m.hasFog);
    ASSERT_EQ(m.objects.size(), 1u);
    EXPECT_EQ(m.objects[0].blend, BlendMode::opaque);

    // Naming the defaults is the same as leaving them out.
    SceneManifest named;
    // The same file name and folder as the first manifest, so the resolved paths agree and the
    // comparison below depends on the items alone.
    ASSERT_TRUE(readManifest(write(kHeader +
                                   "light turning\nlightrange 31 0.1\nperspective off\nmipmaps off\nclear 1\n"
                                   "object part0 part0.3d tex0.bmp opaque\n")
                                 .c_str(),
                             &named, &error))
        << error;
    EXPECT_TRUE(named == m);

    // And a manifest that holds only defaults is written as before, item for item.
    EXPECT_EQ(manifestText(plainManifest()),
              "halvane-scene 1\nkeyframes duck.vue\nkeys 240\nclear 1\n"
              "object body body.3d body.bmp\nobject beak beak.3d beak.bmp\n");
}

TEST_F(ManifestFiles, ReadsTheDrawingItems)
{
    // One line for each optional drawing item, with objects that use both blend words and one that
    // names none. The numbers are exact in a float, so the checks can use plain equality.
    const std::string path = write(kHeader +
                                   "light fixed 0.5 -1 -2\n"
                                   "lightrange 24.5 0\n"
                                   "cutout 0\n"
                                   "bounds -1 -2.5 -3 1 2.5 3\n"
                                   "perspective on\n"
                                   "mipmaps on\n"
                                   "fog 10 200.5 16 32 255\n"
                                   "object glass glass.3d t.bmp blend\n"
                                   "object glow glow.3d t.bmp add\n"
                                   "object wall wall.3d t.bmp\n");
    SceneManifest m;
    std::string error;
    ASSERT_TRUE(readManifest(path.c_str(), &m, &error)) << error;
    ASSERT_TRUE(m.lightFixed);
    EXPECT_EQ(m.lightDirection.x, 0.5f);  // as written: its user normalises it
    EXPECT_EQ(m.lightDirection.y, -1.0f);
    EXPECT_EQ(m.lightDirection.z, -2.0f);
    EXPECT_EQ(m.lightFull, 24.5f);
    EXPECT_EQ(m.lightLeast, 0.0f);
    // Index 0 has to stay distinct from the default of -1, so this catches a reader that treats
    // zero as absent.
    EXPECT_EQ(m.cutout, 0);
    ASSERT_TRUE(m.hasBounds);
    // The six numbers are the lower corner followed by the upper one: the second, -2.5, is the
    // lower y and the sixth, 3, the upper z.
    EXPECT_EQ(m.boundsMin.y, -2.5f);
    EXPECT_EQ(m.boundsMax.z, 3.0f);
    EXPECT_TRUE(m.perspective);
    EXPECT_TRUE(m.mipmaps);
    ASSERT_TRUE(m.hasFog);
    // The line gives near, far and then three colour channels, so 10 and 200.5 are distances and
    // 16 32 255 the colour.
    EXPECT_EQ(m.fogNear, 10.0f);
    EXPECT_EQ(m.fogFar, 200.5f);
    EXPECT_EQ(m.fogColour[0], 16);
    EXPECT_EQ(m.fogColour[1], 32);
    EXPECT_EQ(m.fogColour[2], 255);
    ASSERT_EQ(m.objects.size(), 3u);
    EXPECT_EQ(m.objects[0].blend, BlendMode::blend);
    EXPECT_EQ(m.objects[1].blend, BlendMode::add);
    EXPECT_EQ(m.objects[2].blend, BlendMode::opaque);
}

// Every field, one at a time, set away from its default: the comparison sees
// the change, and the manifest is written and reads back equal.
TEST_F(ManifestFiles, EveryFieldIsWrittenAndReadsBack)
{
    // A label and a change to make. The lambdas capture nothing, which is what lets them convert
    // to plain function pointers.
    struct Change {
        const char* what;
        void (*apply)(SceneManifest&);
    };
    // Many values sit at an edge: 1e-45f rounds to the smallest float above zero, 3.4e38f is close
    // to the largest, the fog distances 0.25 and 0.2500001 must stay in order after being written
    // as decimals, and the bounds have equal lower and upper x, which is allowed. The order
    // matters as well. The changes pile up in one manifest, so the entry that removes the last
    // object must come after those that index objects[1]; placed earlier, they would reach past
    // the end.
    const Change changes[] = {
        {"title", [](SceneManifest& m) { m.title = "Two\tCylinder Motor f\xC3\xBCr alle"; }},
        {"keyframes", [](SceneManifest& m) { m.keyframes = "anim/other.vue"; }},
        {"keys", [](SceneManifest& m) { m.keys = kMaxManifestKeys; }},
        {"clear", [](SceneManifest& m) { m.clear = false; }},
        {"centre", [](SceneManifest& m) { m.hasCentre = true, m.centre = {0.1f, -0.0f, 3.4e38f}; }},
        {"radius", [](SceneManifest& m) { m.hasRadius = true, m.radius = 1e-45f; }},
        {"light", [](SceneManifest& m) { m.lightFixed = true, m.lightDirection = {1e-7f, -0.3f, 12345.678f}; }},
        {"camera light", [](SceneManifest& m) { m.lightFixed = m.lightFollowsCamera = true, m.lightDirection = {0.25f, 0.7f, 0.66f}; }},
        {"light full", [](SceneManifest& m) { m.lightFull = 0.001f; }},
        {"least light", [](SceneManifest& m) { m.lightLeast = 1; }},
        {"cutout", [](SceneManifest& m) { m.cutout = 255; }},
        {"bounds", [](SceneManifest& m) { m.hasBounds = true, m.boundsMin = {-1, 2, 3}, m.boundsMax = {-1, 2.5f, 1e9f}; }},
        {"perspective", [](SceneManifest& m) { m.perspective = true; }},
        {"mipmaps", [](SceneManifest& m) { m.mipmaps = true; }},
        {"fog", [](SceneManifest& m) { m.hasFog = true, m.fogNear = 0.25f, m.fogFar = 0.2500001f; }},
        {"fog colour", [](SceneManifest& m) { m.hasFog = true, m.fogNear = 1, m.fogFar = 2, m.fogColour[2] = 7; }},
        {"object name", [](SceneManifest& m) { m.objects[1].name = "B\xC3\xA9k"; }},
        {"object mesh", [](SceneManifest& m) { m.objects[0].mesh = "meshes/body2.3d"; }},
        {"object texture", [](SceneManifest& m) { m.objects[1].texture = "tex/beak.bmp"; }},
        {"object drawing", [](SceneManifest& m) { m.objects[0].blend = BlendMode::blend, m.objects[1].blend = BlendMode::add; }},
        {"objects", [](SceneManifest& m) { m.objects.pop_back(); }},
    };
    expectReadsBack(plainManifest(), "defaults");
    // Collects the changes in list order. Where two entries set the same fields the later one
    // stays, so it ends with the camera light direction and with fog from 1 to 2.
    SceneManifest all = plainManifest();
    for (const Change& c : changes) {
        SceneManifest m = plainManifest();
        c.apply(m);
        // Guards the round trip below. A field missing from both the comparison and the writer
        // would otherwise pass unnoticed, because the two manifests would still compare equal.
        EXPECT_FALSE(m == plainManifest()) << c.what;
        expectReadsBack(m, c.what);
        c.apply(all);
    }
    expectReadsBack(all, "every change at once");
    // With every flag on, the values behind the flags count too.
    void (*const nudges[])(SceneManifest&) = {
        [](SceneManifest& m) { m.centre.z = 1; },       [](SceneManifest& m) { m.radius = 2; },
        [](SceneManifest& m) { m.lightDirection.y = 1; }, [](SceneManifest& m) { m.boundsMin.x = -2; },
        [](SceneManifest& m) { m.boundsMax.z = 2e9f; },  [](SceneManifest& m) { m.fogNear = 0.5f; },
        [](SceneManifest& m) { m.fogFar = 3; },          [](SceneManifest& m) { m.fogColour[0] = 1; },
    };
    for (auto nudge : nudges) {
        // A fresh copy each time, so that one nudge cannot hide another. Each nudge must set a
        // value other than the one already held: fogFar is 2 by now, and so 3 is a change.
        SceneManifest m = all;
        nudge(m);
        EXPECT_FALSE(m == all) << manifestText(m);
    }
}

TEST_F(ManifestFiles, NumbersAreWrittenWithTheFewestDecimalsThatReadBackExactly)
{
    struct Case {
        float value;
        const char* text;
    };
    // Covers a fraction, a whole number without a decimal point, negative zero written without its
    // sign, a small value written without an exponent, and 2^24. 0.1f is not exactly a tenth, but
    // "0.1" reads back to the same float, so one decimal is enough.
    const Case cases[] = {
        {1.5f, "1.5"},     {-20.0f, "-20"},         {-0.0f, "0"},
        {0.1f, "0.1"},     {1e-7f, "0.0000001"},    {16777216.0f, "16777216"},
        {1234.5679f, "1234.5679"},  // six decimals would give 1234.567871
    };
    for (const Case& c : cases) {
        SceneManifest m = plainManifest();
        m.hasRadius = true;
        m.radius = 1;
        m.hasCentre = true;
        m.centre = {c.value, 0, 0};
        const std::string text = manifestText(m);
        // The line break in front and the " 0 0" behind pin both ends of the number. Searching for
        // "0.1" alone would also be satisfied by "0.10" or "20.1".
        EXPECT_NE(text.find(std::string("\ncentre ") + c.text + " 0 0\n"), std::string::npos) << text;
    }
}

TEST_F(ManifestFiles, MalformedManifestsAreRefusedWithTheLineAndTheProblem)
{
    struct Case {
        // A std::string and not a C string, because one case holds a NUL byte that would end the
        // text early.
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
        {kHeader + "object wing w.3d w.bmp\nobject wing2 w2.3d w.bmp\n", ":5: object names wing and wing2 overlap"},
        {kHeader + "object hull10 a.3d a.bmp\nobject hull1 b.3d b.bmp\n", ":5: object names hull10 and hull1 overlap"},
        {kHeader + "object maincamera a.3d a.bmp\n", "holds \"camera\""},
        {kHeader + "object a\"b a.3d a.bmp\n", "holds a double quote"},
        {kHeader + "lights 3\n" + kObject, ":4: unknown item \"lights\""},
        {kHeader + std::string("object a a.3d a.bmp\0\n", 21), "NUL byte"},
        {kHeader + std::string(5000, 'x') + "\n", ":4: line longer than 4096 characters"},
        {kHeader + "title " + std::string(5000, 'x') + "\n", ":4: \"title\" line longer than 4096 characters"},
        {kHeader + "title a\x01" "b\n" + kObject, ":4: holds control character 0x01"},
        {kHeader + "title a\rb\n" + kObject, ":4: holds control character 0x0D"},
        {kHeader + "keys\v240\n" + kObject, ":4: holds control character 0x0B"},
        // Names: clashes in every place one name can sit in another.
        {kHeader + "object leftwing a.3d a.bmp\nobject wing b.3d b.bmp\n", ":5: object names leftwing and wing overlap"},
        {kHeader + "object ing a.3d a.bmp\nobject wings b.3d b.bmp\n", ":5: object names ing and wings overlap"},
        {kHeader + "object a1 a.3d a.bmp\nobject b1 b.3d b.bmp\nobject a1 c.3d c.bmp\nobject b1 d.3d d.bmp\n",
         ":6: second object named a1"},
        {kHeader + "object " + std::string(65, 'n') + " a.3d a.bmp\n", "is longer than 64 characters"},
        {kHeader + "object a a.3d a.bmp glass\n", ":4: object a: drawing \"glass\" is not opaque, blend or add"},
        // The drawing items.
        {kHeader + "light sideways\n" + kObject, ":4: \"light\" takes \"turning\", \"fixed X Y Z\" or \"camera X Y Z\""},
        {kHeader + "light fixed 1 2\n" + kObject, ":4: \"light\" takes \"turning\", \"fixed X Y Z\" or \"camera X Y Z\""},
        {kHeader + "light camera 0 0 0\n" + kObject, ":4: light direction 0 0 0 is zero (or too short to normalise)"},
        {kHeader + "light fixed 0 -0 0\n" + kObject, ":4: light direction 0 0 0 is zero"},
        {kHeader + "light fixed 1e-30 0 0\n" + kObject, "is zero (or too short to normalise)"},
        {kHeader + "light fixed 1 inf 0\n" + kObject, ":4: light direction \"inf\" is not a finite number"},
        {kHeader + "light fixed 1e30 0 0\n" + kObject, "is too long to normalise"},
        {kHeader + "light turning\nlight fixed 0 0 1\n" + kObject, ":5: second \"light\" line"},
        {kHeader + "lightrange 0 0.1\n" + kObject, ":4: full light level \"0\" is not a number in (0, 31]"},
        {kHeader + "lightrange 31.5 0.1\n" + kObject, "full light level \"31.5\""},
        {kHeader + "lightrange 31 -0.01\n" + kObject, ":4: least light \"-0.01\" is not a number in [0, 1]"},
        {kHeader + "lightrange 31 1.01\n" + kObject, "least light \"1.01\""},
        {kHeader + "lightrange 31\n" + kObject, "\"lightrange\" takes 2 values, found 1"},
        {kHeader + "cutout 256\n" + kObject, ":4: cutout index \"256\" is not a whole number in 0..255"},
        {kHeader + "cutout -1\n" + kObject, "cutout index \"-1\""},
        {kHeader + "cutout 1.5\n" + kObject, "cutout index \"1.5\""},
        {kHeader + "bounds 1 0 0 0 1 1\n" + kObject, ":4: bounds 1 0 0 0 1 1 do not have X0 <= X1"},
        {kHeader + "bounds 0 0 2 1 1 1\n" + kObject, "bounds 0 0 2 1 1 1 do not have"},
        {kHeader + "bounds 0 0 0 1 1 nan\n" + kObject, ":4: bounds coordinate \"nan\" is not a finite number"},
        {kHeader + "bounds 0 0 0 1 1\n" + kObject, "\"bounds\" takes 6 values, found 5"},
        {kHeader + "perspective yes\n" + kObject, ":4: perspective takes on or off, found \"yes\""},
        {kHeader + "mipmaps 1\n" + kObject, ":4: mipmaps takes on or off, found \"1\""},
        {kHeader + "mipmaps on\nmipmaps on\n" + kObject, ":5: second \"mipmaps\" line"},
        {kHeader + "fog 0 10 1 2 3\n" + kObject, ":4: fog distances 0 10 do not have 0 < NEAR < FAR"},
        {kHeader + "fog 10 10 1 2 3\n" + kObject, "fog distances 10 10 do not have"},
        {kHeader + "fog 1 1e40 1 2 3\n" + kObject, ":4: fog distance \"1e40\" is not a finite number"},
        {kHeader + "fog 1 10 1 256 3\n" + kObject, ":4: fog colour channel \"256\" is not a whole number in 0..255"},
        {kHeader + "fog 1 10 1 2\n" + kObject, "\"fog\" takes 5 values, found 4"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.text);
        SceneManifest m;
        // Seeded so that the check at the end of the loop means something: a refused read must
        // clear what the caller's manifest held before, and a manifest that started empty could
        // not show that for the title.
        m.title = "stale";
        std::string error;
        EXPECT_FALSE(readManifest(path.c_str(), &m, &error)) << c.text;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << "expected \"" << c.problem << "\" in: " << error;
        // Several cases fail only after an object line has been read, so this also holds that no
        // half-read object list is handed back.
        EXPECT_TRUE(m.objects.empty() && m.title.empty()) << c.text;
    }
}

// The writer writes only what reads back the same: each of these is refused
// with the field named, and no file (not even part of one) is left.
TEST_F(ManifestFiles, WriterRefusesWhatWouldNotReadBack)
{
    // Pairs a change that spoils the plain manifest with the start of the message expected for it.
    struct Case {
        void (*apply)(SceneManifest&);
        std::string problem;  // the message after "path: not written: "
    };
    // Messages count objects from one, so objects[1] is "object 2", and show control bytes as
    // escapes, so a line break appears as \x0A. The long title has 4091 characters: with the 6 of
    // "title " the line comes to 4097, one over the limit. "Duck\nkeys 5" would turn into a second
    // keys line if it were written. Switching on the fixed light or the fog alone is refused too,
    // because the values behind those flags start at zero. The blend value 7 matches none of the
    // three drawing words.
    const Case cases[] = {
        {[](SceneManifest& m) { m.title = "Duck\nkeys 5"; }, "title \"Duck\\x0Akeys 5\" holds a line break"},
        {[](SceneManifest& m) { m.title = "Duck\r"; }, "title \"Duck\\x0D\" holds a line break"},
        {[](SceneManifest& m) { m.title = std::string("Du\0ck", 5); }, "title \"Du\\x00ck\" holds control character 0x00"},
        {[](SceneManifest& m) { m.title = "Duck "; }, "title \"Duck \" begins or ends with a blank"},
        {[](SceneManifest& m) { m.title = "\tDuck"; }, "title \"\\x09Duck\" begins or ends with a blank"},
        {[](SceneManifest& m) { m.title = std::string(4091, 't'); }, "\"title\" line longer than 4096 characters"},
        {[](SceneManifest& m) { m.keyframes = ""; }, "keyframes path is empty"},
        {[](SceneManifest& m) { m.objects[1].name = "be ak"; }, "object 2 name \"be ak\" holds a blank"},
        {[](SceneManifest& m) { m.objects[1].name = "be\tak"; }, "object 2 name \"be\\x09ak\" holds control character 0x09"},
        {[](SceneManifest& m) { m.objects[1].name = ""; }, "object 2 name is empty"},
        {[](SceneManifest& m) { m.objects[0].mesh = "my body.3d"; }, "object 1 mesh \"my body.3d\" holds a blank"},
        {[](SceneManifest& m) { m.objects[0].texture = "body\n.bmp"; }, "object 1 texture \"body\\x0A.bmp\" holds a line break"},
        {[](SceneManifest& m) { m.objects[0].mesh = "../body.3d"; }, "mesh \"../body.3d\" lies outside the scene folder"},
        {[](SceneManifest& m) { m.keyframes = "/tmp/duck.vue"; }, "keyframes \"/tmp/duck.vue\" is absolute"},
        {[](SceneManifest& m) { m.objects[1].name = "body"; }, "second object named body"},
        {[](SceneManifest& m) { m.objects[1].name = "bod"; }, "object names body and bod overlap"},
        {[](SceneManifest& m) { m.objects[1].name = "camera1"; }, "object name camera1 holds \"camera\""},
        {[](SceneManifest& m) { m.objects.clear(); }, "has no \"object\" line"},
        {[](SceneManifest& m) { m.keys = 0; }, "key count \"0\""},
        {[](SceneManifest& m) { m.hasRadius = true, m.radius = -1; }, "radius \"-1\" is not a positive number"},
        {[](SceneManifest& m) { m.hasCentre = true, m.centre.y = INFINITY; }, "centre coordinate"},
        {[](SceneManifest& m) { m.lightFixed = true; }, "light direction 0 0 0 is zero"},
        {[](SceneManifest& m) { m.lightFull = 40; }, "full light level \"40\""},
        {[](SceneManifest& m) { m.lightLeast = NAN; }, "least light"},
        {[](SceneManifest& m) { m.cutout = 300; }, "cutout index \"300\""},
        {[](SceneManifest& m) { m.cutout = -2; }, "cutout index \"-2\""},
        {[](SceneManifest& m) { m.hasBounds = true, m.boundsMin.x = 1; }, "bounds 1 0 0 0 0 0 do not have"},
        {[](SceneManifest& m) { m.hasFog = true, m.fogFar = 10; }, "fog distances 0 10 do not have 0 < NEAR < FAR"},
        {[](SceneManifest& m) { m.objects[0].blend = static_cast<BlendMode>(7); }, "it would not read back the same"},
    };
    const std::string path = (dir / "duck.scene").string();
    for (const Case& c : cases) {
        SceneManifest m = plainManifest();
        c.apply(m);
        std::string error;
        EXPECT_FALSE(writeManifest(path.c_str(), m, &error)) << c.problem;
        // rfind with position 0 looks only at the start of the message, which makes this a prefix
        // test; further explanation may follow the expected text.
        EXPECT_EQ(error.rfind(path + ": not written: " + c.problem, 0), 0u) << error;
        // Works only while nothing in this test has put a file in the folder, so any case that
        // writes successfully has to come after the loop.
        EXPECT_TRUE(fs::is_empty(dir)) << c.problem;
    }
    // A title may hold tabs inside.
    SceneManifest m = plainManifest();
    // Kept below the loop because this round trip leaves back.scene in the folder, which would
    // fail the emptiness check above.
    m.title = "Duck\tand\tbeak";
    expectReadsBack(m, "tabs inside the title");
}

// Random small name sets, their clashes found by trying every pair: the
// manifest is refused exactly when two names clash, and the message names a
// pair that does, on the later one's line.
TEST_F(ManifestFiles, NameClashesAreThoseOfEveryPair)
{
    // A fixed seed gives the same rounds on every run. The standard fixes this generator's output
    // but not that of its distributions, so taking remainders also keeps the name sets the same
    // across standard libraries.
    std::mt19937 random(12345);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        // Between 2 and 13 names, each of 1 to 4 letters from a and b. With so few possible names,
        // both repeats and overlaps come up often.
        std::vector<std::string> names(2 + random() % 12);
        for (std::string& name : names)
            for (size_t length = 1 + random() % 4; name.size() < length;)
                name += "ab"[random() % 2];
        std::string text = kHeader;
        // Name i stands on line i + 4, below the three header lines. The file names take no part
        // in the clashes.
        for (size_t i = 0; i < names.size(); ++i)
            text += "object " + names[i] + " m" + std::to_string(i) + ".3d t.bmp\n";
        int firstRepeat = -1;  // the line of the first name that repeats an earlier one
        bool overlap = false;
        for (size_t j = 0; j < names.size(); ++j)
            for (size_t i = 0; i < j; ++i) {
                if (names[i] == names[j] && firstRepeat < 0)
                    firstRepeat = static_cast<int>(j) + 4;
                overlap = overlap || names[i].find(names[j]) != std::string::npos ||
                          names[j].find(names[i]) != std::string::npos;
            }
        const std::string path = write(text);
        SceneManifest m;
        std::string error;
        const bool read = readManifest(path.c_str(), &m, &error);
        // Checks both directions: a set with a clash must be refused, and a set without one must
        // be read.
        ASSERT_EQ(read, !overlap) << text << error;
        if (read)
            continue;
        ++refused;
        if (firstRepeat >= 0) {
            const size_t repeated = static_cast<size_t>(firstRepeat - 4);
            EXPECT_EQ(error, path + ":" + std::to_string(firstRepeat) + ": second object named " + names[repeated]);
            continue;
        }
        // path:LINE: object names A and B overlap (...)
        int line = 0;
        // Room for 7 characters and the closing NUL, matching the %7s below; the names have at
        // most 4.
        char first[8] = "", second[8] = "";
        // Skips the path by its length, so nothing in it can upset the parsing. The 3 counts the
        // converted fields: the line number and the two names.
        ASSERT_EQ(std::sscanf(error.c_str() + path.size(), ":%d: object names %7s and %7s overlap", &line, first, second), 3)
            << error;
        // No name repeats on this branch, so each search finds the one place where that name
        // stands.
        const auto a = std::find(names.begin(), names.end(), first);
        const auto b = std::find(names.begin(), names.end(), second);
        // Requires the earlier name to be given first. If first were not in the list, a would be
        // the end and a < b could not hold, so this also makes both iterators valid for the lines
        // below.
        ASSERT_TRUE(a < b && b != names.end()) << text << error;
        EXPECT_TRUE(a->find(*b) != std::string::npos || b->find(*a) != std::string::npos) << error;
        // The clash belongs to the line of the later name, where it first becomes one.
        EXPECT_EQ(line, (b - names.begin()) + 4) << error;
    }
    // These two bounds keep the test from passing on one-sided input: of the 400 rounds more than
    // 100 must be refused and at least 11 must be read.
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 390);
}

// A manifest of 2 GB without a line break (a sparse file) is refused at its
// first long line, without reading the rest.
TEST_F(ManifestFiles, ALineOverTheLimitEndsTheReadingThere)
{
#if defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "the browser build's file layer under node reads no file of 2 GB";
#endif
    // The second line holds 8192 real characters, twice the limit, so the limit is passed before
    // the reader gets to the part added below.
    const std::string path = write("halvane-scene 1\n" + std::string(8192, 'x'));
    // Extends the file with zero bytes to 2^31 bytes. The ull suffix is needed, since 2 << 30 does
    // not fit a 32-bit int.
    fs::resize_file(path, 2ull << 30);
    SceneManifest m;
    std::string error;
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    // The message is about the line's length and not a NUL byte, so the refusal came from the
    // written characters and not from the zeros after them.
    EXPECT_EQ(error, path + ":2: line longer than 4096 characters");
}

// Makes count object lines, numbered from the given start. The six-digit padding gives all names
// the same length, so two different ones cannot contain each other; that holds for numbers up to
// 999999.
std::string objectLines(int count, int from = 0)
{
    std::string text;
    char line[64];
    for (int i = from; i < from + count; ++i) {
        std::snprintf(line, sizeof line, "object n%06d m.3d t.bmp\n", i);
        text += line;
    }
    return text;
}

TEST_F(ManifestFiles, ManyObjectsReadAndOneRepeatedNameIsFound)
{
    const std::string many = kHeader + objectLines(20000);
    SceneManifest m;
    std::string error;
    ASSERT_TRUE(readManifest(write(many).c_str(), &m, &error)) << error;
    EXPECT_EQ(m.objects.size(), 20000u);
    EXPECT_EQ(m.objects[19999].name, "n019999");

    const std::string path = write(many + objectLines(1, 12345) + objectLines(1, 20000) + objectLines(1, 17));
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    EXPECT_EQ(error, path + ":20004: second object named n012345");
}

TEST_F(ManifestFiles, ObjectsBeyondTheLimitAreRefused)
{
    // Exactly the limit, which must still be accepted.
    const std::string full = kHeader + objectLines(kMaxSceneObjects);
    SceneManifest m;
    std::string error;
    ASSERT_TRUE(readManifest(write(full).c_str(), &m, &error)) << error;
    EXPECT_EQ(m.objects.size(), static_cast<size_t>(kMaxSceneObjects));

    const std::string path = write(full + objectLines(1, kMaxSceneObjects));
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    EXPECT_EQ(error, path + ":" + std::to_string(kMaxSceneObjects + 4) + ": more than 65536 objects (the most a scene holds)");

    // The writer keeps to the same limit.
    m = plainManifest();
    // The resize fills in only the added entries and keeps the two plain ones, so the loop below
    // renames all of them. Counting from 1000000 keeps the names at one length and free of
    // overlaps, which leaves the count as the only fault.
    m.objects.resize(static_cast<size_t>(kMaxSceneObjects) + 1, ManifestObject{"n", "m.3d", "t.bmp"});
    for (size_t i = 0; i < m.objects.size(); ++i)
        m.objects[i].name = "n" + std::to_string(1000000 + i);
    const std::string written = (dir / "big.scene").string();
    EXPECT_FALSE(writeManifest(written.c_str(), m, &error));
    EXPECT_EQ(error, written + ": not written: more than 65536 objects (the most a scene holds)");
}

TEST_F(ManifestFiles, MissingFileIsNamed)
{
    SceneManifest m;
    std::string error;
    const std::string path = (dir / "none.scene").string();
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    // No line number here, unlike the other refusals, since no line was read.
    EXPECT_EQ(error, path + ": cannot be opened");
}

}  // namespace
