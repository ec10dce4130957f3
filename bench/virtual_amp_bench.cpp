// Generating amplifier stream: 10 minutes of full frames with beats, with
// summaries and complexes asked for every 2.6 s, as fast as possible. The
// counter signal_s_per_cpu_s says how many seconds of signal one CPU second
// makes; its inverse is the share of a core the amplifier needs in real time.

#include <benchmark/benchmark.h>

#include "amplifier.h"
#include "link/commands.h"

namespace {

using namespace zorv;
using namespace zorv::vamp;

void Generate(benchmark::State& state, bool synthetic) {
    const double minutes = 10;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SignalSource> source = MakeSyntheticSource();
        if (!synthetic) {
            std::string notes, error;
            if (auto record = MakeRecordSource(ZORV_ECG_DATA_DIR "/s0010_re", &notes, &error))
                source = std::move(record);
            else
                state.SkipWithError("reference record not found");
        }
        VirtualAmplifier amp(std::move(source), PhysiologyScript::BuiltIn("exercise"));
        auto send = [&](Command c, double t) {
            const Packet p = EncodeCommand(c);
            amp.Receive(p.bytes.data(), p.size, t);
        };
        const std::uint8_t probe = 0;
        amp.Receive(&probe, 1, 0.01);
        std::vector<std::uint8_t> image = VirtualProgramImage();
        image.insert(image.begin(), 0);
        amp.Receive(image.data(), image.size(), 0.05);
        amp.AdvanceTo(0.2);
        send(Command::StartAcquisition, 0.2);
        state.ResumeTiming();
        double t = 0.2, next = 2.8;
        while (t < 0.2 + minutes * 60) {
            t += 0.1;
            amp.AdvanceTo(t);
            if (t >= next) {
                send(Command::RequestSummaries, t);
                send(Command::RequestComplexes, t);
                next += 2.6;
            }
            while (const std::size_t n = amp.Take(buffer.data(), buffer.size())) bytes += n;
        }
    }
    state.counters["signal_s_per_cpu_s"] =
        benchmark::Counter(minutes * 60 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_VirtualAmpSynthetic(benchmark::State& state) { Generate(state, true); }
void BM_VirtualAmpRecord(benchmark::State& state) { Generate(state, false); }
BENCHMARK(BM_VirtualAmpSynthetic)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VirtualAmpRecord)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
