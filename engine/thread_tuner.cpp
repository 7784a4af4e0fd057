#include "private/thread_tuner.h"

#include <algorithm>

namespace halvane {

ThreadTuner::ThreadTuner(int32_t most)
{
    if (most < 1)
        most = 1;
    size_ = 0;
    for (int32_t t = 1; t < most && size_ < static_cast<int32_t>(candidates_.size()) - 1; t *= 2)
        candidates_[size_++].threads = t;
    candidates_[size_++].threads = most;
    best_ = current_ = size_ - 1;
}

void ThreadTuner::record(double frameNs)
{
    if (size_ == 1)
        return;
    drawnNs_ += frameNs;
    measuredNs_ += frameNs;
    times_[filled_++] = frameNs;
    double estimate = 0;
    bool hopeless = false;
    if (measurement(&estimate, &hopeless))
        endMeasurement(estimate, hopeless);
}

bool ThreadTuner::measurement(double* estimate, bool* hopeless)
{
    const bool enough = filled_ >= kMeasureFrames && measuredNs_ >= kMeasureNs;
    const int32_t skip = filled_ / 4;
    // A count other than the best's may be given up early: past half its
    // time, when even its fastest frame is far slower than the best.
    const Candidate& best = candidates_[best_];
    if (!enough && filled_ < kMostFrames && current_ != best_ && best.measured && filled_ >= 2 &&
        measuredNs_ >= kMeasureNs / 2) {
        const double fastest = *std::min_element(times_.begin() + std::max<int32_t>(skip, 1), times_.begin() + filled_);
        if (fastest > kHopeless * best.estimate) {
            *estimate = fastest;
            *hopeless = true;
            return true;
        }
    }
    if (!enough && filled_ < kMostFrames)
        return false;
    const auto first = times_.begin() + skip, end = times_.begin() + filled_;
    const auto middle = first + (end - first) / 2;
    std::nth_element(first, middle, end);
    *estimate = *middle;
    return true;
}

void ThreadTuner::endMeasurement(double estimate, bool hopeless)
{
    filled_ = 0;
    measuredNs_ = 0;
    Candidate& c = candidates_[current_];
    c.estimate = c.measured && !hopeless && !sweeping_ ? 0.5 * c.estimate + 0.5 * estimate : estimate;
    c.measured = true;
    if (sweeping_) {
        c.dueNs = drawnNs_ + c.waitNs;
        // Fewer threads win a tie: they cost the machine less.
        if (current_ != best_ && c.estimate <= candidates_[best_].estimate)
            best_ = current_;
        if (current_ > 0) {
            --current_;
            return;
        }
        sweeping_ = false;
        current_ = best_;
        return;
    }
    if (trying_) {
        // A count tried beside the best becomes the best when it drew
        // faster; otherwise it waits longer for its next try.
        endTry(!hopeless && c.estimate < 0.97 * candidates_[best_].estimate);
        return;
    }
    next();
}

void ThreadTuner::endTry(bool faster)
{
    trying_ = false;
    tryCost_ = drawnNs_ - tryStartNs_;
    Candidate& c = candidates_[current_];
    if (faster) {
        Candidate& best = candidates_[best_];
        best.waitNs = kFirstWaitNs;
        best.dueNs = drawnNs_ + kFirstWaitNs;
        best_ = current_;
        c.waitNs = kFirstWaitNs;
    } else {
        c.waitNs = std::min(std::max(2 * c.waitNs, kPatience * tryCost_), kLongestWaitNs);
    }
    c.dueNs = drawnNs_ + c.waitNs;
    current_ = best_;
}

void ThreadTuner::next()
{
    // At the best: try a neighbour when it is due, or at once when its last
    // time (however old) beats the best's present one: the machine's load
    // has changed.
    const double now = candidates_[best_].estimate;
    int32_t pick = -1;
    for (int32_t n : {best_ - 1, best_ + 1}) {
        if (n < 0 || n >= size_)
            continue;
        const Candidate& k = candidates_[n];
        const bool beats = k.measured && k.estimate < 0.97 * now;
        if ((beats || drawnNs_ >= k.dueNs) && (pick < 0 || k.dueNs < candidates_[pick].dueNs))
            pick = n;
    }
    if (pick >= 0) {
        current_ = pick;
        trying_ = true;
        tryStartNs_ = drawnNs_;
    }
}

}  // namespace halvane
