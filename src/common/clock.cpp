#include "common/clock.h"

#include <chrono>
#include <thread>

namespace zorv {

std::int64_t SystemClock::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SystemClock& SystemClock::Instance() {
    static SystemClock clock;
    return clock;
}

void ManualClock::SleepMs(int ms) {
    if (ms > 0) Advance(ms);
    ++sleeps_;
    slept_ += ms;
    if (onSleep) onSleep(sleeps_);
}

}  // namespace zorv
