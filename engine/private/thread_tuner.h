// How many of a renderer's threads draw a frame when the count is left to the
// renderer. On a machine with other work, a drawing thread the system takes
// the core from holds up its band of every frame it is in, and more threads
// can draw much slower than fewer: the tuner first times every count, from
// the most down, then draws with the count whose frames have lately been
// fastest and now and then tries the counts beside it. A try costs frames at
// a count that may be slow, so tries of a count found slower grow rarer: the
// drawing time between two tries is at least kPatience times what the last
// one cost. Private to the engine.
#pragma once

#include <array>
#include <cstdint>

namespace halvane {

class ThreadTuner {
public:
    // A measurement of a count lasts at least kMeasureFrames frames and
    // kMeasureNs of drawing, at most kMostFrames frames; its first quarter
    // is left out (threads that slept, the system placing them on its
    // cores) and the median of the rest is the count's time.
    static constexpr int32_t kMeasureFrames = 8, kMostFrames = 1024;
    static constexpr double kMeasureNs = 40e6;
    // Drawing time between tries of a count found slower, as a multiple of
    // the try's cost, and the most a wait grows to (ns of drawing).
    static constexpr double kPatience = 32.0;
    static constexpr double kFirstWaitNs = 2e6, kLongestWaitNs = 2e9;
    // A try ends as soon as, past half its time, even its fastest frame
    // (the first quarter aside) is this many times slower than the best.
    static constexpr double kHopeless = 3.0;

    // Counts 1, 2, 4, ... and `most` itself; drawing starts with `most`.
    explicit ThreadTuner(int32_t most = 1);

    int32_t count() const { return candidates_[current_].threads; }
    // The time the last frame took with count() threads.
    void record(double frameNs);

private:
    struct Candidate {
        int32_t threads = 1;
        double estimate = 0;  // ns per frame, a running average of measurements
        bool measured = false;
        double waitNs = kFirstWaitNs;  // drawing time before the next try
        double dueNs = 0;              // the drawing time from which it may be tried
    };
    // The measurement under way: done, and its time (or a hopeless one's).
    bool measurement(double* estimate, bool* hopeless);
    void endMeasurement(double estimate, bool hopeless);
    void endTry(bool faster);
    void next();

    std::array<Candidate, 16> candidates_{};
    int32_t size_ = 1;
    int32_t best_ = 0, current_ = 0;
    bool sweeping_ = true;  // timing each count once, the most first
    bool trying_ = false;
    double drawnNs_ = 0;    // all the drawing time recorded
    std::array<double, kMostFrames> times_{};
    int32_t filled_ = 0;
    double measuredNs_ = 0;  // drawing time of the measurement under way
    double tryStartNs_ = 0;  // drawnNs_ when the try began
    double tryCost_ = 0;     // drawing time the last try took
};

}  // namespace halvane
