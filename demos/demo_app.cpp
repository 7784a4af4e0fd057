#include "demo_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include <3dengine/fileio.h>
#include <3dengine/platform/window.h>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace halvane;

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct Demo {
    const SceneTable* table = nullptr;
    int32_t threads = 0;
    // Made on the render thread, which draws with it.
    std::unique_ptr<Renderer> renderer;
    Scene scene;
    std::string error;  // why the demo cannot go on
};

// The folder that holds the program file; empty where it cannot be told.
std::string programDirectory()
{
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    std::string file(path, length);
    const size_t end = file.find_last_of("\\/");
    return end == std::string::npos ? std::string() : file.substr(0, end);
#elif defined(__linux__)
    std::error_code error;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : file.parent_path().string();
#else
    return {};
#endif
}

// Whether the table's keyframe file, a "data\" path, lies in folder.
bool holdsScene(const std::string& folder, const SceneTable& table)
{
    std::string keyframes = table.keyframePath ? table.keyframePath : "";
    if (keyframes.rfind("data\\", 0) == 0 || keyframes.rfind("data/", 0) == 0)
        keyframes.erase(0, 5);
    const std::string path = folder + kSeparator + keyframes;
    std::FILE* file = openTextFile(path.c_str());
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// Loads the scene from data/ below the current directory, or else from the
// data folder beside the program (where the build writes it). When neither
// holds the scene, the error of the first says where both were looked for.
bool loadDemoScene(Demo& demo)
{
    const std::string here = std::string(".") + kSeparator + "data";
    const std::string program = programDirectory();
    std::string beside;
    if (!program.empty()) {
        std::error_code error;
        if (!std::filesystem::equivalent(program, ".", error))
            beside = program + kSeparator + "data";
    }
    SceneFiles files;
    if (!holdsScene(here, *demo.table) && !beside.empty() && holdsScene(beside, *demo.table))
        files.dataDirectory = beside;
    if (loadScene(demo.scene, *demo.table, &demo.error, files))
        return true;
    if (files.dataDirectory.empty() && !holdsScene(here, *demo.table))
        demo.error += " (looked in " + here + (beside.empty() ? "" : " and " + beside) + ")";
    return false;
}

int loadDemo(void* user)
{
    Demo& demo = *static_cast<Demo*>(user);
    demo.renderer = std::make_unique<Renderer>(RendererOptions{kDefaultWidth, kDefaultHeight, demo.threads});
    if (!demo.renderer->error().empty()) {
        demo.error = demo.renderer->error();
        return 0;
    }
    return loadDemoScene(demo) ? 1 : 0;
}

void drawDemoFrame(void* user, const Shell& shell)
{
    Demo& demo = *static_cast<Demo*>(user);
    stepScene(*demo.renderer, demo.scene, shell);
    // The first frame makes what drawing the scene needs; a frame that
    // could not be drawn ends the demo rather than showing nothing.
    if (!demo.renderer->error().empty())
        demo.error = demo.renderer->error();
}

const char* demoError(void* user)
{
    return static_cast<Demo*>(user)->error.c_str();
}

int playDemo(const SceneTable& table)
{
    // Static: the scene stays put until the process ends, and the window
    // backend waits for the render thread before runWindow returns.
    static Demo demo;
    demo.table = &table;
    // The demos take no command line: HALVANE_THREADS sets the drawing
    // threads (0 or unset: the renderer's
    // choice, up to every hardware thread).
    if (const char* threads = std::getenv("HALVANE_THREADS")) {
        if (!parseRenderThreads(threads, &demo.threads)) {
            std::fprintf(stderr, "%s: HALVANE_THREADS='%s' is not a thread count from 0 to %d\n", table.program,
                         threads, kMaxRenderThreads);
            return 2;
        }
    }
    WindowProgram program;
    program.name = table.program;
    program.user = &demo;
    program.load = loadDemo;
    program.frame = drawDemoFrame;
    program.error = demoError;
    return runWindow(program);
}

}  // namespace

int runDemo(const SceneTable& table)
{
    try {
        return playDemo(table);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", table.program);
        return 1;
    }
}
