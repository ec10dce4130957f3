// results exercise ROS RES --start-dir DIR [--mode 0|1|2] [--stage-label TEXT --clock mm:ss]
//                  [--set NAME=VALUE ...] [--write]
// results resting ROS RES [--set NAME=VALUE ...] [--write]
//
// The results forms headless. "exercise" opens TfrmResultT on the two
// records (its proposals from the data points and the snapshots of DIR's
// working set TMP; in mode 0 the stage label and clock stand for the end of
// the live exercise), types the --set entries by record name and presses
// OK. Prints {"proposed": {...}, "stored": {...}, "refused": null|538}.
// "resting" opens TfrmResultR, types the entries, presses OK and prints
// {"stored": {...}, "refused": null|679}. --write replaces RES (and, for
// the resting ECG, ROS) in one step when OK stored. Exit 0 when stored, 3
// when refused, 1 on a file error, 2 for bad arguments.

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "analysis/calculations_form.h"
#include "config/system_config.h"
#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"
#include "results_headless.h"
#include "tool_commands.h"

namespace zorv::tool {

// ---- the command ---------------------------------------------------------------------

namespace {

int Usage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool results exercise ROS RES --start-dir DIR [--mode 0|1|2] [--stage-label TEXT --clock "
                 "mm:ss] [--set NAME=VALUE ...] [--write]\n"
                 "zorv88-tool results resting ROS RES [--set NAME=VALUE ...] [--write]\n");
    return 2;
}

bool ReadRecord(const QString& path, void* record, std::size_t size, std::FILE* err) {
    switch (ReadRecordFile(path, record, size)) {
        case RecordReadStatus::Ok: return true;
        case RecordReadStatus::CannotOpen:
            std::fprintf(err, "zorv88-tool results: cannot open %s\n", path.toUtf8().constData());
            return false;
        case RecordReadStatus::WrongSize:
            std::fprintf(err, "zorv88-tool results: %s does not hold exactly %zu bytes\n", path.toUtf8().constData(),
                         size);
            return false;
    }
    return false;
}

bool ParseClock(const std::string& text, int& minutes, int& seconds) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    bool okM = false, okS = false;
    minutes = QString::fromStdString(text.substr(0, colon)).toInt(&okM);
    seconds = QString::fromStdString(text.substr(colon + 1)).toInt(&okS);
    return okM && okS && minutes >= 0 && minutes <= 999 && seconds >= 0 && seconds <= 59;
}

}  // namespace

int RunResults(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.empty()) return Usage(err);
    const std::string form = args[0];
    if (form != "exercise" && form != "resting") return Usage(err);
    const bool exercise = form == "exercise";
    std::vector<std::string> files;
    std::string startDir, stageLabel, clock;
    int mode = 0;
    bool write = false, haveLabel = false, haveClock = false;
    NamedValues values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--write") {
            write = true;
        } else if (a == "--set" && hasValue) {
            const std::string& v = args[++i];
            const auto eq = v.find('=');
            if (eq == std::string::npos) return Usage(err);
            const QString name = QString::fromStdString(v.substr(0, eq));
            const QString value = QString::fromStdString(v.substr(eq + 1));
            bool listed = false;
            for (const char* n : exercise ? ExerciseEntryNames() : RestingEntryNames())
                listed = listed || name == QLatin1String(n);
            ExerciseResultsEntries probe;
            const bool valid = !exercise || SetExerciseEntry(probe, name, value);
            if (!listed || !valid) {
                std::fprintf(err, "zorv88-tool results: %s is not an entry of the %s results form%s\n",
                             name.toUtf8().constData(), form.c_str(), listed ? " or its value does not suit it" : "");
                return 2;
            }
            values.emplace_back(name, value);
        } else if (exercise && a == "--start-dir" && hasValue) {
            startDir = args[++i];
        } else if (exercise && a == "--mode" && hasValue) {
            const std::string& m = args[++i];
            if (m != "0" && m != "1" && m != "2") return Usage(err);
            mode = m[0] - '0';
        } else if (exercise && a == "--stage-label" && hasValue) {
            stageLabel = args[++i];
            haveLabel = true;
        } else if (exercise && a == "--clock" && hasValue) {
            clock = args[++i];
            haveClock = true;
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            return Usage(err);
        }
    }
    if (files.size() != 2 || (exercise && startDir.empty()) || haveLabel != haveClock) return Usage(err);
    LiveExerciseValues live;
    if (haveClock && !ParseClock(clock, live.minutes, live.seconds)) {
        std::fprintf(err, "zorv88-tool results: --clock takes mm:ss\n");
        return 2;
    }
    live.stageLabel = QString::fromStdString(stageLabel);

    const QString rosPath = QString::fromStdString(files[0]);
    const QString resPath = QString::fromStdString(files[1]);
    ExamHeader h{};
    ExamResults r{};
    if (!ReadRecord(rosPath, &h, sizeof h, err) || !ReadRecord(resPath, &r, sizeof r, err)) return 1;

    if (!exercise) {
        const int refused = PressRestingResults(h, r, values, false);
        const bool ok = refused == 0;
        if (ok && write &&
            (!WriteExamHeader(rosPath, h) || !WriteExamResults(resPath, r))) {
            std::fprintf(err, "zorv88-tool results: cannot write the records\n");
            return 1;
        }
        std::fprintf(out, "{\"stored\": %s, \"refused\": %s}\n", RestingResultsJson(h, r).c_str(),
                     ok ? "null" : std::to_string(refused).c_str());
        return ok ? 0 : 3;
    }

    const QString start = QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
    if (!QFileInfo(start).isDir()) {
        std::fprintf(err, "zorv88-tool results: no start folder %s\n", startDir.c_str());
        return 1;
    }
    const PathMap paths(PathMap::DefaultDriveRoot(), start);
    SystemConfig config{};
    ConfigStore(paths, start).Load(config);
    const UiTextTable& texts = TextsForLanguage(config.Idioma);
    StderrErrorDisplay errors;
    ExerciseResultsOpening opening;
    opening.mode = mode;
    opening.speedKmh = config.UnVel != 0;
    opening.threeLeadMode = config.Modop == 1;
    if (haveLabel) opening.live = live;
    opening.readSnapshot = WorkingSetSnapshotReader(paths.WorkingSet(), errors, texts);

    ExamResults proposed{};
    const ResultsRefusal refusal = PressExerciseResults(h, r, opening, values, texts, &proposed);
    const bool ok = refusal.text == 0;
    if (ok && write && !WriteExamResults(resPath, r)) {
        std::fprintf(err, "zorv88-tool results: cannot write %s; the file is unchanged\n", resPath.toUtf8().constData());
        return 1;
    }
    std::fprintf(out, "{\"proposed\": %s, \"stored\": %s, \"refused\": %s}\n", ExerciseResultsJson(proposed).c_str(),
                 ExerciseResultsJson(r).c_str(), ok ? "null" : std::to_string(refusal.text).c_str());
    return ok ? 0 : 3;
}

}  // namespace zorv::tool
