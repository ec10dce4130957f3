/*
 * Works out, without any widget, which exam window controls show, which captions they carry and
 * whether a key or button command acts. LayoutFor builds a layout from the exam kind, the phase,
 * the protocol family and the two sets of automatic settings. KeyCommand maps a Qt key to a
 * command. CommandActs checks that command against a layout, and CommandRefusal gives the UI text
 * that refuses it while the measurement window is open. The functions keep no state, so the window
 * can call them again whenever the exam changes.
 */
#include "exam/exam_window_layout.h"

#include <Qt>

namespace zorv {

ExamWindowLayout LayoutFor(const ExamWindowState& s) {
    ExamWindowLayout l;
    const bool exercise = s.examKind == 2;
    const bool control = s.inForce.controlMode != 0;
    const bool known = s.family != ProtocolFamily::Free;
    // Ramp counts as a treadmill family here, so a ramp protocol gets the treadmill picture and
    // speed controls in pre-exercise and recovery.
    const bool treadmill = s.family == ProtocolFamily::FixedTreadmill ||
                           s.family == ProtocolFamily::ProgrammedTreadmill || s.family == ProtocolFamily::Ramp;
    // Cycle is added only to driven, and only the Exercise phase reads driven, so a cycle
    // ergometer shows the treadmill picture and F2 only while exercising.
    const bool driven = treadmill || s.family == ProtocolFamily::Cycle;
    l.textDataButtons = exercise || s.examKind == 5;
    l.graphButton = exercise && s.phase != ExamPhase::Rest;
    l.clockButtons = exercise || s.examKind == 5;
    l.f2Key = control && exercise && s.phase == ExamPhase::Exercise;
    // F5 acts in three phases, but F2 acts only in Exercise; both need a nonzero control mode in
    // force and an exercise exam.
    l.f5Key = control && exercise &&
              (s.phase == ExamPhase::PreExercise || s.phase == ExamPhase::Exercise || s.phase == ExamPhase::Recovery);
    // Fields a phase does not set keep their false or 0 defaults, so Finished shows only the
    // buttons set above from the exam kind.
    switch (s.phase) {
        case ExamPhase::Rest:
            l.stagePanel = true;
            l.stagePanelText = 253;
            break;
        case ExamPhase::PreExercise:
            l.stagePanel = l.stageButton = l.stageLabel = l.subMax = true;
            l.stagePanelText = 261;
            l.treadmill = control && treadmill;
            l.f1Text = 254;
            l.f5Text = 255;
            break;
        case ExamPhase::Exercise:
            l.subMax = true;
            l.totalTime = exercise;
            l.remainingTime = known;
            l.stageButton = true;
            // A known protocol shows the narrow panel and the label, and the free protocol gets
            // the editable stage boxes instead; the two never show together.
            l.narrowStagePanel = l.stageLabel = known;
            l.stageBoxes = !known;
            l.treadmill = control && driven;
            l.f2 = l.treadmill;
            l.f1Text = 247;
            l.f5Text = 249;
            // The box follows the settings in the file, but its check follows those in force, so a
            // file with control mode 2 over an exam running with 0 shows the box unchecked.
            l.autoBox = known && (s.inFile.controlMode == 2 || s.inFile.autoSnapshotEffort);
            l.autoChecked = s.inForce.controlMode == 2 || s.inForce.autoSnapshotEffort;
            l.protocolButton = known;
            break;
        case ExamPhase::Recovery:
            l.stagePanel = l.stageLabel = l.subMax = true;
            l.stagePanelText = 256;
            l.treadmill = l.speedControls = control && treadmill;
            l.f1Text = 254;
            l.f5Text = 249;
            l.autoBox = s.inFile.recoverySchedule != 0;
            l.autoChecked = s.inForce.recoverySchedule != 0;
            break;
        case ExamPhase::OtherExam:
            l.stagePanel = true;
            // An other exam shows its stage button, label and times only when it has a stage
            // table.
            l.stageButton = l.stageLabel = l.totalTime = l.remainingTime = s.hasStageTable;
            break;
        case ExamPhase::Finished: break;
    }
    return l;
}

ExamCommand KeyCommand(int qtKey, bool shift, bool stageNameFocused) {
    // F1 is tested before the focus check, so it stops even while the stage-name box takes typing.
    if (qtKey == Qt::Key_F1) return ExamCommand::Stop;
    if (stageNameFocused) return ExamCommand::None;
    switch (qtKey) {
        case Qt::Key_Escape: return ExamCommand::Back;
        case Qt::Key_F: return ExamCommand::Forward;
        case Qt::Key_V: return ExamCommand::PaperSpeed;
        case Qt::Key_O: return ExamCommand::Zero;
        case Qt::Key_Q: return ExamCommand::Calibrate;
        case Qt::Key_B: return ExamCommand::Beep;
        case Qt::Key_C: return ExamCommand::Freeze;
        case Qt::Key_I: return ExamCommand::StartPause;
        case Qt::Key_Z: return ExamCommand::ResetClock;
        case Qt::Key_E: return shift ? ExamCommand::PrevStage : ExamCommand::NextStage;
        case Qt::Key_F2: return ExamCommand::Pause;
        case Qt::Key_F5: return ExamCommand::Start;
        case Qt::Key_P: return ExamCommand::Pressure;
        case Qt::Key_R: return ExamCommand::Quick;
        case Qt::Key_L: return ExamCommand::Long;
        case Qt::Key_G: return ExamCommand::Graph;
        case Qt::Key_M: return ExamCommand::Measure;
        case Qt::Key_T: return ExamCommand::Text;
        default: return ExamCommand::None;
    }
}

// Any command not listed acts, including Stop from F1 and the buttons of the clock and stages.
bool CommandActs(ExamCommand command, const ExamWindowLayout& layout) {
    switch (command) {
        case ExamCommand::None: return false;
        case ExamCommand::Pause: return layout.f2Key;
        case ExamCommand::Start: return layout.f5Key;
        case ExamCommand::Graph: return layout.graphButton;
        case ExamCommand::Text:
        case ExamCommand::Data: return layout.textDataButtons;
        default: return true;
    }
}

int CommandRefusal(ExamCommand command, bool measurementWindowOpen) {
    const bool refusedWithMeasurements =
        command == ExamCommand::Graph || command == ExamCommand::Text || command == ExamCommand::Data;
    // Both conditions must hold: Graph with the window open gives 276, Graph with it closed gives
    // 0, and Measure always gives 0.
    return refusedWithMeasurements && measurementWindowOpen ? 276 : 0;
}

}  // namespace zorv
