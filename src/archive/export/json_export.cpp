// The exam's data as one JSON document: the header and results records by
// their field names (as zorv88-tool ros/res print them), the computed
// exercise-test parameters, the snapshots, the marks and gaps of the
// recording, and what the recording is.

#include <QFile>
#include <QFileInfo>

#include "analysis/exercise_parameters.h"
#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"
#include "archive/export/export_common.h"
#include "archive/export/record_json.h"
#include "common/ui_text.h"

namespace zorv::exam_export {
namespace {

std::string Str(const QString& s) { return JsonString(s); }

std::string ParametersJson(const ExamSource& source, const ExamHeader& h, const ExportOptions& options) {
    if (!source.HasResults() || source.Header().Tipo != kExerciseTest) return "null";
    const UiTextTable& texts = options.texts ? *options.texts : TextsForLanguage(0);
    ExamResults r = source.Results();
    ExerciseParameters p;
    ComputeExerciseParameters(h, r, p, texts);
    std::string s = "{";
    s += "\"VO2max\": " + JsonNumber(p.VO2max);
    s += ", \"METs\": " + JsonNumber(p.METs);
    s += ", \"MVO2\": " + JsonNumber(p.MVO2);
    s += ", \"DuploProduto\": " + JsonNumber(p.DuploProduto);
    s += ", \"DebitoCardiaco\": " + JsonNumber(p.DebitoCardiaco);
    s += ", \"VariacaoPA\": " + JsonNumber(p.VariacaoPA);
    s += ", \"DeficitCronotropico\": " + JsonNumber(p.DeficitCronotropico);
    s += ", \"DeficitFuncionalVE\": " + JsonNumber(p.DeficitFuncionalVE);
    s += ", \"Tempo\": " + JsonNumber(p.Tempo);
    s += ", \"FCPrevista\": " + JsonNumber(p.FCPrevista);
    s += ", \"DPPrevisto\": " + JsonNumber(p.DPPrevisto);
    s += ", \"FAI\": " + JsonNumber(p.FAIValor);
    s += ", \"MAI\": " + JsonNumber(p.MAIValor);
    s += ", \"GrupoFuncional\": " + Str(FieldText(r.GrupoFuncional));
    s += ", \"Aptidao\": " + Str(FieldText(r.Aptidao));
    s += ", \"ScoreDuke\": " + Str(FieldText(r.ScoreDuke));
    s += ", \"ScoreVA\": " + Str(FieldText(r.ScoreVA));
    s += ", \"ScoreRaxwal\": " + Str(FieldText(r.ScoreRaxwal));
    if (r.TipoErgometro == 2) s += ", \"distance_m\": " + std::to_string(DistanceCoveredMetres(r, texts));
    return s + "}";
}

std::string Seconds(std::int64_t samples) { return JsonNumber(static_cast<double>(samples) / kSamplesPerSecond); }

}  // namespace

ExportResult ExportJson(ExamSource& source, const QString& file, const ExportOptions& options) {
    ExportResult r;
    r.summary.format = QStringLiteral("json");
    const TwoPassProgress progress(options, !source.GapsKnown());
    const auto gaps = ScanGaps(source, progress, r);
    if (!gaps) return r;
    const ExamHeader h = ExportedHeader(source.Header(), options.anonymize);

    std::string s = "{\"format\": \"zorv88-exam\", \"version\": 1";
    s += std::string(", \"anonymized\": ") + (options.anonymize ? "true" : "false");
    s += ", \"header\": " + HeaderJson(h);
    s += ", \"results\": " + (source.HasResults() ? ResultsJson(source.Results()) : std::string("null"));
    s += ", \"parameters\": " + ParametersJson(source, h, options);

    s += ", \"snapshots\": [";
    bool firstItem = true;
    for (const SnapshotSummary& snap : source.Snapshots()) {
        s += firstItem ? "" : ", ";
        firstItem = false;
        s += "{\"number\": " + std::to_string(snap.number) + ", \"file\": " + Str(snap.file) +
             ", \"Rotulo\": " + Str(snap.label) + ", \"Min\": " + Str(snap.minutes) + ", \"Seg\": " + Str(snap.seconds) +
             ", \"FC\": " + Str(snap.heartRate) + ", \"PS\": " + Str(snap.systolic) + ", \"PD\": " + Str(snap.diastolic) +
             ", \"Fase\": " + std::to_string(snap.phase) + ", \"Tipo\": " + std::to_string(snap.kind) + ", \"leads\": [";
        for (int i = 0; i < snap.leadNames.size(); ++i) s += (i ? ", " : "") + Str(snap.leadNames[i]);
        s += "]}";
    }
    s += "], \"marks\": [";
    firstItem = true;
    for (const ExportMark& m : source.Marks()) {
        s += firstItem ? "" : ", ";
        firstItem = false;
        s += "{\"text\": " + Str(m.Text()) + ", \"Rotulo\": " + Str(m.label) + ", \"Min\": " + Str(m.minutes) +
             ", \"Seg\": " + Str(m.seconds) + ", \"FC\": " + Str(m.heartRate) + ", \"PS\": " + Str(m.systolic) +
             ", \"PD\": " + Str(m.diastolic) + ", \"sample\": " + std::to_string(m.sample) +
             ", \"time_s\": " + Seconds(m.sample) + "}";
    }
    s += "], \"gaps\": [";
    firstItem = true;
    for (const ExportGap& g : *gaps) {
        s += firstItem ? "" : ", ";
        firstItem = false;
        s += "{\"sample\": " + std::to_string(g.start) + ", \"samples\": " + std::to_string(g.frames) +
             ", \"time_s\": " + Seconds(g.start) + ", \"duration_s\": " + Seconds(g.frames) + "}";
    }
    s += "], \"recording\": {\"signals\": " + std::to_string(kSignals) +
         ", \"samples_per_second\": " + std::to_string(kSamplesPerSecond) +
         ", \"samples\": " + std::to_string(source.Samples()) + ", \"mv_per_unit\": " + JsonNumber(kMillivoltsPerUnit) +
         ", \"three_lead_mode\": " + (source.ThreeLeadExam() ? "true" : "false") + ", \"leads\": [";
    const auto names = source.LeadNames(source.Deriv13(options.deriv13));
    for (int i = 0; i < kSignals; ++i) s += (i ? ", " : "") + Str(names[i]);
    s += "]}, \"notes\": [";
    for (int i = 0; i < source.Notes().size(); ++i) s += (i ? ", " : "") + Str(source.Notes()[i]);
    s += "]}\n";

    if (!progress.Write(source.Samples(), source.Samples())) {
        r.error = ExportError::Cancelled;
        return r;
    }
    StagedFiles staged;
    const QString temp = staged.Add(file);
    QFile out(temp);
    const qint64 size = static_cast<qint64>(s.size());
    QString failed;
    if (temp.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(s.data(), size) != size ||
        !out.flush() || (out.close(), !staged.Commit(&failed))) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }
    r.summary.samples = source.Samples();
    r.summary.gaps = static_cast<int>(gaps->size());
    r.summary.annotations = static_cast<int>(source.Marks().size() + gaps->size());
    r.summary.files = staged.Targets();
    return r;
}

}  // namespace zorv::exam_export
