// import3d MODEL OUTDIR [options]: writes a scene folder from a model file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "import.h"


namespace {

// Printed on stdout for --help and appended to some command-line errors on stderr. The defaults
// quoted here are plain text, not read from Options, so a changed default has to be changed here
// too.
const char kUsage[] =
    "usage: import3d MODEL OUTDIR [options]\n"
    "Reads MODEL (any format assimp reads: glTF, OBJ, FBX, Collada, 3DS, PLY, STL...) and\n"
    "writes the scene folder OUTDIR: meshes, 256x256 8-bit textures, NAME.vue, NAME.scene.\n"
    "  --name NAME       file and scene name (default: MODEL's file name, letters, digits, - and _)\n"
    "  --title TEXT      the scene's title (default: NAME)\n"
    "  --keys N          keys of the camera's orbit (default 360)\n"
    "  --size R          radius of the model in the scene (default 50)\n"
    "  --scale F         scale the model by F instead of fitting it to --size\n"
    "  --no-centre       keep the model's origin (default: its bounding box centre goes to 0 0 0)\n"
    "  --up AXIS         the model's up axis: x, y, z, -x, -y, -z (default: the one the file\n"
    "                    records, else its format's: z for STL, Blender and 3MF, y for the rest)\n"
    "  --crease DEG      faces meeting at more than DEG degrees keep a hard edge (default 50)\n"
    "  --smooth          ignore the model's normals: only the crease angle splits vertices\n"
    "  --brightness F    texture colour factor (default: the largest, at most 2, under which full\n"
    "                    light turns no more than 1 % of the model's surface white)\n"
    "  --max-count N     most vertices or faces per mesh (default: the engine's limit)\n"
    "  --allow-outside-textures\n"
    "                    read texture files outside MODEL's folder (default: skipped, with a warning)\n"
    "  --timeout S       most seconds the model's reading may take (default 60)\n"
    "  --memory MB       most memory the model's reading may take, and hand back (default 4096)\n"
    "  --quiet           no progress or summary on stderr\n"
    "The model is read in a process of its own: a file that crashes the reader or overruns a\n"
    "limit is refused with exit status 1 and nothing written. Command-line errors exit with 2.\n";

// Writes *out only on success, so a refused value leaves the caller's default in place. The whole
// text must be a number within lo..hi, both included: "1e3" passes, "12abc", "inf" and "" do not.
bool number(const char* text, double lo, double hi, double* out)
{
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // number.
    errno = 0;
    const double v = std::strtod(text, &end);
    // A NaN is neither below lo nor above hi, so the range test alone would let it through;
    // isfinite stops it.
    if (end == text || *end || errno == ERANGE || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Returns the status it is given, so a caller can report and leave in one statement: 1 for a
// failed import, 2 through usage().
int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "import3d: %s\n", message.c_str());
    return status;
}

// A command-line error.
int usage(const std::string& message) { return fail(message, 2); }

}  // namespace

// Parses the arguments into Options, fills in the name and title, checks what can be checked
// without opening the model, and only then calls runImport. Options may stand before, between or
// after the two paths, and a repeated option overwrites its earlier value.
int main(int argc, char** argv)
{
    import3d::Options o;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing the loop's own i, captured by reference, so the
        // loop does not see the value again as an option or path. False means the value is absent,
        // malformed or out of range.
        auto value = [&](double lo, double hi, double* out) {
            if (i + 1 >= argc)
                return false;
            return number(argv[++i], lo, hi, out);
        };
        // Holds values bound for integer fields: they are checked as doubles, for range and for
        // having no fraction, before the cast.
        double v = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--name" || a == "--title" || a == "--up") {
            // The next argument is taken as it stands, even with a leading dash, which is what
            // lets "--up -z" work.
            if (i + 1 >= argc)
                return usage(a + " needs a value\n" + kUsage);
            (a == "--name" ? o.name : a == "--title" ? o.title : o.up) = argv[++i];
        } else if (a == "--keys") {
            if (!value(1, 1000000, &v) || v != std::floor(v))
                return usage("--keys takes a whole number from 1 to 1000000");
            o.keys = static_cast<int>(v);
        } else if (a == "--size") {
            if (!value(1e-3, 1e6, &o.size))
                return usage("--size takes a number from 0.001 to 1000000");
        } else if (a == "--scale") {
            if (!value(1e-12, 1e12, &o.scale))
                return usage("--scale takes a positive number");
        } else if (a == "--no-centre" || a == "--no-center") {
            o.centre = false;
        } else if (a == "--crease") {
            if (!value(0, 180, &o.creaseDegrees))
                return usage("--crease takes an angle from 0 to 180 degrees");
        } else if (a == "--smooth") {
            o.smooth = true;
        } else if (a == "--brightness") {
            if (!value(1e-3, 100, &o.brightness))
                return usage("--brightness takes a factor from 0.001 to 100");
        } else if (a == "--max-count") {
            // A triangle needs three vertices, so a lower limit could not hold a single face.
            if (!value(3, 1e9, &v) || v != std::floor(v))
                return usage("--max-count takes a whole number of at least 3");
            o.maxCount = static_cast<int64_t>(v);
        } else if (a == "--allow-outside-textures") {
            o.allowOutsideTextures = true;
        } else if (a == "--timeout") {
            if (!value(0.1, 1e6, &o.timeoutSeconds))
                return usage("--timeout takes a number of seconds from 0.1 to 1000000");
        } else if (a == "--memory") {
            if (!value(16, 1 << 20, &v) || v != std::floor(v))
                return usage("--memory takes a whole number of megabytes from 16 to 1048576");
            o.memoryMb = static_cast<int64_t>(v);
        } else if (a == "--test-child-fault") {
            // Test hook: the reader process crashes, hangs, runs out of
            // memory or floods its output instead of reading the model.
            if (i + 1 >= argc)
                return usage(a + " needs crash, hang, memory or flood");
            o.testChildFault = argv[++i];
            if (o.testChildFault != "crash" && o.testChildFault != "hang" && o.testChildFault != "memory" &&
                o.testChildFault != "flood")
                return usage(a + " needs crash, hang, memory or flood");
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // Has to come after the known options. A lone "-" is too short to match and counts as
            // a path; a path that begins with a dash can be given as "./-file".
            return usage("unknown option " + a + "\n" + kUsage);
        } else if (positional == 0) {
            o.model = a, ++positional;
        } else if (positional == 1) {
            o.outDir = a, ++positional;
        } else {
            return usage("one MODEL and one OUTDIR, found also " + a + "\n" + kUsage);
        }
    }
    if (positional != 2)
        return usage(std::string("needs MODEL and OUTDIR\n") + kUsage);
    if (o.name.empty()) {
        // Works byte by byte: "my model.v2.glb" has the stem "my model.v2" and becomes
        // "my_model_v2". The cast matters because isalnum is undefined for negative char values.
        for (char c : std::filesystem::path(o.model).stem().string())
            o.name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
        // The stem is empty when the path ends in a slash, for example.
        if (o.name.empty())
            o.name = "model";
    } else {
        // A name given by the user is refused rather than altered, unlike the derived one above.
        for (char c : o.name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
                return usage("--name " + o.name + ": only letters, digits, - and _");
    }
    // Bytes from 0x80 up pass, so UTF-8 titles are accepted.
    for (char c : o.title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return usage("--title: a title is one line of printable text (found a line break or another control "
                         "character)");
    // The matrix is not used here: the call only tests the axis, so that a bad one exits with 2
    // before the import starts.
    double rows[9];
    if (!o.up.empty() && !import3d::upRotation(o.up, rows))
        return usage("--up " + o.up + ": the axis must be x, y, z, -x, -y or -z");
    // Has to follow the naming step, which may just have filled in o.name.
    if (o.title.empty())
        o.title = o.name;
    std::string error;
    // The import's own code becomes the exit status; fail() is called below only to print, and its
    // return value is dropped.
    const int code = import3d::runImport(o, &error);
    if (code != 0)
        fail(error);
    return code;
}
