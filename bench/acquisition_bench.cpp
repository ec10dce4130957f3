// The acquisition's work per block, all three threads' share run on one:
// the reader's hand-offs into the two rings, the recording writer's 13
// files (with the commit every 1024 frames), and the drawing's conversion
// to display values and drawing of the strip and both sweep panels.
// Reports frames per second; real time is 300.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>

#include "acquisition/acquisition_thread.h"
#include "acquisition/live_display.h"

namespace {

void BM_RecordConvertDraw(benchmark::State& state) {
    QTemporaryDir dir;
    zorv::RecordingFiles recording;
    recording.Open(dir.path());
    zorv::LeadDisplayState leads;
    auto raw = std::make_unique<zorv::FrameBlock>();
    raw->count = 300;
    for (std::uint32_t f = 0; f < raw->count; ++f)
        for (int c = 0; c < 17; ++c) raw->frames[f][c] = static_cast<std::int16_t>((f * 37 + c * 101) % 4000 - 2000);
    zorv::DisplaySettingsBox settings;
    settings.Publish(leads, {});
    zorv::MonitorFlags flags;
    zorv::LiveDisplay display(0);
    zorv::RecordingWriter writer(recording);
    zorv::DisplayFeed feed(display, settings, flags);
    std::int64_t frames = 0;
    for (auto _ : state) {
        writer.Hand(*raw);
        feed.Hand(*raw, 0);
        writer.Drain();
        feed.Drain();
        frames += raw->count;
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(frames) / 300.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordConvertDraw)->Unit(benchmark::kMicrosecond);

void BM_ConvertOnly(benchmark::State& state) {
    zorv::LeadDisplayState leads;
    auto block = std::make_unique<zorv::FrameBlock>();
    block->count = 1023;
    for (auto _ : state) {
        for (std::uint32_t f = 0; f < block->count; ++f) block->frames[f][1] = static_cast<std::int16_t>(f);
        zorv::ConvertToDisplay(*block, leads);
        benchmark::DoNotOptimize(block->frames[5][1]);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(1023.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
