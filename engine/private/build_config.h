// What the build offers the engine. Private to the engine.
#pragma once

#include <cstdint>  // the C++ library's configuration, for _GLIBCXX_HAS_GTHREADS

// Whether frames may be drawn by several threads: not where the build has no
// threads (Emscripten without pthreads, a C++ library without thread support
// such as a bare-metal one) nor when the build leaves them out
// (HALVANE_NO_THREADS, the CMake option HALVANE_THREADS=OFF). Without them
// the pool of drawing threads and the parallel frame are compiled out and
// every frame is drawn on the calling thread.
#if defined(HALVANE_NO_THREADS) || (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)) || \
    (defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS))
#define HALVANE_HAS_THREADS 0
#else
#define HALVANE_HAS_THREADS 1
#endif
