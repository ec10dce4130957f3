/*
 * Reads an exam for export from its folder. A working set is recognized by ROS.001; otherwise the
 * first *.ROS is the exam, and its base name picks the other files. The header must read, while
 * the results, the marks and the snapshots may fail and are only noted. Open must run first,
 * because everything else reads the state it leaves. The open recording files and their sample
 * counts feed ReadFrames, which interleaves the leads into frames, and Gaps scans those frames
 * once and keeps the result.
 */
#include "archive/export/exam_source.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "acquisition/leads.h"
#include "archive/folder_names.h"
#include "common/byte_record.h"
#include "common/record_file.h"

namespace zorv::exam_export {
namespace {

using archive_detail::FolderNames;

// A record text for a label: control characters (which would break the
// formats' text fields) become blanks.
template <std::size_t N>
QString Trimmed(const char (&field)[N]) {
    QString text = FieldText(field);
    // Bytes below 0x20 and DEL are replaced in place before trimming, so a tab or newline at
    // either end is trimmed away as a blank.
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char(' ');
    return text.trimmed();
}

// The digits that stand before a file's extension ("12_003.ZRV" with 3
// digits gives 3), or -1.
int NumberBeforeExtension(const QString& path, int digits) {
    const QString base = QFileInfo(path).completeBaseName();
    if (base.size() < digits) return -1;
    bool ok = false;
    const int n = base.right(digits).toInt(&ok);
    // toInt accepts a sign, so "-01" would parse as -1 and "+12" as 12; any sign in the digits is
    // rejected so that only plain digits count.
    return ok && !base.right(digits).contains(QLatin1Char('-')) && !base.right(digits).contains(QLatin1Char('+')) ? n
                                                                                                                 : -1;
}

bool EntryInUse(const MarkEntry& e) {
    // An entry counts as used when any text field has a first character or it has a positive
    // position, so a table of zeroed slots yields no marks.
    return e.Rotulo[0] || e.Min[0] || e.Seg[0] || e.FC[0] || e.Posicao > 0;
}

}  // namespace

QString ExportMark::Text() const {
    QStringList parts;
    if (!label.isEmpty()) parts << label;
    // Each part is padded to two digits, so minutes "5" and seconds "7" print as "05:07"; one part
    // missing still prints as "00".
    if (!minutes.isEmpty() || !seconds.isEmpty())
        parts << minutes.rightJustified(2, QLatin1Char('0')) + QLatin1Char(':') + seconds.rightJustified(2, QLatin1Char('0'));
    if (!heartRate.isEmpty()) parts << heartRate;
    // With only one pressure present the slash still shows, as "120/" or "/80".
    if (!systolic.isEmpty() || !diastolic.isEmpty()) parts << systolic + QLatin1Char('/') + diastolic;
    return parts.join(QLatin1Char(' '));
}

ExamSource::ExamSource() = default;
ExamSource::~ExamSource() = default;

ExportResult ExamSource::Open(const QString& folder) {
    ExportResult r;
    folder_ = folder;
    const FolderNames names(folder);
    // ROS.001 decides the layout before any *.ROS is considered, so a folder holding both is read
    // as a working set.
    const bool workingSet = !names.Find(QStringLiteral("ROS.001")).isEmpty();
    QString headerPath, resultsPath, marksPath, base;
    if (workingSet) {
        headerPath = names.Find(QStringLiteral("ROS.001"));
        resultsPath = names.Find(QStringLiteral("RES.001"));
        marksPath = names.Find(QStringLiteral("MARCA.001"));
    } else {
        const QStringList ros = names.WithExtension(QStringLiteral("ROS"));
        if (ros.isEmpty()) {
            r.error = ExportError::NoExam;
            r.detail = folder;
            return r;
        }
        headerPath = ros.first();
        base = QFileInfo(headerPath).completeBaseName();
        // A file sharing the header's base name is preferred; otherwise the first file listed with
        // that extension is taken, or empty when there is none.
        auto firstOf = [&](const QString& ext) {
            const QString own = names.Find(base + QLatin1Char('.') + ext);
            if (!own.isEmpty()) return own;
            const QStringList all = names.WithExtension(ext);
            return all.isEmpty() ? QString() : all.first();
        };
        resultsPath = firstOf(QStringLiteral("RES"));
        marksPath = firstOf(QStringLiteral("MCA"));
    }
    if (headerPath.isEmpty()) {
        r.error = ExportError::NoExam;
        r.detail = folder;
        return r;
    }
    // Only the header is fatal: an unopenable file is a read failure and a wrong size is a damaged
    // header, so the export never works from a partial header.
    switch (ReadRecordFile(headerPath, &header_, sizeof header_)) {
        case RecordReadStatus::Ok: break;
        case RecordReadStatus::CannotOpen:
            r.error = ExportError::ReadFailed;
            r.detail = headerPath;
            return r;
        case RecordReadStatus::WrongSize:
            r.error = ExportError::DamagedHeader;
            r.detail = headerPath;
            return r;
    }
    if (resultsPath.isEmpty()) {
        notes_ << QStringLiteral("no results record");
    } else if (ReadRecordFile(resultsPath, &results_, sizeof results_) == RecordReadStatus::Ok) {
        hasResults_ = true;
    } else {
        notes_ << QStringLiteral("results record %1 unreadable or damaged: left out").arg(QFileInfo(resultsPath).fileName());
    }

    // Marks: the entries in use, in order.
    if (!marksPath.isEmpty()) {
        MarkTable table{};
        if (ReadRecordFile(marksPath, &table, sizeof table) == RecordReadStatus::Ok) {
            for (const MarkEntry& e : table.entries) {
                if (!EntryInUse(e)) continue;
                ExportMark m;
                m.label = Trimmed(e.Rotulo);
                m.minutes = Trimmed(e.Min);
                m.seconds = Trimmed(e.Seg);
                m.heartRate = Trimmed(e.FC);
                m.systolic = Trimmed(e.PS);
                m.diastolic = Trimmed(e.PD);
                // Posicao is a byte offset into the two-byte samples, so 6000 gives sample 3000,
                // 10 s at 300 per second; zero or negative positions become sample 0.
                m.sample = e.Posicao > 0 ? e.Posicao / 2 : 0;
                marks_.push_back(m);
            }
        } else {
            notes_ << QStringLiteral("mark table %1 damaged: marks left out").arg(QFileInfo(marksPath).fileName());
        }
    }

    // Snapshots, by number.
    QStringList snapshotFiles;
    if (workingSet) {
        for (const QString& f : names.All())
            if (f.startsWith(QStringLiteral("EXM."), Qt::CaseInsensitive) && f.size() == 7)
                snapshotFiles << QDir(folder).filePath(f);
    } else {
        snapshotFiles = names.WithExtension(QStringLiteral("ZRV"));
    }
    for (const QString& path : snapshotFiles) {
        // Working-set snapshots take their number from the suffix (EXM.012 gives 12); exam folders
        // take the three digits before the extension, and -1 skips the file.
        const int n = workingSet ? QFileInfo(path).suffix().toInt() : NumberBeforeExtension(path, 3);
        if (n < 0) continue;
        SnapshotRecord h{};
        if (!ReadSnapshotHeader(path, h)) {
            notes_ << QStringLiteral("snapshot %1 unreadable: left out").arg(QFileInfo(path).fileName());
            continue;
        }
        SnapshotSummary s;
        s.number = n;
        s.file = QFileInfo(path).fileName();
        s.label = Trimmed(h.Rotulo);
        s.minutes = Trimmed(h.Min);
        s.seconds = Trimmed(h.Seg);
        s.heartRate = Trimmed(h.FC);
        s.systolic = Trimmed(h.PS);
        s.diastolic = Trimmed(h.PD);
        s.phase = h.Fase;
        s.kind = h.Tipo;
        for (const auto& name : h.Display.NomesDeriv) s.leadNames << Trimmed(name);
        snapshots_.push_back(s);
    }
    // Snapshots are sorted by number so that Deriv13 and the exports see them in that order,
    // whatever the folder listing's order.
    std::sort(snapshots_.begin(), snapshots_.end(),
              [](const SnapshotSummary& a, const SnapshotSummary& b) { return a.number < b.number; });

    // The recording files.
    for (int lead = 1; lead <= kSignals; ++lead) {
        const QString two = archive_detail::Num(lead, 2);
        QString path;
        if (workingSet) {
            path = names.Find(QStringLiteral("GRAVA.D") + two);
        } else {
            path = names.Find(base + QLatin1Char('_') + two + QStringLiteral(".GCA"));
            if (path.isEmpty())
                for (const QString& f : names.WithExtension(QStringLiteral("GCA")))
                    if (NumberBeforeExtension(f, 2) == lead && QFileInfo(f).completeBaseName().right(2) == two) {
                        path = f;
                        break;
                    }
        }
        // This expected name is used only in the note for a missing file.
        const QString name = workingSet ? QStringLiteral("GRAVA.D") + two : base + QLatin1Char('_') + two + QStringLiteral(".GCA");
        if (path.isEmpty()) {
            notes_ << QStringLiteral("%1 missing: the zero line in its place").arg(name);
            continue;
        }
        // Files stay open in files_ for the life of the source, so ReadFrames and Gaps can seek
        // into them without reopening.
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            r.error = ExportError::ReadFailed;
            r.detail = path;
            return r;
        }
        const qint64 size = file->size();
        if (size % 2) notes_ << QStringLiteral("%1 has an odd size: its last byte is left out").arg(QFileInfo(path).fileName());
        // Integer division drops an odd trailing byte: 60001 bytes give 30000 samples.
        fileSamples_[lead - 1] = size / 2;
        // The recording's length is that of its longest file; shorter files read as the zero line
        // past their end.
        samples_ = std::max<std::int64_t>(samples_, size / 2);
        files_[lead - 1] = std::move(file);
    }
    // No file found, or only empty ones, leaves samples_ at 0 and fails the open.
    if (samples_ == 0) {
        r.error = ExportError::NoRecording;
        r.detail = folder;
        return r;
    }
    for (int i = 0; i < kSignals; ++i)
        if (files_[i] && fileSamples_[i] < samples_)
            notes_ << QStringLiteral("%1 is %2 samples shorter than the recording: the zero line at its end")
                          .arg(QFileInfo(files_[i]->fileName()).fileName())
                          .arg(samples_ - fileSamples_[i]);
    // samples_ is at least 1 here, so the range is valid; a mark at 40000 in a 30000-sample
    // recording moves to 29999.
    for (ExportMark& m : marks_) m.sample = std::clamp<std::int64_t>(m.sample, 0, samples_ - 1);
    return r;
}

int ExamSource::Deriv13(int fallback) const {
    for (const SnapshotSummary& s : snapshots_) {
        if (s.leadNames.size() < kSignals) continue;
        for (int d = 0; d <= 6; ++d)
            if (s.leadNames[12] == QString::fromLatin1(Lead13Name(d)).trimmed()) return d;
    }
    return fallback;
}

bool ExamSource::ThreeLeadExam() const { return header_.Tipo == kExerciseTest && header_.Modop == 1; }

std::array<QString, kSignals> ExamSource::LeadNames(int deriv13) const {
    std::array<QString, kSignals> names;
    for (int file = 0; file < kSignals; ++file) {
        // File 12 (D13) is named by the thirteenth lead's display position; files 0..11 use their
        // own index as position.
        const int position = file == 12 ? kThirteenthPosition : file;
        std::string name = LeadName(position, false, deriv13);
        if (ThreeLeadExam() && ShownInThreeLeadMode(position)) name = LeadName(position, true, deriv13);
        names[file] = QString::fromStdString(name).trimmed();
    }
    return names;
}

bool ExamSource::ReadFrames(std::int64_t first, int count, std::int16_t* out, QString* failedFile) {
    // The whole output is zeroed first, so missing files and frames past a file's end read as the
    // zero line without any further work.
    std::memset(out, 0, static_cast<std::size_t>(count) * kSignals * sizeof(std::int16_t));
    channelBuffer_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < kSignals; ++i) {
        if (!files_[i] || first >= fileSamples_[i]) continue;
        // n is how much of this file remains: with first 100, count 50 and a 120-sample file, n is
        // 20 and frames 20..49 stay zero.
        const int n = static_cast<int>(std::min<std::int64_t>(count, fileSamples_[i] - first));
        const qint64 bytes = 2 * static_cast<qint64>(n);
        if (!files_[i]->seek(2 * first) ||
            files_[i]->read(reinterpret_cast<char*>(channelBuffer_.data()), bytes) != bytes) {
            if (failedFile) *failedFile = files_[i]->fileName();
            return false;
        }
        // Samples are little-endian on disk and are spread to slot i of each 13-value frame.
        for (int f = 0; f < n; ++f) out[f * kSignals + i] = qFromLittleEndian(channelBuffer_[f]);
    }
    return true;
}

std::optional<std::vector<ExportGap>> ExamSource::Gaps(const ExportOptions& options, ExportResult& failure) {
    // A cached scan returns at once, without calling progress.
    if (gaps_) return gaps_;
    // 30000 frames is 100 seconds per read, with a buffer of 13 × 30000 samples.
    constexpr int kChunk = 30000;
    std::vector<std::int16_t> frames(static_cast<std::size_t>(kChunk) * kSignals);
    std::vector<ExportGap> gaps;
    std::int64_t runStart = -1;
    auto closeRun = [&](std::int64_t end) {
        // A run is kept only when it lasts at least kMinGapFrames: frames 100..129 close at 130 as
        // a 30-frame gap, while 29 frames are dropped.
        if (runStart >= 0 && end - runStart >= kMinGapFrames) gaps.push_back({runStart, end - runStart});
        runStart = -1;
    };
    for (std::int64_t at = 0; at < samples_; at += kChunk) {
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, samples_ - at));
        QString failed;
        if (!ReadFrames(at, n, frames.data(), &failed)) {
            failure.error = ExportError::ReadFailed;
            failure.detail = failed;
            return std::nullopt;
        }
        for (int f = 0; f < n; ++f) {
            bool zero = true;
            for (int i = 0; i < kSignals && zero; ++i)
                if (files_[i] && frames[static_cast<std::size_t>(f) * kSignals + i] != 0) zero = false;
            if (zero) {
                // runStart carries over between chunks, so a zero run that crosses a chunk
                // boundary is one gap.
                if (runStart < 0) runStart = at + f;
            } else {
                closeRun(at + f);
            }
        }
        if (options.progress && !options.progress(at + n, samples_)) {
            // A cancel or read failure returns before gaps_ is set, so a later call scans again
            // from the start.
            failure.error = ExportError::Cancelled;
            return std::nullopt;
        }
    }
    // A zero run that lasts to the end of the recording is closed here.
    closeRun(samples_);
    gaps_ = std::move(gaps);
    return gaps_;
}

}  // namespace zorv::exam_export
