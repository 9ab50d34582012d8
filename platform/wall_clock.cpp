#include "platform/wall_clock.h"

#include <chrono>

namespace platform {

namespace {

class SystemClock final : public WallClock {
  public:
    std::int64_t NowMs() const override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }
};

}  // namespace

const WallClock& SystemWallClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace platform
