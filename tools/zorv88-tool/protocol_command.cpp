// protocol show NAME [--km] [--data-root DIR]: the stage table of a protocol
// after the set-up's name normalisation; protocol read FILE [--km]: the
// stage table held in a protocol file (.PRP, .PPB, .POE, PROTPROG.DAT,
// PRPRGBIC.DAT). Both print one JSON object.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <string>

#include "common/byte_record.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "protocols/protocol_files.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

struct Options {
    std::string target;
    bool km = false;
    QString dataRoot;
    bool ok = true;
};

Options ParseOptions(const std::vector<std::string>& args, std::size_t from) {
    Options o;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--km")
            o.km = true;
        else if (args[i] == "--data-root" && i + 1 < args.size())
            o.dataRoot = QString::fromStdString(args[++i]);
        else if (o.target.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0)
            o.target = args[i];
        else
            o.ok = false;
    }
    if (o.target.empty()) o.ok = false;
    return o;
}

std::string Label(const char (&label)[kStageLabelBytes], bool km) {
    const QString text = Cp1252Decode(FieldBytes(label));
    return JsonString(km ? StageLabelToKmh(text) : text);
}

std::string Duration(const StageTable& t, int i) {
    return std::string(t.unit == DurationUnit::Minutes ? "\"minutes\": " : "\"half_minutes\": ") +
           std::to_string(t.DurationOfStage(i));
}

// Stages of a table; `deviceValues` adds the treadmill's codes and digits.
std::string StagesJson(const StageTable& t, int count, bool deviceValues, bool km) {
    std::string s = "[";
    for (int i = 0; i < count; ++i) {
        const StageValues& v = t.stage[static_cast<std::size_t>(i)];
        if (i) s += ", ";
        s += "{\"label\": " + Label(v.label, km) + ", " + Duration(t, i);
        if (deviceValues) {
            s += ", \"speed_code\": " + std::to_string(v.speedCode) + ", \"grade_code\": " +
                 std::to_string(v.gradeCode) + ", \"speed_digits\": \"" + v.speedDigits +
                 "\", \"grade_digits\": \"" + v.gradeDigits + "\"";
        }
        s += "}";
    }
    return s + "]";
}

void Print(std::FILE* out, const QString& name, const char* family, const std::string& stages,
           const std::string& extra = {}) {
    std::fprintf(out, "{\"name\": %s, \"family\": \"%s\"%s, \"stages\": %s}\n", JsonString(name).c_str(), family,
                 extra.c_str(), stages.c_str());
}

int Show(const Options& o, std::FILE* out) {
    const PathMap paths(o.dataRoot.isEmpty() ? PathMap::DefaultDriveRoot() : o.dataRoot, QDir::currentPath());
    ProtocolState state;
    LoadProgrammedProtocols(state, paths);
    std::string name = Cp1252Encode(QString::fromStdString(o.target)).toStdString();
    StageLabels labels;
    ProtocolFamily family = NormaliseTreadmillProtocol(name, labels, state.treadmillTable, nullptr);
    if (family == ProtocolFamily::Free && NormaliseCycleProtocol(name, labels, state.cycleTable))
        family = ProtocolFamily::Cycle;
    const QString shown = Cp1252Decode(name);
    switch (family) {
        case ProtocolFamily::FixedTreadmill: {
            const StageTable t = *FixedTreadmillTable(name);
            Print(out, shown, "fixed", StagesJson(t, t.count, true, o.km));
            break;
        }
        case ProtocolFamily::ProgrammedTreadmill:
            Print(out, shown, "programmed", StagesJson(state.treadmillTable, 15, true, o.km));
            break;
        case ProtocolFamily::Cycle: {
            const auto fixed = FixedCycleTable(name);
            const StageTable& t = fixed ? *fixed : state.cycleTable;
            Print(out, shown, "cycle", StagesJson(t, t.count, false, o.km));
            break;
        }
        case ProtocolFamily::Ramp:  // planned per patient at set-up
            Print(out, shown, "ramp", "[]");
            break;
        case ProtocolFamily::Free:
            Print(out, shown, "free", "[]");
            break;
    }
    return 0;
}

int Read(const Options& o, std::FILE* out, std::FILE* err) {
    const QString path = QString::fromStdString(o.target);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(err, "zorv88-tool protocol: cannot open %s\n", o.target.c_str());
        return 1;
    }
    const QByteArray bytes = f.read(1 << 16);
    const QString suffix = QFileInfo(path).suffix().toUpper();
    const bool library = suffix == "PRP" || suffix == "PPB";
    auto wrongSize = [&](int expected) {
        std::fprintf(err, "zorv88-tool protocol: %s holds %lld bytes, not %d\n", o.target.c_str(),
                     static_cast<long long>(bytes.size()), expected);
        return 1;
    };
    if (suffix == "POE" || (suffix != "PRP" && suffix != "PPB" && bytes.size() == 266)) {
        if (bytes.size() != sizeof(OtherExamProtocol)) return wrongSize(sizeof(OtherExamProtocol));
        OtherExamProtocol p;
        std::memcpy(&p, bytes.constData(), sizeof p);
        StageLabels labels;
        const StageTable t = OtherExamStageTable(p, labels);
        int count = 0;
        while (count < t.count && t.DurationOfStage(count) != 0) ++count;
        Print(out, QFileInfo(path).completeBaseName(), "other", StagesJson(t, count, false, o.km),
              ", \"title\": " + JsonString(FieldText(p.Titulo)));
        return 0;
    }
    if (suffix == "PRP" || (suffix != "PPB" && bytes.size() == 115)) {
        if (bytes.size() != sizeof(ProgrammedProtocol)) return wrongSize(sizeof(ProgrammedProtocol));
        ProgrammedProtocol p;
        std::memcpy(&p, bytes.constData(), sizeof p);
        const QString name = library ? "PROG_" + LibraryRecordName(p.Nome) : FieldText(p.Nome);
        Print(out, name, "programmed", StagesJson(DeriveProgrammedTable(p), 15, true, o.km));
        return 0;
    }
    if (suffix == "PPB" || bytes.size() == 85) {
        if (bytes.size() != sizeof(ProgrammedCycleProtocol)) return wrongSize(sizeof(ProgrammedCycleProtocol));
        ProgrammedCycleProtocol p;
        std::memcpy(&p, bytes.constData(), sizeof p);
        const QString name = library ? "PROB_" + LibraryRecordName(p.Nome) : FieldText(p.Nome);
        Print(out, name, "cycle", StagesJson(DeriveProgrammedCycleTable(p), 15, false, o.km));
        return 0;
    }
    std::fprintf(err, "zorv88-tool protocol: %s is no protocol file (%lld bytes)\n", o.target.c_str(),
                 static_cast<long long>(bytes.size()));
    return 1;
}

}  // namespace

int RunProtocol(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const Options o = args.empty() ? Options{} : ParseOptions(args, 1);
    if (args.empty() || !o.ok || (args[0] != "show" && args[0] != "read")) {
        std::fprintf(err, "zorv88-tool protocol: show NAME [--km] [--data-root DIR] | read FILE [--km]\n");
        return 2;
    }
    return args[0] == "show" ? Show(o, out) : Read(o, out, err);
}

}  // namespace zorv::tool
