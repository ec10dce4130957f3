/*
 * Carries frames from the link-reading thread to the recording files through a single-producer
 * ring. Hand unpacks each block into RecordFrames and pushes them; a frame the full ring refuses
 * becomes a pending gap carried by the next frame. The writer thread's Loop drains the ring and
 * regroups frames into FrameBlocks for RecordingFiles::Append. Start seeds the handed count from
 * the recording's length, and Stop joins the thread, then drains, flushes a waiting gap and drains
 * again on the calling thread.
 */
#include "acquisition/recording_writer.h"

namespace zorv {

RecordingWriter::RecordingWriter(RecordingFiles& recording)
    : recording_(recording),
      ring_(std::make_unique<SpscRing<RecordFrame, kRingFrames>>()),
      block_(std::make_unique<FrameBlock>()) {}

RecordingWriter::~RecordingWriter() { Stop(); }

void RecordingWriter::Push(const RecordFrame& frame) {
    if (ring_->Push(frame)) {
        pendingGap_ = 0;
        return;
    }
    // Full: this frame becomes part of the hole the next frame carries.
    pendingGap_ = frame.gapBefore + 1;
    overflowFrames_.fetch_add(1, std::memory_order_relaxed);
}

void RecordingWriter::Hand(const FrameBlock& block) {
    if (!recording_.Recording() || (block.count == 0 && block.gapBefore == 0)) return;
    RecordFrame frame;
    std::uint32_t gap = pendingGap_ + block.gapBefore;
    for (std::uint32_t f = 0; f < block.count; ++f) {
        frame.gapBefore = gap;
        for (int c = 0; c < 13; ++c) frame.channel[c] = block.frames[f][c];
        Push(frame);
        // Taking pendingGap_ after each push lets consecutive refusals add up: two refused frames
        // leave a gap of 2.
        gap = pendingGap_;
    }
    // A gap-only block adds its gap to the pending gap without pushing anything.
    if (block.count == 0) pendingGap_ = gap;
    // Gaps and frames are counted whether or not they reached the ring, so holes are included.
    handed_.fetch_add(block.gapBefore + block.count, std::memory_order_release);
    sinceWake_ += block.count;
    if (sinceWake_ >= kWakeFrames) {
        sinceWake_ = 0;
        wake_.Notify();
    }
}

std::uint32_t RecordingWriter::Drain() {
    FrameBlock& b = *block_;
    b.count = 0;
    b.gapBefore = 0;
    std::uint32_t taken = 0;
    RecordFrame frame;
    while (ring_->Pop(&frame)) {
        if (taken++ == 0 && beforeWrite_) beforeWrite_();
        // A block's gap can only come before its samples, so the samples gathered so far are
        // written before a new gap starts.
        if (frame.gapBefore > 0 && b.count > 0) {
            recording_.Append(b);
            b.count = 0;
            b.gapBefore = 0;
        }
        b.gapBefore += frame.gapBefore;
        if (frame.noSamples) continue;
        for (int c = 0; c < 13; ++c) b.frames[b.count][c] = frame.channel[c];
        if (++b.count == kFramesPerBlock) {
            recording_.Append(b);
            b.count = 0;
            b.gapBefore = 0;
        }
    }
    if (b.count > 0 || b.gapBefore > 0) recording_.Append(b);
    return taken;
}

void RecordingWriter::FlushPendingGap() {
    if (pendingGap_ == 0) return;
    RecordFrame gapOnly;
    gapOnly.gapBefore = pendingGap_;
    gapOnly.noSamples = 1;
    if (ring_->Push(gapOnly)) pendingGap_ = 0;
}

void RecordingWriter::Start() {
    if (Running()) return;
    recording_.SetRecordedSinceFlush(0);
    handed_.store(recording_.Frames() + pendingGap_, std::memory_order_release);
    stop_.store(false, std::memory_order_release);
    thread_ = std::thread([this] { Loop(); });
}

void RecordingWriter::Loop() {
    for (;;) {
        const std::uint32_t seen = wake_.Seen();
        Drain();
        if (stop_.load(std::memory_order_acquire)) break;
        wake_.Wait(seen);
    }
}

void RecordingWriter::Stop() {
    if (Running()) {
        stop_.store(true, std::memory_order_release);
        wake_.Notify();
        thread_.join();
    }
    // The reader has stopped: what it left is written here.
    Drain();
    FlushPendingGap();
    // This second Drain writes the gap-only frame that FlushPendingGap queued.
    Drain();
}

}  // namespace zorv
