// The save command: the working set copied into the exam's folder and the
// exam table row written, so that a save either lists a whole exam or
// leaves the archive as it was.
//
// The folder is built under a hidden temporary name beside its final place
// and renamed into place only when every file is in; the table row is added
// (or updated) only after that. A save that fails or is killed half-way
// leaves a temporary folder that no list shows and the next save removes.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "archive/dbf/dbf_table.h"
#include "archive/exam_archive.h"
#include "archive/folder_names.h"
#include "archive/patient_db.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"

namespace zorv {

Q_LOGGING_CATEGORY(lcSave, "zorv.archive.save")

namespace {

using archive_detail::FolderNames;
using archive_detail::Num;

constexpr int kMaxSnapshotFiles = 50;
constexpr int kTextFolderFailed = 45;
constexpr int kTextNothingToSave = 48;
constexpr int kTextNotSaved = 671;
constexpr int kTextNoDatabase = 686;
constexpr int kTextCaption = 47;

const QLatin1String kSavingMark(".saving-");

bool Copy(ArchiveContext& ctx, const QString& from, const QString& to) {
    return ctx.copy ? ctx.copy(from, to) : CopyFileAtomically(from, to);
}

// Host names become part of a folder name: letters, digits, '-' and '_' only.
QString HostTag(const QString& host) {
    QString out;
    for (const QChar c : host.left(20))
        out += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return out.isEmpty() ? QStringLiteral("host") : out;
}

QString SavingFolderName(const QString& base, const QString& host) {
    return QLatin1Char('.') + base + kSavingMark + HostTag(host) + QLatin1Char('-') +
           QString::number(static_cast<qint64>(::getpid()));
}

// Leftovers of this workstation's saves whose process is gone (killed or
// crashed half-way), and of an earlier save by this process.
void RemoveStaleSavingFolders(const QString& parent, const QString& host) {
    static const QString pattern = QStringLiteral(R"(^\..*\.saving-%1-(\d+)$)");
    const QRegularExpression re(pattern.arg(QRegularExpression::escape(HostTag(host))));
    const QDir dir(parent);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const auto m = re.match(name);
        if (!m.hasMatch()) continue;
        const qint64 pid = m.captured(1).toLongLong();
        const bool gone = pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        if (!gone) continue;
        qCInfo(lcSave) << "removing the unfinished save" << name;
        QDir(dir.filePath(name)).removeRecursively();
    }
}

// rename() that never replaces: false with errno EEXIST when `to` exists.
bool RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: look first (a short race remains).
    struct stat st {};
    if (::lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(f.constData(), t.constData()) == 0;
}

// Moves the finished folder to the first free name among base, base_1 …
// base_999 under root; the path, or empty when none is free.
QString MoveIntoPlace(const QString& temp, const QString& root, const QString& base) {
    const QDir dir(root);
    for (int i = 0; i <= 999; ++i) {
        const QString path = dir.filePath(i == 0 ? base : base + QLatin1Char('_') + QString::number(i));
        if (RenameNoReplace(temp, path)) return path;
        if (errno != EEXIST && errno != ENOTEMPTY) return {};
    }
    return {};
}

// The finished folder takes the place of the saved one in one step; the old
// content ends under the temporary name. False leaves both as they were.
bool SwapIntoPlace(const QString& temp, const QString& folder) {
    const QByteArray a = QFile::encodeName(temp), b = QFile::encodeName(folder);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Without an exchange: the old folder aside, the new one in, the old one
    // under the temporary name.
    const QByteArray aside = b + ".old-" + QByteArray::number(static_cast<qint64>(::getpid()));
    if (::rename(b.constData(), aside.constData()) != 0) return false;
    if (::rename(a.constData(), b.constData()) != 0) {
        ::rename(aside.constData(), b.constData());
        return false;
    }
    return ::rename(aside.constData(), a.constData()) == 0;
}

// Exam numbers compare as the folder names show them: ten characters,
// leading blanks as '0'.
QString NumberKey(const QString& number) {
    QString n = number.trimmed().left(10).rightJustified(10, QLatin1Char(' '));
    n.replace(QLatin1Char(' '), QLatin1Char('0'));
    return n.toUpper();
}

// The exam numbers of the live rows other than the exam keyed `ownId`.
std::set<QString> NumbersInUse(const dbf::DbfTable& t, const QString& ownId) {
    std::set<QString> used;
    const int num = t.FieldIndex("EXAME_N"), id = t.FieldIndex("IdExame");
    if (num < 0) return used;
    const QString own = ownId.trimmed();
    for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
        if (t.IsDeleted(r)) continue;
        if (!own.isEmpty() && id >= 0 && t.Text(r, id).trimmed() == own) continue;
        const QString n = t.Text(r, num).trimmed();
        if (!n.isEmpty()) used.insert(NumberKey(n));
    }
    return used;
}

// `number`, or the first number after it that no other row uses.
QString FirstFreeNumber(const std::set<QString>& used, const QString& number) {
    QString n = number;
    for (int guard = 0; guard < 100000 && used.count(NumberKey(n)); ++guard) {
        const auto next = IncrementExamNumber(n);
        if (!next) break;
        n = *next;
    }
    return n;
}

// Renames the exam-number files of a finished folder for a new number and
// writes its header again.
bool RenumberFolder(const QString& folder, const QString& from, const QString& to, const ExamHeader& h) {
    static const QStringList kNumbered = {QStringLiteral("ROS"), QStringLiteral("RES"), QStringLiteral("MCA"),
                                          QStringLiteral("RTF"), QStringLiteral("ZRV"), QStringLiteral("GCA"),
                                          QStringLiteral("TXT")};
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (!kNumbered.contains(QFileInfo(name).suffix().toUpper())) continue;
        const QString rest = name.mid(from.size());
        if (!name.startsWith(from) || !(rest.startsWith(QLatin1Char('.')) || rest.startsWith(QLatin1Char('_'))))
            continue;
        if (!QFile::rename(dir.filePath(name), dir.filePath(to + rest))) return false;
    }
    return WriteExamHeader(FolderNames(folder).PathFor(to + QStringLiteral(".ROS")), h);
}

struct CommitFailed {};

// The database as the save needs it: present and open (rows other
// workstations added since it was read included).
enum class DbState { Missing, Ready, Failed };
DbState PrepareDatabase(ArchiveContext& ctx) {
    if (!ctx.db.TableExists()) return DbState::Missing;
    try {
        if (!ctx.db.IsOpen())
            ctx.db.Open();
        else
            ctx.db.Refresh();
        return DbState::Ready;
    } catch (const dbf::DbfError& e) {
        ctx.errors.ShowErrorMessage(QString::fromUtf8(e.what()));
        qCWarning(lcSave) << "the tables could not be read for the save:" << e.what();
        return DbState::Failed;
    }
}

// The patient of a new exam: the known one, the row of the same name, or a
// new row.
void EnsurePatient(ArchiveContext& ctx) {
    PatientDatabase& db = ctx.db;
    const auto row = db.FindPatientByName(FieldText(ctx.header.Paciente));
    if (ctx.currentPatient == 0) {
        if (row) ctx.currentPatient = db.PatientId(*row).value_or(0);
        if (ctx.currentPatient == 0) ctx.currentPatient = db.AppendPatient(ctx.header);
    }
}

// The lead number of a recording file "<n>_kk.GCA" (the two characters
// before the extension), or -1.
int RecordingLead(const QString& name) {
    bool ok = false;
    const int lead = QFileInfo(name).completeBaseName().right(2).toInt(&ok);
    return ok ? lead : -1;
}

// Copies into `target` every file of `old` the save keeps: all but the
// first ROS, RES and MCA and every ZRV; a recording (GCA) only when this
// save writes no file for its lead, and segments (RGA) only when the
// working set holds no recording at all (an exam loaded without them). A
// save never deletes a recording it has nothing to replace with. Returns
// the failures.
int CarryOver(ArchiveContext& ctx, const QString& old, const QString& target, const std::vector<WorkingSetFile>& written) {
    const FolderNames src(old);
    QStringList replaced;
    for (const char* first : {"ROS", "RES", "MCA"}) {
        const QStringList f = src.WithExtension(QString::fromLatin1(first));
        if (!f.isEmpty()) replaced << QFileInfo(f.first()).fileName();
    }
    std::set<int> leadsWritten;
    QStringList segmentsWritten;
    for (const WorkingSetFile& f : written) {
        if (f.kind == WorkingSetFile::Recording) leadsWritten.insert(RecordingLead(f.folderName));
        if (f.kind == WorkingSetFile::Segment) segmentsWritten << f.folderName.toUpper();
    }
    const bool recordingsInTmp = [&] {
        const FolderNames tmp(ctx.workingSet);
        for (int lead = 1; lead <= 13; ++lead)
            if (!tmp.Find(QStringLiteral("GRAVA.D") + Num(lead, 2)).isEmpty()) return true;
        return !segmentsWritten.isEmpty();
    }();
    int failures = 0;
    for (const QString& name : QDir(old).entryList(QDir::Files | QDir::Hidden)) {
        const QString ext = QFileInfo(name).suffix().toUpper();
        if (replaced.contains(name) || ext == QLatin1String("ZRV")) continue;
        if (ext == QLatin1String("GCA") && leadsWritten.count(RecordingLead(name))) continue;
        if (ext == QLatin1String("RGA") && (recordingsInTmp || segmentsWritten.contains(name.toUpper()))) continue;
        if (ext == QLatin1String("GCA") || ext == QLatin1String("RGA"))
            qCInfo(lcSave) << "keeping" << name << "of" << old << ": the working set has nothing to replace it with";
        if (!Copy(ctx, QDir(old).filePath(name), QDir(target).filePath(name))) {
            qCWarning(lcSave) << "could not carry" << name << "over from" << old;
            ++failures;
        }
    }
    return failures;
}

}  // namespace

bool IsSavingFolderName(const QString& name) {
    return name.startsWith(QLatin1Char('.')) && name.contains(kSavingMark);
}

std::vector<int> MissingSnapshots(const QString& workingSet, int snapshotCounter) {
    const FolderNames tmp(workingSet);
    std::vector<int> out;
    for (int i = 0; i < std::clamp(snapshotCounter, 0, kMaxSnapshotFiles); ++i)
        if (tmp.Find(QStringLiteral("EXM.") + Num(i, 3)).isEmpty()) out.push_back(i);
    return out;
}

int UnlinkMissingSnapshots(ExamResults& r, const std::vector<int>& missing) {
    const int counter = std::clamp<int>(r.NumRegistros, 0, kMaxSnapshotFiles);
    int changed = 0;
    for (int k = 0; k < std::clamp<int>(r.NumGraf, 0, kMaxDataPoints); ++k) {
        DataPoint p(r, k);
        const int ecg = p.Ecg();
        if (ecg < 0) continue;
        if (ecg >= counter || std::find(missing.begin(), missing.end(), ecg) != missing.end()) {
            p.SetEcg(-1);
            ++changed;
        }
    }
    return changed;
}

bool MakeExamNumberFree(PatientDatabase& db, ExamArchiveState& state, ExamHeader& h) {
    if (!db.IsOpen()) return false;
    const QString before = FieldText(h.ExameN);
    if (before.isEmpty()) return false;
    QString free = before;
    db.Exams().WithLock([&](const dbf::DbfTable& t) { free = FirstFreeNumber(NumbersInUse(t, FieldText(h.IdExame)), before); });
    if (free == before) return false;
    SetFieldText(h.ExameN, free);
    state.lastExamNumber = free;
    qCInfo(lcSave) << "exam number" << before << "is used in the exam table; proposing" << free;
    return true;
}

namespace {
SaveOutcome SaveExamSteps(ArchiveContext& ctx, ExamArchiveState& state);
}  // namespace

SaveOutcome SaveExam(ArchiveContext& ctx, ExamArchiveState& state) {
    const SaveOutcome out = SaveExamSteps(ctx, state);
    // The exam is in the archive (listed, or in its folder awaiting a rebuild).
    if (out == SaveOutcome::Saved || out == SaveOutcome::SavedNotInDatabase) state.unsavedExam = false;
    return out;
}

namespace {

SaveOutcome SaveExamSteps(ArchiveContext& ctx, ExamArchiveState& state) {
    if (state.fromArchive) return SaveOutcome::ReviewOnly;
    ExamHeader& h = ctx.header;
    state.lastSaveCopyFailures = 0;

    const int counter = std::clamp<int>(ctx.results.NumRegistros, 0, kMaxSnapshotFiles);
    bool recordsInTmp = WriteExamRecords(ctx.workingSet, h, ctx.results, &ctx.errors, &ctx.texts);

    QString folder = state.examFolder;
    bool newExam = folder.isEmpty();
    const DbState db = PrepareDatabase(ctx);

    // An exam whose key already has a row is that row's exam (a recovered
    // exam saved before): the row's folder is saved again, no second row.
    if (newExam && db == DbState::Ready && !FieldText(h.IdExame).isEmpty()) {
        if (const auto row = ctx.db.FindExamById(FieldText(h.IdExame))) {
            const QString name = ctx.db.ExamFolderName(*row);
            const QString path = QDir(ctx.examRoot).filePath(name);
            if (IsAcceptableFileName(name) && QFileInfo(path).isDir()) {
                folder = path;
                newExam = false;
                state.examFolder = path;
                qCInfo(lcSave) << "exam" << FieldText(h.IdExame) << "already listed; saving into" << name;
            }
        }
    }
    if (!newExam && !QFileInfo(FolderNames(ctx.workingSet).Find(QStringLiteral("ROS.001"))).isFile()) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextNothingToSave));
        return SaveOutcome::NothingToSave;
    }

    // A new exam takes a number no other exam of the shared table has, and
    // its key, before anything is written under its name.
    if (newExam && db == DbState::Ready) {
        const QString proposed = FieldText(h.ExameN);
        bool renumbered = false;
        try {
            renumbered = MakeExamNumberFree(ctx.db, state, h);
        } catch (const dbf::DbfError& e) {
            qCWarning(lcSave) << "exam numbers could not be checked:" << e.what();
        }
        if (renumbered) ctx.errors.ShowErrorMessage(ExamNumberTakenText(ctx.texts, proposed, FieldText(h.ExameN)));
        const bool keyed = FieldBytes(h.IdExame).empty();
        if (keyed) SetFieldText(h.IdExame, BuildExamId(h, ctx.hostName));
        if (renumbered || keyed)
            recordsInTmp = WriteExamHeader(FolderNames(ctx.workingSet).PathFor(QStringLiteral("ROS.001")), h) &&
                           recordsInTmp;
    }

    QString n = FieldText(h.ExameN);
    const bool numberOk = IsAcceptableFileName(n + QStringLiteral(".ROS")) && !n.contains(QLatin1Char('\\'));
    const QString parent = newExam ? ctx.examRoot : QFileInfo(folder).absolutePath();
    QString base = newExam ? ExamFolderBaseName(n, FieldText(h.Paciente)) : QFileInfo(folder).fileName();
    if (!numberOk || !IsAcceptableFileName(base) || !QDir().mkpath(parent)) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextFolderFailed));
        return SaveOutcome::FolderFailed;
    }

    // Snapshots whose file is missing (a write failed) are said once; the
    // data points linked to them lose the link instead of pointing at nothing.
    const std::vector<int> missing = MissingSnapshots(ctx.workingSet, counter);
    if (!missing.empty()) {
        QStringList numbers;
        for (int m : missing) numbers << Num(m, 3);
        const int unlinked = UnlinkMissingSnapshots(ctx.results, missing);
        qCWarning(lcSave) << "snapshots missing from the working set:" << numbers.join(QLatin1Char(','))
                          << "-" << unlinked << "data points unlinked";
        ctx.errors.ShowErrorMessage(MissingSnapshotsText(ctx.texts, numbers));
        if (unlinked > 0 && recordsInTmp)
            recordsInTmp = WriteExamResults(FolderNames(ctx.workingSet).PathFor(QStringLiteral("RES.001")), ctx.results);
    }
    RemoveStaleSavingFolders(parent, ctx.hostName);
    const QString temp = QDir(parent).filePath(SavingFolderName(base, ctx.hostName));
    QDir(temp).removeRecursively();
    if (::mkdir(QFile::encodeName(temp).constData(), 0777) != 0) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextFolderFailed));
        return SaveOutcome::FolderFailed;
    }
    auto discardTemp = [&temp] { QDir(temp).removeRecursively(); };

    // Every file into the temporary folder; any failure ends the save with
    // the archive as it was and the working set kept.
    const std::vector<WorkingSetFile> files = ListWorkingSet(ctx.workingSet, n, ctx.saveAllRecordings, counter);
    int failures = newExam ? 0 : CarryOver(ctx, folder, temp, files);
    const FolderNames target(temp);
    for (const WorkingSetFile& f : files) {
        // Records TMP could not take would be copied stale (or not at all):
        // the folder gets them from memory below instead.
        if (!recordsInTmp && (f.kind == WorkingSetFile::Header || f.kind == WorkingSetFile::Results)) continue;
        if (Copy(ctx, f.path, target.PathFor(f.folderName))) continue;
        qCWarning(lcSave) << "copy failed:" << QFileInfo(f.path).fileName();
        ++failures;
    }
    if (!recordsInTmp) {
        if (!WriteExamHeader(target.PathFor(n + QStringLiteral(".ROS")), h)) ++failures;
        if (!WriteExamResults(target.PathFor(n + QStringLiteral(".RES")), ctx.results)) ++failures;
    }
    if (failures > 0) {
        discardTemp();
        state.lastSaveCopyFailures = failures;
        qCWarning(lcSave) << "exam" << n << "not saved:" << failures
                          << "files could not be written; the archive is unchanged and TMP keeps the exam";
        ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextNotSaved));
        return SaveOutcome::CopyFailed;
    }

    // ---- the finished folder into place, then the row ----
    if (!newExam) {
        if (!SwapIntoPlace(temp, folder)) {
            qCWarning(lcSave) << "could not put the saved folder in place of" << folder << std::strerror(errno);
            discardTemp();
            ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextNotSaved));
            return SaveOutcome::CopyFailed;
        }
        discardTemp();  // the previous content
        qCInfo(lcSave) << "exam" << n << "saved again in" << folder;
        if (db == DbState::Missing) {
            ctx.errors.ShowMessage(ctx.texts.Text(kTextCaption), ctx.texts.Text(kTextNoDatabase));
            return SaveOutcome::SavedNotInDatabase;
        }
        if (db == DbState::Failed) return SaveOutcome::SavedNotInDatabase;
        try {
            ctx.db.UpdateExam(h);
        } catch (const dbf::DbfError& e) {
            ctx.errors.ShowErrorMessage(QString::fromUtf8(e.what()));
            qCWarning(lcSave) << "exam row not updated:" << e.what();
            return SaveOutcome::SavedNotInDatabase;
        }
        return SaveOutcome::Saved;
    }

    if (db != DbState::Ready) {
        const QString placed = MoveIntoPlace(temp, ctx.examRoot, base);
        if (placed.isEmpty()) {
            discardTemp();
            ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextFolderFailed));
            return SaveOutcome::FolderFailed;
        }
        state.examFolder = placed;
        qCInfo(lcSave) << "exam" << n << "saved in" << placed << "without the database";
        if (db == DbState::Missing) ctx.errors.ShowMessage(ctx.texts.Text(kTextCaption), ctx.texts.Text(kTextNoDatabase));
        return SaveOutcome::SavedNotInDatabase;
    }

    QString placed;
    try {
        EnsurePatient(ctx);
        // Under the exam table's lock: the number checked again (another
        // workstation may have saved it while the files were copied), the
        // folder moved into place, the row appended.
        ctx.db.AppendExam(h, QString(), ctx.currentPatient, [&](const dbf::DbfTable& fresh, dbf::DbfTable::Record& rec) {
            const QString free = FirstFreeNumber(NumbersInUse(fresh, FieldText(h.IdExame)), n);
            if (free != n) {
                SetFieldText(h.ExameN, free);
                if (!RenumberFolder(temp, n, free, h)) throw CommitFailed{};
                ctx.errors.ShowErrorMessage(ExamNumberTakenText(ctx.texts, n, free));
                qCInfo(lcSave) << "exam number" << n << "was taken meanwhile; the exam becomes" << free;
                state.lastExamNumber = free;
                n = free;
                base = ExamFolderBaseName(n, FieldText(h.Paciente));
                rec.SetText("EXAME_N", n);
            }
            placed = MoveIntoPlace(temp, ctx.examRoot, base);
            if (placed.isEmpty()) throw CommitFailed{};
            rec.SetText("ARQUIVO", QFileInfo(placed).fileName());
        });
    } catch (const CommitFailed&) {
        discardTemp();
        ctx.errors.ShowErrorMessage(ctx.texts.Text(kTextFolderFailed));
        return SaveOutcome::FolderFailed;
    } catch (const dbf::DbfError& e) {
        ctx.errors.ShowErrorMessage(QString::fromUtf8(e.what()));
        qCWarning(lcSave) << "database step of the save failed:" << e.what();
        if (placed.isEmpty()) {
            discardTemp();
            return SaveOutcome::CopyFailed;
        }
        // The folder is whole; a rebuild lists it.
        state.examFolder = placed;
        return SaveOutcome::SavedNotInDatabase;
    }
    // A renumbered exam: the working set's header follows.
    WriteExamHeader(FolderNames(ctx.workingSet).PathFor(QStringLiteral("ROS.001")), h);
    state.examFolder = placed;
    qCInfo(lcSave) << "exam" << n << "saved in" << placed;
    return SaveOutcome::Saved;
}

}  // namespace

}  // namespace zorv
