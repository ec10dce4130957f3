#include "report/print_job.h"

#include <QFile>
#include <QFileInfo>

#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "exam/record_checks.h"

namespace zorv::report {

SnapshotVerdict DecideSnapshot(const ExamResults& record, int n, int phase, const PrintSections& sections) {
    SnapshotVerdict v;
    bool wanted = false;
    switch (phase) {
        case kPhaseRest:
        case kPhaseOtherExam: wanted = sections.restOther; break;
        case kPhasePreExercise: wanted = sections.pre; break;
        case kPhaseExercise: wanted = sections.during; break;
        case kPhaseRecovery: wanted = sections.after; break;
        default: wanted = false; break;
    }
    if (!wanted || IsSnapshotExcluded(record, n)) return v;
    ExamResults r = record;  // DataPoint reads through a mutable record
    if (phase == kPhasePreExercise) {
        v.corrected = DataPoint(r, 0).Alterado() == kMarkU;
    } else if (phase == kPhaseExercise || phase == kPhaseRecovery) {
        const int points = std::clamp<int>(r.NumGraf, 0, kMaxDataPoints);
        int linked = -1;
        for (int k = 0; k < points && linked < 0; ++k)
            if (DataPoint(r, k).Ecg() == n) linked = k;
        if (linked < 0) return v;  // a snapshot no data point refers to is not printed
        v.corrected = DataPoint(r, linked).Alterado() == kMarkU;
    }
    v.print = true;
    return v;
}

RegisterPrinter::RegisterPrinter(ReportDocument& doc, const PageRenderer& renderer, SheetState& sheets, QTime now)
    : doc_(doc), renderer_(renderer), sheets_(sheets), now_(now) {}

QPainter& RegisterPrinter::NewSheet(const SnapshotRecord* reg, bool corrected, bool longRegister) {
    QPainter& p = doc_.StartSheet();
    renderer_.DrawFrame(p, doc_.PrinterPath(), doc_.PageNumber(), now_, reg != nullptr, longRegister,
                        reg != nullptr && renderer_.LetterHalfForm(*reg));
    if (reg != nullptr) renderer_.DrawTitle(p, *reg, corrected);
    return p;
}

QPainter& RegisterPrinter::StartFullSheet() {
    sheets_.Place(Placement::Full, 0);
    return NewSheet(nullptr, false, false);
}

void RegisterPrinter::PrintSnapshot(const SnapshotData& s, bool corrected) {
    const SnapshotRecord& h = s.header;
    const bool grid = doc_.PrinterPath();
    switch (h.Tipo) {
        case 3:
            sheets_.Place(Placement::Full, h.Fase);
            if (renderer_.Settings().longOnePage) {
                renderer_.DrawLong13OnePage(NewSheet(&h, corrected, true), s, grid);
            } else {
                renderer_.DrawLong13TwoPage(NewSheet(&h, corrected, false), s, 0, corrected, grid);
                renderer_.DrawLong13TwoPage(NewSheet(&h, corrected, false), s, 1, corrected, grid);
            }
            return;
        case 5: {
            const SheetDecision d = sheets_.Place(Placement::Quarter, h.Fase);
            QPainter& p = d.newSheet ? NewSheet(&h, corrected, false) : doc_.Painter();
            renderer_.DrawQuarter(p, s, d.slot, grid);
            return;
        }
        case 6: {
            const SheetDecision d = sheets_.Place(Placement::Half, h.Fase);
            QPainter& p = d.newSheet ? NewSheet(&h, corrected, false) : doc_.Painter();
            renderer_.DrawHalf(p, s, d.slot, grid);
            return;
        }
        default:  // 2, and any unknown kind as the quick 13-lead page
            sheets_.Place(Placement::Full, h.Fase);
            renderer_.DrawQuick13(NewSheet(&h, corrected, false), s, corrected, grid);
            return;
    }
}

bool LoadExamRecords(const ExamFiles& files, ExamHeader& h, ExamResults& r, QString* error) {
    QFile f(files.headerPath);
    if (!f.open(QIODevice::ReadOnly) || f.size() != static_cast<qint64>(sizeof h)) {
        if (error) *error = QStringLiteral("no exam header (ROS) in %1").arg(files.folder);
        return false;
    }
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    if (!ReadExamResults(files.resultsPath, r)) {
        if (error) *error = QStringLiteral("no exam results (RES) in %1").arg(files.folder);
        return false;
    }
    return true;
}

int RunPrintJob(ReportDocument& doc, const PageRenderer& renderer, const PrintJobInput& in, ErrorDisplay& errors,
                const UiTextTable& texts, SectionPages* pages, QTime now) {
    SheetState sheets;
    RegisterPrinter printer(doc, renderer, sheets, now);
    auto buffers = std::make_unique<SnapshotData>();
    int placed = 0;
    const auto load = [&](int n) {
        const QString path = in.files.SnapshotPath(n);
        if (!LoadSnapshot(path, *buffers))
            errors.ShowErrorMessage(texts.Text(291) + QFileInfo(path).fileName().left(16));
    };
    if (in.onlySnapshot) {
        load(*in.onlySnapshot);
        printer.PrintSnapshot(*buffers, DecideSnapshot(in.results, *in.onlySnapshot, buffers->header.Fase,
                                                       PrintSections{}).corrected);
        doc.End();
        return 1;
    }
    if (!in.registers.empty()) {
        for (const int n : in.registers) {
            const QString path = in.files.SnapshotPath(n);
            if (!LoadSnapshot(path, *buffers)) {
                errors.ShowErrorMessage(texts.Text(291) + QFileInfo(path).fileName().left(16));
                continue;
            }
            printer.PrintSnapshot(*buffers, false);
            ++placed;
        }
        doc.End();
        return placed;
    }
    const bool exercise = in.header.Tipo == kExerciseTest;
    if (pages && !renderer.Settings().skipCover) pages->Print(Section::Cover, printer);
    // What cannot be trusted is left out, and said once for the whole print.
    ExamResults checked = in.results;
    QStringList leftOut = ClampResultCounts(checked, texts);
    for (int n = 0; n < checked.NumRegistros; ++n) {
        const QString path = in.files.SnapshotPath(n);
        const QString name = QFileInfo(path).fileName();
        if (!LoadSnapshot(path, *buffers)) {
            leftOut << SnapshotUnreadableText(texts, name);
            continue;
        }
        if (!PlausibleSnapshot(buffers->header)) {
            leftOut << SnapshotDamagedText(texts, name);
            continue;
        }
        const SnapshotVerdict v = DecideSnapshot(checked, n, buffers->header.Fase, in.sections);
        if (!v.print) continue;
        printer.PrintSnapshot(*buffers, v.corrected);
        ++placed;
    }
    if (!leftOut.isEmpty()) errors.ShowErrorMessage(LeftOutText(texts, leftOut));
    if (pages) {
        if (in.sections.recording) pages->Print(Section::Recording, printer);
        if (exercise && in.sections.histograms && checked.NumGraf > 0) pages->Print(Section::Histograms, printer);
        if (exercise && in.sections.results) pages->Print(Section::NumericResults, printer);
        if (exercise && in.sections.graphs && checked.NumGraf > 0) pages->Print(Section::Graphs, printer);
        if (in.sections.report) pages->Print(Section::Report, printer);
    }
    doc.End();
    return placed;
}

bool PrintCopies(int copies, const std::function<std::unique_ptr<ReportDocument>(int copy)>& open,
                 const PageRenderer& renderer, const PrintJobInput& input, ErrorDisplay& errors,
                 const UiTextTable& texts, SectionPages* sections, QTime now) {
    for (int c = 0; c < copies; ++c) {
        std::unique_ptr<ReportDocument> doc = open(c);
        if (!doc) return false;
        RunPrintJob(*doc, renderer, input, errors, texts, sections, now);
    }
    return true;
}

}  // namespace zorv::report
