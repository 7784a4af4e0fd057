// The harness's own check, run on every core by scripts/mcu-test.sh:
//   probe [--frame PATH] [--exit STATUS] [--fault] [ARG...]
// prints the words of its command line, the frames of probe_frames.h as
// `key K fnv1a64 H` lines with the instructions each took, the instruction
// counts of loops of known length and of float and double arithmetic, and
// the memory it used; checks that its constant table is in flash, that
// thread-locals start from their initial values, and that a host file
// written with stdio reads back the same. --frame writes the last frame's
// pixels to PATH on the host (raw RGB565, low byte first); --exit ends with
// that status instead of 0; --fault runs an undefined instruction at the end,
// for the fault handler to report. Any failed check ends it with status 1.

#include "probe_frames.h"

#include "baremetal/mcu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

// The engine's integer types on this target: int32_t is long, so int and
// int32_t are distinct types (no mixed std::min or std::max).
static_assert(std::is_same_v<int32_t, long>);
static_assert(!std::is_same_v<int32_t, int>);

namespace {

using namespace halvane;
using mcu::Line;

thread_local uint32_t t_initialised = 0x1234abcd;
alignas(16) thread_local uint32_t t_zeroed[4];

int g_failures = 0;

// A static object with a destructor: exit() must run it (registered through
// __cxa_atexit) and flush its line before the emulation ends.
struct Farewell {
    ~Farewell() { std::fputs("static destructor ran\n", stdout); }
} g_farewell;

void check(bool ok, std::string_view what)
{
    if (!ok) {
        ++g_failures;
        Line() << "check failed: " << what;
    }
}

// N iterations of a loop of K instructions: the subtract and the branch, and
// K - 2 no-ops.
template <int K>
[[gnu::noinline]] uint64_t countLoop(uint32_t n)
{
    static_assert(K >= 2);
    const uint64_t start = mcu::instructionCount();
    asm volatile("1:\n\t"
                 ".rept %c1\n\t"
                 "nop\n\t"
                 ".endr\n\t"
                 "subs %0, %0, #1\n\t"
                 "bne 1b"
                 : "+r"(n)
                 : "i"(K - 2)
                 : "cc");
    return mcu::instructionCount() - start;
}

void loopLinearity()
{
    static constexpr uint32_t kIterations[] = {1000, 10000, 100000};
    auto report = [](int k, uint64_t (*loop)(uint32_t)) {
        uint64_t counts[3];
        Line line;
        line << "loop k " << uint64_t(k) << " n 1000 10000 100000 instructions";
        for (int i = 0; i < 3; ++i) {
            counts[i] = loop(kIterations[i]);
            line << " " << counts[i];
        }
        const uint64_t again = loop(kIterations[2]);
        line << " again " << again;
        // Every reading is a whole number of ticks: growth and repeat hold to
        // within one.
        const uint64_t tick = mcu::instructionsPerTick();
        for (int i = 1; i < 3; ++i) {
            const uint64_t expected = uint64_t(k) * (kIterations[i] - kIterations[0]);
            const uint64_t grown = counts[i] - counts[0];
            check(grown + tick >= expected && grown <= expected + tick, "loop growth");
        }
        check(again + tick >= counts[2] && again <= counts[2] + tick, "loop repeat");
    };
    report(2, countLoop<2>);
    report(4, countLoop<4>);
    report(8, countLoop<8>);
}

#if defined(__ARM_FP)
constexpr int kHardFloat = __ARM_FP;
#else
constexpr int kHardFloat = 0;
#endif

// Keeps x in the register the operation works in (a floating-point register
// where the FPU has the type, else core registers) and makes the compiler
// assume it changed.
template <class T>
inline void opaque(T& x)
{
    if constexpr (std::is_same_v<T, float> && (kHardFloat & 4))
        asm volatile("" : "+t"(x));
    else if constexpr (std::is_same_v<T, double> && (kHardFloat & 8))
        asm volatile("" : "+w"(x));
    else
        asm volatile("" : "+r"(x));
}

// Instructions per 1000 operations op(x, y), less those of the same loop with
// the operation left out: for a soft-float type, the moves into place, the
// call and the library routine. Measured over 100000, so that the timer's
// step is a 100th of an instruction per operation.
template <class T, class Op>
[[gnu::noinline]] uint64_t arithmeticCost(Op op)
{
    volatile T seed = T(1.0000001);
    const T y = seed * T(0.9999999);
    auto run = [&](bool withOp) {
        T x = seed;
        const uint64_t start = mcu::instructionCount();
        for (int i = 0; i < 100000; ++i) {
            if (withOp)
                x = op(x, y);
            opaque(x);
        }
        const uint64_t n = mcu::instructionCount() - start;
        seed = x;
        return n;
    };
    const uint64_t base = run(false);
    const uint64_t with = run(true);
    return with > base ? (with - base + 50) / 100 : 0;
}

void arithmetic()
{
    auto mul = [](auto a, auto b) { return a * b; };
    auto div = [](auto a, auto b) { return a / b; };
    Line() << "float_ops 1000 mul " << arithmeticCost<float>(mul) << " div " << arithmeticCost<float>(div);
    Line() << "double_ops 1000 mul " << arithmeticCost<double>(mul) << " div " << arithmeticCost<double>(div);
}

void frames(const char* framePath)
{
    std::vector<uint16_t> frame(static_cast<size_t>(probe::kWidth) * probe::kHeight);
    for (int k = 0; k < probe::kKeys; ++k) {
        const uint64_t start = mcu::instructionCount();
        probe::drawFrame(frame.data(), k);
        const uint64_t h = probe::fnv1a64(frame.data(), frame.size());
        const uint64_t n = mcu::instructionCount() - start;
        (Line() << "key " << uint64_t(k) << " fnv1a64 ").hex(h, 16);
        Line() << "key " << uint64_t(k) << " instructions " << n;
    }
    if (!framePath)
        return;
    // Out through semihosting directly, back through stdio and the system
    // calls: open, read, seek, tell, fstat.
    const size_t bytes = frame.size() * sizeof frame[0];
    check(mcu::writeHostFile(framePath, frame.data(), bytes), "write host file");
    std::FILE* f = std::fopen(framePath, "rb");
    check(f != nullptr, "open host file");
    if (!f)
        return;
    std::vector<uint16_t> back(frame.size());
    check(std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == static_cast<long>(bytes), "host file size");
    check(std::fseek(f, 2, SEEK_SET) == 0 && std::fread(back.data() + 1, 1, bytes - 2, f) == bytes - 2, "read host file");
    check(std::fseek(f, -static_cast<long>(bytes), SEEK_CUR) == 0 && std::fread(back.data(), 1, 2, f) == 2, "seek back");
    std::fclose(f);
    check(back == frame, "host file contents");
}

// Allocation through new, delete and std::vector: a list built and freed.
void heap()
{
    struct Node {
        std::unique_ptr<Node> next;
        int32_t value;
    };
    std::unique_ptr<Node> head;
    for (int32_t i = 0; i < 1000; ++i)
        head.reset(new Node{std::move(head), i});
    int64_t sum = 0;
    for (const Node* n = head.get(); n; n = n->next.get())
        sum += n->value;
    check(sum == 999 * 1000 / 2, "list sum");
    // Freed iteratively: a recursive destruction of 1000 nodes would measure
    // the stack instead.
    while (head)
        head = std::move(head->next);
}

void placement()
{
    check(mcu::inFlash(probe::kPalette.data()), "palette in flash");
    check(!mcu::inFlash(&g_failures), "data in RAM");
    check(t_initialised == 0x1234abcd, "thread-local initial value");
    check(reinterpret_cast<uintptr_t>(t_zeroed) % 16 == 0, "thread-local alignment");
    check(t_zeroed[0] == 0 && t_zeroed[3] == 0, "thread-local zeroed");
    check(mcu::inThreadLocals(&t_initialised) && mcu::inThreadLocals(t_zeroed + 3), "thread-local addresses");
}

void memory()
{
    const mcu::MemoryUse m = mcu::memoryUse();
    Line() << "memory flash code " << m.code << " data_image " << m.dataImage << " ram data " << m.data << " bss "
           << m.bss << " heap " << m.heapUsed << " of " << m.heapCapacity << " stack " << m.stackUsed << " of "
           << m.stackCapacity;
}

} // namespace

int main(int argc, char** argv)
{
    const char* framePath = nullptr;
    int status = 0;
    bool fault = false;
    {
        Line line;
        line << mcu::boardName() << " " << mcu::coreName() << " args " << uint64_t(argc) << ":";
        for (int i = 0; i < argc; ++i) {
            line << " " << argv[i];
            if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc)
                framePath = argv[i + 1];
            if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc)
                status = std::atoi(argv[i + 1]);
            fault = fault || std::strcmp(argv[i], "--fault") == 0;
        }
    }
    placement();
    heap();
    frames(framePath);
    loopLinearity();
    arithmetic();
    memory();
    if (fault)
        asm volatile("udf #0");
    if (g_failures != 0)
        return 1;
    return status;
}
