#include "core/TickCount.h"

namespace core {

// Lock-free where it matters: on i686 the 64-bit exchange is one
// cmpxchg8b, with no import from the system and no libatomic.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::uint64_t TickCount::Now() {
    std::uint64_t last = last_.load();
    for (;;) {
        // Read after `last`: a reading taken before another thread's
        // store could lie behind it and pass for a whole wrap ahead.
        const std::uint32_t now = source_();
        const auto advance = static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(last));
        const std::uint64_t next = last + advance;
        if (last_.compare_exchange_weak(last, next)) return next;
    }
}

}  // namespace core
