// Pieces shared by the fuzz targets: a per-process scratch file for the readers
// (which take a path), a reader over the fuzzer's bytes, and the failure report.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// For the targets' own checking loops: instrumenting them would only make
// every run slower and tell the fuzzer nothing about the code under test.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
// For loops over the targets' own buffers that every run makes.
#define FUZZ_PLAIN_LOOP __attribute__((no_sanitize("coverage", "address", "undefined")))

namespace halvane {}       // whichever engine headers the target includes, and in which order
using namespace halvane;  // test code: the engine's names unqualified

namespace fuzz {

// A file of this process in memory (/dev/shm) when there is one, else in the
// temporary directory; the process id keeps parallel workers apart.
inline std::string scratchPath(const char* name)
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    return std::string(dir) + "/halvane-fuzz-" + std::to_string(getpid()) + "-" + name;
}

// The file is removed when the process ends normally.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char* name) : path(scratchPath(name)) {}
    ~ScratchFile() { std::remove(path.c_str()); }
    const char* c_str() const { return path.c_str(); }
};

[[noreturn]] inline void fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define FUZZ_CHECK(condition, ...)                                                                     \
    do {                                                                                               \
        if (!(condition))                                                                              \
            ::fuzz::fail("%s:%d: %s: %s", __FILE__, __LINE__, #condition, ::fuzz::format(__VA_ARGS__).c_str()); \
    } while (0)

inline std::string format(const char* format, ...)
{
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        fail("cannot write %s", path.c_str());
    if (size && std::fwrite(data, 1, size, file) != size)
        fail("cannot write %s", path.c_str());
    std::fclose(file);
}

// Takes values from the front of the input; once it is used up every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float rawFloat()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Mostly ordinary numbers (quarters within +-512), so that
    // geometry often lands in view; one value in sixteen is taken raw, bit
    // for bit: huge, tiny, subnormal, infinite or NaN.
    float mixedFloat()
    {
        const uint16_t w = u16();
        if ((w & 0xF000) == 0xF000)
            return rawFloat();
        return static_cast<float>(static_cast<int16_t>(w << 4) >> 4) / 4.0f;
    }
    bool empty() const { return pos_ >= size_; }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
