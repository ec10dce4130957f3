// export FOLDER (--wfdb BASE | --edf FILE | --json FILE) [--anonymize]: an
// exam folder (or a working set) exported for outside tools. BASE names the
// WFDB record (BASE.hea, BASE.dat, BASE.atr; a path before the name chooses
// the folder). Prints
//   {"format": "wfdb"|"edf"|"json", "signals": 13, "samples": N, "annotations": N, "gaps": N}
// Exit code 1 with a message for a folder without an exam or recording, a
// damaged header or a target that cannot be written (nothing is left
// half-written); 2 for bad arguments.

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "config/system_config.h"
#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "tool_commands.h"

namespace zorv::tool {

int RunExport(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string folder, format, target;
    bool anonymize = false, ok = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--wfdb" || a == "--edf" || a == "--json") && i + 1 < args.size() && format.empty()) {
            format = a.substr(2);
            target = args[++i];
        } else if (a == "--anonymize") {
            anonymize = true;
        } else if (a.rfind("--", 0) != 0 && folder.empty()) {
            folder = a;
        } else {
            ok = false;
        }
    }
    if (!ok || folder.empty() || format.empty() || target.empty()) {
        std::fprintf(err, "zorv88-tool export: FOLDER (--wfdb BASE | --edf FILE | --json FILE) [--anonymize]\n");
        return 2;
    }
    // The 13th lead's name and the language of the texts the parameters
    // compare with come from the configuration, as for calc.
    SystemConfig config{};
    ConfigStore(PathMap(PathMap::DefaultDriveRoot(), QDir::currentPath()), QStringLiteral("C:\\ZORV88")).Load(config);
    exam_export::ExportOptions options;
    options.anonymize = anonymize;
    options.deriv13 = config.Deriv13;
    options.texts = &TextsForLanguage(config.Idioma);

    exam_export::ExamSource source;
    exam_export::ExportResult r = source.Open(QString::fromStdString(folder));
    if (r.Ok()) {
        const QFileInfo t(QString::fromStdString(target));
        if (format == "wfdb")
            r = exam_export::ExportWfdb(source, t.absolutePath(), t.fileName(), options);
        else if (format == "edf")
            r = exam_export::ExportEdf(source, t.absoluteFilePath(), options);
        else
            r = exam_export::ExportJson(source, t.absoluteFilePath(), options);
    }
    for (const QString& note : source.Notes()) std::fprintf(err, "zorv88-tool export: note: %s\n", note.toUtf8().constData());
    if (!r.Ok()) {
        std::fprintf(err, "zorv88-tool export: %s\n", exam_export::ErrorText(r).toUtf8().constData());
        return 1;
    }
    std::fprintf(out, "{\"format\": \"%s\", \"signals\": %d, \"samples\": %lld, \"annotations\": %d, \"gaps\": %d}\n",
                 format.c_str(), r.summary.signals, static_cast<long long>(r.summary.samples), r.summary.annotations,
                 r.summary.gaps);
    return 0;
}

}  // namespace zorv::tool
