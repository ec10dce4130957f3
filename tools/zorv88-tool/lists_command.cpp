// lists show [--start-dir DIR]: the reference lists as the windows offer
// them, read from the data root (ZORV88_ROOT) and the start folder (the
// current folder unless given) by the same code the program uses.

#include <QDir>
#include <QFileInfo>

#include "config/system_config.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "lists/reference_lists.h"
#include "tool_commands.h"

namespace zorv::tool {

int RunLists(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string startDir;
    bool ok = !args.empty() && args[0] == "show";
    for (std::size_t i = 1; ok && i < args.size(); ++i) {
        if (args[i] == "--start-dir" && i + 1 < args.size() && startDir.empty())
            startDir = args[++i];
        else
            ok = false;
    }
    if (!ok) {
        std::fprintf(err, "zorv88-tool lists: show [--start-dir DIR]\n");
        return 2;
    }
    const QString start =
        startDir.empty() ? QDir::currentPath() : QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
    if (!QFileInfo(start).isDir()) {
        std::fprintf(err, "zorv88-tool lists: %s is not a folder\n", start.toUtf8().constData());
        return 1;
    }
    const PathMap paths(PathMap::DefaultDriveRoot(), start);
    // The language of the configuration gives the built-in rhythms.
    SystemConfig config{};
    ConfigStore(paths, start).Load(config);
    CurrentUiTexts texts;
    texts.Select(TextsForLanguage(config.Idioma));
    ReferenceLists lists(paths, texts);
    lists.LoadAll();
    std::string json = "{";
    for (ReferenceList list : kAllReferenceLists) {
        if (json.size() > 1) json += ", ";
        json += JsonString(QString::fromLatin1(InfoOf(list).jsonName)) + ": [";
        const QStringList& entries = lists.Model(list).Entries();
        for (int i = 0; i < entries.size(); ++i) json += (i ? ", " : "") + JsonString(entries[i]);
        json += "]";
    }
    json += "}\n";
    std::fputs(json.c_str(), out);
    return 0;
}

}  // namespace zorv::tool
