/*
 * Locates an exam's thirteen recording files and its mark file, reads raw 16-bit samples from them
 * by position, and turns the mark table and a selected window into listed marks and a stand-alone
 * record. FindRecording tries the working set folder, then its TMP subfolder, then a saved exam's
 * GCA names. Its result goes to RecordingReader::Open, which keeps one read-only descriptor per
 * file and fixes the length from the thirteenth file. Read and ReadPadded use pread at byte offset
 * sample × 2, so no file position is kept between calls. FillStandAloneRecord draws on a reader
 * that is already open.
 */
#include "acquisition/recording_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_record.h"
#include "common/record_file.h"
#include "report/report_data.h"

namespace zorv {

namespace {

// The 0-based file index becomes a two-digit 1-based suffix: file 0 gives "GRAVA.D01" and file 12
// gives "GRAVA.D13".
QString DataFileName(int file) { return QStringLiteral("GRAVA.D%1").arg(file + 1, 2, 10, QLatin1Char('0')); }

// The entry of a folder matching `name` exactly, or ignoring case.
QString EntryIn(const QDir& dir, const QString& name) {
    // The exact name is tried first, so the usual case needs no directory listing.
    if (QFileInfo::exists(dir.filePath(name))) return dir.filePath(name);
    for (const QString& e : dir.entryList(QDir::Files))
        if (e.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(e);
    // With no match the exact path is still returned; Open then fails on it and leaves that file
    // closed.
    return dir.filePath(name);
}

}  // namespace

RecordingSource WorkingSetRecording(const QString& workingSetHost) {
    const QDir dir(workingSetHost);
    RecordingSource s;
    // All 13 slots get a path even when the file is absent; absence only shows later as a closed
    // descriptor.
    for (int f = 0; f < kRecordingFileCount; ++f) s.files[f] = EntryIn(dir, DataFileName(f));
    s.marks = EntryIn(dir, QStringLiteral("MARCA.001"));
    return s;
}

std::optional<RecordingSource> FindRecording(const QString& folder) {
    const QDir dir(folder);
    // A source counts only when at least one data file exists; a mark file alone does not.
    auto holdsAny = [](const RecordingSource& s) {
        return std::any_of(s.files.begin(), s.files.end(), [](const QString& p) { return QFileInfo::exists(p); });
    };
    RecordingSource ws = WorkingSetRecording(folder);
    if (holdsAny(ws)) return ws;
    if (dir.exists(QStringLiteral("TMP"))) {
        ws = WorkingSetRecording(dir.filePath(QStringLiteral("TMP")));
        if (holdsAny(ws)) return ws;
    }
    // A saved exam folder: <n>_01.GCA .. <n>_13.GCA (only _13 when the
    // configuration kept the 13th lead alone), and <n>.MCA.
    const QStringList gca = dir.entryList({QStringLiteral("*_??.GCA"), QStringLiteral("*_??.gca")}, QDir::Files, QDir::Name);
    if (gca.isEmpty()) return std::nullopt;
    // The stem is the first GCA name by sort order minus its 7-character "_nn.GCA" tail, so
    // "EX12_01.GCA" gives "EX12". With several exams in one folder, only that first stem is used.
    const QString stem = gca.front().left(gca.front().size() - 7);
    RecordingSource s;
    // All 13 names are rebuilt from the stem, so a folder holding only _13 leaves the other twelve
    // paths pointing at missing files.
    for (int f = 0; f < kRecordingFileCount; ++f)
        s.files[f] = EntryIn(dir, stem + QStringLiteral("_%1.GCA").arg(f + 1, 2, 10, QLatin1Char('0')));
    const QStringList mca = dir.entryList({QStringLiteral("*.MCA"), QStringLiteral("*.mca")}, QDir::Files, QDir::Name);
    s.marks = mca.isEmpty() ? QString() : dir.filePath(mca.front());
    return s;
}

// -1 marks a closed slot, which IsOpen, Close and Open all rely on.
RecordingReader::RecordingReader() { fds_.fill(-1); }

RecordingReader::~RecordingReader() { Close(); }

// total_ is reset as well, so a reader reopened on a source without D13 reports length 0.
void RecordingReader::Close() {
    for (int& fd : fds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    total_ = 0;
}

void RecordingReader::Open(const RecordingSource& source) {
    Close();
    for (int f = 0; f < kRecordingFileCount; ++f) {
        if (source.files[f].isEmpty()) continue;
        // A failed open stores -1, leaving that slot closed.
        fds_[f] = ::open(QFile::encodeName(source.files[f]).constData(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st {};
    // Index 12 is D13. The length is taken only here, as D13's byte size / 2; later growth shows
    // in FileSamples but not in TotalSamples.
    if (fds_[12] >= 0 && ::fstat(fds_[12], &st) == 0) total_ = st.st_size / 2;
}

bool RecordingReader::AnyOpenOf12() const {
    return std::any_of(fds_.begin(), fds_.begin() + 12, [](int fd) { return fd >= 0; });
}

// fstat is called on each call, so the count follows a file that is still being written; integer
// division drops an odd last byte, so 4501 bytes give 2250 samples.
std::int64_t RecordingReader::FileSamples(int file) const {
    struct stat st {};
    if (!IsOpen(file) || ::fstat(fds_[file], &st) != 0) return 0;
    return st.st_size / 2;
}

// Sample positions become byte offsets, so first 1000 reads from byte 2000. The loop keeps issuing
// pread for the rest after a short read and retries on EINTR; it stops at end of file (0) or on
// any other error.
std::int64_t RecordingReader::Read(int file, std::int64_t first, std::int16_t* out, std::int64_t count) const {
    if (!IsOpen(file) || first < 0 || count <= 0) return 0;
    auto* dst = reinterpret_cast<char*>(out);
    const std::int64_t want = count * 2;
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fds_[file], dst + got, static_cast<std::size_t>(want - got), first * 2 + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    // A file cut inside a sample ends at its last whole sample.
    return got / 2;
}

// Zero-filling first makes whatever Read does not supply the zero line. With first -100 and count
// 2250, the first 100 slots stay zero and 2150 samples are read from sample 0; if -first is at
// least count, Read gets count 0 and returns at once.
void RecordingReader::ReadPadded(int file, std::int64_t first, std::int16_t* out, std::int64_t count) const {
    std::fill(out, out + count, std::int16_t{0});
    std::int64_t skip = 0;
    if (first < 0) {
        skip = std::min(count, -first);
        first = 0;
    }
    Read(file, first, out + skip, count - skip);
}

std::vector<RecordingMark> ReadRecordingMarks(const QString& path,
                                              const std::function<QString(const QString&)>& stageToKmh) {
    std::vector<RecordingMark> marks;
    if (path.isEmpty()) return marks;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return marks;
    // A short table lists the whole entries it holds.
    MarkTable table{};
    // At most one table is read; dividing by the entry size counts only whole entries, and a read
    // error (-1) gives 0.
    const qint64 got = f.read(reinterpret_cast<char*>(&table), sizeof table);
    const int entries = got > 0 ? static_cast<int>(got / sizeof(MarkEntry)) : 0;
    for (int i = 0; i < entries; ++i) {
        const MarkEntry& e = table.entries[i];
        // A used entry has its label (the phase or stage); a mark taken in
        // the first 3.75 s has position 0 and is listed all the same.
        if (FieldBytes(e.Rotulo).empty()) continue;
        RecordingMark m;
        m.index = i;
        m.entry = e;
        m.label = FieldText(e.Rotulo);
        if (stageToKmh) m.label = stageToKmh(m.label);
        m.time = FieldText(e.Min) + QLatin1Char(':') + FieldText(e.Seg);
        m.fc = FieldText(e.FC);
        m.ps = FieldText(e.PS);
        m.pd = FieldText(e.PD);
        // Clearing bit 0 aligns the position down to a sample boundary, so 1201 becomes 1200.
        m.position = e.Posicao <= 0 ? 0 : (std::int64_t{e.Posicao} & ~std::int64_t{1});
        marks.push_back(m);
    }
    return marks;
}

QString RecordingTimeText(std::int64_t byteOffset) {
    // 600 bytes a second is 300 samples of 2 bytes. For example, 75000 gives 125 s and "02:05";
    // negative offsets count as 0.
    const std::int64_t seconds = std::max<std::int64_t>(byteOffset, 0) / 600;
    return QString::asprintf("%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

QString StandAloneRecordName(std::int64_t byteOffset) {
    const std::int64_t seconds = std::max<std::int64_t>(byteOffset, 0) / 600;
    return QString::asprintf("%02d_%02d.RGA", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

void FillStandAloneRecord(const RecordingReader& reader, const StandAloneRecordInput& in, report::SegmentData& out) {
    // Resetting first leaves every field not set below at zero, including the mark fields when
    // there is no mark.
    out = report::SegmentData{};
    report::RgaHeader& h = out.header;
    for (int p = 0; p < kRecordingFileCount; ++p) {
        SetFieldText(h.NomesDeriv[p], 5, in.leadNames[p].left(4));
        h.Ganho[p] = static_cast<std::int16_t>(in.gains[p]);
    }
    // The selection is clamped to 0 and aligned down to an even byte, so selection / 2 below is a
    // whole sample index.
    const std::int64_t selection = std::max<std::int64_t>(in.selection, 0) & ~std::int64_t{1};
    const std::int64_t seconds = selection / 600;
    // The minute is capped so that it fits the 16-bit field.
    h.Minuto = static_cast<std::uint16_t>(std::min<std::int64_t>(seconds / 60, 0xFFFF));
    h.Segundo = static_cast<std::uint16_t>(seconds % 60);
    if (in.mark != nullptr && in.mark->Rotulo[0] != 0) {
        std::memcpy(h.Rotulo, in.mark->Rotulo, sizeof h.Rotulo);
        std::memcpy(h.MarcaMin, in.mark->Min, sizeof h.MarcaMin);
        std::memcpy(h.MarcaSeg, in.mark->Seg, sizeof h.MarcaSeg);
        std::memcpy(h.MarcaFC, in.mark->FC, sizeof h.MarcaFC);
        std::memcpy(h.MarcaPS, in.mark->PS, sizeof h.MarcaPS);
        std::memcpy(h.MarcaPD, in.mark->PD, sizeof h.MarcaPD);
    }
    // Each file gives 2250 samples from sample selection / 2; ReadPadded zero-fills closed files
    // and the part past the end.
    for (int f = 0; f < kRecordingFileCount; ++f)
        reader.ReadPadded(f, selection / 2, out.samples[f], kWindowSamples);
}

}  // namespace zorv
