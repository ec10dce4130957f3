// zorv88-tool trends / regview: the trend table of an exam as JSON (and the
// trend window's image), and the register viewer's edits applied headless
// through the same working copy the window uses.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

#include "analysis/register_edit.h"
#include "analysis/trend_chart.h"
#include "analysis/trend_table.h"
#include "config/system_config.h"
#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "report/print_job.h"
#include "report/report_data.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// The exam in DIR: an exam folder, a working set (the TMP folder) or the
// start folder that holds TMP.
std::optional<report::ExamFiles> FindExam(const QString& dir) {
    // DIR is tried as the exam location itself first, then its TMP subfolder.
    if (auto f = report::FindExamFiles(dir)) return f;
    return report::FindExamFiles(QDir(dir).filePath(QStringLiteral("TMP")));
}

// The header and results are allocated when the struct is built, so LoadExam can fill them in
// place.
struct LoadedExam {
    report::ExamFiles files;
    std::unique_ptr<ExamHeader> header = std::make_unique<ExamHeader>();
    std::unique_ptr<ExamResults> results = std::make_unique<ExamResults>();
};

// Returns false after printing a message when DIR holds no exam or its records fail to load;
// `exam.files` may already be set at that point.
bool LoadExam(const char* command, const QString& dir, LoadedExam& exam, std::FILE* err) {
    const auto files = FindExam(dir);
    if (!files) {
        std::fprintf(err, "zorv88-tool %s: %s holds no exam (no ROS.001 working set, no <exam>.ROS)\n", command,
                     dir.toUtf8().constData());
        return false;
    }
    exam.files = *files;
    QString error;
    if (!report::LoadExamRecords(exam.files, *exam.header, *exam.results, &error)) {
        std::fprintf(err, "zorv88-tool %s: %s\n", command, error.toUtf8().constData());
        return false;
    }
    return true;
}

// `config` is zero-initialised, so a file shorter than SystemConfig leaves its trailing fields at
// zero. Only an open failure or a read of zero or fewer bytes sets `ok` to false. Without a path,
// the configuration comes from the default store.
int Deriv13FromConfig(const QString& configPath, std::FILE* err, bool* ok) {
    SystemConfig config{};
    *ok = true;
    if (!configPath.isEmpty()) {
        QFile f(configPath);
        if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(&config), sizeof config) <= 0) {
            std::fprintf(err, "zorv88-tool trends: cannot read the configuration %s\n", configPath.toUtf8().constData());
            *ok = false;
        }
    } else {
        const PathMap paths(PathMap::DefaultDriveRoot(), QStringLiteral("."));
        ConfigStore(paths, QStringLiteral("C:\\ZORV88")).Load(config);
    }
    // A value is returned even when `ok` is false, so callers must check the flag.
    return config.Deriv13;
}

// One JSON array holding the measure's value at `point` for each of the kLeads leads, in lead
// order.
std::string Values(const TrendTable& t, TrendMeasure m, int point) {
    std::string s = "[";
    for (int l = 0; l < TrendTable::kLeads; ++l) {
        if (l) s += ", ";
        s += std::to_string(t.Value(m, point, l));
    }
    return s + "]";
}

}  // namespace

int RunTrends(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const char* usage = "usage: zorv88-tool trends DIR [--triple 0..4 --png OUT.png] [--config FILE]\n";
    QString dir, png, configPath;
    int triple = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option given as the last argument has no value, falls through to the final branch and
        // gets the usage message.
        const bool hasValue = i + 1 < args.size();
        if (a == "--triple" && hasValue) {
            bool ok = false;
            triple = QString::fromStdString(args[++i]).toInt(&ok);
            if (!ok || triple < 0 || triple >= kTrendTriples) {
                std::fprintf(err, "zorv88-tool trends: --triple takes 0..4\n");
                return 2;
            }
        } else if (a == "--png" && hasValue) {
            png = QString::fromStdString(args[++i]);
        } else if (a == "--config" && hasValue) {
            configPath = QString::fromStdString(args[++i]);
        } else if (!a.empty() && a[0] != '-' && dir.isEmpty()) {
            dir = QString::fromStdString(a);
        } else {
            std::fputs(usage, err);
            return 2;
        }
    }
    // --png and --triple must come together. With --png alone, png is non-empty while triple is
    // still -1, so the two sides differ and the exit code is 2.
    if (dir.isEmpty() || png.isEmpty() != (triple < 0)) {
        std::fputs(usage, err);
        return 2;
    }
    LoadedExam exam;
    if (!LoadExam("trends", dir, exam, err)) return 1;
    StderrErrorDisplay errors;
    const UiTextTable& texts = PortugueseTexts();
    TrendTable table;
    BuildTrendTableFromFiles(table, *exam.results, *exam.header,
                             [&exam](int n) { return exam.files.SnapshotPath(n); }, errors, texts);
    if (!png.isEmpty()) {
        bool ok = false;
        // The configuration is read only when an image is wanted.
        const int deriv13 = Deriv13FromConfig(configPath, err, &ok);
        if (!ok) return 1;
        const bool threeLead = exam.header->Modop == 1;
        const auto triples = TrendTriples(deriv13, threeLead);
        // The arguments were valid but the exam's lead mode does not offer this triple, so the
        // exit code is 1 rather than 2.
        if (!triples[static_cast<std::size_t>(triple)].enabled) {
            std::fprintf(err, "zorv88-tool trends: triple %d is not offered in the 3-lead mode\n", triple);
            return 1;
        }
        TrendChartInput in;
        in.table = &table;
        in.pointCount = TrendPointCount(*exam.results);
        in.triple = triples[static_cast<std::size_t>(triple)];
        in.columnNames = TrendColumnNames(in.triple, deriv13, threeLead);
        if (!DrawTrendChart(in, texts).save(png, "PNG")) {
            std::fprintf(err, "zorv88-tool trends: cannot write %s\n", png.toUtf8().constData());
            return 1;
        }
    }
    // The table is printed whether or not an image was written. Each point gives its index, phase
    // and the ST, slope and R values across the leads.
    std::string json = "{\"points\": [";
    const int points = TrendPointCount(*exam.results);
    for (int i = 0; i < points; ++i) {
        if (i) json += ", ";
        json += "{\"i\": " + std::to_string(i) + ", \"phase\": " + std::to_string(table.Phase(i)) +
                ", \"st\": " + Values(table, TrendMeasure::St, i) + ", \"slope\": " +
                Values(table, TrendMeasure::Slope, i) + ", \"r\": " + Values(table, TrendMeasure::R, i) + "}";
    }
    json += "]}\n";
    std::fputs(json.c_str(), out);
    return 0;
}

int RunRegView(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const char* usage = "usage: zorv88-tool regview DIR --ops FILE --answer yes|no|cancel\n";
    QString dir, opsPath;
    std::string answerText;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--ops" && hasValue) {
            opsPath = QString::fromStdString(args[++i]);
        } else if (a == "--answer" && hasValue) {
            answerText = args[++i];
        } else if (!a.empty() && a[0] != '-' && dir.isEmpty()) {
            dir = QString::fromStdString(a);
        } else {
            std::fputs(usage, err);
            return 2;
        }
    }
    // A missing --answer leaves answerText empty, so it reaches the usage branch too.
    CommitAnswer answer;
    if (answerText == "yes") answer = CommitAnswer::Yes;
    else if (answerText == "no") answer = CommitAnswer::No;
    else if (answerText == "cancel") answer = CommitAnswer::Cancel;
    else {
        std::fputs(usage, err);
        return 2;
    }
    if (dir.isEmpty() || opsPath.isEmpty()) {
        std::fputs(usage, err);
        return 2;
    }
    QFile opsFile(opsPath);
    // The ops file is opened before the exam loads, so an unreadable file fails with exit code 1
    // before any work.
    if (!opsFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(err, "zorv88-tool regview: cannot read %s\n", opsPath.toUtf8().constData());
        return 1;
    }
    LoadedExam exam;
    if (!LoadExam("regview", dir, exam, err)) return 1;
    ExamResults& results = *exam.results;
    // Only an exercise test has a data-point table; the others keep the
    // snapshot list alone.
    const bool tableEnabled = exam.header->Tipo == kExerciseTest;
    // The data points are unlinked before RegisterEdit is built over the results, so the edit sees
    // the exam without its table.
    if (!tableEnabled) UnlinkDataPoints(results);
    RegisterEdit edit(results);

    int lineNo = 0;
    QTextStream in(&opsFile);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // Words are split on single spaces with empty parts dropped, so repeated spaces are
        // harmless; the line is known to be non-empty, so w[0] exists.
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString op = w[0];
        // With only the operation word, `numOk` stays false and `arg` is -1, so every operation
        // that needs an index falls to the unknown-operation branch.
        bool numOk = w.size() >= 2;
        const int arg = w.size() >= 2 ? w[1].toInt(&numOk) : -1;
        bool done = false;
        bool known = true;
        // Used only to add the note to a refusal message.
        const bool tableOp = op == QLatin1String("edit") || op == QLatin1String("delete") ||
                             op == QLatin1String("delete-both");
        // The column name is upper-cased, so "edit 3 fc 120" writes 120 into point 3's FC. Without
        // a fourth word, the value given to Edit is an empty string.
        if (op == QLatin1String("edit") && numOk && (w.size() == 3 || w.size() == 4)) {
            const QString col = w[2].toUpper();
            const QString value = w.size() == 4 ? w[3] : QString();
            if (col == QLatin1String("FC") || col == QLatin1String("PS") || col == QLatin1String("PD")) {
                const RegisterColumn c = col == QLatin1String("FC")   ? RegisterColumn::FC
                                         : col == QLatin1String("PS") ? RegisterColumn::PS
                                                                      : RegisterColumn::PD;
                done = tableEnabled && edit.Edit(arg, c, value);
            } else {
                // An unrecognised column counts as an unknown operation and stops the run with
                // exit code 2.
                known = false;
            }
        } else if (op == QLatin1String("delete") && numOk && w.size() == 2) {
            done = tableEnabled && edit.DeletePoint(arg);
        } else if (op == QLatin1String("exclude") && numOk && w.size() == 2) {
            // Because of `&&`, the edit is not called for an index at or beyond NumRegistros.
            done = arg < results.NumRegistros && edit.ExcludeSnapshot(arg);
        } else if (op == QLatin1String("delete-both") && numOk && w.size() == 2) {
            done = tableEnabled && edit.DeletePointAndSnapshot(arg);
        } else if (op == QLatin1String("exclude-both") && numOk && w.size() == 2) {
            done = arg < results.NumRegistros && edit.ExcludeSnapshotAndPoints(arg);
        } else if (op == QLatin1String("undo") && w.size() == 1) {
            done = edit.Undo();
        } else if (op == QLatin1String("cancel-all") && w.size() == 1) {
            // Cancel-all always counts as done.
            edit.CancelAll(results);
            done = true;
        } else {
            known = false;
        }
        // Stopping here returns before Commit, so no file is written for any line already applied.
        if (!known) {
            std::fprintf(err, "zorv88-tool regview: %s line %d: unknown operation '%s'\n",
                         opsPath.toUtf8().constData(), lineNo, line.toUtf8().constData());
            return 2;
        }
        // A refused line is only reported, and the next line is still read.
        if (!done)
            std::fprintf(err, "zorv88-tool regview: line %d refused: %s%s\n", lineNo, line.toUtf8().constData(),
                         tableOp && !tableEnabled ? " (the table is disabled for this exam kind)" : "");
    }

    StderrErrorDisplay errors;
    const UiTextTable& texts = PortugueseTexts();
    std::vector<int> rewritten;
    // Turns a snapshot number into its file's base name, used by Commit and in the "rewritten"
    // list below.
    const auto fileName = [&exam](int n) { return QFileInfo(exam.files.SnapshotPath(n)).fileName(); };
    const CommitOutcome outcome = edit.Commit(
        answer, results,
        [&exam](int n, const QByteArray& fc, const QByteArray& ps, const QByteArray& pd) {
            // Called by Commit to write the edited FC, PS and PD values into a snapshot file. The
            // numbers of the snapshots it rewrote are collected in `rewritten`.
            return RewriteSnapshotValues(exam.files.SnapshotPath(n), fc, ps, pd);
        },
        fileName, errors, texts, &rewritten);
    const bool committed = outcome == CommitOutcome::Committed;
    // The results file is written only when the outcome is Committed.
    if (committed && !WriteExamResults(exam.files.resultsPath, results)) {
        std::fprintf(err, "zorv88-tool regview: cannot write %s\n", exam.files.resultsPath.toUtf8().constData());
        return 1;
    }

    // The JSON is printed for every answer and shows the edit's current points, so "committed"
    // tells whether they reached the files.
    std::string json = std::string("{\"committed\": ") + (committed ? "true" : "false") +
                       ", \"NumGraf\": " + std::to_string(edit.Count()) + ", \"points\": [";
    for (int k = 0; k < edit.Count(); ++k) {
        const RegisterPoint p = edit.Point(k);
        if (k) json += ", ";
        // The stored bytes are decoded from CP1252 before being quoted as JSON strings.
        auto text = [](const QByteArray& b) { return JsonString(Cp1252Decode(b)); };
        json += "{\"label\": " + text(p.label) + ", \"min\": " + text(p.min) + ", \"sec\": " + text(p.sec) +
                ", \"fc\": " + text(p.fc) + ", \"ps\": " + text(p.ps) + ", \"pd\": " + text(p.pd) +
                ", \"ecg\": " + std::to_string(p.ecg) + ", \"edited\": " + (p.edited ? "true" : "false") + "}";
    }
    json += "], \"excluded\": [";
    bool first = true;
    // Every snapshot number below kMaxLabelledSnapshots is checked, and the excluded ones are
    // listed in ascending order.
    for (int n = 0; n < kMaxLabelledSnapshots; ++n) {
        if (!edit.Excluded(n)) continue;
        if (!first) json += ", ";
        first = false;
        json += std::to_string(n);
    }
    json += "], \"rewritten\": [";
    for (std::size_t k = 0; k < rewritten.size(); ++k) {
        if (k) json += ", ";
        json += JsonString(fileName(rewritten[k]));
    }
    json += "]}\n";
    std::fputs(json.c_str(), out);
    return 0;
}

}  // namespace zorv::tool
