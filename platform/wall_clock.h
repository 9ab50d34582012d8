// The calendar time a store keeps across processes (next tries, ages), behind
// an interface so that tests can move time on by hand.
#pragma once

#include <cstdint>

namespace platform {

class WallClock {
  public:
    virtual ~WallClock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t NowMs() const = 0;
};

// The system's clock.
const WallClock& SystemWallClock();

}  // namespace platform
