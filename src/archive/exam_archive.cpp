#include "archive/exam_archive.h"

#include <sys/stat.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <map>

#include "archive/dbf/dbf_table.h"
#include "archive/exam_lists.h"
#include "archive/folder_names.h"
#include "archive/patient_db.h"
#include "archive/patient_records.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"
#include "exam/record_checks.h"

namespace zorv {

Q_LOGGING_CATEGORY(lcArchive, "zorv.archive")

namespace {

constexpr int kMaxSnapshotFiles = 50;
constexpr int kRecordingFiles = 13;
constexpr int kOtherExamStages = 16;
const char* const kPhaseBeatFiles[] = {"RRPRE", "RRESF", "RRREC", "RROUT"};

using archive_detail::FolderNames;
using archive_detail::Num;

bool DefaultCopy(const QString& from, const QString& to) { return CopyFileAtomically(from, to); }

// A copy into the working set is a normal, writable file whatever the
// source's permissions were (a read-only archive on removable media).
bool CopyAsNormal(ArchiveContext& ctx, const QString& from, const QString& to) {
    const bool ok = ctx.copy ? ctx.copy(from, to) : DefaultCopy(from, to);
    if (ok) QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    return ok;
}

// A file name inside the folder: one component, nothing that climbs out.
bool StaysInFolder(const QString& name) { return IsAcceptableFileName(name); }

}  // namespace

// ---- working set -----------------------------------------------------------

std::vector<WorkingSetFile> ListWorkingSet(const QString& workingSet, const QString& n, bool saveAllRecordings,
                                           int snapshotCounter) {
    const FolderNames tmp(workingSet);
    std::vector<WorkingSetFile> out;
    auto add = [&](WorkingSetFile::Kind kind, const QString& tmpName, const QString& folderName) {
        const QString p = tmp.Find(tmpName);
        if (!p.isEmpty()) out.push_back({kind, p, folderName});
        return !p.isEmpty();
    };
    add(WorkingSetFile::Header, QStringLiteral("ROS.001"), n + QStringLiteral(".ROS"));
    add(WorkingSetFile::Results, QStringLiteral("RES.001"), n + QStringLiteral(".RES"));
    add(WorkingSetFile::Marks, QStringLiteral("MARCA.001"), n + QStringLiteral(".MCA"));
    add(WorkingSetFile::Report, QStringLiteral("RELIVRE.RTF"), n + QStringLiteral(".RTF"));
    const int snapshots = std::clamp(snapshotCounter, 0, kMaxSnapshotFiles);
    for (int i = 0; i < snapshots; ++i)
        add(WorkingSetFile::Snapshot, QStringLiteral("EXM.") + Num(i, 3), n + QLatin1Char('_') + Num(i, 3) + QStringLiteral(".ZRV"));
    for (int lead = 1; lead <= kRecordingFiles; ++lead)
        if (saveAllRecordings || lead == kRecordingFiles)
            add(WorkingSetFile::Recording, QStringLiteral("GRAVA.D") + Num(lead, 2), n + QLatin1Char('_') + Num(lead, 2) + QStringLiteral(".GCA"));
    for (const QString& p : tmp.WithExtension(QStringLiteral("RGA")))
        out.push_back({WorkingSetFile::Segment, p, QFileInfo(p).fileName()});
    for (const char* rr : kPhaseBeatFiles)
        add(WorkingSetFile::BeatIntervals, QString::fromLatin1(rr) + QStringLiteral(".TXT"),
            n + QLatin1Char('_') + QString::fromLatin1(rr) + QStringLiteral(".TXT"));
    for (int s = 0; s < kOtherExamStages; ++s)
        add(WorkingSetFile::BeatIntervals, QStringLiteral("RROUT") + Num(s, 2) + QStringLiteral(".TXT"),
            n + QStringLiteral("_RROUT") + Num(s, 2) + QStringLiteral(".TXT"));
    return out;
}

int ClearWorkingSet(const QString& workingSet, ErrorDisplay& errors, const UiTextTable& texts) {
    const FolderNames tmp(workingSet);
    QStringList names = {QStringLiteral("ROS.001"), QStringLiteral("RES.001"), QStringLiteral("RELIVRE.RTF"),
                         QStringLiteral("MARCA.001")};
    // Every snapshot number, past any gap: a file a failed write left out
    // must not let an older exam's snapshot behind it join the next exam.
    for (int i = 0; i < kMaxSnapshotFiles; ++i) names << QStringLiteral("EXM.") + Num(i, 3);
    for (int lead = 1; lead <= kRecordingFiles; ++lead) names << QStringLiteral("GRAVA.D") + Num(lead, 2);
    names << QStringLiteral("ESPIROM.001");
    for (const char* rr : kPhaseBeatFiles) names << QString::fromLatin1(rr) + QStringLiteral(".TXT");
    for (int s = 0; s < kOtherExamStages; ++s) names << QStringLiteral("RROUT") + Num(s, 2) + QStringLiteral(".TXT");

    QStringList paths;
    for (const QString& n : names)
        if (const QString p = tmp.Find(n); !p.isEmpty()) paths << p;
    paths << tmp.WithExtension(QStringLiteral("RGA"));
    // Temporary files an interrupted write left behind.
    for (const QString& f : tmp.All())
        if (IsPartialWriteName(f)) paths << QDir(workingSet).filePath(f);

    int failed = 0;
    for (const QString& p : paths) {
        if (!QFile::remove(p)) {
            ++failed;
            errors.ShowErrorMessage(texts.Text(34));
        }
    }
    return failed;
}

bool WriteExamRecords(const QString& workingSet, const ExamHeader& h, const ExamResults& r, ErrorDisplay* errors,
                      const UiTextTable* texts) {
    QDir().mkpath(workingSet);
    const FolderNames tmp(workingSet);
    const bool okH = WriteExamHeader(tmp.PathFor(QStringLiteral("ROS.001")), h);
    if (!okH && errors && texts) ReportFailure(*errors, texts->Text(38));
    const bool okR = WriteExamResults(tmp.PathFor(QStringLiteral("RES.001")), r);
    if (!okR && errors && texts) ReportFailure(*errors, texts->Text(39));
    return okH && okR;
}

// ---- numbers and names -----------------------------------------------------

std::optional<QString> IncrementExamNumber(const QString& last, const QString& fallback) {
    QString value = last.isEmpty() ? fallback : last;
    if (value.isEmpty()) return std::nullopt;
    // "%10.10s": right-aligned in 10, longer values cut to their first 10.
    value = value.left(10).rightJustified(10, QLatin1Char(' '));
    value.replace(QLatin1Char(' '), QLatin1Char('0'));
    for (qsizetype i = value.size() - 1; i >= 0; --i) {
        const QChar c = value[i];
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '8') || (u >= 'A' && u <= 'Y') || (u >= 'a' && u <= 'y')) {
            value[i] = QChar(static_cast<char16_t>(u + 1));
            break;
        }
        if (u == '9') value[i] = QLatin1Char('0');
        else if (u == 'Z') value[i] = QLatin1Char('A');
        else if (u == 'z') value[i] = QLatin1Char('a');
        // any other character is skipped; the carry moves on
    }
    return value;
}

bool NextExamNumber(ExamArchiveState& state, ExamHeader& h) {
    const QString base = state.lastExamNumber.isEmpty() ? FieldText(h.ExameN) : state.lastExamNumber;
    state.previousExamNumber = base;
    // A fresh installation (no last number, none in the header) starts at 1.
    const auto next = base.isEmpty() ? std::optional<QString>(QStringLiteral("0000000001")) : IncrementExamNumber(base);
    if (!next) return false;
    state.lastExamNumber = *next;
    SetFieldText(h.ExameN, *next);
    return true;
}

QString ExamFolderBaseName(const QString& examNumber, const QString& patient) {
    QString number = examNumber.left(10).rightJustified(10, QLatin1Char(' '));
    for (qsizetype i = 0; i < number.size() && number[i] == QLatin1Char(' '); ++i) number[i] = QLatin1Char('0');
    return number + QLatin1Char('_') + patient;
}

std::optional<QString> CreateExamFolder(const QString& root, const QString& baseName) {
    if (!StaysInFolder(baseName)) return std::nullopt;
    QDir().mkpath(root);
    const QDir dir(root);
    for (int i = 0; i <= 999; ++i) {
        const QString path = dir.filePath(i == 0 ? baseName : baseName + QLatin1Char('_') + QString::number(i));
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) return path;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// ---- load / open / recover ---------------------------------------------------

LoadOutcome LoadExamFolder(ArchiveContext& ctx, const QString& folder) {
    return LoadExamFolder(ctx, folder, LoadFiles::All);
}

LoadOutcome LoadExamFolder(ArchiveContext& ctx, const QString& folder, LoadFiles files) {
    LoadOutcome out;
    const FolderNames src(folder);
    const QStringList ros = src.WithExtension(QStringLiteral("ROS"));
    if (ros.isEmpty()) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(50));
        return out;
    }
    QDir().mkpath(ctx.workingSet);
    ClearWorkingSet(ctx.workingSet, ctx.errors, ctx.texts);
    const QDir tmp(ctx.workingSet);

    const QString rosTmp = tmp.filePath(QStringLiteral("ROS.001"));
    bool ok = CopyAsNormal(ctx, ros.first(), rosTmp);
    ctx.header = ExamHeader{};
    if (!ok || !ReadExamHeader(rosTmp, ctx.header)) ctx.errors.ShowErrorMessage(ctx.texts.Text(38));

    const QStringList res = src.WithExtension(QStringLiteral("RES"));
    if (res.isEmpty()) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(51));
    } else {
        const QString resTmp = tmp.filePath(QStringLiteral("RES.001"));
        ok = CopyAsNormal(ctx, res.first(), resTmp);
        if (!ok || !ReadExamResults(resTmp, ctx.results)) ctx.errors.ShowErrorMessage(ctx.texts.Text(39));
    }
    // Counts outside what an exam can hold (a damaged results file) are
    // brought into range and said once.
    if (const QStringList reasons = ClampResultCounts(ctx.results, ctx.texts); !reasons.isEmpty()) {
        qCWarning(lcArchive) << "results of" << folder << "out of range:" << reasons.join(QStringLiteral("; "));
        ctx.errors.ShowErrorMessage(LeftOutText(ctx.texts, reasons));
    }
    if (const QStringList f = src.WithExtension(QStringLiteral("MCA")); !f.isEmpty())
        CopyAsNormal(ctx, f.first(), tmp.filePath(QStringLiteral("MARCA.001")));
    if (const QStringList f = src.WithExtension(QStringLiteral("RTF")); !f.isEmpty())
        CopyAsNormal(ctx, f.first(), tmp.filePath(QStringLiteral("RELIVRE.RTF")));

    // Snapshot and lead numbers come from the names: the characters just
    // before the extension.
    auto numberBefore = [](const QString& path, int digits) {
        const QString base = QFileInfo(path).completeBaseName();
        return base.right(digits);
    };
    for (const QString& f : src.WithExtension(QStringLiteral("ZRV")))
        CopyAsNormal(ctx, f, tmp.filePath(QStringLiteral("EXM.") + numberBefore(f, 3)));
    if (files == LoadFiles::All) {
        for (const QString& f : src.WithExtension(QStringLiteral("GCA")))
            CopyAsNormal(ctx, f, tmp.filePath(QStringLiteral("GRAVA.D") + numberBefore(f, 2)));
        for (const QString& f : src.WithExtension(QStringLiteral("RGA")))
            CopyAsNormal(ctx, f, tmp.filePath(QFileInfo(f).fileName()));
    }

    out.loaded = true;
    out.snapshots = ctx.results.NumRegistros;
    return out;
}

LoadOutcome OpenExamFolder(ArchiveContext& ctx, ExamArchiveState& state, const QString& folder) {
    state.fromArchive = true;
    state.examFolder = folder;
    return LoadExamFolder(ctx, folder);
}

SaveOutcome RecoverExam(ArchiveContext& ctx, ExamArchiveState& state) {
    const FolderNames tmp(ctx.workingSet);
    const QString ros = tmp.Find(QStringLiteral("ROS.001"));
    const QString res = tmp.Find(QStringLiteral("RES.001"));
    ExamHeader h{};
    ExamResults r{};
    if (ros.isEmpty() || res.isEmpty() || !ReadExamHeader(ros, h) || !ReadExamResults(res, r)) {
        ctx.errors.ShowErrorMessage(ctx.texts.Text(48));
        return SaveOutcome::NothingToSave;
    }
    ctx.header = h;
    ctx.results = r;
    return SaveExam(ctx, state);
}

}  // namespace zorv
