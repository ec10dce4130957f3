#include "acquisition/display_feed.h"

#include "acquisition/acquisition_thread.h"

namespace zorv {

DisplayFeed::DisplayFeed(DisplaySink& sink, const DisplaySettingsBox& settings, const MonitorFlags& flags)
    : sink_(sink),
      settingsBox_(settings),
      flags_(flags),
      ring_(std::make_unique<SpscLatestRing<DisplayColumn, kRingColumns>>()),
      block_(std::make_unique<FrameBlock>()),
      settings_(std::make_unique<DisplaySettings>()) {
    lastDisplay_.fill(128);  // the traces start from their zero lines
}

DisplayFeed::~DisplayFeed() { Stop(); }

void DisplayFeed::Hand(const FrameBlock& block, std::int64_t readNs) {
    bool pushed = false;
    for (std::uint32_t f = 0; f < block.count; ++f) {
        for (int c = 0; c < 14; ++c) partial_.frames[partialFrames_][c] = block.frames[f][c];
        if (++partialFrames_ == 3) {
            partial_.readNs = readNs;
            ring_->Push(partial_);
            partialFrames_ = 0;
            pushed = true;
        }
    }
    if (pushed) {
        wake_.Notify();
    }
}

std::uint32_t DisplayFeed::Drain() {
    std::uint32_t columns = 0;
    DisplayColumn column;
    for (;;) {
        FrameBlock& b = *block_;
        b.count = 0;
        b.gapBefore = 0;
        std::int64_t readNs = 0;
        while (b.count + 3 <= kFramesPerBlock && ring_->Pop(&column)) {
            for (int f = 0; f < 3; ++f)
                for (int c = 0; c < 14; ++c) b.frames[b.count + f][c] = column.frames[f][c];
            b.count += 3;
            readNs = column.readNs;
        }
        if (b.count == 0) return columns;
        // One snapshot of the settings for what is drawn now.
        settingsBox_.Take(settings_.get());
        ConvertToDisplay(b, settings_->leads);
        sink_.DrawStrip(b, lastDisplay_, *settings_);
        if (!flags_.freeze.load(std::memory_order_acquire) &&
            !flags_.measurementsOpen.load(std::memory_order_acquire))
            sink_.DrawPanels(b, lastDisplay_, *settings_);
        for (int c = 0; c < 14; ++c) lastDisplay_[c] = b.frames[b.count - 1][c];
        columns += b.count / 3;
        drawn_.fetch_add(b.count / 3, std::memory_order_relaxed);
        sink_.Present(readNs);
    }
}

void DisplayFeed::Start() {
    if (Running()) return;
    sink_.Start();
    stop_.store(false, std::memory_order_release);
    thread_ = std::thread([this] { Loop(); });
}

void DisplayFeed::Loop() {
    for (;;) {
        const std::uint32_t seen = wake_.Seen();
        Drain();
        if (stop_.load(std::memory_order_acquire)) break;
        wake_.Wait(seen);
    }
}

void DisplayFeed::Stop() {
    if (!Running()) return;
    stop_.store(true, std::memory_order_release);
    wake_.Notify();
    thread_.join();
}

}  // namespace zorv
