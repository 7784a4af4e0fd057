// viewer: plays a scene folder in a window.
//
//   viewer SCENE          (a folder holding one .scene manifest, or the manifest)
//
// The camera track plays until a drag or the wheel takes the camera over: a
// drag orbits about the model's centre, the wheel moves toward it or away; R
// gives the camera back to the track. Space pauses and resumes the tracks and
// the light. F (or F11) switches to the scaled full screen and back. Esc or
// closing the window quits with 0; a scene that cannot be loaded ends it with
// 1 and a message naming the file.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <3dengine/detmath.h>
#include <3dengine/platform/window.h>
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

using namespace halvane;

namespace {

// Orbit limits: short of the poles, where the view's up direction flips.
constexpr float kMaxPitch = 1.45f;
constexpr float kRadiansPerPixel = 0.01f;

struct Viewer {
    SceneFile file;
    Scene scene;
    std::string title;

    // Render thread only.
    int32_t key = 0;
    uint32_t pausedMs = 0;     // light-clock time spent paused
    uint32_t pauseStart = 0;   // shell clock when the pause began
    bool wasPaused = false;
    Vec3 centre = {0, 0, 0};   // the orbit's centre
    float radius = 1.0f;       // the scene's size, for the zoom limits

    // Written on the window's thread, read on the render thread.
    std::atomic<bool> paused{false};
    std::atomic<bool> manual{false};  // the user has the camera
    std::atomic<bool> takeOver{false};  // set on the first drag or wheel: start from the track's view
    std::atomic<float> yaw{0}, pitch{0}, distance{1};

    // Window's thread only: the drag in progress.
    bool dragging = false;
    int32_t lastX = 0, lastY = 0;
};

// The orbit's camera: on a sphere about the centre, looking at it, z up.
CameraKey orbitCamera(const Viewer& v)
{
    const double yaw = v.yaw.load(), pitch = v.pitch.load(), d = v.distance.load();
    CameraKey c = {};
    c.target = v.centre;
    c.position = {static_cast<float>(v.centre.x + d * detCos(pitch) * detCos(yaw)),
                  static_cast<float>(v.centre.y + d * detCos(pitch) * detSin(yaw)),
                  static_cast<float>(v.centre.z + d * detSin(pitch))};
    return c;
}

// The orbit that passes through a camera position (the track's, when the
// user takes over, so that the view does not jump).
void orbitThrough(Viewer& v, const Vec3& position)
{
    const double dx = position.x - v.centre.x, dy = position.y - v.centre.y, dz = position.z - v.centre.z;
    const double flat = std::sqrt(dx * dx + dy * dy);
    const double d = std::sqrt(flat * flat + dz * dz);
    v.distance = static_cast<float>(d > 0 ? d : v.radius * 2);
    v.yaw = static_cast<float>(flat > 0 ? std::atan2(dy, dx) : 0.0);
    const double pitch = d > 0 ? std::atan2(dz, flat) : 0.3;
    v.pitch = static_cast<float>(std::fmax(-kMaxPitch, std::fmin(kMaxPitch, pitch)));
}

int load(void* user)
{
    Viewer& v = *static_cast<Viewer*>(user);
    if (!loadScene(v.scene, v.file.table))
        return 0;
    const SceneManifest& m = v.file.manifest;
    // Without a centre in the manifest the orbit turns about the point the
    // track's first camera key looks at.
    v.centre = m.hasCentre ? m.centre : v.scene.cameraTrack[0].target;
    if (m.hasRadius && m.radius > 0) {
        v.radius = m.radius;
    } else {
        const Vec3 p = v.scene.cameraTrack[0].position;
        const float dx = p.x - v.centre.x, dy = p.y - v.centre.y, dz = p.z - v.centre.z;
        v.radius = std::fmax(1.0f, 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return 1;
}

void frame(void* user, const Shell& shell)
{
    Viewer& v = *static_cast<Viewer*>(user);
    const uint32_t now = shell.elapsedMs(shell.user);
    const bool paused = v.paused.load();
    if (paused && !v.wasPaused)
        v.pauseStart = now;
    if (!paused && v.wasPaused)
        v.pausedMs += now - v.pauseStart;
    v.wasPaused = paused;

    if (v.takeOver.exchange(false))
        orbitThrough(v, v.scene.cameraTrack[v.key].position);
    const CameraKey orbit = orbitCamera(v);

    // The light follows the clock less the time spent paused.
    const uint32_t lightMs = (paused ? v.pauseStart : now) - v.pausedMs;
    struct PausedClock {
        const Shell* shell;
        uint32_t ms;
    } clock = {&shell, lightMs};
    Shell viewShell = shell;
    viewShell.user = &clock;
    viewShell.elapsedMs = [](void* u) { return static_cast<PausedClock*>(u)->ms; };
    viewShell.presentFrame = [](void* u, const uint16_t* pixels) {
        const Shell& s = *static_cast<PausedClock*>(u)->shell;
        s.presentFrame(s.user, pixels);
    };
    drawSceneFrame(v.scene, v.key, viewShell, v.manual.load() ? &orbit : nullptr);
    if (!paused && ++v.key >= v.file.table.keyCount)
        v.key = 0;
}

const char* error(void* user)
{
    return static_cast<Viewer*>(user)->scene.error;
}

WindowAction input(void* user, const WindowEvent& e)
{
    Viewer& v = *static_cast<Viewer*>(user);
    switch (e.type) {
    case WindowEvent::KeyDown:
        if (e.key == kKeyEscape)
            return WindowAction::Quit;
        if (e.key == 'f' || e.key == kKeyF11)
            return WindowAction::ToggleFullScreen;
        if (e.key == kKeySpace)
            v.paused = !v.paused.load();
        if (e.key == 'r')
            v.manual = false;
        return WindowAction::None;
    case WindowEvent::PointerDown:
        if (e.button == 1) {
            v.dragging = true;
            v.lastX = e.x;
            v.lastY = e.y;
        }
        return WindowAction::None;
    case WindowEvent::PointerUp:
        if (e.button == 1)
            v.dragging = false;
        return WindowAction::None;
    case WindowEvent::PointerMove: {
        if (!v.dragging || (e.x == v.lastX && e.y == v.lastY))
            return WindowAction::None;
        if (!v.manual.exchange(true))
            v.takeOver = true;
        // Dragging right turns the scene to the right; dragging up looks from higher.
        v.yaw = v.yaw.load() - (e.x - v.lastX) * kRadiansPerPixel;
        const float pitch = v.pitch.load() + (e.y - v.lastY) * kRadiansPerPixel;
        v.pitch = std::fmax(-kMaxPitch, std::fmin(kMaxPitch, pitch));
        v.lastX = e.x;
        v.lastY = e.y;
        return WindowAction::None;
    }
    case WindowEvent::Wheel: {
        if (!v.manual.exchange(true))
            v.takeOver = true;
        // Each notch a tenth nearer (away from the user) or farther, within
        // a twentieth and twenty times the scene's size.
        const float d = v.distance.load() * std::pow(0.9f, static_cast<float>(e.wheel));
        v.distance = std::fmax(v.radius * 0.05f, std::fmin(v.radius * 20.0f, d));
        return WindowAction::None;
    }
    }
    return WindowAction::None;
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

static int runViewer(const char* path, int threads)
{
    static Viewer v;  // outlives the render thread
    v.scene.threads = threads;
    std::string problem;
    if (!openSceneFile(path, &v.file, &problem)) {
        std::fprintf(stderr, "viewer: %s\n", problem.c_str());
        return 1;
    }
    const std::string& name = v.file.manifest.title.empty() ? v.file.program : v.file.manifest.title;
    v.title = name + " - 3dengine viewer";
    WindowProgram program;
    program.name = "viewer";
    program.title = v.title.c_str();
    program.user = &v;
    program.load = load;
    program.frame = frame;
    program.error = error;
    program.input = input;
    return runWindow(program);
}

#if defined(_WIN32)
// A Windows program's command line arrives whole; the first argument after the
// program's name is the scene.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    char args[3][4096];
    bool fits = argv && argc >= 2 && argc <= 4;
    for (int i = 1; fits && i < argc; ++i)
        fits = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, args[i - 1], sizeof args[i - 1], nullptr, nullptr) > 0;
    if (argv)
        LocalFree(argv);
    int threads = 0;
    if (fits && argc == 2)
        return runViewer(args[0], threads);
    if (fits && argc == 4 && std::strcmp(args[0], "--threads") == 0 && parseRenderThreads(args[1], &threads))
        return runViewer(args[2], threads);
    std::fprintf(stderr, "usage: viewer [--threads N] SCENE\n");
    return 2;
}
#else
int main(int argc, char** argv)
{
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    int threads = 0;
    if (argc == 2 && !help)
        return runViewer(argv[1], threads);
    if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
        if (parseRenderThreads(argv[2], &threads))
            return runViewer(argv[3], threads);
        std::fprintf(stderr, "viewer: --threads: '%s' is not a thread count from 0 to %d\n", argv[2],
                     kMaxRenderThreads);
        return 2;
    }
    std::fprintf(help ? stdout : stderr,
                 "usage: viewer [--threads N] SCENE\n"
                 "Plays a scene folder (or its .scene manifest) in a window.\n"
                 "--threads N: threads that draw each frame (default 0: every hardware thread).\n"
                 "Drag: orbit; wheel: zoom; R: back to the camera track; space: pause;\n"
                 "F or F11: full screen; Esc: quit.\n");
    return help ? 0 : 2;
}
#endif
