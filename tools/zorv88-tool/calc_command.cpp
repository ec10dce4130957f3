// calc ROS_FILE RES_FILE [--write] [--lang pt|es]: the exercise-test
// calculation of the calculations form's opening, run on an exam's two
// records with a fresh parameter set, printed as one JSON object of the
// results fields it writes (their stored texts; the three integer copies as
// numbers) plus "distance_m" for a treadmill exam. --write replaces the
// results file with the computed record in one step.

#include <QDir>
#include <cstdio>
#include <string>

#include "analysis/exercise_parameters.h"
#include "config/system_config.h"
#include "common/byte_record.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return JsonString(FieldText(field));
}

bool ReadRecord(const QString& path, void* record, std::size_t size, const char* what, std::FILE* err) {
    switch (ReadRecordFile(path, record, size)) {
        case RecordReadStatus::Ok: return true;
        case RecordReadStatus::CannotOpen:
            std::fprintf(err, "zorv88-tool calc: cannot open the %s %s\n", what, path.toUtf8().constData());
            return false;
        case RecordReadStatus::WrongSize:
            std::fprintf(err, "zorv88-tool calc: %s is not an exam %s (it must hold exactly %zu bytes)\n",
                         path.toUtf8().constData(), what, size);
            return false;
    }
    return false;
}

}  // namespace

int RunCalc(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::vector<std::string> files;
    bool write = false;
    int language = -1;
    bool ok = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--write") {
            write = true;
        } else if (args[i] == "--lang" && i + 1 < args.size()) {
            const std::string lang = args[++i];
            ok = ok && (lang == "pt" || lang == "es");
            language = lang == "es" ? 1 : 0;
        } else if (args[i].rfind("--", 0) == 0) {
            ok = false;
        } else {
            files.push_back(args[i]);
        }
    }
    if (!ok || files.size() != 2) {
        std::fprintf(err, "zorv88-tool calc: ROS_FILE RES_FILE [--write] [--lang pt|es]\n");
        return 2;
    }
    const QString rosPath = QString::fromStdString(files[0]);
    const QString resPath = QString::fromStdString(files[1]);
    ExamHeader h{};
    ExamResults r{};
    if (!ReadRecord(rosPath, &h, sizeof h, "header record (ROS)", err)) return 1;
    if (!ReadRecord(resPath, &r, sizeof r, "results record (RES)", err)) return 1;

    // Sex, activity class and aptitude texts are compared and written in
    // the configured language unless --lang names one.
    if (language < 0) {
        SystemConfig config{};
        ConfigStore(PathMap(PathMap::DefaultDriveRoot(), QDir::currentPath()), QStringLiteral("C:\\ZORV88"))
            .Load(config);
        language = config.Idioma;
    }
    const UiTextTable& texts = TextsForLanguage(language);

    ExerciseParameters parameters;
    ComputeExerciseParameters(h, r, parameters, texts);

    std::string json = "{";
    json += "\"FreqMaxNum\": " + std::to_string(r.FreqMaxNum);
    json += ", \"PSmaxEsfNum\": " + std::to_string(r.PSmaxEsfNum);
    json += ", \"PSPreNum\": " + std::to_string(r.PSPreNum);
    json += ", \"GrupoFuncional\": " + Text(r.GrupoFuncional);
    json += ", \"Aptidao\": " + Text(r.Aptidao);
    json += ", \"VO2max\": " + Text(r.VO2max);
    json += ", \"METs\": " + Text(r.METs);
    json += ", \"MVO2\": " + Text(r.MVO2);
    json += ", \"DuploProduto\": " + Text(r.DuploProduto);
    json += ", \"DebitoCardiaco\": " + Text(r.DebitoCardiaco);
    json += ", \"VariacaoPA\": " + Text(r.VariacaoPA);
    json += ", \"DeficitCronotropico\": " + Text(r.DeficitCronotropico);
    json += ", \"DeficitFuncionalVE\": " + Text(r.DeficitFuncionalVE);
    json += ", \"FAI\": " + Text(r.FAI);
    json += ", \"MAI\": " + Text(r.MAI);
    json += ", \"ScoreDuke\": " + Text(r.ScoreDuke);
    json += ", \"ScoreVA\": " + Text(r.ScoreVA);
    json += ", \"ScoreRaxwal\": " + Text(r.ScoreRaxwal);
    if (r.TipoErgometro == 2) json += ", \"distance_m\": " + std::to_string(DistanceCoveredMetres(r, texts));
    json += "}";

    if (write && !WriteFileAtomically(resPath, reinterpret_cast<const char*>(&r), sizeof r)) {
        std::fprintf(err, "zorv88-tool calc: cannot write %s; the file is unchanged\n", resPath.toUtf8().constData());
        return 1;
    }
    std::fprintf(out, "%s\n", json.c_str());
    return 0;
}

}  // namespace zorv::tool
