#pragma once
// The exam window's logic without the window: the phase state machine, the
// exam and stage clocks, the stage sequencing of each protocol family (by
// hand, semi-automatic, automatic), the automatic snapshots, the ergometer
// control of an exercise test and the live exam status the parser reads.
// Built on the MonitorSession (the live link's timer cycle); driven by
// Tick() every 100 ms and by the operator's commands. The window binds its
// buttons and keys to it and paints from its getters; zorv88-tool drives the
// same object headless.
//
// Thread contract: every method runs on the window thread. The live status
// (LiveExamStatus) it writes is atomic and read by the acquisition thread.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exam/ergometer_control.h"
#include "protocols/ramp_planner.h"
#include "protocols/stage_table.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {

class Clock;
class ErrorDisplay;
class LinkProtocol;
class MonitorSession;
class Sound;
class UiTextTable;
struct ExamHeader;
struct LinkState;
struct LiveExamStatus;
struct ProtocolState;

enum class ExamPhase : int { Rest = 0, PreExercise = 1, Exercise = 2, Recovery = 3, Finished = 4, OtherExam = 5 };
// "Rest", "PreExercise", "Exercise", "Recovery", "Finished", "OtherExam".
const char* ExamPhaseName(ExamPhase phase);

// How the window ended.
enum class ExamResult { Open, Ok, Cancel };

// The moment the exercise phase was left forward (into recovery): the
// stage label it ended in and the exam clock then.
// The results form proposes the maximal load, speed and grade and the test
// duration from it; recovery clears the label and restarts the clock.
struct ExerciseEnd {
    bool reached = false;
    std::string stageLabel;
    int minutes = 0, seconds = 0;
};

// The configuration values the exam runs with (from SystemConfig). The
// "AUTO" box changes the three automatic ones for the rest of the run.
struct ExamSettings {
    int controlMode = 0;              // ControleEsteira: 0 none, 1 semi-automatic, 2 automatic
    int model = 0;                    // TipoEsteira 0..8
    bool autoSnapshotEffort = false;  // RegAutoEsforco
    int recoverySchedule = 0;         // RegAutoApos: 0 none, 1 "1-2-4-8", 2 "1-2-4-6", 3 "1-2-4-6-8", 4 "1-2-3-4-6"
    bool autoSnapshotLong = true;     // TipoRegAuto: 0 long, 1 quick
    bool speedKmh = false;            // UnVel
    int modop = 0;                    // Modop: 1 three leads during effort
    bool qrsBeep = false;             // Bip
};

// What the exam start hands the window.
struct ExamSetup {
    int examKind = 2;      // ExamHeader.Tipo: 0 resting ECG, 2 exercise test, 5 other exam
    std::string protocol;  // ExamHeader.Protocolo (cp1252 bytes, normalised by the set-up)
    std::string title;     // ExamHeader.Titulo (other exam)
    StageTable table;      // durations and ergometer values (count 0: none)
    StageLabels labels;    // StageLabels of the exam
    int fcSubmaxima = 0;   // predicted heart rates of the header
    int fcMaxima = 0;
    bool reenterRecovery = false;  // reopened in Recovery after the recording analysis
    // A "RAMPA" protocol's planned inputs: the session plans the ramp from
    // them (for the model it drives) and runs its stage halves and steps.
    std::optional<RampInputs> ramp;
};

// The stage table the exam runs for a protocol name: fixed treadmill and
// cycle tables, the programmed ones of `programmed`; count 0 for a free or
// ramp name (the ramp planner supplies its own table).
StageTable ExamStageTable(std::string_view protocol, const ProtocolState& programmed);

// The moment a record is taken at, as the records need it.
struct RecordMoment {
    ExamPhase phase = ExamPhase::Rest;
    int examKind = 2;
    std::string label;  // the label given to the snapshot (cp1252, at most 13 bytes)
    int examMinutes = 0, examSeconds = 0;
    int stageNumber = 0;  // nextStage
    bool threeLead = false;
};

// The in-exam records (snapshots, marks, graph points, pressures, freeze,
// the print queue) as the exam logic calls them. Filled by the in-exam
// records; the session never writes a record itself.
class InExamRecordsPort {
  public:
    virtual ~InExamRecordsPort() = default;
    // Quick ("Rápido", R) or long ("Longo", L) snapshot; automatic when the
    // timer takes it. Returns true when a snapshot was stored.
    virtual bool TakeSnapshot(bool longKind, bool automatic, const RecordMoment& at) = 0;
    // "Gráfico" (G).
    virtual void AddGraphPoint(const RecordMoment& at) = 0;
    // "Congela" (C).
    virtual void ToggleFreeze(const RecordMoment& at) = 0;
    // A pressure typed into its box (systolic PS or diastolic PD).
    virtual void SetPressure(bool systolic, const QString& digits) = 0;
    // The pressure buttons' auto-repeat, every even slot of the timer.
    virtual void PressureRepeatTick() {}
    // A snapshot, measure or freeze in progress.
    virtual bool Busy() const { return false; }
    // Snapshots stored so far (NumRegistros at the end).
    virtual int SnapshotsStored() const = 0;
    // Snapshots still waiting for the print thread; dropping them sets
    // printed = stored.
    virtual bool PrintsWaiting() const = 0;
    virtual void DropWaitingPrints() = 0;
};

// What the session asks of the window (or of the headless tool).
class ExamSessionUi {
  public:
    virtual ~ExamSessionUi() = default;
    // A message by UI text number through the common error display (257,
    // 27, 40 ...).
    virtual void ShowUiText(int number) = 0;
    // A message the numbered table does not hold, already in the current
    // language, through the same display. The default only logs it.
    virtual void ShowMessage(const QString& text);
    // UiText 736 under the caption 273, Yes/No: true for Yes.
    virtual bool AskDropPrints() = 0;
    virtual void Beep(int frequency, int durationMs) = 0;

    // Notifications; the window relays out and repaints.
    virtual void PhaseEntered(ExamPhase) {}
    virtual void StageChanged() {}
    virtual void ClockShown() {}  // once per second, after the clock update
    virtual void SelectProtocolRow(int) {}
    virtual void FocusStageNumberBox() {}
    virtual void SpeedBoxChanged() {}
};

// The usual ExamSessionUi: messages through an ErrorDisplay in the texts of
// a table, beeps through a Sound.
class ErrorDisplayExamUi : public ExamSessionUi {
  public:
    ErrorDisplayExamUi(ErrorDisplay& errors, const UiTextTable& texts, Sound& sound)
        : errors_(errors), texts_(texts), sound_(sound) {}
    void ShowUiText(int number) override;
    void ShowMessage(const QString& text) override;
    bool AskDropPrints() override;
    void Beep(int frequency, int durationMs) override;

  private:
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    Sound& sound_;
};

// What the session needs of the workstation.
struct ExamSessionContext {
    LinkProtocol& protocol;
    const LinkState& link;
    ErgometerState& ergometer;  // persists between exams (Workstation::ergometer)
    LiveExamStatus& live;       // the parser's exam status
    const Clock& clock;
    const UiTextTable& texts;
    ExamSessionUi& ui;
    MonitorSession* monitor = nullptr;     // the live link's cycle; nullptr: none (headless)
    InExamRecordsPort* records = nullptr;  // nullptr: record commands do nothing (a due automatic snapshot is logged)
    QString maintenanceFile;               // host path of kMaintenanceFile; empty: no counter
    ExamHeader* header = nullptr;          // the ramp adjustments rewrite its ramp fields; nullptr: none
};

class ExamSession {
  public:
    ExamSession(const ExamSessionContext& context, const ExamSettings& settings, ExamSetup setup);
    ~ExamSession();
    ExamSession(const ExamSession&) = delete;
    ExamSession& operator=(const ExamSession&) = delete;

    // First activation of the window: the model's maintenance check (UI
    // texts 27/40 at the start of an exercise test with model 0 or 4), the
    // live status, the speed box. Call once, after the MonitorSession starts.
    void Activate();

    // One 100 ms tick of the exam timer (also ticks the MonitorSession).
    // Returns at once when a tick is already in progress.
    void Tick();

    // Operator commands (buttons and keys).
    void Forward();                                          // "Fim" (F)
    void Back();                                             // " volta " (Esc)
    void NextStage();                                        // "E" (E)
    void PreviousStage();                                    // Shift+E
    void StartPause();                                       // "Inicia"/"Inibe" (I)
    void ResetClocks();                                      // "Zera" (Z)
    void KeyF1();                                            // stop the ergometer: works in every phase, from anywhere
    void KeyF2();                                            // pause
    void KeyF5();                                            // start ("TREINO"/"PARTE")
    void SpeedUp();                                          // ▲
    void SpeedDown();                                        // ▼
    void QuickSnapshot();                                    // "Rápido" (R)
    void LongSnapshot();                                     // "Longo" (L)
    void GraphPoint();                                       // "Gráfico" (G)
    void Freeze();                                           // "Congela" (C)
    void SetPressure(bool systolic, const QString& digits);  // "PS N" / "PD N"
    // Free protocol: the stage-number box and the stage-name box lose the focus.
    void StageNumberEntered(const QString& digits);
    void StageNameEntered(const QString& text);
    // "AUTO": with automatic control off (or a ramp protocol) and no
    // automatic snapshots, reloads the three automatic values from
    // `fromFile` (the configuration file read again by the window); else
    // switches automatic snapshots off and automatic control to
    // semi-automatic (ramp protocols keep theirs). Returns the box's state.
    bool ToggleAuto(const ExamSettings& fromFile);
    bool AutoChecked() const { return autoChecked_; }
    // "Bip" (B): the QRS beep as the window toggled it (switched off at the
    // end of the exam when on).
    void SetQrsBeep(bool on);
    // Lead-count box in Recovery (3-lead operating mode).
    void ChooseRecoveryLeadCount(bool thirteen);
    // What the lead-count box offers: " 3" alone, or "13" and " 3".
    bool LeadCountOffersThirteen() const;

    // State.
    ExamResult Result() const { return result_; }
    ExamPhase Phase() const { return phase_; }
    int ExamKindValue() const { return setup_.examKind; }
    bool IsExerciseTest() const { return setup_.examKind == 2; }
    bool IsOtherExam() const { return setup_.examKind == 5; }
    int NextStageIndex() const { return nextStage_; }
    // The number of the running stage as shown: nextStage, or the stage
    // count once the index has wrapped to 0.
    int StageNumber() const { return nextStage_ != 0 ? nextStage_ : StageCount(); }
    const std::string& CurrentLabel() const { return currentLabel_; }
    const ExerciseEnd& LastExerciseEnd() const { return exerciseEnd_; }
    const std::string& SnapshotLabel() const { return snapshotLabel_; }
    bool ClockRunning() const { return clockRunning_; }
    int ExamMinutes() const { return examMin_; }
    int ExamSeconds() const { return examSec_; }
    int StageMinutes() const { return stageMin_; }
    int StageSeconds() const { return stageSec_; }
    bool StageDone() const { return stageDone_; }
    bool AutoSnapshotTaken() const { return autoSnapshotTaken_; }
    bool TickInProgress() const { return inTick_; }
    int Slot() const { return slot_; }
    const ExamSettings& Settings() const { return settings_; }
    const ExamSetup& Setup() const { return setup_; }
    ProtocolFamily Family() const { return family_; }
    bool HasStageTable() const;
    bool KnownProtocol() const;      // fixed, programmed, ramp or cycle
    bool TreadmillProtocol() const;  // fixed, programmed, ramp treadmill
    bool ErgometerProtocol() const;  // treadmill or cycle
    bool ControlOn() const { return settings_.controlMode != 0; }
    bool AutomaticControl() const { return settings_.controlMode == 2; }
    ErgometerControl& Ergometer() { return *ergometer_; }
    const MaintenanceCounter& Maintenance() const { return maintenance_; }
    bool ThreeLead() const { return threeLead_; }
    RecordMoment Moment() const;

    // What the window shows.
    QString HeaderText() const;       // pnHeader
    QString CronoText() const;        // pnCrono "%02d:%02d"
    QString TotalText() const;        // lbTempoTotal "Tot: mm:ss" / "Te: mm:ss"
    QString RemainingText() const;    // lbTempoRestante "Res: mm:ss"
    QString StagePanelText() const;   // pnEstagio
    QString StageLabelText() const;   // lbEstagio (km/h when chosen)
    QString StartButtonText() const;  // "Inicia" / "Inibe"
    QString SpeedBoxText() const;     // stVel
    QString SpeedUnitText() const;    // "MPH" / "km/h"

    // Stage count before the index wraps (15, 9 or 7; 0 free).
    int StageCount() const;

    // The ramp protocols. A ramp runs each one-minute stage in two halves:
    // the first half's values at the stage change, the second half's when
    // less than 30 s remain, and, on the code-command models, a step every
    // 6 s between them. Nothing is sent to a belt that is not driven (F5).
    bool HasRamp() const { return rampOn_; }
    const RampInputs& Ramp() const { return rampInputs_; }
    const RampPlan& RampPlanNow() const { return rampPlan_; }
    const RampStages& RampStagesNow() const { return rampStages_; }
    // "AUMENTAR" / "DIMINUIR" ("RAMPA") and the " ALVO " arrows ("RAMPA
    // LIVRE"): the plan and the stage tables are redrawn and the header's
    // ramp fields rewritten; nothing is sent by the adjustment itself (the
    // next half or step sends what the belt is to run). False when the
    // operation does not apply (no ramp, the other kind, a refused target).
    bool RampAdjust(RampOp op);
    // "VO2max = %s" (the header's text form) and "METs = %5.2f": the target
    // VO2 of "RAMPA", the final VO2 of "RAMPA LIVRE".
    QString RampVo2Text() const;
    QString RampMetsText() const;
    // The " ALVO " box: the minute it shows (0-based) and its speed (MPH or
    // km/h, "%4.1f") and grade ("%4.1f").
    int RampTargetIndex() const;
    QString RampTargetSpeedText() const;
    QString RampTargetGradeText() const;
    // The stage running (0-based), -1 outside the exercise phase.
    int RampRunningStage() const;

  private:
    void EnterPhase(ExamPhase phase, bool forward);
    void ClockUpdate(std::int64_t now);
    void StageEndCheck();
    void RecoverySnapshots();
    void AutomaticAdvance(std::int64_t now);
    void OtherExamAdvance(std::int64_t now);
    void AdvanceStage(std::int64_t now, bool automatic);
    void RestartStageClock(std::int64_t now, int marginMs);
    void ShowFullDuration(int nextStage);
    void TakeAutoSnapshot();
    bool RefusedUnderAutomatic();
    void ApplyStopIfControlled();
    bool MaintenanceLocked() const;
    bool CycleLoadsSent() const;
    void PublishLive();
    void SetLabelFromSlot(int slot);
    std::string Text(int number) const;
    int DurationSeconds(int nextStage) const;
    void RampClock();
    void RampSecondHalf(int k);
    void RampStep(int k, bool secondHalf, int j);
    void RampShowLabel(int k, const std::string& label);
    void RampStageStarted();
    void RampRebuild(int fromStage);

    ExamSessionContext context_;
    ExamSettings settings_;
    ExamSetup setup_;
    ProtocolFamily family_ = ProtocolFamily::Free;
    std::unique_ptr<ErgometerControl> ergometer_;
    MaintenanceCounter maintenance_;
    bool maintenanceRead_ = false;

    ExamResult result_ = ExamResult::Open;
    ExamPhase phase_ = ExamPhase::Rest;
    int nextStage_ = 1;
    std::string currentLabel_;
    ExerciseEnd exerciseEnd_;
    std::string snapshotLabel_;
    std::string stagePanel_;
    std::string stageLabelShown_;

    bool clockRunning_ = false;
    std::int64_t examStartMs_ = 0;
    std::int64_t stageStartMs_ = 0;
    std::int64_t pauseMs_ = 0;
    int examMin_ = 0, examSec_ = 0;
    int stageMin_ = 0, stageSec_ = 0;
    int remainMin_ = 0, remainSec_ = 0;
    bool remainReached_ = false;
    int lastShownMin_ = -1, lastShownSec_ = -1;

    bool stageDone_ = false;
    bool autoSnapshotTaken_ = false;
    bool inTick_ = false;
    int slot_ = 0;
    bool threeLead_ = false;
    bool recoveryThirteen_ = false;
    bool autoChecked_ = false;
    bool restByBack_ = false;  // the rest phase was re-entered by " volta "

    bool rampOn_ = false;
    RampInputs rampInputs_;
    RampPlan rampPlan_;
    RampStages rampStages_;
    bool rampSecondSent_ = false;  // the running stage's second half has started
    int rampStepFirst_ = 0;        // 6-s steps done in the running stage's first half
    int rampStepSecond_ = 0;       // and in its second half
};

}  // namespace zorv
