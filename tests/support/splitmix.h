// splitmix64: a small deterministic generator, the same numbers on every
// platform, for the randomised tests and the benchmark's triangle sets.
#pragma once

#include <cstdint>

struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in lo .. hi inclusive.
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    int32_t raw() { return static_cast<int32_t>(static_cast<uint32_t>(next())); }
    bool chance(int percent) { return range(0, 99) < percent; }
    // Uniform in [lo, hi), 53 bits.
    double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0; }
};
