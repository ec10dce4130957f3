// ros FILE / res FILE: the exam records as JSON; ros set / res set FIELD
// VALUE FILE: support fixes of one field; exam next-number TEXT; exam save
// --start-dir DIR and exam load FOLDER --start-dir DIR: the menu commands'
// code on DIR's working set, headless.

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

#include "app/exam_records.h"
#include "config/system_config.h"
#include "app/workstation.h"
#include "archive/export/record_json.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/record_file.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/record_fields.h"
#include "headless_windows.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// Sets a scalar field from text; false with a message when the value does not fit.
bool SetScalar(std::uint8_t* base, const RecordField& f, const std::string& value, std::FILE* err) {
    std::uint8_t* p = base + f.offset;
    if (f.kind == RecordField::Text) {
        const QString text = QString::fromStdString(value);
        const QByteArray encoded = Cp1252Encode(text);
        if (Cp1252Decode(encoded) != text) {
            std::fprintf(err, "zorv88-tool: %s holds Windows-1252 text only\n", f.name);
            return false;
        }
        if (static_cast<std::size_t>(encoded.size()) > f.width - 1) {
            std::fprintf(err, "zorv88-tool: %s holds at most %zu characters\n", f.name, f.width - 1);
            return false;
        }
        SetFieldBytes(reinterpret_cast<char*>(p), f.width,
                      std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
        return true;
    }
    char* end = nullptr;
    if (f.kind == RecordField::F32 || f.kind == RecordField::F64) {
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !std::isfinite(v)) {
            std::fprintf(err, "zorv88-tool: %s takes a number\n", f.name);
            return false;
        }
        if (f.kind == RecordField::F32) {
            const float x = static_cast<float>(v);
            std::memcpy(p, &x, 4);
        } else {
            std::memcpy(p, &v, 8);
        }
        return true;
    }
    const long long v = std::strtoll(value.c_str(), &end, 10);
    const long long lo = f.kind == RecordField::U8 ? 0 : f.kind == RecordField::I16 ? -32768 : INT32_MIN;
    const long long hi = f.kind == RecordField::U8 ? 255 : f.kind == RecordField::I16 ? 32767 : INT32_MAX;
    if (value.empty() || *end || v < lo || v > hi) {
        std::fprintf(err, "zorv88-tool: %s takes an integer %lld..%lld\n", f.name, lo, hi);
        return false;
    }
    if (f.kind == RecordField::U8) p[0] = static_cast<std::uint8_t>(v);
    else if (f.kind == RecordField::I16) WriteLE16(p, static_cast<std::uint16_t>(v));
    else WriteLE32(p, static_cast<std::uint32_t>(v));
    return true;
}

// "GrafFC[3]", "RotuloRegistro[5]", "RegistroExcluido[2]" in ExamResults.
bool SetIndexed(ExamResults& r, const std::string& name, const std::string& value, std::FILE* err, bool& known) {
    static const std::regex re(R"((\w+)\[(\d+)\])");
    std::smatch m;
    known = std::regex_match(name, m, re);
    if (!known) return false;
    const std::string field = m[1];
    const int i = std::atoi(m[2].str().c_str());
    const QString text = QString::fromStdString(value);
    auto setText = [&](char* f, std::size_t width) {
        const QByteArray enc = Cp1252Encode(text);
        if (Cp1252Decode(enc) != text || static_cast<std::size_t>(enc.size()) > width - 1) {
            std::fprintf(err, "zorv88-tool: %s holds at most %zu Windows-1252 characters\n", name.c_str(), width - 1);
            return false;
        }
        SetFieldBytes(f, width, std::string_view(enc.constData(), static_cast<std::size_t>(enc.size())));
        return true;
    };
    if (field == "RotuloRegistro" || field == "RegistroExcluido") {
        if (i >= kMaxLabelledSnapshots) {
            std::fprintf(err, "zorv88-tool: %s has entries 0..39\n", field.c_str());
            return false;
        }
        if (field == "RotuloRegistro") return setText(r.RotuloRegistro[i], sizeof r.RotuloRegistro[i]);
        if (value != "0" && value != "1") {
            std::fprintf(err, "zorv88-tool: RegistroExcluido takes 1 (excluded) or 0\n");
            return false;
        }
        SetSnapshotExcluded(r, i, value == "1");
        return true;
    }
    if (i >= kMaxDataPoints) {
        std::fprintf(err, "zorv88-tool: data points are 0..39\n");
        return false;
    }
    DataPoint p(r, i);
    if (field == "GrafFase") return setText(p.Fase(), sizeof p.Fase());
    if (field == "GrafMin") return setText(p.Min(), sizeof p.Min());
    if (field == "GrafSeg") return setText(p.Seg(), sizeof p.Seg());
    if (field == "GrafFC") return setText(p.FC(), sizeof p.FC());
    if (field == "GrafPS") return setText(p.PS(), sizeof p.PS());
    if (field == "GrafPD") return setText(p.PD(), sizeof p.PD());
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (field == "GrafECG") {
        if (value.empty() || *end || v < -1 || v > 32767) {
            std::fprintf(err, "zorv88-tool: GrafECG takes a snapshot number or -1\n");
            return false;
        }
        p.SetEcg(static_cast<int>(v));
        return true;
    }
    if (field == "GrafAlterado") {
        if (value != "0" && value != "1") {
            std::fprintf(err, "zorv88-tool: GrafAlterado takes 1 (edited) or 0\n");
            return false;
        }
        p.SetAlterado(value == "1" ? kMarkU : 0);
        return true;
    }
    known = false;
    return false;
}

template <typename Record>
int RunRecord(const char* command, const std::vector<std::string>& args, std::span<const RecordField> table,
              std::FILE* out, std::FILE* err) {
    if (args.size() == 1 && args[0] != "set") {
        Record rec{};
        const QString path = QString::fromStdString(args[0]);
        const RecordReadStatus st = ReadRecordFile(path, &rec, sizeof rec);
        if (st != RecordReadStatus::Ok) {
            std::fprintf(err, "zorv88-tool %s: %s: %s\n", command, args[0].c_str(),
                         st == RecordReadStatus::CannotOpen ? "cannot open" : "not a record of this size");
            return 1;
        }
        if constexpr (std::is_same_v<Record, ExamResults>)
            std::fprintf(out, "%s\n", exam_export::ResultsJson(rec).c_str());
        else
            std::fprintf(out, "%s\n", exam_export::HeaderJson(rec).c_str());
        return 0;
    }
    if (args.size() != 4 || args[0] != "set") {
        std::fprintf(err, "zorv88-tool %s: use '%s FILE' or '%s set FIELD VALUE FILE'\n", command, command, command);
        return 2;
    }
    const QString path = QString::fromStdString(args[3]);
    Record rec{};
    const RecordReadStatus st = ReadRecordFile(path, &rec, sizeof rec);
    if (st != RecordReadStatus::Ok) {
        std::fprintf(err, "zorv88-tool %s set: %s: %s\n", command, args[3].c_str(),
                     st == RecordReadStatus::CannotOpen ? "cannot open" : "not a record of this size");
        return 1;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(&rec);
    bool ok = false;
    if (const RecordField* f = FindRecordField(table, args[1].c_str())) {
        ok = SetScalar(base, *f, args[2], err);
    } else {
        bool known = false;
        if constexpr (std::is_same_v<Record, ExamResults>) ok = SetIndexed(rec, args[1], args[2], err, known);
        if (!known) {
            std::fprintf(err, "zorv88-tool %s set: no field '%s'\n", command, args[1].c_str());
            return 2;
        }
    }
    if (!ok) return 2;
    if (!WriteFileAtomically(path, reinterpret_cast<const char*>(&rec), sizeof rec)) {
        std::fprintf(err, "zorv88-tool %s set: cannot write %s\n", command, args[3].c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int RunRos(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    return RunRecord<ExamHeader>("ros", args, ExamHeaderFields(), out, err);
}

int RunRes(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    return RunRecord<ExamResults>("res", args, ExamResultsFields(), out, err);
}

int RunExam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && args[0] == "simulate") return RunExamSimulate(args, out, err);
    if (!args.empty() && args[0] == "run") return RunExamRun(args, out, err);
    if (!args.empty() && (args[0] == "complete" || args[0] == "edit")) return RunExamCompletion(args, out, err);
    if (args.size() == 2 && args[0] == "next-number") {
        const auto next = IncrementExamNumber(QString::fromStdString(args[1]));
        if (!next) {
            std::fprintf(err, "zorv88-tool exam next-number: no number is handed out after an empty one\n");
            return 1;
        }
        std::fprintf(out, "%s\n", next->toUtf8().constData());
        return 0;
    }
    std::string folder, startDir;
    const std::string sub = args.empty() ? "" : args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--start-dir" && i + 1 < args.size()) startDir = args[++i];
        else if (sub == "load" && folder.empty()) folder = args[i];
        else startDir.assign(1, '\x01');  // unexpected argument
    }
    if ((sub != "save" && sub != "load") || startDir.empty() || startDir == "\x01" || (sub == "load" && folder.empty())) {
        std::fprintf(err,
                     "zorv88-tool exam: next-number TEXT | save --start-dir DIR | load FOLDER --start-dir DIR | "
                     "complete FOLDER … | edit FOLDER …\n");
        return 2;
    }
    const QString start = QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
    if (!QFileInfo(start).isDir()) {
        std::fprintf(err, "zorv88-tool exam: no start folder %s\n", startDir.c_str());
        return 1;
    }
    HeadlessWorkstation h(start);
    if (sub == "save") {
        // In a fresh process the exam in memory is what the working set
        // holds, so the save is the recover command's.
        const SaveOutcome o = RecoverExamCommand(*h.ws);
        if (o != SaveOutcome::Saved && o != SaveOutcome::SavedNotInDatabase) return 1;
        std::fprintf(out, "{\"folder\": %s, \"database\": %s}\n", JsonString(h.ws->archive.examFolder).c_str(),
                     o == SaveOutcome::Saved ? "true" : "false");
        return 0;
    }
    const QString f = h.ws->paths.ToHost(QString::fromStdString(folder));
    const LoadOutcome o = LoadExamCommand(*h.ws, f);
    if (!o.loaded) return 1;
    std::fprintf(out, "{\"folder\": %s, \"snapshots\": %d}\n", JsonString(f).c_str(), o.snapshots);
    return 0;
}

}  // namespace zorv::tool
