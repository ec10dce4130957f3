/*
 * Stores the snapshots, the mark table and the blood pressures of a running exam in the
 * working-set directory. InExamRecords keeps two SnapshotFile buffers: each capture lands in work_
 * and is copied to view_ only when it succeeds, so a failed capture never replaces what the window
 * shows. TakeSnapshot captures through the host and writes EXM.nnn. It then advances NumRegistros
 * and the atomic stored_ counter, appends a mark that is rewritten to MARCA.001, and adds a data
 * point outside rest and other exams. PressureEntry edits the PS and PD fields of the shared
 * ExamHeader, which each snapshot and mark copies at its moment. The inProgress_ flag keeps a
 * snapshot and a freeze from overlapping.
 */
#include "exam/in_exam_records.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error_display.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/sound.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

Q_LOGGING_CATEGORY(lcRecords, "zorv.exam")

constexpr int kTextFileOpenError = 291;  // "Erro ao se abrir o arquivo "
constexpr int kTextRest = 292;           // "REPOUSO"
constexpr int kTextRecovery = 293;       // "RECUPERAÇÃO"
constexpr int kTextPressureOrder = 259;  // "Pressão DIASTÓLICA maior que a pressão SISTÓLICA!"
// The same UI text number that CommandRefusal gives while the measurement window is open.
constexpr int kTextMeasurementsOpen = 276;

// snprintf truncates and always terminates, so the result holds at most 63 characters; every
// format used here is far shorter.
std::string Printf(const char* format, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// "%s%.16s": the message text and the file name cut to 16 characters.
QString FileOpenMessage(const UiTextTable& texts, const QString& name) {
    return texts.Text(kTextFileOpenError) + name.left(16);
}

}  // namespace

// ---- the snapshot file -------------------------------------------------------

SnapshotDisplayBlock MakeDisplayBlock(const SnapshotDisplayState& st) {
    // Value-initialised, so every byte the loops below leave unset is zero.
    SnapshotDisplayBlock b{};
    const bool three = st.leads.threeLead;
    for (int k = 0; k < kLeadPositions; ++k) {
        SetFieldBytes(b.NomesDeriv[k], LeadName(k, three, st.deriv13));
        // The clamp keeps "%3d" within three characters: an offset of 20 is stored as " 14".
        SetFieldBytes(b.Deslocamento[k], Printf("%3d", std::clamp(st.offsets.offset[k], -14, 14)));
        const SensitivityText& s = st.leads.sensitivity[k];
        SetFieldBytes(b.Sensibilidade[k], std::string_view(s.data(), 3));
    }
    for (int k = 0; k < 12; ++k) b.DerivVisivel[k] = st.leads.shown[k] ? 1 : 0;
    b.FiltroRede = st.leads.filters.mains ? 1 : 0;
    b.FiltroLinhaBase = st.leads.filters.baseline ? 1 : 0;
    b.FiltroMuscular = st.leads.filters.muscle ? 1 : 0;
    SetFieldBytes(b.VelocidadePapel, st.paperSpeed50 ? "50" : "25");
    // The clamp keeps each offset within a byte, so 300 is stored as 255 and a negative value as
    // 0.
    b.PontoIso = static_cast<std::uint8_t>(std::clamp(st.isoOffset, 0, 255));
    b.PontoJ = static_cast<std::uint8_t>(std::clamp(st.jOffset, 0, 255));
    b.PontoY = static_cast<std::uint8_t>(std::clamp(st.yOffset, 0, 255));
    return b;
}

// The current offset stands unless the criterion is 2. Then it is 2250 divided by the heart rate,
// capped at 24: a rate of 120 gives 18, and 90 gives 25, capped to 24. A rate of 60 or less, zero
// included, gives 24 before any division.
int SnapshotYOffset(int yCriterion, int heartRate, int current) {
    if (yCriterion != 2) return current;
    if (heartRate <= 60) return 24;
    return std::min(24, 2250 / heartRate);
}

void FillFromCapture(SnapshotFile& file, const LeadRecordBlock& capture) {
    SnapshotRecord& h = file.header;
    std::memset(h.Complexos, 0, sizeof h.Complexos);
    std::memset(h.Valor1, 0, sizeof h.Valor1);
    std::memset(h.Valor2, 0, sizeof h.Valor2);
    std::memset(h.Valor3, 0, sizeof h.Valor3);
    for (int k = 0; k < 13; ++k) {
        // Each position k takes its data from the channel ChannelOfPosition(k) names. The first
        // kSnapshotSamples values go to the samples, the next ones to Complexos, and three single
        // values come from fixed indices.
        const std::int16_t* lead = capture.lead[ChannelOfPosition(k)];
        std::memcpy(file.samples[k], lead, sizeof file.samples[k]);
        std::memcpy(h.Complexos[k], lead + kSnapshotSamples, sizeof h.Complexos[k]);
        h.Valor1[k] = lead[1740];
        h.Valor2[k] = lead[1741];
        h.Valor3[k] = lead[1742];
    }
}

// The name used in messages, zero-padded to three digits: 7 gives "TMP\EXM.007", while the file
// itself lives in the working set as EXM.007.
QString SnapshotFileName(int n) { return QStringLiteral("TMP\\EXM.%1").arg(n, 3, 10, QLatin1Char('0')); }

QString SnapshotHostPath(const QString& workingSet, int n) {
    return QDir(workingSet).filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0')));
}

// Returns false only when the file cannot be opened, after showing the message with its display
// name. A read error or an early end of file still returns true, and the rest of buffers keeps its
// earlier content.
bool ReadSnapshotInto(const QString& workingSet, int n, SnapshotFile& buffers, ErrorDisplay& errors,
                      const UiTextTable& texts) {
    QFile f(ResolveCaseInsensitive(SnapshotHostPath(workingSet, n)));
    if (!f.open(QIODevice::ReadOnly)) {
        errors.ShowErrorMessage(FileOpenMessage(texts, SnapshotFileName(n)));
        return false;
    }
    // The header, then the samples: a short file fills what it holds.
    char* dst = reinterpret_cast<char*>(&buffers);
    qint64 done = 0;
    while (done < static_cast<qint64>(sizeof buffers)) {
        const qint64 got = f.read(dst + done, static_cast<qint64>(sizeof buffers) - done);
        if (got <= 0) break;
        done += got;
    }
    return true;
}

// ---- the mark table ------------------------------------------------------------

std::int32_t MarkList::MarkPosition(std::uint64_t bytePosition) {
    // Positions up to 2250 give 0; beyond that the position is the byte position less 2250, so
    // 5000 gives 2750, and it is capped at INT32_MAX.
    if (bytePosition < 2251) return 0;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bytePosition - 2250, INT32_MAX));
}

bool MarkList::Append(const ExamMoment& m, const ExamHeader& h, std::uint64_t bytePosition, const UiTextTable& texts) {
    // A full table drops the mark and returns false, leaving table_ and the file unchanged.
    if (count_ >= kMax) return false;
    MarkEntry& e = table_.entries[count_];
    e = MarkEntry{};
    QString label = m.stageLabel;
    if (m.phase == kPhaseRest) label = texts.Text(kTextRest);
    if (m.phase == kPhaseRecovery) label = texts.Text(kTextRecovery);
    SetFieldText(e.Rotulo, label);
    // The precision of two pads with zeros, so 5 minutes gives "05"; the minus flag has no width
    // to act on.
    SetFieldBytes(e.Min, Printf("%-.02d", m.minutes));
    SetFieldBytes(e.Seg, Printf("%-.02d", m.seconds));
    SetFieldBytes(e.FC, Printf("%3d", m.heartRate));
    // The pressures are copied from the header as they stand now, so a later clear does not change
    // this mark.
    SetFieldBytes(e.PS, FieldBytes(h.PS));
    SetFieldBytes(e.PD, FieldBytes(h.PD));
    e.Posicao = MarkPosition(bytePosition);
    ++count_;
    return true;
}

void MarkList::Reset() {
    table_ = MarkTable{};
    count_ = 0;
}

QString MarkList::HostPath(const QString& workingSet) { return QDir(workingSet).filePath(QStringLiteral("MARCA.001")); }

bool MarkList::Write(const QString& workingSet) const {
    return WriteFileAtomically(HostPath(workingSet), reinterpret_cast<const char*>(&table_), sizeof table_);
}

// A failed read leaves table_ and count_ as they were. On success the count runs to the last
// non-empty entry, so an empty entry between filled ones is counted.
bool MarkList::Read(const QString& workingSet) {
    MarkTable t{};
    if (ReadRecordFile(ResolveCaseInsensitive(HostPath(workingSet)), &t, sizeof t) != RecordReadStatus::Ok)
        return false;
    table_ = t;
    static const MarkEntry kEmpty{};
    count_ = 0;
    for (int i = 0; i < kMax; ++i)
        if (std::memcmp(&table_.entries[i], &kEmpty, sizeof kEmpty) != 0) count_ = i + 1;
    return true;
}

// ---- pressures -----------------------------------------------------------------

PressureEntry::PressureEntry(ExamHeader& header, ErrorDisplay& errors, Sound& sound, const UiTextTable& texts)
    : header_(header), errors_(errors), sound_(sound), texts_(texts) {}

// Digits and control characters such as backspace, tab and enter pass; anything else beeps and is
// refused.
bool PressureEntry::AcceptKey(char32_t key) {
    if (key >= U'0' && key <= U'9') return true;
    if (key < 0x20 || key == 0x7F) return true;  // control keys (backspace, tab, enter...)
    sound_.Beep(1000, 50);
    return false;
}

int PressureEntry::Systolic() const { return static_cast<int>(LenientToLong(FieldBytes(header_.PS))); }
int PressureEntry::Diastolic() const { return static_cast<int>(LenientToLong(FieldBytes(header_.PD))); }

void PressureEntry::StartEntry() { SetFieldBytes(header_.PS, ""); }

// Only warns: an inverted pair stays in the header.
void PressureEntry::CheckOrder() {
    if (Systolic() < Diastolic()) errors_.ShowErrorMessage(texts_.Text(kTextPressureOrder));
}

void PressureEntry::LeaveSystolic(const QString& text) {
    SetFieldText(header_.PS, text.left(3));
    CheckOrder();
}

void PressureEntry::LeaveDiastolic(const QString& text) {
    SetFieldText(header_.PD, text.left(3));
    CheckOrder();
}

// Keeps the first three digits of each text and drops everything else, so "1a2b34" becomes "123".
// The return value compares against the header before it is overwritten, so it reports whether
// either pressure changed.
bool PressureEntry::Enter(const QString& ps, const QString& pd) {
    const auto digits = [](const QString& text) {
        std::string d;
        for (const QChar ch : text)
            if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9') && d.size() < 3) d += static_cast<char>(ch.unicode());
        return d;
    };
    const std::string s = digits(ps), d = digits(pd);
    const bool changed = FieldBytes(header_.PS) != s || FieldBytes(header_.PD) != d;
    SetFieldBytes(header_.PS, s);
    SetFieldBytes(header_.PD, d);
    return changed;
}

// Down snaps to the lower multiple of the step, or moves a full step when already on one, never
// below 0. Up moves to the next multiple, capped at kMaxPressure. With step 5: 123 goes down to
// 120 and up to 125, and 120 goes down to 115. Systolic cannot step below diastolic, nor diastolic
// above systolic.
void PressureEntry::Click(Button b) {
    const int s = step_;
    const int ps = Systolic(), pd = Diastolic();
    const auto down = [s](int v) { return v % s != 0 ? v - v % s : std::max(0, v - s); };
    const auto up = [s](int v) { return std::min(kMaxPressure, v - v % s + s); };
    switch (b) {
        case PsUp: SetFieldBytes(header_.PS, Printf("%03d", up(ps))); break;
        case PsDown: SetFieldBytes(header_.PS, Printf("%03d", std::max(down(ps), pd))); break;
        case PdUp: SetFieldBytes(header_.PD, Printf("%03d", std::min(up(pd), ps))); break;
        case PdDown: SetFieldBytes(header_.PD, Printf("%03d", down(pd))); break;
    }
}

// Releasing the last held button disarms, so the next press waits a tick again before repeating.
void PressureEntry::SetRepeat(Button b, bool down) {
    repeat_[b] = down;
    if (std::none_of(repeat_.begin(), repeat_.end(), [](bool f) { return f; })) armed_ = false;
}

// The first tick after a press only arms and returns false, which delays the repeat. Each later
// tick clicks the lowest-numbered held button and returns true. With no button held, it disarms.
bool PressureEntry::RepeatSlot() {
    for (int b = 0; b < 4; ++b) {
        if (!repeat_[b]) continue;
        if (!armed_) {
            armed_ = true;
            return false;
        }
        Click(static_cast<Button>(b));
        return true;
    }
    armed_ = false;
    return false;
}

void PressureEntry::Clear() {
    SetFieldBytes(header_.PS, "000");
    SetFieldBytes(header_.PD, "000");
}

// ---- the records of one exam -------------------------------------------------

InExamRecords::InExamRecords(ExamHeader& header, ExamResults& results, InExamHost& host, ErrorDisplay& errors,
                             Sound& sound, const UiTextTable& texts, QString workingSet)
    : header_(header),
      results_(results),
      host_(host),
      errors_(errors),
      sound_(sound),
      texts_(texts),
      workingSet_(std::move(workingSet)),
      pressures_(header, errors, sound, texts),
      work_(std::make_unique<SnapshotFile>()),
      view_(std::make_unique<SnapshotFile>()),
      capture_(std::make_unique<LeadRecordBlock>()) {
    // Both counters start from the stored record count, clamped to 0 through 999.
    const int n = std::clamp<int>(results.NumRegistros, 0, 999);
    stored_.store(n, std::memory_order_release);
    printed_.store(n, std::memory_order_release);
}

InExamRecords::~InExamRecords() = default;

void InExamRecords::SetSettings(const InExamSettings& s) {
    settings_ = s;
    pressures_.SetStepSetting(s.pressureStep);
}

void InExamRecords::StartExam() {
    stored_.store(0, std::memory_order_release);
    printed_.store(0, std::memory_order_release);
    marks_.Reset();
    pressures_.Clear();
    inProgress_ = false;
    newest_ = SnapshotPhase{};
}

// Reset comes before Read, so a missing or unreadable MARCA.001 leaves an empty table rather than
// the previous exam's marks.
void InExamRecords::ResumeExam() {
    const int n = std::clamp<int>(results_.NumRegistros, 0, 999);
    stored_.store(n, std::memory_order_release);
    printed_.store(n, std::memory_order_release);
    marks_.Reset();
    marks_.Read(workingSet_);
    pressures_.Clear();
    inProgress_ = false;
    // Data points 32-39 take the phase and pressures of the newest snapshot:
    // the one stored before the window closed, read back from its file.
    newest_ = SnapshotPhase{};
    SnapshotRecord last;
    // Snapshots are numbered from 0, so the newest one is n - 1; if its header cannot be read,
    // newest_ stays empty.
    if (n > 0 && ReadSnapshotHeader(ResolveCaseInsensitive(SnapshotHostPath(workingSet_, n - 1)), last))
        newest_ = SnapshotPhase{last.Fase, FieldText(last.PS), FieldText(last.PD)};
}

// The header is filled before the lead records are captured, so a failed capture leaves a filled
// header over zero samples and returns false.
bool InExamRecords::Capture(SnapshotFile& out, SnapshotKind kind, const ExamMoment& m) {
    SnapshotDisplayState display = host_.DisplayState();
    display.yOffset = SnapshotYOffset(settings_.yCriterion, m.heartRate, display.yOffset);
    SnapshotRecord& h = out.header;
    h.Display = MakeDisplayBlock(display);
    SetFieldText(h.Rotulo, m.stageLabel);
    SetFieldBytes(h.Min, Printf("%-.02d", m.minutes));
    SetFieldBytes(h.Seg, Printf("%-.02d", m.seconds));
    // A precision of three pads the rate with zeros: 72 is stored as "072".
    SetFieldBytes(h.FC, Printf("%-.3d", m.heartRate));
    SetFieldBytes(h.PS, FieldBytes(header_.PS));
    SetFieldBytes(h.PD, FieldBytes(header_.PD));
    h.Marcador = kSnapshotMarker;
    h.Fase = static_cast<std::int16_t>(m.phase);
    h.Tipo = static_cast<std::int16_t>(kind);
    if (!host_.CaptureLeadRecords(*capture_)) return false;
    FillFromCapture(out, *capture_);
    return true;
}

SnapshotOutcome InExamRecords::TakeSnapshot(bool longRegister) {
    if (inProgress_) return SnapshotOutcome::Busy;
    inProgress_ = true;
    host_.ShowWaitBox();
    sound_.Beep(800, 300);

    ExamMoment m = host_.Moment();
    // The stage label is kept only in pre-exercise and exercise or for an other exam; rest and
    // recovery snapshots carry none.
    const bool keepLabel = m.phase == kPhasePreExercise || m.phase == kPhaseExercise || header_.Tipo == kOtherExam;
    if (!keepLabel) m.stageLabel.clear();
    m.ps = FieldText(header_.PS);
    m.pd = FieldText(header_.PD);

    QElapsedTimer timer;
    timer.start();
    *work_ = SnapshotFile{};
    const SnapshotKind kind = SnapshotKindFor(longRegister, host_.ThreeLeadMode());
    // A failed capture writes nothing and leaves the counter, the marks and the view unchanged.
    if (!Capture(*work_, kind, m)) {
        qCWarning(lcRecords) << "snapshot" << Stored() << "not taken: the capture of the lead records failed after"
                             << timer.elapsed() << "ms";
        inProgress_ = false;
        return SnapshotOutcome::CaptureFailed;
    }
    const qint64 captureMs = timer.elapsed();

    const int n = Stored();
    // One message for this snapshot, whatever else its writes run into (a
    // full disk fails the records and the mark table as well).
    FailureScope failures(QStringLiteral("snapshot %1").arg(n));
    // Only the first kMaxLabelledSnapshots snapshots get a label in the results.
    if (n < kMaxLabelledSnapshots) SetSnapshotLabel(results_, n, m, texts_);
    const bool written = WriteFileAtomically(SnapshotHostPath(workingSet_, n),
                                             reinterpret_cast<const char*>(work_.get()), sizeof *work_);
    if (!written) {
        qCWarning(lcRecords) << "snapshot" << n << "could not be written to" << SnapshotHostPath(workingSet_, n);
        ReportFailure(errors_, FileOpenMessage(texts_, SnapshotFileName(n)));
    }
    // The count advances even when the write failed, so the next snapshot takes the next number
    // and never overwrites this one.
    results_.NumRegistros = static_cast<std::int16_t>(n + 1);
    host_.SaveExamRecords();
    *view_ = *work_;
    // Set before AppendDataPoint, which receives newest_ and so sees this snapshot's phase and
    // pressures.
    newest_ = SnapshotPhase{m.phase, m.ps, m.pd};
    stored_.store(n + 1, std::memory_order_release);

    // The follow-ups in the exam window.
    if (host_.Frozen()) host_.SetFrozen(false);
    // AppendMark reads a fresh moment from the host, not m.
    AppendMark();
    if (m.phase != kPhaseRest && m.phase != kPhaseOtherExam)
        AppendDataPoint(results_, header_, m, true, newest_, texts_, [this] { host_.SaveExamRecords(); });
    if (host_.MeasurementWindowOpen()) host_.ReopenMeasurementWindow();
    // Clearing comes last because the snapshot, the mark and the data point each copy PS and PD
    // from the header; clearing earlier would store zeros.
    if (settings_.clearPressures && header_.Tipo != kRestingEcg) ClearPressuresAfterRecord();

    inProgress_ = false;
    qCInfo(lcRecords) << "snapshot" << n << "kind" << static_cast<int>(kind) << "phase" << m.phase
                      << (written ? "stored in" : "taken, its file not written, in") << timer.elapsed()
                      << "ms, capture" << captureMs << "ms";
    return written ? SnapshotOutcome::Stored : SnapshotOutcome::FileFailed;
}

// Returns false only when the table is full; a failed write is reported but still returns true.
bool InExamRecords::AppendMark() {
    ExamMoment m = host_.Moment();
    if (!marks_.Append(m, header_, host_.RecordingBytePosition(), texts_)) return false;
    // The table on disk at every mark, so that an interrupted exam keeps them.
    if (!marks_.Write(workingSet_)) {
        qCWarning(lcRecords) << "mark" << marks_.Count() << "could not be written to" << MarkList::HostPath(workingSet_);
        ReportFailure(errors_, FileOpenMessage(texts_, QStringLiteral("MARCA.001")));
    }
    return true;
}

// Refused while the measurement window is open. Otherwise a mark is always appended, but the beep,
// the data point and the pressure clear happen only in pre-exercise, exercise and recovery; in
// other phases it still returns true.
bool InExamRecords::AddGraphPoint() {
    if (host_.MeasurementWindowOpen()) {
        errors_.ShowErrorMessage(texts_.Text(kTextMeasurementsOpen));
        return false;
    }
    FailureScope failures(QStringLiteral("graph point"));
    AppendMark();
    ExamMoment m = host_.Moment();
    if (m.phase != kPhasePreExercise && m.phase != kPhaseExercise && m.phase != kPhaseRecovery) return true;
    sound_.Beep(800, 300);
    m.ps = FieldText(header_.PS);
    m.pd = FieldText(header_.PD);
    AppendDataPoint(results_, header_, m, false, newest_, texts_, [this] { host_.SaveExamRecords(); });
    if (settings_.clearPressures && header_.Tipo != kRestingEcg) ClearPressuresAfterRecord();
    return true;
}

// Returns whether the display is frozen afterwards. With the measurement window open it only
// refreshes that window. A frozen display is released. Otherwise a Long13 capture freezes the
// display, unless a snapshot or freeze is already running.
bool InExamRecords::Freeze() {
    if (host_.MeasurementWindowOpen()) {
        host_.RefreshMeasurementWindow();
        return host_.Frozen();
    }
    if (host_.Frozen()) {
        host_.SetFrozen(false);
        return false;
    }
    if (inProgress_) return false;
    inProgress_ = true;
    ExamMoment m = host_.Moment();
    m.ps = FieldText(header_.PS);
    m.pd = FieldText(header_.PD);
    *work_ = SnapshotFile{};
    // A failed capture leaves the display live: nothing stale is shown as frozen.
    const bool captured = Capture(*work_, SnapshotKind::Long13, m);
    if (captured) {
        *view_ = *work_;
        host_.SetFrozen(true);
    }
    inProgress_ = false;
    return captured;
}

// Reads straight into view_, so a short file leaves the tail of the previous view in place.
bool InExamRecords::ReadIntoView(int n) { return ReadSnapshotInto(workingSet_, n, *view_, errors_, texts_); }

void InExamRecords::ClearPressuresAfterRecord() {
    pressures_.Clear();
    host_.PressuresChanged();
}

}  // namespace zorv
