/*
 * Drives one exam window's phases, stages and clocks from a periodic Tick and the operator's keys,
 * and turns them into ergometer commands, automatic snapshots and published live status.
 * ExamSession keeps three wall-clock marks (exam start, stage start, pause) and works out its
 * minute and second counters from them on each clock update; those counters then decide stage
 * ends, beeps, recovery snapshots and the ramp's half-stage steps. Phase changes go through
 * Forward and Back into EnterPhase, which resets clocks and labels, applies the lead display on
 * the monitor, publishes the status and only then tells the ergometer to stop, slow down or load.
 * Almost every change ends with PublishLive and a UI callback, and most operator entry points
 * return at once once result_ is no longer Open.
 */
#include "exam/exam_session.h"

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/leads.h"
#include "acquisition/monitor_session.h"
#include "common/byte_record.h"
#include "common/clock.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "link/beat_log.h"
#include "link/link_protocol.h"
#include "link/link_state.h"
#include "protocols/cycle_protocols.h"
#include "protocols/ergometer_range.h"
#include "exam/ramp_header.h"
#include "protocols/protocol_files.h"

Q_DECLARE_LOGGING_CATEGORY(zorvExam)

namespace zorv {
namespace {

// Every restart of the exam or stage clock sets its start this many milliseconds in the past, so
// the shown seconds roll over that much earlier than with a start mark at now; Servier's automatic
// stage change uses twice this margin.
constexpr int kMarginMs = 100;

// Pads both fields with zeros to two digits: Mmss(3, 7) gives "03:07"; values above 99 are not
// cut.
QString Mmss(int m, int s) {
    return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

// How a protocol's stage ends in the exercise phase.
enum class EndRule { ThreeMinutes, TwoMinutes, TableMinutes, Servier, HalfMinutes, Ramp, Never };

// Exact protocol names are checked first, then the first five characters; a name shorter than five
// characters is compared whole. Any other name never ends its stage by the clock, which leaves
// stage changes to the operator.
EndRule EndRuleOf(std::string_view name) {
    if (name == "Bruce" || name == "Bruce modificado" || name == "Naughton" || name == "Kattus" || name == "Astrand" ||
        name == "Atleta Astrand")
        return EndRule::ThreeMinutes;
    if (name == "Balke-Ware" || name == "Balke" || name == "Est. Astrand" || name == "_Balke")
        return EndRule::TwoMinutes;
    if (name == "Ellestad" || name == "Memorial Hospital") return EndRule::TableMinutes;
    if (name == "Servier") return EndRule::Servier;
    const std::string_view head = name.substr(0, 5);
    if (head == "PROG_" || head == "PROB_") return EndRule::HalfMinutes;
    if (head == "RAMPA") return EndRule::Ramp;
    return EndRule::Never;
}

}  // namespace

// "?" is returned only for a value outside the enumeration, such as one cast from an int.
const char* ExamPhaseName(ExamPhase phase) {
    switch (phase) {
        case ExamPhase::Rest: return "Rest";
        case ExamPhase::PreExercise: return "PreExercise";
        case ExamPhase::Exercise: return "Exercise";
        case ExamPhase::Recovery: return "Recovery";
        case ExamPhase::Finished: return "Finished";
        case ExamPhase::OtherExam: return "OtherExam";
    }
    return "?";
}

// Fixed treadmill tables are checked before fixed cycle tables. Programmed protocols take their
// table from `programmed` by prefix, and any other name gets a default-constructed table.
StageTable ExamStageTable(std::string_view protocol, const ProtocolState& programmed) {
    if (auto t = FixedTreadmillTable(protocol)) return *t;
    if (auto t = FixedCycleTable(protocol)) return *t;
    const std::string_view head = protocol.substr(0, 5);
    if (head == "PROG_") return programmed.treadmillTable;
    if (head == "PROB_") return programmed.cycleTable;
    return StageTable{};
}

void ExamSessionUi::ShowMessage(const QString& text) { qCWarning(zorvExam).noquote() << "exam message:" << text; }

void ErrorDisplayExamUi::ShowUiText(int number) { errors_.ShowErrorMessage(texts_.Text(number)); }

void ErrorDisplayExamUi::ShowMessage(const QString& text) { errors_.ShowErrorMessage(text); }

// True only when the operator answers Yes to the yes/no question built from ui texts 273 and 736.
bool ErrorDisplayExamUi::AskDropPrints() {
    return errors_.Ask(texts_.Text(273), texts_.Text(736), QuestionButtons::YesNo) == Answer::Yes;
}

void ErrorDisplayExamUi::Beep(int frequency, int durationMs) { sound_.Beep(frequency, durationMs); }

ExamSession::ExamSession(const ExamSessionContext& context, const ExamSettings& settings, ExamSetup setup)
    : context_(context), settings_(settings), setup_(std::move(setup)) {
    // Other exams are always treated as the free family, so KnownProtocol, TreadmillProtocol and
    // ErgometerProtocol are false for them.
    family_ = IsOtherExam() ? ProtocolFamily::Free : ProtocolFamilyOf(setup_.protocol);
    ergometer_ =
        std::make_unique<ErgometerControl>(context_.protocol, context_.link, context_.ergometer, context_.clock);
    ergometer_->SetModel(settings_.model);
    // The automatic box starts checked when any one of the three automatic settings is on: control
    // mode 2, automatic effort snapshots, or a non-zero recovery schedule.
    autoChecked_ = settings_.controlMode == 2 || settings_.autoSnapshotEffort || settings_.recoverySchedule != 0;
    if (family_ == ProtocolFamily::Ramp && setup_.ramp) {
        // The ramp is planned for the model this exam drives.
        rampOn_ = true;
        rampInputs_ = *setup_.ramp;
        rampInputs_.kind = IsRampaLivre(setup_.protocol) ? RampKind::Free : RampKind::Fixed;
        rampInputs_.model = settings_.model;
        rampPlan_ = PlanRamp(rampInputs_);
        // Starting from stage 0 means the whole stage table and its labels are replaced by the
        // ones built from the ramp plan.
        RampRebuild(0);
    }

    const std::int64_t now = context_.clock.NowMs();
    // All three marks start equal, so the first clock update after StartPause, with counters still
    // at 00:00, restarts the exam and stage clocks from that moment.
    examStartMs_ = stageStartMs_ = pauseMs_ = now;
    if (IsOtherExam()) {
        phase_ = ExamPhase::OtherExam;
        // An other exam with a table opens already showing its first stage (label slot 0, panel
        // "1"), while nextStage_ is set to 1 below.
        if (HasStageTable()) {
            currentLabel_ = std::string(setup_.labels.Get(0));
            stagePanel_ = "1";
            stageLabelShown_ = currentLabel_;
        }
    } else if (setup_.reenterRecovery && IsExerciseTest()) {
        phase_ = ExamPhase::Recovery;
        stagePanel_ = Text(256);
        // Back from the recording analysis: the belt's recovery values
        // (1.7 MPH, grade 0) are held without being sent.
        ergometer_->SetRecoveryValues(false);
    } else {
        phase_ = ExamPhase::Rest;
        stagePanel_ = Text(253);
    }
    // The snapshot label follows the current label, which only the other-exam branch fills in
    // here.
    snapshotLabel_ = currentLabel_;
    nextStage_ = 1;
    // Before any clock runs, the remaining time shows the full duration the table gives for
    // nextStage 1.
    ShowFullDuration(nextStage_);
}

ExamSession::~ExamSession() = default;

// Encodes the UI text into CP1252 bytes, so it is stored and compared the same way as the byte
// labels from the stage table.
std::string ExamSession::Text(int number) const {
    const QByteArray b = Cp1252Encode(context_.texts.Text(number));
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

bool ExamSession::HasStageTable() const { return setup_.table.count > 0; }

bool ExamSession::KnownProtocol() const { return !IsOtherExam() && family_ != ProtocolFamily::Free; }

bool ExamSession::TreadmillProtocol() const {
    return !IsOtherExam() && (family_ == ProtocolFamily::FixedTreadmill ||
                              family_ == ProtocolFamily::ProgrammedTreadmill || family_ == ProtocolFamily::Ramp);
}

bool ExamSession::ErgometerProtocol() const {
    return TreadmillProtocol() || (!IsOtherExam() && family_ == ProtocolFamily::Cycle);
}

// The count at which the stage index wraps: every slot for an other exam with a table, 15 for
// programmed and ramp protocols, 9 for Servier, 7 for the other known protocols and 0 for a free
// one. AdvanceStage sets nextStage_ to 0 once it reaches this count.
int ExamSession::StageCount() const {
    if (IsOtherExam()) return HasStageTable() ? kStageSlots : 0;
    const std::string_view head = std::string_view(setup_.protocol).substr(0, 5);
    if (head == "PROG_" || head == "PROB_" || head == "RAMPA") return 15;
    if (setup_.protocol == "Servier") return 9;
    return family_ == ProtocolFamily::Free ? 0 : 7;
}

int ExamSession::DurationSeconds(int nextStage) const {
    // Table durations count either minutes or half-minutes: a value of 3 is 180 s when the unit is
    // minutes and 90 s otherwise.
    const int d = setup_.table.DurationAtNextStage(nextStage);
    return setup_.table.unit == DurationUnit::Minutes ? d * 60 : d * 30;
}

RecordMoment ExamSession::Moment() const {
    RecordMoment m;
    m.phase = phase_;
    m.examKind = setup_.examKind;
    m.label = snapshotLabel_;
    m.examMinutes = examMin_;
    m.examSeconds = examSec_;
    // Records get nextStage_ as it stands, not the number of the running stage that PublishLive
    // gives the ergometer log.
    m.stageNumber = nextStage_;
    m.threeLead = threeLead_;
    return m;
}

// Each field is a separate atomic store with release ordering, so a reader sees every value whole
// but can see a mix of old and new fields between stores.
void ExamSession::PublishLive() {
    LiveExamStatus& live = context_.live;
    live.examKind.store(setup_.examKind, std::memory_order_release);
    live.fcSubmaxima.store(setup_.fcSubmaxima, std::memory_order_release);
    live.fcMaxima.store(setup_.fcMaxima, std::memory_order_release);
    live.qrsBeep.store(settings_.qrsBeep, std::memory_order_release);
    live.stageIndex.store(nextStage_, std::memory_order_release);
    live.phase.store(static_cast<int>(phase_), std::memory_order_release);
    // During exercise the ergometer log takes the running stage's number; in other phases it takes
    // the raw next-stage index.
    ergometer_->SetLogContext(static_cast<int>(phase_), phase_ == ExamPhase::Exercise ? StageNumber() : nextStage_);
}

// Loads the maintenance counter for the maker's treadmills and warns about it, then applies the
// phase's lead display and publishes the status. The maintenance state read here is what
// MaintenanceLocked and the count taken at Finished rely on.
void ExamSession::Activate() {
    if (IsMakerTreadmill(settings_.model) && !context_.maintenanceFile.isEmpty()) {
        maintenanceRead_ = maintenance_.Load(context_.maintenanceFile);
        // A failed read leaves maintenanceRead_ false, which keeps the lock check off and, if the
        // file exists, leaves the counter file untouched at the end of the exam.
        if (!maintenanceRead_) context_.ui.ShowUiText(27);
    }
    // An exercise test on the maker's treadmill starts with its maintenance
    // state.
    if (IsExerciseTest() && (settings_.model == 0 || settings_.model == 4) && maintenanceRead_) {
        // Only models 0 and 4 get these checks: a locked counter shows text 40, otherwise a due
        // warning shows text 27.
        if (maintenance_.Locked())
            context_.ui.ShowUiText(40);
        else if (maintenance_.WarningDue())
            context_.ui.ShowUiText(27);
    }
    // The local three-lead flag and the monitor's lead setup are computed from the same three
    // inputs, so they agree.
    threeLead_ = ThreeLeadDisplay(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
    if (context_.monitor)
        context_.monitor->ApplyExamPhase(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
    PublishLive();
    context_.ui.PhaseEntered(phase_);
}

// ---------------------------------------------------------------- the timer

void ExamSession::Tick() {
    // A Tick reached while another is still running (through one of the calls below) returns at
    // once; the guard clears the flag on every return path.
    if (inTick_) return;
    inTick_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{inTick_};

    const int t = slot_;
    // slot_ counts 0 to 25 and then wraps. Monitor and link are served on every tick, and the
    // pressure repeat and clock only on even slots 0 to 22, which is twelve of every 26 ticks.
    slot_ = (t + 1) % 26;
    if (context_.monitor) context_.monitor->Tick();
    ergometer_->WatchLink();
    // Once a result is set, only the monitor and the link are still served; clock, pressure repeat
    // and ramp timer stop.
    if (result_ != ExamResult::Open) return;
    if (t % 2 == 0 && t <= 22) {
        if (context_.records) context_.records->PressureRepeatTick();
        if (clockRunning_) ClockUpdate(context_.clock.NowMs());
    }
    ergometer_->RampTimer();
}

void ExamSession::ClockUpdate(std::int64_t now) {
    // Work is done only when the shown second changes, so repeated calls within one second do
    // nothing and each beep sounds once. Minutes wrap at 60: 3725 s elapsed gives 62 % 60 = 2
    // minutes and 5 seconds.
    const std::int64_t elapsed = std::max<std::int64_t>(0, (now - examStartMs_) / 1000);
    const int m = static_cast<int>(elapsed / 60 % 60);
    const int s = static_cast<int>(elapsed % 60);
    if (m == examMin_ && s == examSec_) return;
    examMin_ = m;
    examSec_ = s;

    // Stage time counts from stageStartMs_ during exercise and for other exams with a table; in
    // every other phase, the beep marks each whole exam minute instead.
    const bool staged = phase_ == ExamPhase::Exercise || (phase_ == ExamPhase::OtherExam && HasStageTable());
    int stageElapsed = 0;
    if (staged) {
        stageElapsed = static_cast<int>(std::max<std::int64_t>(0, (now - stageStartMs_) / 1000));
        stageMin_ = stageElapsed / 60 % 60;
        stageSec_ = stageElapsed % 60;
        // A beep sounds at each whole stage minute, including 00:00 just after a stage change.
        if (stageSec_ == 0) context_.ui.Beep(1000, 200);
    } else if (examSec_ == 0) {
        context_.ui.Beep(1000, 200);
    }

    if (phase_ == ExamPhase::Exercise) StageEndCheck();
    if (phase_ == ExamPhase::OtherExam && HasStageTable()) {
        // The stage time is counted in half-minutes: 1:45 gives 45 / 30 + 1 * 2 = 3, compared
        // directly with the table value for the running stage.
        const int halfMinutes = stageSec_ / 30 + stageMin_ * 2;
        if (halfMinutes >= setup_.table.DurationAtNextStage(nextStage_)) {
            stageDone_ = true;
            if (settings_.autoSnapshotEffort && !autoSnapshotTaken_) TakeAutoSnapshot();
        }
    }
    if (phase_ == ExamPhase::Recovery) RecoverySnapshots();

    // Remaining stage time, and the warning at 30, 29 and 28 s before the end.
    if (staged && HasStageTable()) {
        // With a 180 s stage at 2:31, remaining is 29 and the beep sounds; since this runs once
        // per shown second, it sounds at most three times per stage.
        const int remaining = DurationSeconds(nextStage_) - (stageMin_ * 60 + stageSec_);
        remainReached_ = remaining <= 0;
        remainMin_ = remainReached_ ? 0 : remaining / 60;
        remainSec_ = remainReached_ ? 0 : remaining % 60;
        if (remaining >= 28 && remaining <= 30) context_.ui.Beep(500, 300);
    }
    if (phase_ == ExamPhase::Exercise && rampOn_) RampClock();
    context_.ui.ClockShown();

    // The stage changes only after the displays have taken this second. nextStage_ 0 means the
    // last stage is running, and it is kept.
    if (phase_ == ExamPhase::Exercise && stageDone_ && AutomaticControl() && nextStage_ != 0) AdvanceStage(now, true);
    if (phase_ == ExamPhase::OtherExam && HasStageTable() && stageDone_ && nextStage_ != 0) OtherExamAdvance(now);
}

// Decides from the stage clock whether the running stage is over and whether its automatic
// snapshot is due. Ending only sets stageDone_ under automatic control, and ClockUpdate makes the
// actual change.
void ExamSession::StageEndCheck() {
    const std::string_view name = setup_.protocol;
    const int halfMinutes = stageSec_ / 30 + stageMin_ * 2;
    bool ended = false;
    bool snapshot = false;
    switch (EndRuleOf(name)) {
        // The three-minute rule fires from 3:00 on, the two-minute rule from 2:00.
        case EndRule::ThreeMinutes: ended = snapshot = stageMin_ > 2; break;
        case EndRule::TwoMinutes: ended = snapshot = stageMin_ > 1; break;
        // Here the table value is compared with whole stage minutes, not half-minutes.
        case EndRule::TableMinutes: ended = snapshot = stageMin_ >= setup_.table.DurationAtNextStage(nextStage_); break;
        case EndRule::Servier:
            // Servier ends its stage at 1:00 and takes its snapshot from 0:50, before the end.
            ended = stageMin_ > 0;
            snapshot = stageSec_ > 49;
            break;
        case EndRule::HalfMinutes:
            ended = snapshot = halfMinutes >= setup_.table.DurationAtNextStage(nextStage_);
            break;
        case EndRule::Ramp:
            ended = halfMinutes >= setup_.table.DurationAtNextStage(nextStage_);
            // Ramp stages take a snapshot only at the stage that ends with nextStage_ 3, 6, 9 or
            // 12.
            snapshot = ended && (nextStage_ == 3 || nextStage_ == 6 || nextStage_ == 9 || nextStage_ == 12);
            break;
        case EndRule::Never: break;
    }
    if (ended && AutomaticControl()) stageDone_ = true;
    // The flag allows one automatic snapshot per stage; stage changes clear it.
    if (snapshot && settings_.autoSnapshotEffort && !autoSnapshotTaken_) TakeAutoSnapshot();
}

void ExamSession::RecoverySnapshots() {
    const int schedule = settings_.recoverySchedule;
    if (schedule == 0) return;
    const int m = examMin_, s = examSec_;
    // Servier takes one snapshot in the last ten seconds of every recovery minute: the flag clears
    // while s < 50, and the first update at 50 s or later takes the snapshot.
    if (setup_.protocol == "Servier") {
        if (s < 50) {
            autoSnapshotTaken_ = false;
        } else if (!autoSnapshotTaken_) {
            TakeAutoSnapshot();
        }
        return;
    }
    // The flag is cleared in the second half of minutes 1 to 3 and during
    // minutes 5 and 7, so that the next listed minute takes its snapshot;
    // a listed minute takes it at its first update, never again in the
    // half where its own flag was cleared.
    const bool secondHalf = s > 30;
    if ((m >= 1 && m <= 3 && secondHalf) || m == 5 || m == 7) autoSnapshotTaken_ = false;
    // Listed minutes by schedule: 1 gives 1, 2, 4, 8; 2 gives 1, 2, 4, 6; 3 gives 1, 2, 4, 6, 8; 4
    // gives 1, 2, 3, 4, 6; any other non-zero value gives 1, 2, 4.
    const bool listed = m == 1 || m == 2 || m == 4 || (m == 3 && schedule == 4) ||
                        (m == 6 && (schedule == 2 || schedule == 3 || schedule == 4)) ||
                        (m == 8 && (schedule == 1 || schedule == 3));
    if (listed && !(m <= 3 && secondHalf) && !autoSnapshotTaken_) TakeAutoSnapshot();
}

void ExamSession::TakeAutoSnapshot() {
    // The flag is set even without records, so a missed snapshot is logged once per due point and
    // not on every second.
    autoSnapshotTaken_ = true;
    if (!context_.records) {
        qCWarning(zorvExam) << "automatic snapshot due at" << examMin_ << ":" << examSec_
                            << "but no in-exam records are attached";
        return;
    }
    context_.records->TakeSnapshot(settings_.autoSnapshotLong, true, Moment());
}

// ---------------------------------------------------------------- stages

void ExamSession::SetLabelFromSlot(int slot) {
    currentLabel_ = std::string(setup_.labels.Get(slot));
    snapshotLabel_ = currentLabel_;
    stageLabelShown_ = currentLabel_;
}

void ExamSession::AdvanceStage(std::int64_t now, bool automatic) {
    const int k = nextStage_;  // the stage about to run
    SetLabelFromSlot(k);
    char panel[8];
    // Automatic changes write the plain number and manual ones pad it to two characters: stage
    // index 2 gives "3" or " 3".
    std::snprintf(panel, sizeof panel, automatic ? "%d" : "%2d", k + 1);
    stagePanel_ = panel;
    context_.ui.SelectProtocolRow(k);
    ++nextStage_;
    // Reaching the count marks the last stage as running: for Servier, starting index 8 makes
    // nextStage_ 9, which becomes 0.
    if (nextStage_ >= StageCount()) nextStage_ = 0;
    RampStageStarted();
    // Automatic changes only come from ClockUpdate while the clock runs, so the start mark is set
    // directly; manual ones go through RestartStageClock, which also handles a stopped clock.
    if (automatic)
        stageStartMs_ = now - (setup_.protocol == "Servier" ? 2 * kMarginMs : kMarginMs);
    else
        RestartStageClock(now, kMarginMs);
    stageDone_ = false;
    autoSnapshotTaken_ = false;
    // Automatic changes zero the stage counters at once. For manual ones, the next clock update
    // recomputes the counters from the new start mark.
    if (automatic) {
        stageMin_ = stageSec_ = 0;
        ShowFullDuration(nextStage_);
    }
    PublishLive();
    context_.ui.StageChanged();
    // The ergometer follows a stage change only while it is driven (started
    // by F5, not stopped or paused since): a stage change never starts a
    // belt. Under semi-automatic control by the operator's E, under
    // automatic control by the stage clock.
    const bool sendValues =
        ControlOn() && ergometer_->Driving() && (automatic ? AutomaticControl() : settings_.controlMode == 1);
    // k is the index of the stage now running. PrepareStage's result decides whether anything is
    // sent.
    if (sendValues && ergometer_->PrepareStage(setup_.protocol, setup_.table, setup_.labels, k)) {
        if (IsRampedModel(settings_.model)) {
            ergometer_->StartRamp(false);
            ergometer_->RampStep();  // its first step at once, which sends
        } else {
            ergometer_->Send();
        }
    }
}

void ExamSession::OtherExamAdvance(std::int64_t now) {
    SetLabelFromSlot(nextStage_);
    stagePanel_ = std::to_string(nextStage_ + 1);
    // The index wraps to 0 after the last slot, which ends the sequence.
    nextStage_ = nextStage_ >= kStageSlots - 1 ? 0 : nextStage_ + 1;
    stageDone_ = false;
    autoSnapshotTaken_ = false;
    // A zero duration for the next entry also ends the sequence: the stage just started is kept as
    // the last one.
    if (setup_.table.DurationAtNextStage(nextStage_) == 0) nextStage_ = 0;
    // By the clock (running) or by "E" (the clock may stand: the stage then
    // starts when the clock starts again).
    RestartStageClock(now, kMarginMs);
    stageMin_ = stageSec_ = 0;
    PublishLive();
    context_.ui.StageChanged();
}

void ExamSession::ShowFullDuration(int nextStage) {
    // With no table, or a zero duration, remainReached_ is set and the Res text shows 00:00; 150 s
    // shows as 2:30.
    const int d = HasStageTable() ? DurationSeconds(nextStage) : 0;
    remainMin_ = d / 60;
    remainSec_ = d % 60;
    remainReached_ = d <= 0;
}

void ExamSession::RestartStageClock(std::int64_t now, int marginMs) {
    if (clockRunning_) {
        stageStartMs_ = now - marginMs;
    } else {
        // The clock stands: the stage about to run shows 00:00 and its full
        // duration, and starts when the clock starts.
        stageMin_ = stageSec_ = 0;
        // StartPause later shifts both start marks by the paused time, which puts this stage start
        // at the resume moment, so the stage counts from 00:00.
        stageStartMs_ = pauseMs_;
    }
    ShowFullDuration(nextStage_);
}

bool ExamSession::RefusedUnderAutomatic() {
    // Manual stage and clock keys are refused during exercise under automatic control for known
    // protocols; a free protocol still accepts them.
    if (phase_ == ExamPhase::Exercise && AutomaticControl() && KnownProtocol()) {
        context_.ui.ShowUiText(257);
        return true;
    }
    return false;
}

void ExamSession::NextStage() {
    if (result_ != ExamResult::Open) return;
    const std::int64_t now = context_.clock.NowMs();
    switch (phase_) {
        case ExamPhase::PreExercise: {
            static constexpr int kPanel[5] = {260, 261, 267, 269, 271};
            static constexpr int kShown[5] = {265, 266, 268, 270, 272};
            // The pre-exercise steps walk five fixed texts: index k, clamped to 0..4, shows label
            // text 260 + k, panel kPanel[k] and shown label kShown[k]. After step 4 the index goes
            // to 0, so the next press shows step 0 again.
            const int k = std::clamp(nextStage_, 0, 4);
            currentLabel_ = Text(260 + k);
            snapshotLabel_ = currentLabel_;
            stagePanel_ = Text(kPanel[k]);
            stageLabelShown_ = Text(kShown[k]);
            nextStage_ = k >= 4 ? 0 : k + 1;
            PublishLive();
            context_.ui.StageChanged();
            return;
        }
        case ExamPhase::Rest:
        // In rest and recovery no stage changes; only the snapshot label is refreshed from the
        // current one.
        case ExamPhase::Recovery: snapshotLabel_ = currentLabel_; return;
        case ExamPhase::OtherExam:
            if (HasStageTable() && nextStage_ != 0)
                OtherExamAdvance(now);
            else
                snapshotLabel_ = currentLabel_;
            return;
        case ExamPhase::Exercise:
            if (RefusedUnderAutomatic()) return;
            // A free protocol has no table to step through, so the operator types the stage number
            // instead.
            if (family_ == ProtocolFamily::Free) {
                context_.ui.FocusStageNumberBox();
                return;
            }
            // The last stage is running: it stays (the stage index would wrap
            // to stage 1, and the belt or cycle with it).
            if (nextStage_ == 0) {
                context_.ui.ShowMessage(LastStageKeptText(context_.texts));
                return;
            }
            AdvanceStage(now, false);
            return;
        case ExamPhase::Finished: return;
    }
}

void ExamSession::PreviousStage() {
    if (result_ != ExamResult::Open || phase_ != ExamPhase::Exercise) return;
    if (RefusedUnderAutomatic()) return;
    // From the last stage the index is put back to the count, so the running stage becomes count -
    // 1; a free protocol uses 7.
    if (nextStage_ == 0) nextStage_ = family_ == ProtocolFamily::Free ? 7 : StageCount();
    // nextStage_ 1 means the first stage is running, and there is no stage before it.
    if (nextStage_ < 2) return;
    // k is the stage before the running one: with nextStage_ 5 (index 4 running), k is 3, the
    // panel shows "4" and nextStage_ becomes 4.
    const int k = nextStage_ - 2;
    RampStageStarted();
    SetLabelFromSlot(k);
    stagePanel_ = std::to_string(nextStage_ - 1);
    --nextStage_;
    RestartStageClock(context_.clock.NowMs(), kMarginMs);
    autoSnapshotTaken_ = false;
    stageDone_ = false;
    PublishLive();
    context_.ui.StageChanged();
    // Only semi-automatic control (mode 1) sends the earlier stage's values, and only to a belt
    // that is already being driven.
    if (ControlOn() && settings_.controlMode == 1 && ergometer_->Driving() &&
        ergometer_->PrepareStage(setup_.protocol, setup_.table, setup_.labels, k)) {
        if (IsRampedModel(settings_.model)) ergometer_->StartRamp(false);
        ergometer_->Send();
    }
}

void ExamSession::StageNumberEntered(const QString& digits) {
    if (result_ != ExamResult::Open) return;
    // At most two characters are parsed. The number is one-based and clamped: "5" gives index 4,
    // and "99" gives the last slot.
    const QByteArray b = digits.left(2).toLatin1();
    const long n = LenientToLong(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    // Only the index changes; the clock and labels stay, and the next name entered goes into this
    // slot.
    nextStage_ = static_cast<int>(std::clamp<long>(n - 1, 0, kStageSlots - 1));
    PublishLive();
    context_.ui.StageChanged();
}

void ExamSession::StageNameEntered(const QString& text) {
    if (result_ != ExamResult::Open) return;
    // The name is cut to 12 characters and stored into slot nextStage_, which becomes the running
    // stage; the index then moves on and wraps after the last slot.
    const QByteArray b = Cp1252Encode(text.left(12));
    const std::string bytes(b.constData(), static_cast<std::size_t>(b.size()));
    setup_.labels.Set(nextStage_, bytes);
    currentLabel_ = bytes;
    snapshotLabel_ = bytes;
    stageLabelShown_ = bytes;
    stagePanel_ = std::to_string(nextStage_ + 1);
    nextStage_ = nextStage_ >= kStageSlots - 1 ? 0 : nextStage_ + 1;
    if (phase_ == ExamPhase::Exercise) RestartStageClock(context_.clock.NowMs(), kMarginMs);
    autoSnapshotTaken_ = false;
    PublishLive();
    context_.ui.StageChanged();
}

// ---------------------------------------------------------------- the clocks

void ExamSession::ResetClocks() {
    if (result_ != ExamResult::Open) return;
    if (RefusedUnderAutomatic()) return;
    const std::int64_t now = context_.clock.NowMs();
    examStartMs_ = stageStartMs_ = now - kMarginMs;
    // A stopped clock also moves its pause mark, which RestartStageClock copies into the stage
    // start.
    if (!clockRunning_) pauseMs_ = now - kMarginMs;
    examMin_ = examSec_ = stageMin_ = stageSec_ = 0;
    ShowFullDuration(nextStage_);
    context_.ui.ClockShown();
}

void ExamSession::StartPause() {
    if (result_ != ExamResult::Open) return;
    const std::int64_t now = context_.clock.NowMs();
    if (!clockRunning_) {
        // pauseMs_ was set to the pause moment minus the margin, so the shift equals the paused
        // time exactly: paused at 01:20 for 30 s, both marks move 30 s and the next update shows
        // 01:20 again.
        if (examMin_ != 0 || examSec_ != 0) {
            const std::int64_t shift = now - pauseMs_ - kMarginMs;
            examStartMs_ += shift;
            stageStartMs_ += shift;
        } else {
            // At 00:00 the exam and stage clocks simply start from now.
            examStartMs_ = stageStartMs_ = now - kMarginMs;
        }
        clockRunning_ = true;
    } else {
        pauseMs_ = now - kMarginMs;
        clockRunning_ = false;
    }
    context_.ui.ClockShown();
}

// ---------------------------------------------------------------- phases

void ExamSession::ApplyStopIfControlled() {
    // A belt started by F5 under a protocol without ergometer values (a free
    // protocol) is stopped as well: no phase change leaves it in running mode.
    if (ControlOn() && (ErgometerProtocol() || context_.ergometer.runMode != 0)) ergometer_->ApplyStopValues();
}

// The phase is set first, then labels, clocks and stage index are updated, then the lead display,
// the live status and the UI; the ergometer command comes last, so its log context already carries
// the new phase.
void ExamSession::EnterPhase(ExamPhase phase, bool forward) {
    const std::int64_t now = context_.clock.NowMs();
    phase_ = phase;
    stageDone_ = false;
    autoSnapshotTaken_ = false;
    // The clock stops at 00:00 with the pause mark equal to the start, so StartPause will start it
    // fresh.
    auto stopAndReset = [&] {
        clockRunning_ = false;
        pauseMs_ = now - kMarginMs;
        examStartMs_ = stageStartMs_ = now - kMarginMs;
        examMin_ = examSec_ = stageMin_ = stageSec_ = 0;
    };
    // What the ergometer is told, once the phase is in place.
    enum class Ergo { Nothing, Stop, Recovery } ergo = Ergo::Nothing;
    switch (phase) {
        case ExamPhase::Rest:
            ergo = Ergo::Stop;
            // This flag is set only here and never at construction, which lets HeaderText tell a
            // rest reached by a phase change from the opening rest.
            restByBack_ = true;
            currentLabel_.clear();
            stagePanel_ = Text(253);
            stageLabelShown_.clear();
            stopAndReset();
            break;
        case ExamPhase::PreExercise:
            // Pre-exercise entered going forward leaves the ergometer as it is; going back to it
            // stops the ergometer.
            if (!forward) ergo = Ergo::Stop;
            stopAndReset();
            currentLabel_ = Text(261);
            stagePanel_ = Text(261);
            stageLabelShown_ = Text(266);
            // Step 1's texts (261, 266) are already shown, so the next press moves on to step 2.
            nextStage_ = 2;
            break;
        case ExamPhase::Exercise:
            ergo = Ergo::Stop;
            nextStage_ = 1;
            RampStageStarted();
            stopAndReset();
            SetLabelFromSlot(0);
            stagePanel_ = family_ == ProtocolFamily::Free ? std::string() : "1";
            ShowFullDuration(nextStage_);
            break;
        case ExamPhase::Recovery: {
            const int count = StageCount();
            // The index becomes the stage that last ran: 5 gives 4, and 0 (last stage running)
            // gives count - 1, for example 14 for a programmed protocol.
            nextStage_ = nextStage_ != 0 ? nextStage_ - 1 : std::max(0, count - 1);
            ergo = Ergo::Recovery;
            currentLabel_.clear();
            stagePanel_ = Text(256);
            stageLabelShown_.clear();
            examStartMs_ = stageStartMs_ = now - kMarginMs;
            examMin_ = examSec_ = stageMin_ = stageSec_ = 0;
            // The recovery clock runs at once from 00:00, with no StartPause needed.
            clockRunning_ = true;
            break;
        }
        case ExamPhase::Finished:
            ergo = Ergo::Stop;
            // The finished phase stops the clock without resetting it, so the last time stays
            // shown.
            clockRunning_ = false;
            break;
        case ExamPhase::OtherExam: break;
    }
    // In other phases the snapshot label is left as the caller set it.
    if (phase == ExamPhase::Exercise || phase == ExamPhase::PreExercise) snapshotLabel_ = currentLabel_;
    threeLead_ = ThreeLeadDisplay(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
    // The finished phase leaves the monitor's lead setup as it was.
    if (context_.monitor && phase != ExamPhase::Finished)
        context_.monitor->ApplyExamPhase(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
    PublishLive();
    qCInfo(zorvExam) << "exam phase" << ExamPhaseName(phase_) << "stage" << nextStage_;
    context_.ui.PhaseEntered(phase_);

    if (ergo == Ergo::Stop) ApplyStopIfControlled();
    if (ergo == Ergo::Recovery && ControlOn() && TreadmillProtocol()) {
        // The belt slows to 1.7 MPH and 0 % with the run mode in force: a
        // stopped belt is not started, a paused one is not sent the values
        // (F5 starts from them).
        ergometer_->SetRecoveryValues(false);
        if (IsRampedModel(settings_.model)) ergometer_->StartRamp(false);
        ergometer_->Send();
        context_.ui.SpeedBoxChanged();
    }
    if (ergo == Ergo::Recovery && ControlOn() && CycleLoadsSent()) {
        // The cycle's counterpart: the protocol's first-stage load, under the
        // same rule.
        ergometer_->PrepareStage(setup_.protocol, setup_.table, setup_.labels, 0);
        ergometer_->Send();
    }
    // One exam is counted only while the count is below the lock level, with control on and an
    // ergometer protocol on the maker's treadmill.
    if (phase == ExamPhase::Finished && ControlOn() && ErgometerProtocol() && IsMakerTreadmill(settings_.model) &&
        !context_.maintenanceFile.isEmpty() && maintenance_.count < maintenance_.lock) {
        // A counter file that exists but could not be read is left as it is:
        // rewriting it from the defaults would erase its levels and count.
        if (!maintenanceRead_ && QFile::exists(context_.maintenanceFile)) {
            qCWarning(zorvExam) << "maintenance counter" << context_.maintenanceFile
                                << "could not be read; the exam is not counted";
            context_.ui.ShowUiText(27);
        } else {
            // With no counter file at all, the values maintenance_ already holds are counted and
            // saved, which creates the file.
            ++maintenance_.count;
            if (!maintenance_.Save(context_.maintenanceFile)) context_.ui.ShowUiText(27);
        }
    }
}

void ExamSession::Forward() {
    if (result_ != ExamResult::Open) return;
    // Waiting prints are asked about when leaving a non-exercise exam or an exercise test's
    // recovery; answering No keeps the window in its phase.
    const bool asks = !IsExerciseTest() || phase_ == ExamPhase::Recovery;
    if (asks && context_.records && context_.records->PrintsWaiting()) {
        if (!context_.ui.AskDropPrints()) return;
        context_.records->DropWaitingPrints();
    }
    // The exercise ends here: its last stage and clock, before both are cleared.
    if (IsExerciseTest() && phase_ == ExamPhase::Exercise)
        exerciseEnd_ = ExerciseEnd{true, currentLabel_, examMin_, examSec_};
    currentLabel_.clear();
    snapshotLabel_.clear();
    // A non-exercise exam finishes at once with result Ok and no EnterPhase.
    if (!IsExerciseTest()) {
        phase_ = ExamPhase::Finished;
        if (settings_.qrsBeep) context_.protocol.Beep(false);
        clockRunning_ = false;
        result_ = ExamResult::Ok;
        PublishLive();
        qCInfo(zorvExam) << "exam finished";
        context_.ui.PhaseEntered(phase_);
        return;
    }
    // The next phase in enumeration order, clamped at Finished.
    const int next = std::min(static_cast<int>(phase_) + 1, static_cast<int>(ExamPhase::Finished));
    EnterPhase(static_cast<ExamPhase>(next), true);
    // Ok is set only when this step reached Finished.
    if (phase_ == ExamPhase::Finished) {
        if (settings_.qrsBeep) context_.protocol.Beep(false);
        result_ = ExamResult::Ok;
    }
}

void ExamSession::Back() {
    if (result_ != ExamResult::Open) return;
    snapshotLabel_ = currentLabel_;
    const int next = static_cast<int>(phase_) - 1;
    // A non-exercise exam, or an exercise test in the phase with value 0, cancels the window:
    // result Cancel, clock stopped and no phase entered.
    if (!IsExerciseTest() || next < 0) {
        if (!IsExerciseTest() && settings_.qrsBeep) context_.protocol.Beep(false);
        clockRunning_ = false;
        result_ = ExamResult::Cancel;
        qCInfo(zorvExam) << "exam window cancelled";
        return;
    }
    EnterPhase(static_cast<ExamPhase>(next), false);
}

// ---------------------------------------------------------------- ergometer keys

void ExamSession::KeyF1() {
    // The stop works whatever the phase, the control setting or the state of
    // the window: it is the belt's emergency stop.
    if (phase_ == ExamPhase::Exercise && clockRunning_) StartPause();
    // The stop is logged under the current phase and stage even after a result is set, since F1
    // does not check result_.
    ergometer_->SetLogContext(static_cast<int>(phase_), phase_ == ExamPhase::Exercise ? StageNumber() : nextStage_);
    ergometer_->EmergencyStop();
}

void ExamSession::KeyF2() {
    // F2 pauses only during an exercise test's exercise phase, and it stops the exam clock
    // together with the ergometer.
    if (result_ != ExamResult::Open || !ControlOn() || !IsExerciseTest() || phase_ != ExamPhase::Exercise) return;
    if (clockRunning_) StartPause();
    ergometer_->Pause();
}

bool ExamSession::MaintenanceLocked() const {
    // A counter that could not be read never locks.
    return IsMakerTreadmill(settings_.model) && maintenanceRead_ && maintenance_.Locked();
}

bool ExamSession::CycleLoadsSent() const {
    return !IsOtherExam() && family_ == ProtocolFamily::Cycle &&
           ErgometerFamilyOf(settings_.model) == ErgometerFamily::Load;
}

void ExamSession::KeyF5() {
    if (result_ != ExamResult::Open || !ControlOn() || !IsExerciseTest()) return;
    if (phase_ != ExamPhase::PreExercise && phase_ != ExamPhase::Exercise && phase_ != ExamPhase::Recovery) return;
    // The maker's treadmill at its lock level starts in no phase.
    if (MaintenanceLocked()) {
        context_.ui.ShowUiText(40);
        return;
    }
    // All three phases send through Start, with StartRamp first on ramped models.
    const bool ramped = IsRampedModel(settings_.model);
    // A ramped belt already moving keeps its commanded speed and ramps from
    // there: a second F5 never drops a walking patient's belt to the
    // starting speed.
    const bool moving = ergometer_->Driving();
    const std::uint16_t movingRamp = context_.ergometer.rampSpeed;
    auto keepMovingSpeed = [&] {
        if (ramped && moving) context_.ergometer.rampSpeed = movingRamp;
    };
    switch (phase_) {
        case ExamPhase::PreExercise:
            ergometer_->SetWarmUpValues();
            keepMovingSpeed();
            if (ramped) ergometer_->StartRamp(false);
            ergometer_->Start();
            context_.ui.SpeedBoxChanged();
            return;
        case ExamPhase::Exercise: {
            ErgometerState& s = context_.ergometer;
            context_.ui.Beep(700, 400);
            if (!clockRunning_) StartPause();
            // A ramped belt that is not moving starts its ramp at 20; one that is moving keeps the
            // ramp speed it has.
            const std::uint16_t ramp = ramped && !moving ? 20 : s.rampSpeed;
            const std::uint8_t mode = s.runMode;
            const std::string name = setup_.protocol;
            // Stop values except the ramp speed, then the running stage.
            std::memcpy(s.loadDigits, "000", 3);
            std::memcpy(s.speedDigits, "0000", 4);
            std::memcpy(s.gradeDigits, "0000", 4);
            s.targetSpeed = 0;
            s.gradeCode = 0;
            s.rampSpeed = ramp;
            s.runMode = mode;
            // The running stage: nextStage_ 3 gives index 2, and 0 gives count - 1.
            const int k = nextStage_ != 0 ? nextStage_ - 1 : std::max(0, StageCount() - 1);
            ergometer_->SetLogContext(static_cast<int>(phase_), k + 1);
            if (ErgometerProtocol()) ergometer_->PrepareStage(name, setup_.table, setup_.labels, k);
            // A ramp restarted in a stage's second half starts from that half.
            if (rampOn_ && rampSecondSent_)
                ergometer_->SetTreadmillValues(rampStages_.second[static_cast<std::size_t>(k)]);
            if (ramped) ergometer_->StartRamp(false);
            ergometer_->Start();
            return;
        }
        case ExamPhase::Recovery:
            // The cycle in recovery also gets the protocol's first-stage load, as in EnterPhase.
            ergometer_->SetRecoveryValues(true);
            if (CycleLoadsSent()) ergometer_->PrepareStage(setup_.protocol, setup_.table, setup_.labels, 0);
            keepMovingSpeed();
            if (ramped) ergometer_->StartRamp(false);
            ergometer_->Start();
            context_.ui.SpeedBoxChanged();
            return;
        default: return;
    }
}

void ExamSession::SpeedUp() {
    // Speed steps are accepted only in recovery on treadmill protocols with control on.
    if (result_ != ExamResult::Open || phase_ != ExamPhase::Recovery || !ControlOn() || !TreadmillProtocol()) return;
    ergometer_->SpeedStep(true);
    context_.ui.SpeedBoxChanged();
}

void ExamSession::SpeedDown() {
    if (result_ != ExamResult::Open || phase_ != ExamPhase::Recovery || !ControlOn() || !TreadmillProtocol()) return;
    ergometer_->SpeedStep(false);
    context_.ui.SpeedBoxChanged();
}

// ---------------------------------------------------------------- records

void ExamSession::QuickSnapshot() {
    // The second argument false marks these as operator snapshots, unlike TakeAutoSnapshot's true;
    // the first chooses short or long.
    if (result_ == ExamResult::Open && context_.records) context_.records->TakeSnapshot(false, false, Moment());
}

void ExamSession::LongSnapshot() {
    if (result_ == ExamResult::Open && context_.records) context_.records->TakeSnapshot(true, false, Moment());
}

void ExamSession::GraphPoint() {
    if (result_ == ExamResult::Open && context_.records) context_.records->AddGraphPoint(Moment());
}

void ExamSession::Freeze() {
    if (result_ == ExamResult::Open && context_.records) context_.records->ToggleFreeze(Moment());
}

void ExamSession::SetPressure(bool systolic, const QString& digits) {
    if (result_ == ExamResult::Open && context_.records) context_.records->SetPressure(systolic, digits);
}

// ---------------------------------------------------------------- settings and leads

void ExamSession::SetQrsBeep(bool on) {
    // Only this one live field is published, not the whole status.
    settings_.qrsBeep = on;
    context_.live.qrsBeep.store(on, std::memory_order_release);
}

// Loads the file's automatic settings when none is on, and otherwise turns them off, lowering mode
// 2 to 1. Ramp protocols never count mode 2 as on and never lower it. The recovery schedule alone
// does not count as on: mode 1 with effort snapshots off loads the file values again.
bool ExamSession::ToggleAuto(const ExamSettings& fromFile) {
    const bool ramp = family_ == ProtocolFamily::Ramp;
    if ((settings_.controlMode != 2 || ramp) && !settings_.autoSnapshotEffort) {
        settings_.controlMode = fromFile.controlMode;
        settings_.autoSnapshotEffort = fromFile.autoSnapshotEffort;
        settings_.recoverySchedule = fromFile.recoverySchedule;
        autoChecked_ = true;
    } else {
        settings_.recoverySchedule = 0;
        settings_.autoSnapshotEffort = false;
        if (settings_.controlMode == 2 && !ramp) settings_.controlMode = 1;
        autoChecked_ = false;
    }
    return autoChecked_;
}

void ExamSession::ChooseRecoveryLeadCount(bool thirteen) {
    // The thirteen-lead choice applies only in recovery, and the live status is not republished
    // here.
    if (phase_ != ExamPhase::Recovery) return;
    recoveryThirteen_ = thirteen;
    threeLead_ = ThreeLeadDisplay(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
    if (context_.monitor)
        context_.monitor->ApplyExamPhase(settings_.modop, static_cast<int>(phase_), recoveryThirteen_);
}

bool ExamSession::LeadCountOffersThirteen() const {
    // Thirteen leads are offered except under modop 1 during pre-exercise and exercise.
    return !(settings_.modop == 1 && (phase_ == ExamPhase::PreExercise || phase_ == ExamPhase::Exercise));
}

// ---------------------------------------------------------------- ramp

void ExamSession::RampRebuild(int fromStage) {
    rampStages_ = BuildRampStages(rampPlan_);
    // With from at kStageSlots nothing is copied and the table stays as it is.
    const int from = std::clamp(fromStage, 0, kStageSlots);
    if (from == 0) {
        setup_.table = rampStages_.table;
        setup_.labels = rampStages_.labels;
        return;
    }
    // The stages already run keep their values and labels (the running
    // one keeps the label of the half or step it runs).
    for (int k = from; k < kStageSlots; ++k) {
        const auto i = static_cast<std::size_t>(k);
        setup_.table.stage[i] = rampStages_.table.stage[i];
        setup_.labels.Set(k, rampStages_.labels.Get(k));
    }
}

void ExamSession::RampStageStarted() {
    // Clears the half-stage state so the new stage sends its second half and its steps again.
    rampSecondSent_ = false;
    rampStepFirst_ = rampStepSecond_ = 0;
}

int ExamSession::RampRunningStage() const {
    // -1 outside exercise, which RampAdjust turns into a rebuild from stage 0.
    if (phase_ != ExamPhase::Exercise) return -1;
    return StageNumber() - 1;
}

void ExamSession::RampShowLabel(int k, const std::string& label) {
    setup_.labels.Set(k, label);
    currentLabel_ = std::string(setup_.labels.Get(k));
    snapshotLabel_ = currentLabel_;
    stageLabelShown_ = currentLabel_;
}

void ExamSession::RampClock() {
    // Stage k runs while nextStage is k + 1; the last stage (nextStage 0)
    // runs its values to the end.
    if (nextStage_ == 0 || stageMin_ != 0) return;
    const int k = nextStage_ - 1;
    const int remaining = DurationSeconds(nextStage_) - stageSec_;
    // With a 60 s stage, remaining drops below 30 at 0:31 and the second half is sent once.
    if (!rampSecondSent_ && remaining < 30) RampSecondHalf(k);
    // Six-second steps towards the next half: code-command models only.
    if (ErgometerFamilyOf(settings_.model) != ErgometerFamily::Codes) return;
    const bool second = rampSecondSent_;
    const int offset = second ? stageSec_ - 30 : stageSec_;
    // Steps due in the current half, 0 to 4: 20 s into the first half gives j = 3, so steps 1 to 3
    // are sent in order if they have not been yet.
    const int j = std::clamp(offset / 6, 0, 4);
    int& done = second ? rampStepSecond_ : rampStepFirst_;
    while (done < j) RampStep(k, second, ++done);
}

void ExamSession::RampSecondHalf(int k) {
    // The flag is set even when nothing is sent, so this runs once per stage and KeyF5 then starts
    // from the second half.
    rampSecondSent_ = true;
    const StageValues& v = rampStages_.second[static_cast<std::size_t>(k)];
    const bool codes = ErgometerFamilyOf(settings_.model) == ErgometerFamily::Codes;
    // Nothing goes to a belt that is not driven: the second half waits in
    // the plan, and F5 starts from it.
    if (ControlOn() && ergometer_->Driving() && ergometer_->SetTreadmillValues(v)) {
        ergometer_->SetLogContext(static_cast<int>(phase_), k + 1);
        if (IsRampedModel(settings_.model)) {
            ergometer_->StartRamp(false);
            ergometer_->RampStep();  // its first step at once, which sends
        } else {
            ergometer_->Send();
        }
    }
    // The label changes whether or not the belt was sent anything.
    RampShowLabel(k, codes ? RampLabelFromCodes(v.speedCode, v.gradeCode) : std::string(FieldBytes(v.label)));
}

void ExamSession::RampStep(int k, bool secondHalf, int j) {
    if (!ControlOn() || !ergometer_->Driving()) return;
    const auto i = static_cast<std::size_t>(k);
    const StageValues& from = secondHalf ? rampStages_.second[i] : rampStages_.table.stage[i];
    // The last slot's second half has no next stage to step towards.
    if (secondHalf && k + 1 >= kStageSlots) return;
    const StageValues& to = secondHalf ? rampStages_.table.stage[i + 1] : rampStages_.second[i];
    ErgometerState& s = context_.ergometer;
    // Linear sixths of the speed difference: from code 30 to 42, step j = 2 gives 12 / 6 * 2 = 4,
    // so code 34.
    const double delta = (static_cast<int>(to.speedCode) - static_cast<int>(from.speedCode)) / 6.0 * j;
    const int code = static_cast<int>(from.speedCode) + static_cast<int>(std::trunc(delta + 0.5));
    // The speed only rises here, and not while the speed ramp still climbs.
    if (!ergometer_->RampOn() && code > static_cast<int>(s.targetSpeed)) {
        // The commanded speed is clamped to 0..450, and the ramp speed is set to the same value.
        s.targetSpeed = static_cast<std::uint16_t>(std::clamp(code, 0, 450));
        s.rampSpeed = s.targetSpeed;
    }
    // The grade moves by one code, at step 2 only, and only when the halves differ by more than
    // one code.
    if (j == 2 && std::abs(static_cast<int>(to.gradeCode) - static_cast<int>(from.gradeCode)) > 1) {
        const int step = to.gradeCode > from.gradeCode ? 1 : -1;
        s.gradeCode = static_cast<std::uint8_t>(std::clamp(static_cast<int>(s.gradeCode) + step, 0, kRampMaxGradeHalf));
    }
    ergometer_->SetLogContext(static_cast<int>(phase_), k + 1);
    ergometer_->Send();
    RampShowLabel(k, RampLabelFromCodes(s.targetSpeed, s.gradeCode));
}

bool ExamSession::RampAdjust(RampOp op) {
    if (!rampOn_ || result_ != ExamResult::Open) return false;
    const int running = RampRunningStage();
    // Fixed ramps adjust their plan as a whole; free ramps are also given the running stage.
    const bool done = rampInputs_.kind == RampKind::Fixed ? AdjustFixedRamp(rampInputs_, rampPlan_, op)
                                                          : AdjustFreeRamp(rampInputs_, rampPlan_, op, running);
    if (!done) return false;
    // The stages already run keep their labels; the fixed ramp's labels
    // are all first-half labels again except the running one.
    RampRebuild(running < 0 ? 0 : running + 1);
    // With a header attached, the adjusted ramp inputs are written back into it.
    if (context_.header) StoreRampInHeader(rampInputs_, *context_.header);
    qCInfo(zorvExam).noquote() << "ramp adjusted: target VO2" << QString::fromStdString(zorv::RampVo2Text(
                                   rampInputs_.kind == RampKind::Fixed ? rampInputs_.targetVo2 : FreeRampFinalVo2(rampInputs_)))
                               << "final" << rampInputs_.vf << "MPH" << rampInputs_.gradeFinal << "% (stage"
                               << running + 1 << ")";
    return true;
}

QString ExamSession::RampVo2Text() const {
    const double vo2 = rampInputs_.kind == RampKind::Fixed ? rampInputs_.targetVo2 : FreeRampFinalVo2(rampInputs_);
    return QStringLiteral("VO2max = ") + QString::fromStdString(zorv::RampVo2Text(vo2));
}

QString ExamSession::RampMetsText() const {
    const double vo2 = rampInputs_.kind == RampKind::Fixed ? rampInputs_.targetVo2 : FreeRampFinalVo2(rampInputs_);
    char buf[32];
    std::snprintf(buf, sizeof buf, "METs = %5.2f", Mets(vo2));
    return QString::fromLatin1(buf);
}

int ExamSession::RampTargetIndex() const { return FreeRampTargetIndex(rampInputs_, RampRunningStage()); }

QString ExamSession::RampTargetSpeedText() const {
    // Plan speeds are in tenths of MPH: 35 shows "3.5", or its km/h value when km/h is set.
    const double mph = rampPlan_.speed[static_cast<std::size_t>(RampTargetIndex())] / 10.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4.1f", settings_.speedKmh ? RampMphToKmh(mph) : mph);
    return QString::fromLatin1(buf);
}

QString ExamSession::RampTargetGradeText() const {
    char buf[32];
    // Plan grades are in half-percent codes: 7 shows " 3.5".
    std::snprintf(buf, sizeof buf, "%4.1f", rampPlan_.grade[static_cast<std::size_t>(RampTargetIndex())] / 2.0);
    return QString::fromLatin1(buf);
}

// ---------------------------------------------------------------- texts

QString ExamSession::HeaderText() const {
    const QString prefix = QStringLiteral("ZORV88 - ");
    switch (phase_) {
        case ExamPhase::Rest:
            // The exam opens under the resting-ECG caption; an exercise test
            // brought back to its rest phase names the phase alone.
            return IsExerciseTest() && restByBack_ ? prefix + context_.texts.Text(253) : context_.texts.Text(37);
        case ExamPhase::PreExercise: return prefix + context_.texts.Text(274);
        case ExamPhase::Exercise: return prefix + context_.texts.Text(275);
        case ExamPhase::Recovery: return prefix + context_.texts.Text(41);
        case ExamPhase::OtherExam: return prefix + Cp1252Decode(setup_.title);
        case ExamPhase::Finished: return QString();
    }
    return QString();
}

QString ExamSession::CronoText() const {
    const bool staged = phase_ == ExamPhase::Exercise || (phase_ == ExamPhase::OtherExam && HasStageTable());
    // During a ramp exercise the main clock shows exam time and TotalText shows stage time; in
    // every other staged case it is the other way round.
    if (staged && !(phase_ == ExamPhase::Exercise && family_ == ProtocolFamily::Ramp))
        return Mmss(stageMin_, stageSec_);
    return Mmss(examMin_, examSec_);
}

QString ExamSession::TotalText() const {
    if (phase_ == ExamPhase::Exercise && family_ == ProtocolFamily::Ramp)
        return QStringLiteral("Te: ") + Mmss(stageMin_, stageSec_);
    // The total line is shown only for exercise and for other exams with a table.
    if ((phase_ == ExamPhase::Exercise && IsExerciseTest()) || (phase_ == ExamPhase::OtherExam && HasStageTable()))
        return QStringLiteral("Tot: ") + Mmss(examMin_, examSec_);
    return QString();
}

QString ExamSession::RemainingText() const {
    const bool staged = phase_ == ExamPhase::Exercise || (phase_ == ExamPhase::OtherExam && HasStageTable());
    if (!staged || !HasStageTable()) return QString();
    // The remaining time is shown only where ClockUpdate computes it: staged phases with a table.
    return QStringLiteral("Res: ") + (remainReached_ ? Mmss(0, 0) : Mmss(remainMin_, remainSec_));
}

QString ExamSession::StagePanelText() const { return Cp1252Decode(stagePanel_); }

QString ExamSession::StageLabelText() const {
    const QString label = Cp1252Decode(stageLabelShown_);
    // Speeds inside the label are converted when km/h is set.
    return settings_.speedKmh ? StageLabelToKmh(label) : label;
}

// The button label depends only on whether the clock is running.
QString ExamSession::StartButtonText() const { return context_.texts.Text(clockRunning_ ? 252 : 230); }

QString ExamSession::SpeedBoxText() const { return ergometer_->SpeedBoxText(settings_.speedKmh); }

QString ExamSession::SpeedUnitText() const {
    return settings_.speedKmh ? QStringLiteral("km/h") : QStringLiteral("MPH");
}

}  // namespace zorv
