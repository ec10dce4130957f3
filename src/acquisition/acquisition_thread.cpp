#include "acquisition/acquisition_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QLoggingCategory>
#include <chrono>

#include "common/clock.h"

Q_LOGGING_CATEGORY(zorvAcq, "zorv.acq")

namespace zorv {

void ConvertToDisplay(FrameBlock& block, const LeadDisplayState& leads) {
    const std::array<int, 14> divisors = ChannelDivisors(leads);
    bool convert[14];
    for (int c = 0; c < 14; ++c)
        convert[c] = !leads.threeLead || c == 0 || c == 1 || c == 2 || c == 3 || c == 8 || c == 13;
    for (std::uint32_t f = 0; f < block.count; ++f)
        for (int c = 0; c < 14; ++c)
            if (convert[c]) block.frames[f][c] = DisplayValue(block.frames[f][c], divisors[c]);
}

TMonThread::TMonThread(FrameReader& reader, RecordingFiles& recording, DisplaySink& display,
                       const DisplaySettingsBox& settings, MonitorFlags& flags, Sleeper& sleeper)
    : reader_(reader),
      recording_(recording),
      display_(display),
      settingsBox_(settings),
      flags_(flags),
      sleeper_(sleeper),
      block_(std::make_unique<FrameBlock>()) {
    lastDisplay_.fill(128);  // the traces start from their zero lines
}

TMonThread::~TMonThread() {
    flags_.windowActive.store(false);
    Join();
}

void TMonThread::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TMonThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void TMonThread::RaisePriority() {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) {
        priority_ = "real-time";
    } else if (setpriority(PRIO_PROCESS, 0, -10) == 0 || setpriority(PRIO_PROCESS, 0, -5) == 0) {
        priority_ = "nice";
    }
    qCInfo(zorvAcq) << "acquisition thread priority:" << priority_.load();
}

void TMonThread::Run() {
    RaisePriority();
    recording_.SetRecordedSinceFlush(0);
    display_.Start();
    while (flags_.windowActive.load(std::memory_order_acquire)) Pass();
    flags_.windowActive.store(false, std::memory_order_release);
}

void TMonThread::Pass() {
    if (flags_.windowClosing.load(std::memory_order_acquire)) {
        sleeper_.SleepMs(1);
        return;
    }
    FrameBlock& block = *block_;
    if (!reader_.ReadFrames(block) || block.count == 0) return;
    const std::int64_t readNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    recording_.Append(block);  // raw samples, before any scaling
    sleeper_.SleepMs(5);
    settingsBox_.Take(&settings_);
    ConvertToDisplay(block, settings_.leads);
    display_.DrawStrip(block, lastDisplay_, settings_);
    if (!flags_.freeze.load(std::memory_order_acquire) && !flags_.measurementsOpen.load(std::memory_order_acquire))
        display_.DrawPanels(block, lastDisplay_, settings_);
    for (int c = 0; c < 14; ++c) lastDisplay_[c] = block.frames[block.count - 1][c];
    frames_.fetch_add(block.count, std::memory_order_relaxed);
    display_.Present(readNs);
}

}  // namespace zorv
