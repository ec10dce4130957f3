#include "report_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/byte_record.h"
#include "sources.h"

#ifndef ZORV_ECG_DATA_DIR
#error "ZORV_ECG_DATA_DIR must name the folder of the WFDB records"
#endif

namespace zorv::report::test {
namespace {

constexpr double kMvPerUnit = 0.0014129638;
const char* const kNames[13] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ", " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 ", "MV5m"};

void FillHeader(SnapshotRecord& h, int kind, int phase, bool speed50) {
    std::memset(&h, 0, sizeof h);
    for (int k = 0; k < 13; ++k) {
        std::memcpy(h.Display.NomesDeriv[k], kNames[k], 4);
        std::memcpy(h.Display.Sensibilidade[k], " N ", 3);
        h.Display.DerivVisivel[k] = 1;
    }
    h.Display.FiltroRede = 1;
    h.Display.FiltroLinhaBase = 1;
    std::memcpy(h.Display.VelocidadePapel, speed50 ? "50" : "25", 2);
    h.Display.PontoIso = 24;
    h.Display.PontoJ = 24;
    h.Display.PontoY = 24;
    if (phase == kPhaseExercise || phase == kPhasePreExercise) std::memcpy(h.Rotulo, "2.5MPH-12.0%", 12);
    std::memcpy(h.Min, "03", 2);
    std::memcpy(h.Seg, "07", 2);
    std::memcpy(h.FC, "112", 3);
    std::memcpy(h.PS, "140", 3);
    std::memcpy(h.PD, "080", 3);
    h.Marcador = 775;
    h.Fase = static_cast<std::int16_t>(phase);
    h.Tipo = static_cast<std::int16_t>(kind);
}

}  // namespace

std::unique_ptr<SnapshotData> EcgSnapshot(int kind, int phase, bool speed50) {
    auto s = std::make_unique<SnapshotData>();
    FillHeader(s->header, kind, phase, speed50);
    std::string notes, error;
    // The reference recordings live beside the checkout; without them the
    // synthetic heart stands in, so the pages are still drawn from an ECG.
    auto source = vamp::MakeRecordSource(std::string(ZORV_ECG_DATA_DIR) + "/s0010_re", &notes, &error);
    if (!source) source = vamp::MakeSyntheticSource();
    vamp::LeadSample v{};
    const std::array<float, 12> noSt{};
    for (int i = 0; i < 600; ++i) source->Next(-1, noSt, v);  // past the record's first beats
    for (int i = 0; i < kSnapshotSamples; ++i) {
        source->Next(-1, noSt, v);
        for (int lead = 0; lead < 13; ++lead) {
            const double mv = v[lead < 12 ? lead : vamp::V5];
            s->samples[lead][i] = static_cast<std::int16_t>(std::lround(std::clamp(mv / kMvPerUnit, -32000.0, 32000.0)));
        }
    }
    // Beats: peaks of |D2| above 60 % of the largest, 150 ms apart; the
    // averaged complex puts the R peak at sample 100.
    const std::int16_t* d2 = s->samples[1];
    int biggest = 1;
    for (int i = 0; i < kSnapshotSamples; ++i) biggest = std::max(biggest, std::abs(int(d2[i])));
    std::vector<int> peaks;
    for (int i = 100; i < kSnapshotSamples - 140; ++i) {
        const int a = std::abs(int(d2[i]));
        if (a < biggest * 6 / 10) continue;
        if (!peaks.empty() && i - peaks.back() < 45) {
            if (a > std::abs(int(d2[peaks.back()]))) peaks.back() = i;
            continue;
        }
        peaks.push_back(i);
    }
    for (int lead = 0; lead < 13; ++lead) {
        for (int j = 0; j < 240; ++j) {
            long sum = 0;
            for (const int p : peaks) sum += s->samples[lead][p - 100 + j];
            s->header.Complexos[lead][j] = peaks.empty() ? 0 : static_cast<std::int16_t>(sum / long(peaks.size()));
        }
        const auto& c = s->header.Complexos[lead];
        const double stUv = (c[100 + 24 + 24] - c[100 - 24]) * 1.4129638;
        s->header.Valor1[lead] = static_cast<std::int16_t>(std::lround(stUv / 10));  // tenths of mm at 10 mm/mV
    }
    return s;
}

std::unique_ptr<SnapshotData> FlatSnapshot(int kind, int phase) {
    auto s = std::make_unique<SnapshotData>();
    FillHeader(s->header, kind, phase, false);
    for (int i = 0; i < kSnapshotSamples; ++i) s->samples[1][i] = (i / 150) % 2 ? 708 : 0;  // 1 mV steps
    return s;
}

ExamHeader FixtureHeader(ExamKind kind) {
    ExamHeader h{};
    SetFieldText(h.ExameN, QStringLiteral("0000000042"));
    SetFieldText(h.Data, QStringLiteral("130326"));
    SetFieldText(h.Paciente, QStringLiteral("MARIA JOSÉ DA SILVA"));
    SetFieldText(h.DataNascimento, QStringLiteral("02/05/1961"));
    SetFieldText(h.Titulo, QStringLiteral("HOLTER DE ESFORÇO"));
    h.Tipo = kind;
    return h;
}

void WriteWorkingSet(const QString& dir, const std::vector<SnapshotSpec>& specs, ExamKind kind, bool realEcg) {
    QDir().mkpath(dir);
    const ExamHeader h = FixtureHeader(kind);
    QFile ros(QDir(dir).filePath(QStringLiteral("ROS.001")));
    if (!ros.open(QIODevice::WriteOnly)) throw std::runtime_error("ROS.001");
    ros.write(reinterpret_cast<const char*>(&h), sizeof h);
    ros.close();
    ExamResults r{};
    ResetExamResults(r, kind, false);
    r.NumRegistros = static_cast<std::int16_t>(specs.size());
    int points = 0;
    for (std::size_t n = 0; n < specs.size(); ++n) {
        const SnapshotSpec& sp = specs[n];
        auto s = realEcg ? EcgSnapshot(sp.kind, sp.phase) : FlatSnapshot(sp.kind, sp.phase);
        if (!WriteSnapshot(QDir(dir).filePath(QStringLiteral("EXM.%1").arg(int(n), 3, 10, QLatin1Char('0'))), *s))
            throw std::runtime_error("EXM");
        if (sp.excluded) SetSnapshotExcluded(r, int(n), true);
        const bool needsPoint = sp.phase == kPhasePreExercise || sp.phase == kPhaseExercise || sp.phase == kPhaseRecovery;
        if (needsPoint && sp.linked) {
            DataPoint p(r, points);
            SetFieldText(p.Fase(), QStringLiteral("X"));
            p.SetEcg(int(n));
            if (sp.edited) p.SetAlterado(kMarkU);
            ++points;
        }
    }
    r.NumGraf = static_cast<std::int16_t>(points);
    if (!WriteExamResults(QDir(dir).filePath(QStringLiteral("RES.001")), r)) throw std::runtime_error("RES.001");
}

QString RunProgram(const QString& program, const QStringList& args, int* exitCode) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return {};
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& pdf) {
    const QString info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString PdfText(const QString& pdf, int page) {
    QStringList args{QStringLiteral("-layout")};
    if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    return RunProgram(QStringLiteral("pdftotext"), args);
}

}  // namespace zorv::report::test
