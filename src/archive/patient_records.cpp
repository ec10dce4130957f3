#include "archive/patient_records.h"

#include "archive/exam_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {

namespace {

int TwoDigits(const QString& t, int at, bool blankFirst) {
    const QChar a = t[at], b = t[at + 1];
    if (!b.isDigit()) return -1;
    if (a == QLatin1Char(' ') && blankFirst) return b.digitValue();
    if (!a.isDigit()) return -1;
    return a.digitValue() * 10 + b.digitValue();
}

QStringList FilesWithExtension(const QString& folder, const QString& ext) {
    QDir d(folder);
    QStringList out;
    const QStringList all = d.entryList(QDir::Files, QDir::Name);
    for (const QString& f : all)
        if (QFileInfo(f).suffix().compare(ext, Qt::CaseInsensitive) == 0) out << d.filePath(f);
    return out;
}

}  // namespace

bool IsEmptyMaskDate(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('/')) return false;
    return true;
}

bool IsValidMaskDate(const QString& text, bool fourDigitYear) {
    if (text.size() < (fourDigitYear ? 10 : 8)) return false;
    if (text[2] != QLatin1Char('/') || text[5] != QLatin1Char('/')) return false;
    const int day = TwoDigits(text, 0, true);
    const int month = TwoDigits(text, 3, true);
    if (day < 0 || month < 1 || month > 12) return false;
    int lastTwo;
    if (fourDigitYear) {
        if (!text[6].isDigit() || !text[7].isDigit()) return false;
        lastTwo = TwoDigits(text, 8, true);
    } else {
        lastTwo = TwoDigits(text, 6, false);
    }
    if (lastTwo < 0) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDays[month - 1];
    if (month == 2 && lastTwo % 4 == 0) days = 29;
    return day >= 1 && day <= days;
}

QString SurnameFromName(const QString& name) {
    if (name.size() < 4) return {};
    // From the second-last character back to the second.
    for (qsizetype i = name.size() - 2; i >= 1; --i)
        if (name[i] == QLatin1Char(' ')) return name.mid(i + 1);
    return {};
}

bool IsValidPatientName(const QString& name) {
    if (name.trimmed().isEmpty()) return false;
    for (QChar c : name)
        if (QStringLiteral("\\/:*?<>|\"").contains(c)) return false;
    return true;
}

QString FirstFileWithExtension(const QString& folder, const QString& ext) {
    const QStringList f = FilesWithExtension(folder, ext);
    return f.isEmpty() ? QString() : f.first();
}

void RemoveExamFolder(const QString& examRoot, const QString& folderName, ErrorDisplay& errors,
                      const UiTextTable& texts) {
    if (!IsAcceptableFileName(folderName)) {
        errors.ShowErrorMessage(texts.Text(34));
        return;
    }
    const QString folder = QDir(examRoot).filePath(folderName);
    if (!QFileInfo(folder).isDir()) {
        errors.ShowErrorMessage(texts.Text(34));
        return;
    }
    auto remove = [&](const QString& file) {
        if (!QFile::remove(file)) errors.ShowErrorMessage(texts.Text(34));
    };
    for (const char* first : {"ROS", "RES", "MCA", "RTF"}) {
        const QString f = FirstFileWithExtension(folder, QString::fromLatin1(first));
        if (!f.isEmpty()) remove(f);
    }
    for (const char* every : {"ZRV", "GCA", "RGA", "TXT"})
        for (const QString& f : FilesWithExtension(folder, QString::fromLatin1(every))) remove(f);
    if (!QDir(examRoot).rmdir(folderName)) errors.ShowErrorMessage(texts.Text(34));
}

void RemovePatient(PatientDatabase& db, std::uint32_t patientRecno, const QString& examRoot, ErrorDisplay& errors,
                   const UiTextTable& texts) {
    const auto id = db.PatientId(patientRecno);
    if (id) {
        for (std::uint32_t exam : db.ExamsOf(*id)) {
            const QString folder = db.ExamFolderName(exam);
            if (!folder.isEmpty()) RemoveExamFolder(examRoot, folder, errors, texts);
            db.DeleteExam(exam);
        }
    }
    db.DeletePatient(patientRecno);
}

int PropagateToExams(PatientDatabase& db, int idPaciente, const QString& examRoot,
                     const std::function<void(ExamHeader&)>& apply) {
    int done = 0;
    for (std::uint32_t exam : db.ExamsOf(idPaciente)) {
        const QString name = db.ExamFolderName(exam);
        if (name.isEmpty() || !IsAcceptableFileName(name)) continue;
        const QString ros = FirstFileWithExtension(QDir(examRoot).filePath(name), QStringLiteral("ROS"));
        if (ros.isEmpty()) continue;
        // Replaced in one step under its own name: a failure leaves the old header whole.
        ExamHeader h{};
        if (!ReadExamHeader(ros, h)) continue;
        apply(h);
        if (!WriteExamHeader(ros, h)) continue;
        ++done;
    }
    return done;
}

namespace {

void AppendFailureLog(const QString& failLogPath, const QString& error, const QString& folder, const QString& header) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString entry =
        QString::asprintf("%02d/%02d/%4d %02d:%02d:%02d Falha ao atualizar BD : ", now.date().day(), now.date().month(),
                          now.date().year(), now.time().hour(), now.time().minute(), now.time().second()) +
        error + QStringLiteral("\r\nArquivo: ") + folder + QLatin1Char('\\') + header + QStringLiteral("\r\n");
    QFile log(failLogPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) log.write(Cp1252Encode(entry));
}

// Why a folder of the exam root cannot be an exam row ("" when it can):
// ARQUIVO must name exactly its folder, in cp1252 and within the field.
QString FolderNameProblem(const QString& root, const QString& name) {
    if (!QFileInfo(QDir(root).filePath(name)).isDir()) return QStringLiteral("nome de pasta ilegível (não é UTF-8)");
    const QString bad = Cp1252Unrepresentable(name);
    if (!bad.isEmpty()) return QStringLiteral("nome de pasta com caracteres fora do Windows-1252: ") + bad;
    if (Cp1252Encode(name).size() > 254) return QStringLiteral("nome de pasta com mais de 254 caracteres");
    if (!IsAcceptableFileName(name)) return QStringLiteral("nome de pasta reservado");
    return {};
}

}  // namespace

bool IsUsableExamRoot(const QString& examRoot) {
    const QDir d(examRoot);
    return !examRoot.trimmed().isEmpty() && d.exists() &&
           !d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

RebuildLock::RebuildLock(const QString& databaseFolder) {
    QDir().mkpath(databaseFolder);
    const QByteArray path = QFile::encodeName(QDir(databaseFolder).filePath(QString::fromLatin1(kFileName)));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &lock) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RebuildLock::~RebuildLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

RebuildReport RebuildFromExamFolders(PatientDatabase& db, const QString& examRoot, const QString& hostName,
                                     const QString& failLogPath, const RebuildHooks& hooks) {
    RebuildReport report;
    QString root = examRoot;
    while (root.size() > 1 && (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')))) root.chop(1);
    // The names as the file system holds them: hidden names (".x", "..x")
    // are exam folders like any other, and a name that is not UTF-8 is seen
    // (and refused) rather than silently left out.
    QStringList folders;
    QStringList unreadable;
    if (DIR* d = ::opendir(QFile::encodeName(root).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray raw(e->d_name);
            if (raw == "." || raw == "..") continue;
            const QString name = QFile::decodeName(raw);
            if (QFile::encodeName(name) != raw) {
                // Shown with the undecodable bytes as \xNN.
                QString shown;
                for (char c : raw)
                    shown += static_cast<unsigned char>(c) < 0x80
                                 ? QString(QLatin1Char(c))
                                 : QString::asprintf("\\x%02X", static_cast<unsigned char>(c));
                struct stat st {};
                if (::stat((QFile::encodeName(root) + '/' + raw).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                    unreadable << shown;
                continue;
            }
            // A folder still being saved (or left by a killed save) is no exam.
            if (IsSavingFolderName(name)) continue;
            if (QFileInfo(QDir(root).filePath(name)).isDir()) folders << name;
        }
        ::closedir(d);
    }
    folders.sort();
    // The indexes are written once at the end, not after every row.
    struct Bulk {
        PatientDatabase& db;
        explicit Bulk(PatientDatabase& d) : db(d) { db.BeginBulk(); }
        ~Bulk() {
            try {
                db.EndBulk();
            } catch (const dbf::DbfError&) {
                // Rebuilt at the next open.
            }
        }
    } bulk(db);
    // Patients by name, ignoring case, and exam identifiers (the rows there
    // and those appended here): a look-up per folder instead of a pass over
    // a whole table.
    QHash<QString, int> idByName;
    QSet<QString> examIds;
    {
        const auto& t = db.Patients();
        const int nome = t.FieldIndex("Nome");
        for (std::uint32_t i = 1; i <= t.RecordCount(); ++i) {
            const auto id = t.IsDeleted(i) ? std::nullopt : db.PatientId(i);
            if (id && !idByName.contains(t.Text(i, nome).toCaseFolded()))
                idByName.insert(t.Text(i, nome).toCaseFolded(), *id);
        }
        const auto& x = db.Exams();
        const int idExame = x.FieldIndex("IdExame");
        for (std::uint32_t i = 1; i <= x.RecordCount(); ++i)
            if (!x.IsDeleted(i)) examIds.insert(x.Text(i, idExame));
    }
    // Every folder not taken is logged with its reason; an exam refused is
    // also reported through the failure hook.
    auto refuse = [&](const QString& name, const QString& header, const QString& reason, bool exam) {
        AppendFailureLog(failLogPath, reason, name, header);
        if (exam) {
            ++report.failures;
            if (hooks.failure) hooks.failure(name, header, reason);
        } else {
            ++report.skipped;
        }
    };
    for (const QString& name : unreadable) {
        refuse(name, QString(), QStringLiteral("nome de pasta ilegível (não é UTF-8)"), true);
        ++report.folders;
        if (hooks.progress) hooks.progress(report.folders);
    }
    for (const QString& name : folders) {
        const QString problem = FolderNameProblem(root, name);
        if (!problem.isEmpty()) {
            refuse(name, QString(), problem, true);
            ++report.folders;
            if (hooks.progress) hooks.progress(report.folders);
            continue;
        }
        const QString folder = QDir(root).filePath(name);
        const QString ros = FirstFileWithExtension(folder, QStringLiteral("ROS"));
        if (ros.isEmpty()) {
            refuse(name, QString(), QStringLiteral("pasta sem arquivo .ROS"), false);
            continue;
        }
        const QString header = QFileInfo(ros).fileName();
        ExamHeader h{};
        if (!ReadExamHeader(ros, h)) {
            refuse(name, header,
                   QStringLiteral("cabeçalho incompleto (%1 de %2 bytes)").arg(QFileInfo(ros).size()).arg(sizeof h),
                   true);
            ++report.folders;
            if (hooks.progress) hooks.progress(report.folders);
            continue;
        }
        // Exams of the years 2000 to 2005 count as concluded.
        const QByteArray data(h.Data, 6);
        if (data[4] <= '0' && data[5] <= '5' && data[4] >= '0' && data[5] >= '0') h.Conclusoes = 1;
        try {
            if (FieldText(h.Paciente).trimmed().isEmpty()) throw dbf::DbfError("exame sem nome de paciente");
            if (FieldText(h.IdExame).isEmpty()) SetFieldText(h.IdExame, BuildExamId(h, hostName));
            if (examIds.contains(FieldText(h.IdExame).trimmed()))
                throw dbf::DbfError(("IdExame " + FieldText(h.IdExame) + " repetido").toStdString());
            int id;
            const QString key = FieldText(h.Paciente).trimmed().toCaseFolded();
            if (auto known = idByName.constFind(key); known != idByName.cend()) {
                id = *known;
            } else {
                id = db.AppendPatient(h);
                ++report.patients;
                // Keyed as the row reads back (cut to the field's width).
                const auto& t = db.Patients();
                idByName.insert(t.Text(t.RecordCount(), t.FieldIndex("Nome")).toCaseFolded(), id);
            }
            const std::uint32_t examRow = db.AppendExam(h, name, id);
            examIds.insert(db.Exams().Text(examRow, db.Exams().FieldIndex("IdExame")));
            ++report.exams;
        } catch (const dbf::DbfError& e) {
            refuse(name, header, QString::fromUtf8(e.what()), true);
        }
        ++report.folders;
        if (hooks.progress) hooks.progress(report.folders);
    }
    return report;
}

}  // namespace zorv
