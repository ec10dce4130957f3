// The recording analysis on a 60-minute recording (13 files of 2.16 MB):
// opening it, drawing a page at each scale while paging through it, and a
// scale change. Each page reads only its own rows from the files, so the
// time per page must not grow with the recording (target: under 50 ms).

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "acquisition/recording_analysis.h"
#include "common/error_display.h"
#include "common/ui_text.h"

namespace {

using namespace zorv;

constexpr int kSamples = 60 * 60 * 300;

struct Recording {
    QTemporaryDir dir;
    ExamHeader header{};
    ExamResults results{};
    RecordingErrorDisplay errors;
    Recording() {
        QByteArray bytes(2 * kSamples, '\0');
        for (int i = 0; i < kSamples; ++i) {
            const int v = static_cast<int>(200 * std::sin(i / 30.0)) + (i % 250 < 6 ? 1500 : 0);
            bytes[2 * i] = char(v & 0xFF);
            bytes[2 * i + 1] = char((v >> 8) & 0xFF);
        }
        for (int f = 0; f < 13; ++f) {
            QFile out(QDir(dir.path()).filePath(QStringLiteral("GRAVA.D%1").arg(f + 1, 2, 10, QLatin1Char('0'))));
            if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        }
    }
    std::unique_ptr<RecordingAnalysis> Open() {
        RecordingAnalysisContext ctx{WorkingSetRecording(dir.path()), dir.path(), header, results, PortugueseTexts(),
                                     errors};
        auto a = std::make_unique<RecordingAnalysis>(ctx);
        a->Activate();
        return a;
    }
};

Recording& Shared() {
    static Recording r;
    return r;
}

void BM_Open(benchmark::State& state) {
    Recording& r = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(r.Open());
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// A page image at scale s, paging forward through the whole recording.
void BM_PageAtScale(benchmark::State& state) {
    auto a = Shared().Open();
    const int s = static_cast<int>(state.range(0));
    a->SetScale(s);
    const int last = a->Scroll().maximum;
    int row = 0;
    for (auto _ : state) {
        a->SetRow(row);
        benchmark::DoNotOptimize(a->PageImage());
        row += 10 * s;
        if (row > last) row = 0;
    }
}
BENCHMARK(BM_PageAtScale)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// A scale change and the page drawn after it, deep in the recording.
void BM_ScaleChange(benchmark::State& state) {
    auto a = Shared().Open();
    a->SetScale(1);
    a->SetRow(400);  // 50 min in: the same time at the top at every scale
    int i = 0;
    const int scales[3] = {4, 2, 1};
    for (auto _ : state) {
        a->SetScale(scales[i++ % 3]);
        benchmark::DoNotOptimize(a->PageImage());
    }
}
BENCHMARK(BM_ScaleChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
