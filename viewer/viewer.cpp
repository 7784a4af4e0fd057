// viewer: plays a scene folder in a window.
//
//   viewer [--threads N] [--size WxH] SCENE   (a folder holding one .scene manifest, or the manifest)
//
// The camera track plays until a drag or the wheel takes the camera over: a
// drag orbits about the model's centre, the wheel moves toward it or away; R
// gives the camera back to the track and the scene its own light. A drag with
// the right button, or the keys J and L (around) and I and K (higher, lower),
// turns the light. Space pauses and resumes the tracks and the light. F (or F11) switches to the full screen and back. The window opens
// with a client area of the frame's size (--size, 320x240 by default) and may
// be resized: the frame follows its size, the scene kept. Esc or closing the
// window quits with 0; a scene that cannot be loaded ends it with 1 and a
// message naming the file.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <3dengine/detmath.h>
#include <3dengine/platform/window.h>
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

using namespace halvane;

namespace {

// Orbit limits: short of the poles, where the view's up direction flips.
constexpr float kMaxPitch = 1.45f;
// The light's turn per key press.
constexpr float kLightStep = 0.15f;
// A drag's turn per frame pixel at the 320 x 240 frame's focal length; a
// larger frame (a longer focal length) turns less per pixel, so that a drag
// across the window turns the view as far at any size.
constexpr float kRadiansPerPixel = 0.01f;

struct Viewer {
    SceneFile file;
    Scene scene;
    std::string title;
    int32_t threads = 0;
    int32_t width = kDefaultWidth, height = kDefaultHeight;  // the frame's first size

    // Render thread only.
    std::unique_ptr<Renderer> renderer;
    std::string error;         // why the viewer cannot go on
    int32_t key = 0;
    uint32_t pausedMs = 0;     // light-clock time spent paused
    uint32_t pauseStart = 0;   // shell clock when the pause began
    bool wasPaused = false;
    Vec3 centre = {0, 0, 0};   // the orbit's centre
    float radius = 1.0f;       // the scene's size, for the zoom limits
    SceneLight sceneLight;     // the scene's own light
    bool lightTaken = false;   // the user's light is in use
    double lightYaw = 0, lightPitch = 0;  // where the user's light comes from
    int32_t refusedWidth = 0, refusedHeight = 0;  // the last window size the frame could not take

    // Written on the window's thread, read on the render thread.
    std::atomic<bool> paused{false};
    std::atomic<bool> manual{false};  // the user has the camera
    std::atomic<bool> takeOver{false};  // set on the first drag or wheel: start from the track's view
    std::atomic<float> yaw{0}, pitch{0}, distance{1};
    std::atomic<bool> zoomed{false};                  // the user has zoomed since taking the camera
    std::atomic<bool> userLight{false};               // the user has turned the light
    std::atomic<float> lightTurn{0}, lightTilt{0};    // turns not yet applied, radians
    std::atomic<int32_t> windowWidth{0}, windowHeight{0};  // the client area's size, once resized
    // Written on the render thread, read on the window's thread.
    std::atomic<float> radiansPerPixel{kRadiansPerPixel};

    // Window's thread only: the drag in progress (of the light with the right button).
    bool dragging = false, draggingLight = false;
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

// The orbit distance at which the scene's box (the manifest's bounds) fills
// a frame of this size with a little to spare from every side at this
// pitch; 0 when the manifest gives no box. The track's orbit fits a 4:3
// frame; a frame of another shape has room to come closer.
double fitDistance(const Viewer& v, double pitch, int32_t width, int32_t height)
{
    const SceneManifest& m = v.file.manifest;
    if (!m.hasBounds)
        return 0;
    const double focal = frameFocal(width, height), margin = 1.05;
    const double tanX = width / 2.0 / focal / margin, tanY = height / 2.0 / focal / margin;
    double distance = 0;
    for (int k = 0; k < 72; ++k) {
        const double yaw = 2 * 3.14159265358979323846 * k / 72;
        // The view's axes: forward toward the centre, right, and up.
        const double f[3] = {-std::cos(pitch) * std::cos(yaw), -std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
        const double r[3] = {-std::sin(yaw), std::cos(yaw), 0};
        const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {(corner & 1 ? m.boundsMax.x : m.boundsMin.x) - v.centre.x,
                                 (corner & 2 ? m.boundsMax.y : m.boundsMin.y) - v.centre.y,
                                 (corner & 4 ? m.boundsMax.z : m.boundsMin.z) - v.centre.z};
            const double depth = p[0] * f[0] + p[1] * f[1] + p[2] * f[2];
            const double x = p[0] * r[0] + p[1] * r[1] + p[2] * r[2], y = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
            distance = std::fmax(distance, std::fmax(std::fabs(x) / tanX, std::fabs(y) / tanY) - depth);
        }
    }
    return distance;
}

// The user's orbit refitted to the frame, unless the user has zoomed.
void refit(Viewer& v)
{
    const double d = fitDistance(v, v.pitch.load(), v.renderer->width(), v.renderer->height());
    if (d > 0 && !v.zoomed.load())
        v.distance = static_cast<float>(d);
}

int load(void* user)
{
    Viewer& v = *static_cast<Viewer*>(user);
    v.renderer = std::make_unique<Renderer>(RendererOptions{v.width, v.height, v.threads});
    if (!v.renderer->error().empty()) {
        v.error = v.renderer->error();
        return 0;
    }
    if (!loadScene(v.scene, v.file, &v.error))
        return 0;
    v.sceneLight = v.scene.light;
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

int32_t frameSide(int32_t windowSide)
{
    return windowSide < kMinFrameSide ? kMinFrameSide : windowSide > kMaxFrameSide ? kMaxFrameSide : windowSide;
}

// The frame follows the window's client area (within the sides a frame may
// have); the scene stays loaded and the camera's focal length follows the
// frame, so the view fills the new frame as it filled the old one.
void followWindow(Viewer& v)
{
    const int32_t windowWidth = v.windowWidth.load(), windowHeight = v.windowHeight.load();
    if (windowWidth <= 0 || windowHeight <= 0)
        return;
    Renderer& r = *v.renderer;
    const int32_t width = frameSide(windowWidth), height = frameSide(windowHeight);
    if ((width == r.width() && height == r.height()) || (width == v.refusedWidth && height == v.refusedHeight))
        return;
    if (!r.setSize(width, height)) {
        // Memory is short for that size: the frame keeps the size it has.
        std::fprintf(stderr, "viewer: %s; the frame stays %dx%d\n", r.error().c_str(), static_cast<int>(r.width()),
                     static_cast<int>(r.height()));
        v.refusedWidth = width;
        v.refusedHeight = height;
        r.setSize(r.width(), r.height());  // the size it has, and no error left
        return;
    }
    v.radiansPerPixel = kRadiansPerPixel * frameFocal(kDefaultWidth, kDefaultHeight) / frameFocal(width, height);
    if (v.manual.load())
        refit(v);
}

void frame(void* user, const Shell& shell)
{
    Viewer& v = *static_cast<Viewer*>(user);
    followWindow(v);
    const uint32_t now = shell.elapsedMs(shell.user);
    const bool paused = v.paused.load();
    if (paused && !v.wasPaused)
        v.pauseStart = now;
    if (!paused && v.wasPaused)
        v.pausedMs += now - v.pauseStart;
    v.wasPaused = paused;

    if (v.takeOver.exchange(false)) {
        orbitThrough(v, v.scene.cameraTrack[v.key].position);
        refit(v);
    }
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
    viewShell.presentFrame = [](void* u, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride) {
        const Shell& s = *static_cast<PausedClock*>(u)->shell;
        s.presentFrame(s.user, pixels, width, height, stride);
    };
    // The user's light: taken over from the light of the moment, then
    // turned as asked, fixed in the scene.
    if (v.userLight.load()) {
        if (!v.lightTaken) {
            // The light of the last frame, in the world, whichever way the
            // scene's light goes.
            const Vec3 d = v.renderer->lightDir;
            v.lightYaw = std::atan2(-d.y, -d.x);
            v.lightPitch = std::atan2(-d.z, std::sqrt(double(d.x) * d.x + double(d.y) * d.y));
            v.lightTaken = true;
        }
        v.lightYaw += v.lightTurn.exchange(0);
        v.lightPitch = std::fmax(-kMaxPitch, std::fmin(kMaxPitch, v.lightPitch + v.lightTilt.exchange(0)));
        v.scene.light.fixed = true;
        v.scene.light.followsCamera = false;
        v.scene.light.direction = {static_cast<float>(-detCos(v.lightPitch) * detCos(v.lightYaw)),
                                   static_cast<float>(-detCos(v.lightPitch) * detSin(v.lightYaw)),
                                   static_cast<float>(-detSin(v.lightPitch))};
    } else if (v.lightTaken) {
        v.scene.light = v.sceneLight;
        v.lightTaken = false;
    }
    drawSceneFrame(*v.renderer, v.scene, v.key, viewShell, v.manual.load() ? &orbit : nullptr);
    if (!v.renderer->error().empty())
        v.error = v.renderer->error();
    if (!paused && ++v.key >= v.file.table.keyCount)
        v.key = 0;
}

const char* error(void* user)
{
    return static_cast<Viewer*>(user)->error.c_str();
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
        if (e.key == 'r') {
            v.manual = false;
            v.zoomed = false;
            v.userLight = false;
        }
        if (e.key == 'j' || e.key == 'l' || e.key == 'i' || e.key == 'k') {
            // J and L turn the light around the model, I and K raise and lower it.
            v.lightTurn = v.lightTurn.load() + (e.key == 'j' ? kLightStep : e.key == 'l' ? -kLightStep : 0.0f);
            v.lightTilt = v.lightTilt.load() + (e.key == 'i' ? kLightStep : e.key == 'k' ? -kLightStep : 0.0f);
            v.userLight = true;
        }
        return WindowAction::None;
    case WindowEvent::PointerDown:
        if (e.button == 1 || e.button == 3) {
            v.dragging = true;
            v.draggingLight = e.button == 3;
            v.lastX = e.x;
            v.lastY = e.y;
        }
        return WindowAction::None;
    case WindowEvent::PointerUp:
        if (e.button == 1 || e.button == 3)
            v.dragging = false;
        return WindowAction::None;
    case WindowEvent::PointerMove: {
        if (!v.dragging || (e.x == v.lastX && e.y == v.lastY))
            return WindowAction::None;
        const float turn = v.radiansPerPixel.load();
        if (v.draggingLight) {
            // The light follows the pointer: right turns it to the right, up raises it.
            v.lightTurn = v.lightTurn.load() - (e.x - v.lastX) * turn;
            v.lightTilt = v.lightTilt.load() - (e.y - v.lastY) * turn;
            v.userLight = true;
        } else {
            if (!v.manual.exchange(true))
                v.takeOver = true;
            // Dragging right turns the scene to the right; dragging up looks from higher.
            v.yaw = v.yaw.load() - (e.x - v.lastX) * turn;
            const float pitch = v.pitch.load() + (e.y - v.lastY) * turn;
            v.pitch = std::fmax(-kMaxPitch, std::fmin(kMaxPitch, pitch));
        }
        v.lastX = e.x;
        v.lastY = e.y;
        return WindowAction::None;
    }
    case WindowEvent::Wheel: {
        if (!v.manual.exchange(true))
            v.takeOver = true;
        v.zoomed = true;
        // Each notch a tenth nearer (away from the user) or farther, within
        // a twentieth and twenty times the scene's size.
        const float d = v.distance.load() * std::pow(0.9f, static_cast<float>(e.wheel));
        v.distance = std::fmax(v.radius * 0.05f, std::fmin(v.radius * 20.0f, d));
        return WindowAction::None;
    }
    case WindowEvent::Resize:
        v.windowWidth = e.width;
        v.windowHeight = e.height;
        return WindowAction::None;
    }
    return WindowAction::None;
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

const char kUsage[] = "usage: viewer [--threads N] [--size WxH] SCENE\n";

struct Options {
    const char* scene = nullptr;
    int32_t threads = 0;
    int32_t width = kDefaultWidth, height = kDefaultHeight;
};

// 0 with o filled; 1 when help was asked for (and printed); 2 for a command
// line that is not understood (the problem printed).
int parseArguments(const std::vector<const char*>& args, Options* o)
{
    if (args.size() == 1 && std::strcmp(args[0], "--help") == 0) {
        std::printf("%s"
                    "Plays a scene folder (or its .scene manifest) in a window.\n"
                    "--threads N: threads that draw each frame (default 0: up to every hardware thread, as many as draw fastest).\n"
                    "--size WxH: the frame's size, each side %d to %d (default %dx%d); the window opens\n"
                    "  at that size and the frame follows the window when it is resized.\n"
                    "Drag: orbit; wheel: zoom; right-button drag, or J, L (around) and I, K (up, down):\n"
                    "turn the light; R: back to the camera track and the scene's light; space: pause;\n"
                    "F or F11: full screen; Esc: quit.\n",
                    kUsage, static_cast<int>(kMinFrameSide), static_cast<int>(kMaxFrameSide),
                    static_cast<int>(kDefaultWidth), static_cast<int>(kDefaultHeight));
        return 1;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const bool option = std::strcmp(args[i], "--threads") == 0 || std::strcmp(args[i], "--size") == 0;
        if (option && i + 1 >= args.size()) {
            std::fprintf(stderr, "viewer: %s needs a value\n%s", args[i], kUsage);
            return 2;
        }
        if (std::strcmp(args[i], "--threads") == 0) {
            if (!parseRenderThreads(args[++i], &o->threads)) {
                std::fprintf(stderr, "viewer: --threads: '%s' is not a thread count from 0 to %d\n", args[i],
                             static_cast<int>(kMaxRenderThreads));
                return 2;
            }
        } else if (std::strcmp(args[i], "--size") == 0) {
            if (!parseFrameSize(args[++i], &o->width, &o->height)) {
                std::fprintf(stderr, "viewer: --size: '%s' is not WxH with each side from %d to %d\n", args[i],
                             static_cast<int>(kMinFrameSide), static_cast<int>(kMaxFrameSide));
                return 2;
            }
        } else if (args[i][0] == '-' || o->scene) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        } else {
            o->scene = args[i];
        }
    }
    if (!o->scene) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    return 0;
}

int runViewer(const Options& o)
{
    static Viewer v;  // outlives the render thread
    v.threads = o.threads;
    v.width = o.width;
    v.height = o.height;
    std::string problem;
    if (!openSceneFile(o.scene, &v.file, &problem)) {
        std::fprintf(stderr, "viewer: %s\n", problem.c_str());
        return 1;
    }
    const std::string& name = v.file.manifest.title.empty() ? v.file.program : v.file.manifest.title;
    v.title = name + " - 3dengine viewer";
    WindowProgram program;
    program.name = "viewer";
    program.title = v.title.c_str();
    program.width = o.width;
    program.height = o.height;
    program.user = &v;
    program.load = load;
    program.frame = frame;
    program.error = error;
    program.input = input;
    return runWindow(program);
}

int viewerMain(const std::vector<const char*>& args)
{
    try {
        Options o;
        if (const int code = parseArguments(args, &o))
            return code == 1 ? 0 : code;
        return runViewer(o);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "viewer: out of memory\n");
        return 1;
    }
}

}  // namespace

#if defined(_WIN32)
// A Windows program's command line arrives whole: split it, and each argument
// in the system's code page.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> texts;
    bool converted = argv != nullptr;
    for (int i = 1; converted && i < argc; ++i) {
        char text[4096];
        converted = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, text, sizeof text, nullptr, nullptr) > 0;
        if (converted)
            texts.emplace_back(text);
    }
    if (argv)
        LocalFree(argv);
    if (!converted) {
        std::fprintf(stderr, "viewer: the command line cannot be read\n%s", kUsage);
        return 2;
    }
    std::vector<const char*> args;
    for (const std::string& text : texts)
        args.push_back(text.c_str());
    return viewerMain(args);
}
#else
int main(int argc, char** argv)
{
    return viewerMain(std::vector<const char*>(argv + 1, argv + argc));
}
#endif
