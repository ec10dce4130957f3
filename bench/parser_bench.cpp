// Parser throughput over a realistic amplifier stream: one minute of full
// frames at 300/s with a beat interval every 0.8 s, 13 complex summaries
// every 2.6 s and a set of 13 averaged complexes every 30 s.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "link/inbound_packets.h"
#include "link/packet_parser.h"

namespace {

std::vector<std::uint8_t> RealisticStream() {
    std::vector<std::uint8_t> s;
    std::array<std::int16_t, 17> ch{};
    std::array<std::int16_t, 240> complex{};
    std::array<std::uint8_t, 80> summary{};
    const std::array<std::int16_t, 3> values{-12, 5, 0};
    for (int f = 0; f < 300 * 60; ++f) {
        for (int c = 0; c < 17; ++c) ch[c] = static_cast<std::int16_t>(800 * std::sin(f * 0.05 + c));
        zorv::AppendFullFrame(s, ch, 0);
        if (f % 240 == 0) zorv::AppendBeatInterval(s, 240);
        if (f % 780 == 0)
            for (int lead = 0; lead < 13; ++lead) zorv::AppendComplexSummary(s, lead, summary, values);
        if (f % 9000 == 0)
            for (int lead = 0; lead < 13; ++lead) zorv::AppendAveragedComplex(s, lead, complex, values);
    }
    return s;
}

void BM_ParseRealisticStream(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = RealisticStream();
    zorv::LinkState link;
    auto stores = std::make_unique<zorv::LinkStores>();
    zorv::LiveExamStatus exam;
    zorv::BeatIntervalLog beatLog;  // no working set: the bench measures parsing, not file appends
    zorv::PacketParser parser(link, *stores, exam, beatLog, nullptr);
    for (auto _ : state) {
        parser.Parse(stream.data(), stream.size());
        benchmark::DoNotOptimize(stores->ring.framesWritten.load());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_ParseRealisticStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
