// config show [FILE] / config set FIELD VALUE [FILE] / uitext N: the
// configuration record and the interface texts from the command line.

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/system_config.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// The configuration file: a path given on the command line, else the
// mapped C:\ZORVDAT\ZORV88.DAT of this user.
QString ConfigPath(const std::vector<std::string>& args, std::size_t index) {
    // The index is the argument slot that may hold FILE: 1 for show, and 3 for set once --force is
    // removed. Without that argument, the path of kConfigFile is mapped through a PathMap on the
    // default drive root.
    if (args.size() > index) return QString::fromStdString(args[index]);
    const PathMap paths(PathMap::DefaultDriveRoot(), QStringLiteral("."));
    return paths.ToHost(QString::fromLatin1(kConfigFile));
}

// Reads the record; a missing file gives a first start's record when it
// need not exist (config set creates it).
bool ReadRecord(const QString& path, SystemConfig& config, bool mustExist, std::FILE* err) {
    // The first-start values are filled in before reading. A missing file then yields a complete
    // record, and a file shorter than the record overlays only its leading bytes, because the
    // memcpy below copies bytes.size() bytes.
    ConfigStore::FirstStartDefaults(config, QStringLiteral("C:\\ZORV88"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (mustExist) std::fprintf(err, "zorv88-tool config: cannot open %s\n", qPrintable(path));
        // show passes mustExist true, so a missing file is an error there. set passes false and
        // goes on with the defaults, which it then writes out as a new file.
        return !mustExist;
    }
    // read() is capped at sizeof config, so any bytes past the record in a longer file are
    // ignored.
    const QByteArray bytes = f.read(sizeof config);
    std::memcpy(&config, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

}  // namespace

int RunConfig(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // Only show and set are handled here; uitext has its own entry point, RunUiText.
    if (args.empty() || (args[0] != "show" && args[0] != "set")) {
        std::fprintf(err, "zorv88-tool config: use 'config show [FILE]' or 'config set FIELD VALUE [FILE]'\n");
        return 2;
    }
    SystemConfig config;
    if (args[0] == "show") {
        if (args.size() > 2) {
            std::fprintf(err, "zorv88-tool config show: at most one file\n");
            return 2;
        }
        if (!ReadRecord(ConfigPath(args, 1), config, true, err)) return 1;
        // Each field is read from the raw record at its offset. Text fields are width bytes
        // decoded from Windows-1252, Word fields are 16-bit little-endian, and any other kind is
        // one byte. The output is a single JSON line in ConfigFields() order.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
        std::string line = "{";
        for (const ConfigField& f : ConfigFields()) {
            // The line holds only "{" before the first field, so a separator goes before every
            // field except the first.
            if (line.size() > 1) line += ", ";
            line += "\"" + std::string(f.name) + "\": ";
            if (f.kind == ConfigField::Text)
                line += JsonString(Cp1252Decode(FieldBytes(reinterpret_cast<const char*>(bytes + f.offset), f.width)));
            else if (f.kind == ConfigField::Word)
                line += std::to_string(ReadLE16(bytes + f.offset));
            else
                line += std::to_string(bytes[f.offset]);
        }
        std::fprintf(out, "%s}\n", line.c_str());
        return 0;
    }
    // config set FIELD VALUE [FILE] [--force]
    std::vector<std::string> rest;
    bool force = false;
    // --force is taken from any position after the subcommand word. For example, "set Idioma 1
    // --force cfg.dat" leaves rest as set, Idioma, 1, cfg.dat.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i] == "--force")
            force = true;
        else
            rest.push_back(args[i]);
    }
    if (rest.size() < 3 || rest.size() > 4) {
        std::fprintf(err, "zorv88-tool config set: FIELD VALUE [FILE] [--force]\n");
        return 2;
    }
    const std::vector<std::string>& args2 = rest;
    const ConfigField* field = FindConfigField(args2[1]);
    if (!field) {
        std::fprintf(err, "zorv88-tool config set: no field '%s'\n", args2[1].c_str());
        return 2;
    }
    const QString path = ConfigPath(args2, 3);
    // Only a configuration record is rewritten: a file of another size is
    // something else (or damaged) and would be cut to 2176 bytes.
    const QFileInfo existing(path);
    // The size is checked only when the file exists; a missing file is created from the defaults.
    if (existing.exists() && existing.size() != static_cast<qint64>(sizeof config) && !force) {
        std::fprintf(err,
                     "zorv88-tool config set: %s is %lld bytes, not a %zu-byte configuration record "
                     "(--force rewrites it)\n",
                     qPrintable(path), static_cast<long long>(existing.size()), sizeof config);
        return 1;
    }
    if (!ReadRecord(path, config, false, err)) return 1;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&config);
    const QString value = QString::fromStdString(args2[2]);
    if (field->kind == ConfigField::Text) {
        for (QChar ch : value) {
            // This rejects C0 controls, DEL and U+0080..U+009F, and it runs before encoding, so
            // these characters never reach Cp1252Encode.
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || (ch.unicode() >= 0x80 && ch.unicode() < 0xA0)) {
                std::fprintf(err, "zorv88-tool config set: %s takes no control characters\n", field->name);
                return 2;
            }
        }
        const QByteArray encoded = Cp1252Encode(value);
        // A character that Windows-1252 cannot represent does not survive the encode-decode round
        // trip, so the comparison catches it.
        if (Cp1252Decode(encoded) != value) {
            std::fprintf(err, "zorv88-tool config set: %s holds Windows-1252 text only\n", field->name);
            return 2;
        }
        // The limit counts encoded bytes and leaves one byte of the field unused. For example, a
        // width of 41 accepts at most 40 bytes.
        if (static_cast<std::size_t>(encoded.size()) > field->width - 1) {
            std::fprintf(err, "zorv88-tool config set: %s holds at most %zu characters\n", field->name,
                         field->width - 1);
            return 2;
        }
        // Only DirDefaultTrechos and DirACCESS get this extra test: they must be non-empty and
        // contain none of * ? " < > |. The message is interface text 625.
        const bool folder =
            std::strcmp(field->name, "DirDefaultTrechos") == 0 || std::strcmp(field->name, "DirACCESS") == 0;
        if (folder && (value.isEmpty() || value.contains(QRegularExpression(QStringLiteral("[*?\"<>|]"))))) {
            std::fprintf(err, "zorv88-tool config set: %s\n", PortugueseTextUtf8(625));
            return 2;
        }
        SetFieldBytes(reinterpret_cast<char*>(bytes + field->offset), field->width,
                      std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    } else {
        // Digits only: no blanks, signs or other text around the number.
        const std::string& digits = args2[2];
        // A cap of five digits keeps strtol far from overflow. A Word field accepts only 0 or
        // 3000; a byte field accepts 0..options-1, so options 2 allows 0 or 1.
        const bool wellFormed = !digits.empty() && digits.size() <= 5 &&
                                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        char* end = nullptr;
        const long v = wellFormed ? std::strtol(digits.c_str(), &end, 10) : -1;
        const bool ok =
            wellFormed && (field->kind == ConfigField::Word ? (v == 0 || v == 3000) : (v >= 0 && v < field->options));
        if (!ok) {
            if (field->kind == ConfigField::Word)
                std::fprintf(err, "zorv88-tool config set: ServTCP is 0 (off) or 3000 (on)\n");
            else
                std::fprintf(err, "zorv88-tool config set: %s takes 0..%d\n", field->name, field->options - 1);
            return 2;
        }
        // A Word field is stored as two little-endian bytes at its offset; any other kind is
        // stored as a single byte.
        if (field->kind == ConfigField::Word)
            WriteLE16(bytes + field->offset, static_cast<std::uint16_t>(v));
        else
            bytes[field->offset] = static_cast<std::uint8_t>(v);
    }
    // The failure message is interface text 32.
    if (!ConfigStore::WriteRecord(path, config)) {
        std::fprintf(err, "zorv88-tool config set: %s\n", PortugueseTextUtf8(32));
        return 1;
    }
    return 0;
}

// --lang may come before or after N. A second bare argument is a usage error, and so is a value
// that is neither pt nor es.
int RunUiText(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string number;
    bool spanish = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--lang" && i + 1 < args.size()) {
            const std::string lang = args[++i];
            if (lang != "pt" && lang != "es") {
                std::fprintf(err, "zorv88-tool uitext: --lang is pt or es\n");
                return 2;
            }
            spanish = lang == "es";
        } else if (number.empty()) {
            number = args[i];
        } else {
            std::fprintf(err, "zorv88-tool uitext: [--lang pt|es] N\n");
            return 2;
        }
    }
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    // An empty number and trailing characters (*end is not NUL) are both rejected. An unpaired
    // trailing --lang ends up here as the number and fails too.
    if (number.empty() || *end || n < 0 || n >= kUiTextCount) {
        std::fprintf(err, "zorv88-tool uitext: give a text number 0..%d\n", kUiTextCount - 1);
        return 2;
    }
    const int i = static_cast<int>(n);
    std::fprintf(out, "%s\n", spanish ? SpanishTextUtf8(i) : PortugueseTextUtf8(i));
    return 0;
}

}  // namespace zorv::tool
