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
    if (sweeping_) {
        const Candidate& best = candidates_[best_];
        const bool hopeless = best_ != current_ && best.measured && frameNs > kHopeless * best.estimate;
        times_[filled_++] = frameNs;
        if (hopeless || filled_ == kSweepFrames) {
            std::nth_element(times_.begin(), times_.begin() + filled_ / 2, times_.begin() + filled_);
            const double median = times_[filled_ / 2];
            filled_ = 0;
            endSweepStep(hopeless ? frameNs : median);
        }
        return;
    }
    if (trying_) {
        tryCostNs_ += frameNs;
        const Candidate& best = candidates_[best_];
        if (best.measured && frameNs > kHopeless * best.estimate) {
            filled_ = 0;
            endTry(false);
            return;
        }
    }
    times_[filled_++] = frameNs;
    if (filled_ == kEpochFrames)
        endEpoch();
}

void ThreadTuner::endSweepStep(double estimate)
{
    Candidate& c = candidates_[current_];
    c.estimate = estimate;
    c.measured = true;
    c.dueNs = drawnNs_ + c.waitNs;
    // Fewer threads win a tie: they cost the machine less.
    if (current_ != best_ && estimate <= candidates_[best_].estimate)
        best_ = current_;
    if (current_ > 0) {
        --current_;
        return;
    }
    sweeping_ = false;
    current_ = best_;
}

void ThreadTuner::endTry(bool faster)
{
    trying_ = false;
    Candidate& c = candidates_[current_];
    if (faster) {
        Candidate& best = candidates_[best_];
        best.waitNs = kFirstWaitNs;
        best.dueNs = drawnNs_ + kFirstWaitNs;
        best_ = current_;
        c.waitNs = kFirstWaitNs;
    } else {
        c.waitNs = std::min(std::max(2 * c.waitNs, kPatience * tryCostNs_), kLongestWaitNs);
    }
    c.dueNs = drawnNs_ + c.waitNs;
    current_ = best_;
}

void ThreadTuner::endEpoch()
{
    filled_ = 0;
    std::nth_element(times_.begin(), times_.begin() + kEpochFrames / 2, times_.end());
    const double median = times_[kEpochFrames / 2];
    Candidate& c = candidates_[current_];
    c.estimate = c.measured ? 0.5 * c.estimate + 0.5 * median : median;
    c.measured = true;

    if (trying_) {
        // A count tried beside the best becomes the best when it drew
        // faster; otherwise it waits longer for its next try.
        endTry(c.estimate < 0.97 * candidates_[best_].estimate);
        return;
    }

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
        tryCostNs_ = 0;
    }
}

}  // namespace halvane
