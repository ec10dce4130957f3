#pragma once
// What the operator records while an exam runs: ECG snapshots (TMP\EXM.nnn),
// marks (TMP\MARCA.001), graph data points without ECG, the frozen copy of
// the ECG, and the blood pressures with their boxes and small buttons. The
// exam window and the exam session call these; they hold no widget.
//
// Thread contract: everything here runs on the window thread, except the
// two snapshot counters, which the print thread reads (stored, printed) and
// advances (printed only); both are atomics. A snapshot file is complete on
// disk before `stored` is released past its number.

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "acquisition/leads.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/snapshot_record.h"
#include "link/link_protocol.h"

namespace zorv {

class ErrorDisplay;
class Sound;
class UiTextTable;

// ---- the snapshot file -------------------------------------------------------

// The display state that a snapshot keeps beside its ECG.
struct SnapshotDisplayState {
    LeadDisplayState leads;  // sensitivities, shown flags, filters, lead mode
    TraceOffsets offsets;
    int deriv13 = 0;  // the configured 13th lead (names)
    bool paperSpeed50 = false;
    int isoOffset = 24;  // samples
    int jOffset = 24;
    int yOffset = 24;
};
// The 268-byte display-settings block: names of the 13 positions (the
// 3-lead set in 3-lead display), shown flags of the 12 standard leads, the
// offsets as "%3d", the sensitivity texts, filters, paper speed and the
// iso/J/Y offsets. Unused bytes are zero.
SnapshotDisplayBlock MakeDisplayBlock(const SnapshotDisplayState& state);

// The Y offset when the Y criterion is "J + 2RR/16" (CriterioY 2): 24 at a
// heart rate of 60 or less, else 2250 / rate, at most 24. Other criteria
// keep `current`.
int SnapshotYOffset(int yCriterion, int heartRate, int current);

// Copies one capture into a snapshot in display order: slot k (0..12)
// takes amplifier channel (k + 1) mod 13 — its complex, its three values and
// its 1500 samples. Slots 13..15 are zero.
void FillFromCapture(SnapshotFile& file, const LeadRecordBlock& capture);

// "TMP\EXM.nnn" (three digits) and its host path in the working set.
QString SnapshotFileName(int n);
QString SnapshotHostPath(const QString& workingSet, int n);

// Reads snapshot n into print or view buffers. When the file cannot be
// opened, UiText 291 followed by the file name cut to 16 characters is shown
// and false returned; the buffers keep what they held. A short file fills
// what it holds.
bool ReadSnapshotInto(const QString& workingSet, int n, SnapshotFile& buffers, ErrorDisplay& errors,
                      const UiTextTable& texts);

// ---- the mark table ------------------------------------------------------------

class MarkList {
  public:
    static constexpr int kMax = 50;
    // The position stored for a byte position of GRAVA.D01: 0 below 2251,
    // else position - 2250.
    static std::int32_t MarkPosition(std::uint64_t bytePosition);

    // Appends a mark; false (nothing changes) when 50 are kept already.
    bool Append(const ExamMoment& m, const ExamHeader& h, std::uint64_t bytePosition, const UiTextTable& texts);
    int Count() const { return count_; }
    const MarkEntry& Entry(int i) const { return table_.entries[i]; }
    const MarkTable& Table() const { return table_; }
    void Reset();
    // TMP\MARCA.001 written whole (1800 bytes) in one step.
    bool Write(const QString& workingSet) const;
    // Reads TMP\MARCA.001 back; the count is the entries up to the last
    // one in use. False (nothing changed) unless the file holds 1800 bytes.
    bool Read(const QString& workingSet);
    static QString HostPath(const QString& workingSet);

  private:
    MarkTable table_{};
    int count_ = 0;
};

// ---- pressures -----------------------------------------------------------------

// The pressure boxes and small buttons. PS and PD live in the ExamHeader as
// up to three digits.
class PressureEntry {
  public:
    enum Button { PsUp = 0, PsDown = 1, PdUp = 2, PdDown = 3 };
    static constexpr int kMaxPressure = 999;

    PressureEntry(ExamHeader& header, ErrorDisplay& errors, Sound& sound, const UiTextTable& texts);

    // PassoP: 1 gives steps of 5 mmHg, anything else 10.
    void SetStepSetting(int passoP) { step_ = passoP == 1 ? 5 : 10; }
    int Step() const { return step_; }

    // A key typed into a box: digits and control keys pass; any other
    // printable key is refused with Beep(1000, 50).
    bool AcceptKey(char32_t key);
    // "Pressão": PS emptied (the window then puts the focus in edPS).
    void StartEntry();
    // A box loses the focus: its text is stored; PS below PD (as numbers)
    // is reported with UiText 259 and the values stay.
    void LeaveSystolic(const QString& text);
    void LeaveDiastolic(const QString& text);
    // Both boxes' texts stored at once (digits only, at most three each),
    // without the check; true when either value changed.
    bool Enter(const QString& ps, const QString& pd);
    // PS below PD (as numbers) is reported with UiText 259.
    void CheckOrder();
    // One click of a small button; the result is stored with "%03d".
    void Click(Button b);
    // The button pressed down / released (auto-repeat flags).
    void SetRepeat(Button b, bool down);
    // An even slot of the exam timer: the first slot that finds a flag set
    // arms the repeat, each following one clicks the first flagged button
    // (order PS up, PS down, PD up, PD down). True when it clicked.
    bool RepeatSlot();
    // "000" in both (new exam, ZeraPA after a register).
    void Clear();

    int Systolic() const;
    int Diastolic() const;

  private:
    ExamHeader& header_;
    ErrorDisplay& errors_;
    Sound& sound_;
    const UiTextTable& texts_;
    int step_ = 10;
    std::array<bool, 4> repeat_{};
    bool armed_ = false;
};

// ---- the records of one exam -------------------------------------------------

// What the records need of the running exam window.
class InExamHost {
  public:
    virtual ~InExamHost() = default;
    // Phase, the label for the next snapshot or mark, exam clock, heart rate
    // shown (the pressures are read from the header).
    virtual ExamMoment Moment() const = 0;
    // The display state now (the Y offset is recomputed here when the
    // criterion is "J + 2RR/16").
    virtual SnapshotDisplayState DisplayState() const = 0;
    virtual bool ThreeLeadMode() const = 0;
    // One capture of the amplifier's lead records.
    virtual bool CaptureLeadRecords(LeadRecordBlock& block) = 0;
    // Current byte position of TMP\GRAVA.D01.
    virtual std::uint64_t RecordingBytePosition() const = 0;
    // The frozen display (sweep panels stopped, the frozen copy shown).
    virtual bool Frozen() const = 0;
    virtual void SetFrozen(bool on) = 0;
    // The waiting box (closed by the exam timer).
    virtual void ShowWaitBox() {}
    // The measurement window.
    virtual bool MeasurementWindowOpen() const { return false; }
    virtual void ReopenMeasurementWindow() {}
    virtual void RefreshMeasurementWindow() {}
    // PS / PD changed: the boxes show them again.
    virtual void PressuresChanged() {}
    // Writes TMP\ROS.001 and TMP\RES.001.
    virtual void SaveExamRecords() = 0;
};

struct InExamSettings {
    int yCriterion = 0;           // CriterioY
    bool clearPressures = false;  // ZeraPA: pressures to "000" after a register
    int pressureStep = 0;         // PassoP
};

enum class SnapshotOutcome {
    Stored,        // file written, counters advanced
    FileFailed,    // UiText 291 shown; the counter advanced all the same
    Busy,          // another snapshot, measurement or freeze in progress
    CaptureFailed  // nothing stored
};

class InExamRecords {
  public:
    // The counters start at NumRegistros (0 after the exam start's reset).
    InExamRecords(ExamHeader& header, ExamResults& results, InExamHost& host, ErrorDisplay& errors, Sound& sound,
                  const UiTextTable& texts, QString workingSet);
    ~InExamRecords();

    void SetSettings(const InExamSettings& s);
    const InExamSettings& Settings() const { return settings_; }

    // Exam start: counters 0, marks zeroed, pressures "000".
    void StartExam();
    // The exam window reopened in Recovery for the same exam: the counters
    // go on from NumRegistros (nothing waits for printing) and the marks
    // after those kept in TMP\MARCA.001, so no file is overwritten; the
    // pressures start at "000" as at every opening. The newest snapshot's
    // phase and pressures (for data points 32-39) come from its file.
    void ResumeExam();

    // "Rápido" / "Longo" and the automatic snapshots: kind by the lead mode.
    SnapshotOutcome TakeSnapshot(bool longRegister);
    // A mark at the current recording position (at most 50).
    bool AppendMark();
    // "Gráfico": refused with UiText 276 while the measurement window is
    // open; otherwise a mark and, in PreExercise, Exercise and Recovery, a
    // data point without ECG. Returns false when refused.
    bool AddGraphPoint();
    // "Congela". Returns whether the display is frozen afterwards.
    bool Freeze();

    PressureEntry& Pressures() { return pressures_; }
    MarkList& Marks() { return marks_; }

    // The snapshot-or-measure-in-progress guard, shared with the
    // measurement window.
    bool InProgress() const { return inProgress_; }
    void SetInProgress(bool on) { inProgress_ = on; }

    // Counters: stored is also the number of the next file.
    int Stored() const { return stored_.load(std::memory_order_acquire); }
    int Printed() const { return printed_.load(std::memory_order_acquire); }
    std::atomic<int>& StoredCounter() { return stored_; }
    std::atomic<int>& PrintedCounter() { return printed_; }
    bool PrintsPending() const { return Printed() < Stored(); }
    // "Fim": the waiting prints are dropped.
    void DropPendingPrints() { printed_.store(Stored(), std::memory_order_release); }

    // The view buffers (measurement window, register viewer, freeze).
    const SnapshotFile& View() const { return *view_; }
    bool ReadIntoView(int n);
    const QString& WorkingSet() const { return workingSet_; }

  private:
    // Steps 4 to 7 of a snapshot into `out`; false when the capture failed.
    bool Capture(SnapshotFile& out, SnapshotKind kind, const ExamMoment& m);
    void ClearPressuresAfterRecord();

    ExamHeader& header_;
    ExamResults& results_;
    InExamHost& host_;
    ErrorDisplay& errors_;
    Sound& sound_;
    const UiTextTable& texts_;
    QString workingSet_;
    InExamSettings settings_;
    PressureEntry pressures_;
    MarkList marks_;
    bool inProgress_ = false;
    std::atomic<int> stored_{0};
    std::atomic<int> printed_{0};
    std::unique_ptr<SnapshotFile> work_;
    std::unique_ptr<SnapshotFile> view_;
    std::unique_ptr<LeadRecordBlock> capture_;
    SnapshotPhase newest_;
};

}  // namespace zorv
