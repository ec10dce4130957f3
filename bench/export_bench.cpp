// The open export of a 60-minute exam (1 080 000 frames of 13 leads, about
// 28 MB of recording): WFDB, EDF+ and JSON, each from a freshly opened
// folder, so the gap scan is part of every run. The aim is under 2 s each.
//
//   build/bench/export_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"
#include "exam/exam_header.h"

namespace {

constexpr int kFrames = 60 * 60 * 300;

// An exam folder: header, 13 recording files with a changing signal, and a
// 3-second stretch of the zero line as a link loss would leave.
struct SixtyMinuteExam {
    QTemporaryDir dir;
    QString exam, out;
    SixtyMinuteExam() {
        exam = dir.filePath(QStringLiteral("exam"));
        out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(exam);
        QDir().mkpath(out);
        zorv::ExamHeader h{};
        std::memcpy(h.ExameN, "0000000001", 10);
        std::memcpy(h.Data, "140326", 6);
        std::memcpy(h.Hora, "09:30", 5);
        h.Tipo = zorv::kExerciseTest;
        QFile ros(exam + QStringLiteral("/1.ROS"));
        ros.open(QIODevice::WriteOnly);
        ros.write(reinterpret_cast<const char*>(&h), sizeof h);
        std::vector<std::int16_t> v(kFrames);
        for (int lead = 1; lead <= 13; ++lead) {
            for (int i = 0; i < kFrames; ++i)
                v[i] = i >= 600000 && i < 600900 ? 0 : static_cast<std::int16_t>((i * 37 + lead * 1001) % 4001 - 2000 + 1);
            QFile f(exam + QStringLiteral("/1_%1.GCA").arg(lead, 2, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(reinterpret_cast<const char*>(v.data()), static_cast<qint64>(v.size() * 2));
        }
    }
};

SixtyMinuteExam& Exam() {
    static SixtyMinuteExam exam;
    return exam;
}

void Export(benchmark::State& state, int format) {
    SixtyMinuteExam& e = Exam();
    for (auto _ : state) {
        zorv::exam_export::ExamSource source;
        if (!source.Open(e.exam).Ok()) state.SkipWithError("fixture");
        const zorv::exam_export::ExportOptions options;
        const auto r = format == 0   ? zorv::exam_export::ExportWfdb(source, e.out, QStringLiteral("b"), options)
                       : format == 1 ? zorv::exam_export::ExportEdf(source, e.out + QStringLiteral("/b.edf"), options)
                                     : zorv::exam_export::ExportJson(source, e.out + QStringLiteral("/b.json"), options);
        if (!r.Ok()) state.SkipWithError("export failed");
        benchmark::DoNotOptimize(r.summary.samples);
    }
    state.SetBytesProcessed(state.iterations() * 13LL * kFrames * 2);
}

void BM_ExportWfdbSixtyMinutes(benchmark::State& state) { Export(state, 0); }
void BM_ExportEdfSixtyMinutes(benchmark::State& state) { Export(state, 1); }
void BM_ExportJsonSixtyMinutes(benchmark::State& state) { Export(state, 2); }

BENCHMARK(BM_ExportWfdbSixtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportEdfSixtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportJsonSixtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
