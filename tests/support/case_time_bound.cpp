// Every test case of a program gets a bound of its own: a case that runs past
// it (a peer that never answers, a wait without end) ends the program at once
// with the case's name and a failing status, long before the test runner's
// limit for the whole program would stop it without saying where it stood.
// QUENDO_CASE_BOUND_S sets another bound, for a run under valgrind.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr long DEFAULT_CASE_BOUND_S = 60;
constexpr int RAN_PAST_BOUND_STATUS = 124;

std::chrono::seconds CaseBound() {
    const char* text = std::getenv("QUENDO_CASE_BOUND_S");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : DEFAULT_CASE_BOUND_S);
}

struct Watch {
    const std::chrono::seconds bound = CaseBound();
    std::mutex lock;
    std::condition_variable changed;
    std::string runningCase;
    std::chrono::steady_clock::time_point deadline;
};

// Shared with a detached watcher thread, so it is never destroyed: a program
// that leaves through exit() in the middle of a case must not wait for it.
// A static pointer keeps it reachable, so the leak checker does not count it.
Watch& TheWatch() {
    static Watch* const watch = new Watch;
    return *watch;
}

[[noreturn]] void EndRunPastBound(const std::string& name, std::chrono::seconds bound) {
    std::fprintf(stderr, "\n%s ran past its bound of %lld s: the program ends here\n",
                 name.c_str(), static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(RAN_PAST_BOUND_STATUS);
}

void WatchCases(Watch* watch) {
    std::unique_lock<std::mutex> hold(watch->lock);
    for (;;) {
        if (watch->runningCase.empty()) {
            watch->changed.wait(hold);
            continue;
        }
        const std::string name = watch->runningCase;
        const auto deadline = watch->deadline;
        const bool moved = watch->changed.wait_until(hold, deadline, [&] {
            return watch->runningCase != name || watch->deadline != deadline;
        });
        if (!moved) EndRunPastBound(name, watch->bound);
    }
}

class CaseTimeBound : public testing::EmptyTestEventListener {
  public:
    void OnTestProgramStart(const testing::UnitTest&) override {
        std::thread(WatchCases, watch_).detach();
    }
    void OnTestStart(const testing::TestInfo& info) override {
        {
            std::lock_guard<std::mutex> hold(watch_->lock);
            watch_->runningCase = std::string(info.test_suite_name()) + "." + info.name();
            watch_->deadline = std::chrono::steady_clock::now() + watch_->bound;
        }
        watch_->changed.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        {
            std::lock_guard<std::mutex> hold(watch_->lock);
            watch_->runningCase.clear();
        }
        watch_->changed.notify_all();
    }

  private:
    Watch* watch_ = &TheWatch();
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CaseTimeBound);
    return true;
}();

}  // namespace
