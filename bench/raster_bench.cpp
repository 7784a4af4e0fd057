// Micro-benchmark of the two rasterisers on fixed, seeded sets of triangles
// inside the screen: large, medium, small, tiny (a pixel or two, as distant
// detail makes them) and slivers. Each iteration clears
// the depth buffer (untimed) and draws the whole set; the triangles of a set
// are drawn from far to near, so every covered pixel passes the depth test,
// except in the "hidden" runs, where a full-near depth buffer rejects them
// all. "pixels" counts the covered pixels of the set, each triangle counted
// on its own. The *_plain runs draw with the plain span loops (the 32-bit
// depth load), for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include "frame/renderer_state.h"
#include "splitmix.h"
#include "support/raster_reference.h"  // the plain span loops, for comparison

using namespace halvane;

namespace {


enum class Kind { Large, Medium, Small, Tiny, Sliver };

struct Set {
    const char* name;
    Kind kind;
    int count;
};

const Set kSets[] = {
    {"large", Kind::Large, 24},
    {"medium", Kind::Medium, 300},
    {"small", Kind::Small, 3000},
    {"tiny", Kind::Tiny, 6000},
    {"sliver", Kind::Sliver, 600},
};

Fixed fx(double v)
{
    return static_cast<Fixed>(v * 65536.0);
}

ScreenTriangle makeTriangle(Rng& rng, Kind kind, double depth)
{
    double x[3], y[3];
    if (kind == Kind::Sliver) {
        // A long edge and a third vertex within a pixel or two of it.
        const double length = rng.uniform(80, 300);
        const double angle = rng.uniform(0, 6.283185307179586);
        const double cx = rng.uniform(20, 300), cy = rng.uniform(20, 220);
        const double dx = std::cos(angle) * length / 2, dy = std::sin(angle) * length / 2;
        const double width = rng.uniform(0.3, 2.0);
        x[0] = cx - dx, y[0] = cy - dy;
        x[1] = cx + dx, y[1] = cy + dy;
        const double along = rng.uniform(-0.5, 0.5);
        x[2] = cx + along * dx - dy / (length / 2) * width;
        y[2] = cy + along * dy + dx / (length / 2) * width;
    } else {
        const double extent = kind == Kind::Large    ? rng.uniform(60, 160)
                              : kind == Kind::Medium ? rng.uniform(15, 40)
                              : kind == Kind::Small  ? rng.uniform(2, 8)
                                                     : rng.uniform(0.5, 2);
        const double cx = rng.uniform(0, 320), cy = rng.uniform(0, 240);
        for (int i = 0; i < 3; ++i) {
            x[i] = cx + rng.uniform(-extent, extent);
            y[i] = cy + rng.uniform(-extent, extent);
        }
    }
    for (int i = 0; i < 3; ++i) {
        x[i] = std::clamp(x[i], 0.0, 320.0);
        y[i] = std::clamp(y[i], 0.0, 240.0);
    }
    // The winding that is filled: negative determinant.
    if ((x[0] - x[2]) * (y[1] - y[2]) - (x[1] - x[2]) * (y[0] - y[2]) > 0) {
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
    }
    ScreenTriangle t;
    t.x0 = fx(x[0]), t.y0 = fx(y[0]), t.x1 = fx(x[1]), t.y1 = fx(y[1]), t.x2 = fx(x[2]), t.y2 = fx(y[2]);
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    for (auto& a : attrs) {
        *a[0] = fx(rng.uniform(0, 256));
        *a[1] = fx(rng.uniform(0, 256));
        *a[2] = fx(rng.uniform(0, 31.99));
        *a[3] = fx(depth + rng.uniform(0, 0.5));
    }
    return t;
}

// A 320 x 240 frame drawn on the calling thread: the fast rasterisers through
// the renderer's own entry points, the plain ones into the same frame and
// depth buffer.
struct Fixture {
    Renderer renderer{RendererOptions{kDefaultWidth, kDefaultHeight, 1}};
    std::vector<ScreenTriangle> triangles;
    int64_t pixels = 0;
    std::vector<uint8_t> texels = std::vector<uint8_t>(65536);
    std::vector<uint16_t> shades = std::vector<uint16_t>(32 * 256);

    explicit Fixture(const Set& set)
    {
        if (!renderer.error().empty())
            return;
        Rng rng{0x5EED0000u + static_cast<uint64_t>(set.kind)};
        for (uint8_t& t : texels)
            t = static_cast<uint8_t>(rng.next());
        for (uint16_t& s : shades)
            s = static_cast<uint16_t>(rng.next() | 1);
        for (int i = 0; i < set.count; ++i) {
            // Far to near: 100 .. 30000.
            const double depth = 100 + (29900.0 * i) / set.count;
            triangles.push_back(makeTriangle(rng, set.kind, depth));
        }
        // Covered pixels, each triangle alone on a cleared frame.
        const uint16_t* frame = renderer.pixels();
        const size_t count = static_cast<size_t>(renderer.stride()) * static_cast<size_t>(renderer.height());
        for (const ScreenTriangle& t : triangles) {
            renderer.clearDepthBuffer();
            renderer.clearFrame();
            renderer.drawFlatTriangle(t, 1);
            pixels += std::count(frame, frame + count, 1);
        }
    }
};

enum class Draw { Textured, TexturedPlain, Flat, FlatPlain };

void run(benchmark::State& state, const Set& set, Draw draw, bool hidden)
{
    Fixture f(set);
    if (!f.renderer.error().empty()) {
        state.SkipWithError(f.renderer.error().c_str());
        return;
    }
    Renderer& r = f.renderer;
    const raster_internal::RasterTarget target = r.state().target();
    const DepthBuffer& depth = r.state().depth;
    const size_t depthEntries = static_cast<size_t>(depth.width) * static_cast<size_t>(depth.height) + kDepthTail;
    for (auto _ : state) {
        state.PauseTiming();
        if (hidden)
            std::fill(depth.entries, depth.entries + depthEntries, int16_t{32767});
        else
            r.clearDepthBuffer();
        state.ResumeTiming();
        for (const ScreenTriangle& t : f.triangles) {
            switch (draw) {
            case Draw::Textured: r.drawTexturedTriangle(t, f.texels.data(), f.shades.data()); break;
            case Draw::TexturedPlain:
                drawTexturedTriangleReference(&t, target, f.texels.data(), f.shades.data());
                break;
            case Draw::Flat: r.drawFlatTriangle(t, 0xF81F); break;
            case Draw::FlatPlain: drawFlatTriangleReference(&t, target, 0xF81F); break;
            }
        }
        benchmark::DoNotOptimize(r.pixels());
        benchmark::ClobberMemory();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(f.pixels) * iterations, benchmark::Counter::kIsRate);
    state.counters["triangles"] =
        benchmark::Counter(static_cast<double>(f.triangles.size()) * iterations, benchmark::Counter::kIsRate);
    state.counters["px/tri"] = static_cast<double>(f.pixels) / static_cast<double>(f.triangles.size());
}

int registerAll()
{
    for (const Set& set : kSets) {
        const std::string name = set.name;
        benchmark::RegisterBenchmark(("textured/" + name).c_str(), run, set, Draw::Textured, false);
        benchmark::RegisterBenchmark(("textured_plain/" + name).c_str(), run, set, Draw::TexturedPlain, false);
        benchmark::RegisterBenchmark(("flat/" + name).c_str(), run, set, Draw::Flat, false);
        benchmark::RegisterBenchmark(("flat_plain/" + name).c_str(), run, set, Draw::FlatPlain, false);
        benchmark::RegisterBenchmark(("textured_hidden/" + name).c_str(), run, set, Draw::Textured, true);
    }
    return 0;
}

[[maybe_unused]] const int registered = registerAll();

}  // namespace
