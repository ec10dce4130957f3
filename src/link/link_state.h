#pragma once
// Flags of the amplifier link shared by the window thread and the
// acquisition thread. Each flag has one writer at a time as noted; readers
// use acquire loads, writers release stores.

#include <atomic>
#include <cstdint>

namespace zorv {

struct LinkState {
    // A converter is open and identified as an amplifier. Window thread.
    std::atomic<bool> linkOpen{false};
    // The amplifier's program runs. Parser (ProgramRunning / AwaitingProgram)
    // and the program loader.
    std::atomic<bool> programRunning{false};
    // A read failed, or 10 reads in a row found nothing. Set by the reader,
    // cleared only by the window thread's supervisor.
    std::atomic<bool> linkFailed{false};
    // The program loader is feeding the parser. Window thread.
    std::atomic<bool> programLoading{false};
    // A failure was announced and no byte has arrived since.
    std::atomic<bool> failureReported{true};
    // 0 none, 1 first-generation amplifier, 2 second-generation amplifier.
    std::atomic<int> deviceType{0};

    bool OpenAndRunning() const {
        return linkOpen.load(std::memory_order_acquire) && programRunning.load(std::memory_order_acquire);
    }
};

}  // namespace zorv
