// Rendering an exam of 30 register pages (quick 13-lead registers of a real
// recording played by the virtual amplifier's source) to a PDF file, grid
// and all, as the print dialog's "Salvar como PDF…" does.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPdfWriter>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
#include "report/sheet_state.h"
#include "sources.h"

namespace {

using namespace zorv;
using namespace zorv::report;

std::vector<std::unique_ptr<SnapshotData>> Snapshots(int count) {
    std::string notes, error;
    auto source = vamp::MakeRecordSource(ZORV_ECG_DATA_DIR "/s0010_re", &notes, &error);
    if (!source) source = vamp::MakeSyntheticSource();
    const char* names[13] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ", " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 ", "MV5m"};
    std::vector<std::unique_ptr<SnapshotData>> out;
    vamp::LeadSample v{};
    for (int n = 0; n < count; ++n) {
        auto s = std::make_unique<SnapshotData>();
        for (int k = 0; k < 13; ++k) {
            std::memcpy(s->header.Display.NomesDeriv[k], names[k], 4);
            std::memcpy(s->header.Display.Sensibilidade[k], " N ", 3);
        }
        std::memcpy(s->header.Display.VelocidadePapel, "25", 2);
        std::memcpy(s->header.Rotulo, "3.4MPH-14.0%", 12);
        std::memcpy(s->header.FC, "128", 3);
        s->header.Fase = 2;
        s->header.Tipo = 2;
        for (int i = 0; i < kSnapshotSamples; ++i) {
            source->Next(-1, {}, v);
            for (int k = 0; k < 13; ++k)
                s->samples[k][i] = static_cast<std::int16_t>(std::lround(v[k < 12 ? k : vamp::V5] / 0.0014129638));
        }
        for (int k = 0; k < 13; ++k) std::memcpy(s->header.Complexos[k], &s->samples[k][600], 240 * 2);
        out.push_back(std::move(s));
    }
    return out;
}

void BM_Render30PagesToPdf(benchmark::State& state) {
    const auto snaps = Snapshots(30);
    QTemporaryDir dir;
    ExamHeader header{};
    std::memcpy(header.ExameN, "0000000042", 10);
    std::memcpy(header.Paciente, "PACIENTE DE TESTE", 17);
    header.Tipo = kExerciseTest;
    const PageRenderer renderer(ReportSettings{}, header, PortugueseTexts());
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("exam.pdf"));
        {
            QPdfWriter writer(path);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setResolution(600);
            ReportDocument doc(writer, true);
            SheetState sheets;
            RegisterPrinter printer(doc, renderer, sheets);
            for (const auto& s : snaps) printer.PrintSnapshot(*s, false);
            doc.End();
        }
        bytes = QFileInfo(path).size();
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    state.counters["pages"] = 30;
}
BENCHMARK(BM_Render30PagesToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
