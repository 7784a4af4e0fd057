// The probe's frames on the desktop: the `key K fnv1a64 H` lines the board
// must print the same.
#include "probe_frames.h"

#include <cstdio>
#include <vector>

int main()
{
    using namespace halvane::probe;
    std::vector<uint16_t> frame(static_cast<size_t>(kWidth) * kHeight);
    for (int k = 0; k < kKeys; ++k) {
        drawFrame(frame.data(), k);
        std::printf("key %d fnv1a64 %016llx\n", k, static_cast<unsigned long long>(fnv1a64(frame.data(), frame.size())));
    }
    return 0;
}
