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
      flags_(flags),
      sleeper_(sleeper),
      writer_(recording),
      feed_(display, settings, flags),
      block_(std::make_unique<FrameBlock>()) {}

TMonThread::~TMonThread() {
    flags_.windowActive.store(false);
    Join();
}

void TMonThread::Start() {
    writer_.Start();
    feed_.Start();
    thread_ = std::thread([this] { Run(); });
}

void TMonThread::Join() {
    if (thread_.joinable()) thread_.join();
    writer_.Stop();
    feed_.Stop();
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
    // Hand-offs only: raw samples to the recording, columns to the drawing.
    writer_.Hand(block);
    feed_.Hand(block, readNs);
    frames_.fetch_add(block.count, std::memory_order_relaxed);
    sleeper_.SleepMs(5);
}

}  // namespace zorv
