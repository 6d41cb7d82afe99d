#pragma once
// A millisecond count that keeps rising where the system's 32-bit count
// wraps (every 49.7 days), for systems without a 64-bit one.
#include <atomic>
#include <cstdint>

namespace core {

class TickCount {
public:
    using Source = std::uint32_t (*)();
    explicit TickCount(Source source) : source_(source) {}
    TickCount(const TickCount&) = delete;
    TickCount& operator=(const TickCount&) = delete;

    // Never less than any value it gave before, on any thread. Correct as
    // long as some thread asks at least once per 49.7 days; a wait asks
    // all along, so only the time between waits can be lost, never a
    // wait's own.
    std::uint64_t Now();

private:
    Source source_;
    std::atomic<std::uint64_t> last_{0};
};

}  // namespace core
