// db create|dump|check|rebuild-index|rebuild: the patient and exam tables
// from the command line, through the same code as the workstation.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <cstdio>
#include <map>

#include "archive/dbf/mdx_index.h"
#include "archive/dbf/mdx_keys.h"
#include "archive/patient_db.h"
#include "app/exam_records.h"
#include "archive/patient_records.h"
#include "common/paths.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

void Usage(std::FILE* err) {
    std::fputs(
        "usage: zorv88-tool db create DIR [--demo]\n"
        "       zorv88-tool db dump DIR\n"
        "       zorv88-tool db check DIR\n"
        "       zorv88-tool db rebuild-index DIR\n"
        "       zorv88-tool db rebuild DIR --exams ROOT [--host NAME] [--log FILE]\n",
        err);
}

void DumpTable(const dbf::DbfTable& t, const char* name, std::FILE* out) {
    for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
        if (t.IsDeleted(r)) continue;
        std::string line = std::string("{\"_table\":\"") + name + "\",\"_recno\":" + std::to_string(r);
        for (std::size_t i = 0; i < t.Fields().size(); ++i) {
            const auto& f = t.Fields()[i];
            line += "," + JsonString(QString::fromStdString(f.name)) + ":";
            const int fi = static_cast<int>(i);
            if (f.type == 'I' || f.type == 'N') {
                const auto v = t.Integer(r, fi);
                line += v ? std::to_string(*v) : "null";
            } else if (f.type == 'D') {
                const auto d = t.DateValue(r, fi);
                line += d ? JsonString(QDate(d->year, d->month, d->day).toString(Qt::ISODate)) : "null";
            } else {
                line += JsonString(t.Text(r, fi));
            }
        }
        std::fprintf(out, "%s}\n", line.c_str());
    }
}

// A handful of clearly fictional patients for a first look at the program.
void AddDemoPatients(PatientDatabase& db) {
    // Each demo patient is an ExamHeader with only these texts set, with the registration date set
    // to today as dd/MM/yy, and is appended through the same call as real patients.
    struct Demo {
        const char* nome;
        const char* sobrenome;
        const char* sexo;
        const char* nascimento;
        const char* cidade;
    };
    const Demo demos[] = {
        {"DEMO ANA EXEMPLO", "EXEMPLO", "Feminino", "12/05/1961", "CIDADE MODELO"},
        {"DEMO BRUNO FICTICIO", "FICTICIO", "Masculino", "03/11/1974", "CIDADE MODELO"},
        {"DEMO CARLA TESTE", "TESTE", "Feminino", "29/02/1988", "VILA DE ENSAIO"},
        {"DEMO DANIEL AMOSTRA", "AMOSTRA", "Masculino", "17/08/1955", "VILA DE ENSAIO"},
        {"DEMO ELISA MODELO", "MODELO", "Feminino", "01/01/2000", "CIDADE MODELO"},
    };
    const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yy"));
    for (const auto& d : demos) {
        ExamHeader h{};
        SetFieldText(h.Paciente, QString::fromUtf8(d.nome));
        SetFieldText(h.Sobrenome, QString::fromUtf8(d.sobrenome));
        SetFieldText(h.Sexo, QString::fromUtf8(d.sexo));
        SetFieldText(h.DataNascimento, QString::fromUtf8(d.nascimento));
        SetFieldText(h.Cidade, QString::fromUtf8(d.cidade));
        SetFieldText(h.DataCadastro, today);
        db.AppendPatient(h);
    }
}

// What the field list says of the file, read from the file itself: the
// header's size against the descriptors, every row's deletion flag, and
// bytes beyond the header's count of rows (a count too low hides rows).
std::vector<std::string> CheckTableFile(const dbf::DbfTable& t) {
    std::vector<std::string> problems;
    QFile f(QString::fromStdString(t.Path()));
    if (!f.open(QIODevice::ReadOnly)) return {"cannot read " + t.Path()};
    const QByteArray bytes = f.readAll();
    // Level 7 uses a 68-byte file header and 48-byte field descriptors; other levels use 32 and
    // 32. One byte is added after the list. For example, 10 fields give 549 at level 7 and 353
    // otherwise.
    const bool l7 = t.Level() == 7;
    const qint64 expected = (l7 ? 68 : 32) + (l7 ? 48 : 32) * static_cast<qint64>(t.Fields().size()) + 1;
    const qint64 header = t.HeaderSize();
    int badFlags = 0;
    std::vector<std::string> flagProblems;
    // A row's first byte must be ' ' (live) or '*' (deleted). Only the first three bad rows are
    // reported, but badFlags counts all of them, and the header test below uses that count.
    for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
        const char flag = static_cast<char>(t.Row(r)[0]);
        if (flag != ' ' && flag != '*' && ++badFlags <= 3)
            flagProblems.push_back("row " + std::to_string(r) + " has no deletion flag (rows misaligned?)");
    }
    if (header != expected) {
        // The older levels may pad the header with NULs, level 7 may keep
        // field properties after the list; a size that shifts the rows off
        // their deletion flags is wrong.
        bool padding = header > expected;
        // Every byte between the expected and the stated header end must be NUL for the gap to
        // count as padding. Bytes past the end of the file are not examined.
        for (qint64 i = expected; padding && i < header && i < bytes.size(); ++i)
            padding = bytes[static_cast<int>(i)] == '\0';
        // Extra header bytes at level 7 are accepted as field properties only while every row flag
        // checks out.
        const bool properties = l7 && header > expected && badFlags == 0;
        if (!padding && !properties)
            problems.push_back("header size " + std::to_string(header) + ", the field list needs " +
                               std::to_string(expected));
    }
    // Flag problems are listed after any header-size problem.
    problems.insert(problems.end(), flagProblems.begin(), flagProblems.end());
    const qint64 end = header + static_cast<qint64>(t.RecordCount()) * t.RecordSize();
    // A single 0x1A byte right after the last counted row is not treated as extra data.
    const qint64 beyond = bytes.size() - end - (bytes.size() > end && bytes[static_cast<int>(end)] == 0x1A ? 1 : 0);
    // Only whole rows are reported, and the count rounds down. For example, with a 100-byte
    // record, 250 extra bytes report 2 rows.
    if (beyond >= t.RecordSize())
        problems.push_back(std::to_string(beyond / t.RecordSize()) + " row(s) beyond the header's count of " +
                           std::to_string(t.RecordCount()));
    return problems;
}

// Live rows sharing one key: the same IdPaciente, or the same non-empty
// IdExame (one exam listed twice).
std::vector<std::string> DuplicateKeys(const dbf::DbfTable& t, const char* field) {
    std::vector<std::string> problems;
    const int f = t.FieldIndex(field);
    // A table without the key field reports no duplicates.
    if (f < 0) return problems;
    std::map<std::string, std::vector<std::uint32_t>> rows;
    for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
        if (t.IsDeleted(r)) continue;
        const char type = t.Fields()[static_cast<std::size_t>(f)].type;
        std::string key;
        if (type == 'I' || type == 'N') {
            // Integer keys count only when they read as a value above zero. Text keys are trimmed,
            // and empty keys are skipped.
            if (const auto v = t.Integer(r, f); v && *v > 0) key = std::to_string(*v);
        } else {
            key = t.Text(r, f).trimmed().toStdString();
        }
        if (!key.empty()) rows[key].push_back(r);
    }
    // The map is ordered, so duplicates are reported in ascending key order, each with its row
    // numbers in file order.
    for (const auto& [key, list] : rows) {
        if (list.size() < 2) continue;
        std::string where;
        for (std::uint32_t r : list) where += (where.empty() ? "" : ", ") + std::to_string(r);
        problems.push_back(std::string(field) + " '" + key + "' on " + std::to_string(list.size()) + " rows (" +
                           where + ")");
    }
    return problems;
}

int Check(PatientDatabase& db, std::FILE* out) {
    int problems = 0;
    // The patient table and the exam table are each checked against their own schema, through the
    // table held by their index.
    for (auto [index, schema] :
         {std::pair{&db.PatientIndex(), &PatientSchema()}, std::pair{&db.ExamIndex(), &ExamSchema()}}) {
        const auto& t = index->table();
        std::fprintf(
            out, "%s: level %d, %u records (%u deleted), header %d bytes, record %d bytes, updated %04d-%02d-%02d\n",
            t.Path().c_str(), t.Level(), t.RecordCount(),
            [&] {
                std::uint32_t n = 0;
                for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) n += t.IsDeleted(r);
                return n;
            }(),
            t.HeaderSize(), t.RecordSize(), t.LastUpdate().year, t.LastUpdate().month, t.LastUpdate().day);
        for (const auto& want : schema->fields) {
            const int i = t.FieldIndex(want.name);
            if (i < 0) {
                std::fprintf(out, "  field %s missing\n", want.name.c_str());
                ++problems;
                continue;
            }
            const auto& f = t.Fields()[static_cast<std::size_t>(i)];
            const bool typeOk = f.type == want.type || (want.type == 'I' && f.type == 'N');
            const bool lengthOk = want.type == 'I' || want.type == 'D' || f.length == want.length;
            if (!typeOk || !lengthOk) {
                std::fprintf(out, "  field %s is %c(%d), expected %c(%d)\n", want.name.c_str(), f.type, f.length,
                             want.type, want.length);
                ++problems;
            }
        }
        for (const auto& p : CheckTableFile(t)) {
            std::fprintf(out, "  table: %s\n", p.c_str());
            ++problems;
        }
        // Index problems come from two sources: the index's own check and a comparison of its
        // stored keys with the table rows. Every reported line adds one to the problem total.
        for (const auto& p : index->CheckIndex()) {
            std::fprintf(out, "  index: %s\n", p.c_str());
            ++problems;
        }
        for (const auto& p : dbf::CheckStoredKeys(t, index->IndexPath().toStdString(), index->Tags())) {
            std::fprintf(out, "  index: %s\n", p.c_str());
            ++problems;
        }
        for (const auto& p : DuplicateKeys(t, schema == &PatientSchema() ? "IdPaciente" : "IdExame")) {
            std::fprintf(out, "  duplicate key: %s\n", p.c_str());
            ++problems;
        }
    }
    std::fprintf(out, problems ? "%d problem(s)\n" : "consistent\n", problems);
    // The exit code is 1 when any problem was printed, otherwise 0.
    return problems ? 1 : 0;
}

}  // namespace

int RunDb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 2) {
        Usage(err);
        return 2;
    }
    const std::string sub = args[0];
    const QString dir = QString::fromStdString(args[1]);
    // Options are searched from argument 2 onward as name-value pairs. A name in the last position
    // has no value and is ignored.
    auto option = [&](const char* name) -> QString {
        for (std::size_t i = 2; i + 1 < args.size(); ++i)
            if (args[i] == name) return QString::fromStdString(args[i + 1]);
        return {};
    };
    auto flag = [&](const char* name) {
        for (std::size_t i = 2; i < args.size(); ++i)
            if (args[i] == name) return true;
        return false;
    };
    // A DbfError thrown by any subcommand inside the try is reported and gives exit code 1.
    PatientDatabase db(dir);
    try {
        if (sub == "create") {
            db.CreateEmpty();
            // The demo patients are added after CreateEmpty, so the printed count includes them.
            if (flag("--demo")) AddDemoPatients(db);
            std::fprintf(out, "created %s with %u patients\n", qPrintable(dir), db.Patients().RecordCount());
            return 0;
        }
        if (sub == "rebuild") {
            const QString root = option("--exams");
            if (root.isEmpty()) {
                Usage(err);
                return 2;
            }
            // A missing or empty exam root would only empty the tables: refused
            // before anything is touched.
            if (!IsUsableExamRoot(root)) {
                std::fprintf(err,
                             "zorv88-tool db rebuild: %s is missing or holds no exam folder; tables left as they are\n",
                             qPrintable(root));
                return 1;
            }
            // One rebuild at a time per database folder, for the whole rebuild.
            RebuildLock lock(dir);
            if (!lock.Held()) {
                std::fprintf(err, "zorv88-tool db rebuild: another rebuild of %s is running\n", qPrintable(dir));
                return 1;
            }
            QString host = option("--host");
            // The host defaults to StationHostName(), and the failure log defaults to the mapped
            // C:\ZORVDAT\FALHABD.LOG.
            if (host.isEmpty()) host = StationHostName();
            QString log = option("--log");
            if (log.isEmpty())
                log = PathMap(PathMap::DefaultDriveRoot(), QStringLiteral("."))
                          .ToHost(QStringLiteral("C:\\ZORVDAT\\FALHABD.LOG"));
            // The tables are emptied only after the root check and the lock have both passed, so
            // an early refusal leaves them untouched. Each excluded exam is printed to err as soon
            // as the rebuild reports it.
            db.CreateEmpty();
            RebuildHooks hooks;
            hooks.failure = [&](const QString& folder, const QString& header, const QString& error) {
                std::fprintf(err, "Exame não incluído:%s\\%s\n Erro: %s\n", qPrintable(folder), qPrintable(header),
                             qPrintable(error));
            };
            const auto report = RebuildFromExamFolders(db, root, host, log, hooks);
            std::fprintf(out, "%d exam folders, %d exams, %d patients, %d failures, %d folders without a header\n",
                         report.folders, report.exams, report.patients, report.failures, report.skipped);
            // Any failed exam gives exit code 1, even when others were included. Folders without a
            // header are counted but do not affect the exit code.
            return report.failures ? 1 : 0;
        }
        // dump, check, rebuild-index and unknown subcommands need an existing patient table.
        if (!db.TableExists()) {
            std::fprintf(err, "zorv88-tool db: no patient table in %s\n", qPrintable(dir));
            return 1;
        }
        // Reading commands never write: no index repair on open.
        db.Open(sub == "rebuild-index");
        if (sub == "dump") {
            DumpTable(db.Patients(), "Pacientes", out);
            DumpTable(db.Exams(), "Exames", out);
            // dump also runs the file checks and sends their problems to err. The rows are printed
            // first, and any problem gives exit code 1.
            int problems = 0;
            for (const dbf::DbfTable* t : {&db.Patients(), &db.Exams()})
                for (const auto& p : CheckTableFile(*t)) {
                    std::fprintf(err, "zorv88-tool db dump: %s: %s\n", t->Path().c_str(), p.c_str());
                    ++problems;
                }
            return problems ? 1 : 0;
        }
        if (sub == "check") return Check(db, out);
        if (sub == "rebuild-index") {
            // Both indexes are rebuilt from their tables, patients first.
            db.PatientIndex().RebuildIndex();
            db.ExamIndex().RebuildIndex();
            std::fprintf(out, "rebuilt %s and %s\n", qPrintable(db.PatientIndex().IndexPath()),
                         qPrintable(db.ExamIndex().IndexPath()));
            return 0;
        }
    } catch (const dbf::DbfError& e) {
        std::fprintf(err, "zorv88-tool db: %s\n", e.what());
        return 1;
    }
    // Reached for an unrecognized subcommand, after the tables have already been opened.
    Usage(err);
    return 2;
}

}  // namespace zorv::tool
