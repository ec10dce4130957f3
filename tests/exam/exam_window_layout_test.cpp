// The exam window's controls per phase, its keyboard map and its refusals,
// without a window.

#include "exam/exam_window_layout.h"

#include <gtest/gtest.h>

#include <Qt>

namespace zorv {
namespace {

// Builds exam settings from just the three fields these tests vary: the control mode, whether
// snapshots are taken during effort, and the recovery schedule. Every other field keeps its
// default.
ExamSettings Settings(int control, bool snapshotsInEffort, int schedule) {
    ExamSettings s;
    s.controlMode = control;
    s.autoSnapshotEffort = snapshotsInEffort;
    s.recoverySchedule = schedule;
    return s;
}
// Three presets. Automatic (control 2, effort snapshots, schedule 2) is the only one that makes
// the file ask for the AUTO box in exercise. Semi (control 1) and no control (0) ask for neither
// snapshots nor a schedule.
const ExamSettings kAutomatic = Settings(2, true, 2);
const ExamSettings kSemi = Settings(1, false, 0);
const ExamSettings kNoControl = Settings(0, false, 0);

// Uses exam kind 2 and the same settings both in force and in the file, so the two start out
// agreeing. The AUTO-box test then changes one of them to tell the two roles apart.
ExamWindowState Exercise(ExamPhase phase, ProtocolFamily family, const ExamSettings& settings) {
    ExamWindowState s;
    s.examKind = 2;
    s.phase = phase;
    s.family = family;
    s.inForce = s.inFile = settings;
    return s;
}

// One row per situation an operator meets; the columns are what must be on
// the screen for it.
TEST(ExamWindowLayout, ControlsOfEachPhase) {
    // One expected screen per row. The f1 and f5 text numbers are only compared when the treadmill
    // keys are shown, so on rows without them those values are never checked.
    struct Row {
        const char* what;
        ExamWindowState state;
        int stageText;
        bool stageBoxes, treadmill, f2, speed, autoBox, autoChecked, remaining, graph;
        int f1, f5;
    };
    // A resting ECG is the only row with exam kind 0. The last check in the loop ties kind 0 to
    // hidden text and data buttons.
    ExamWindowState resting = Exercise(ExamPhase::Rest, ProtocolFamily::Free, kNoControl);
    resting.examKind = 0;
    using P = ExamPhase;
    using F = ProtocolFamily;
    const Row rows[] = {
        {"resting ECG", resting, 253, false, false, false, false, false, false, false, false, 0, 0},
        {"rest of a controlled Bruce test", Exercise(P::Rest, F::FixedTreadmill, kAutomatic), 253, false, false, false,
         false, false, false, false, false, 0, 0},
        {"warm-up, treadmill", Exercise(P::PreExercise, F::ProgrammedTreadmill, kSemi), 261, false, true, false, false,
         false, false, false, true, 254, 255},
        {"warm-up, cycle: no treadmill keys", Exercise(P::PreExercise, F::Cycle, kSemi), 261, false, false, false,
         false, false, false, false, true, 254, 255},
        {"Bruce, automatic", Exercise(P::Exercise, F::FixedTreadmill, kAutomatic), 0, false, true, true, false, true,
         true, true, true, 247, 249},
        {"cycle, semi-automatic", Exercise(P::Exercise, F::Cycle, kSemi), 0, false, true, true, false, false, false,
         true, true, 247, 249},
        {"Bruce without control", Exercise(P::Exercise, F::FixedTreadmill, kNoControl), 0, false, false, false, false,
         false, false, true, true, 247, 249},
        {"free protocol: stage boxes, nothing to drive", Exercise(P::Exercise, F::Free, kAutomatic), 0, true, false,
         false, false, false, true, false, true, 247, 249},
        {"recovery, ramp, schedule set", Exercise(P::Recovery, F::Ramp, kAutomatic), 256, false, true, false, true,
         true, true, false, true, 254, 249},
        {"recovery, cycle: no speed buttons", Exercise(P::Recovery, F::Cycle, kSemi), 256, false, false, false, false,
         false, false, false, true, 254, 249},
    };
    for (const Row& r : rows) {
        const ExamWindowLayout l = LayoutFor(r.state);
        // Labels any failing expectation with the row's description, since one loop covers every
        // situation.
        SCOPED_TRACE(r.what);
        EXPECT_EQ(l.stagePanelText, r.stageText);
        EXPECT_EQ(l.stageBoxes, r.stageBoxes);
        EXPECT_EQ(l.treadmill, r.treadmill);
        EXPECT_EQ(l.f2, r.f2);
        EXPECT_EQ(l.speedControls, r.speed);
        EXPECT_EQ(l.autoBox, r.autoBox);
        // Whether AUTO is checked only matters while the box is shown. Under a hidden box the
        // value is left unchecked by the test.
        if (l.autoBox) {
            EXPECT_EQ(l.autoChecked, r.autoChecked);
        }
        EXPECT_EQ(l.remainingTime, r.remaining);
        EXPECT_EQ(l.graphButton, r.graph);
        // The cycle rows carry 254 and 255 for f1 and f5, but those numbers are skipped here
        // because that layout hides the treadmill keys.
        if (l.treadmill) {
            EXPECT_EQ(l.f1Text, r.f1);
            EXPECT_EQ(l.f5Text, r.f5);
        }
        // The text and data buttons depend on the exam kind alone: any nonzero kind shows them, in
        // every phase.
        EXPECT_EQ(l.textDataButtons, r.state.examKind != 0);
    }
}

// "AUTO" shows after the file and is checked after what is in force: the
// operator's uncheck holds while the file still asks for it.
TEST(ExamWindowLayout, AutoBoxFollowsTheFileAndShowsTheSettingInForce) {
    ExamWindowState s = Exercise(ExamPhase::Exercise, ProtocolFamily::FixedTreadmill, kAutomatic);
    // The file still asks for automatic control, but the setting in force is semi-automatic. So
    // the box is shown and left unchecked, which keeps the operator's choice.
    s.inForce = kSemi;
    EXPECT_TRUE(LayoutFor(s).autoBox);
    EXPECT_FALSE(LayoutFor(s).autoChecked);
    // With the file also semi-automatic, exercise has neither control nor effort snapshots that
    // would call for the box.
    s.inFile = kSemi;
    EXPECT_FALSE(LayoutFor(s).autoBox) << "neither automatic control nor snapshots configured";
    s.phase = ExamPhase::Recovery;
    // In recovery, a nonzero after-effort schedule in the file (4 here) is enough to show the box,
    // even with control 1 and no effort snapshots.
    s.inFile = Settings(1, false, 4);
    EXPECT_TRUE(LayoutFor(s).autoBox) << "the after-effort schedule alone";
}

// Exam kind 5 in the other-exam phase, without a stage table, shows no clocks and no stage or
// graph button. It still shows the text and data buttons because its kind is nonzero. A stage
// table brings back both clocks and the stage button.
TEST(ExamWindowLayout, OtherExamShowsClocksOnlyWithAStageTable) {
    ExamWindowState s;
    s.examKind = 5;
    s.phase = ExamPhase::OtherExam;
    EXPECT_FALSE(LayoutFor(s).remainingTime);
    EXPECT_FALSE(LayoutFor(s).stageButton);
    EXPECT_FALSE(LayoutFor(s).graphButton);
    EXPECT_TRUE(LayoutFor(s).textDataButtons);
    s.hasStageTable = true;
    EXPECT_TRUE(LayoutFor(s).remainingTime);
    EXPECT_TRUE(LayoutFor(s).totalTime);
    EXPECT_TRUE(LayoutFor(s).stageButton);
}

// KeyCommand takes a key, a flag that turns E into the previous-stage command, and a flag for the
// stage name being typed. While the name is typed, every key in the list maps to None and only F1
// still gives Stop. X maps to nothing even outside typing.
TEST(ExamWindowLayout, KeysAreOffWhileTheStageNameIsTypedExceptTheStop) {
    EXPECT_EQ(KeyCommand(Qt::Key_E, false, false), ExamCommand::NextStage);
    EXPECT_EQ(KeyCommand(Qt::Key_E, true, false), ExamCommand::PrevStage);
    EXPECT_EQ(KeyCommand(Qt::Key_Escape, false, false), ExamCommand::Back);
    EXPECT_EQ(KeyCommand(Qt::Key_F, false, false), ExamCommand::Forward);
    for (const int key : {Qt::Key_E, Qt::Key_F, Qt::Key_Escape, Qt::Key_F5, Qt::Key_Z, Qt::Key_R})
        EXPECT_EQ(KeyCommand(key, false, true), ExamCommand::None) << key;
    EXPECT_EQ(KeyCommand(Qt::Key_F1, false, true), ExamCommand::Stop);
    EXPECT_EQ(KeyCommand(Qt::Key_X, false, false), ExamCommand::None);
}

// Pause (F2) acts only in exercise with control. Start (F5) acts in pre-exercise, exercise and
// recovery with control. Neither acts at rest or without control, while Stop acts in every row.
TEST(ExamWindowLayout, ErgometerKeysActOnlyWithControlInTheirPhases) {
    struct Row {
        ExamPhase phase;
        ExamSettings settings;
        bool f2, f5;
    } rows[] = {
        {ExamPhase::Rest, kAutomatic, false, false},     {ExamPhase::PreExercise, kSemi, false, true},
        {ExamPhase::Exercise, kSemi, true, true},        {ExamPhase::Recovery, kSemi, false, true},
        {ExamPhase::Exercise, kNoControl, false, false},
    };
    for (const Row& r : rows) {
        const ExamWindowLayout l = LayoutFor(Exercise(r.phase, ProtocolFamily::FixedTreadmill, r.settings));
        SCOPED_TRACE(ExamPhaseName(r.phase));
        EXPECT_EQ(CommandActs(ExamCommand::Pause, l), r.f2);
        EXPECT_EQ(CommandActs(ExamCommand::Start, l), r.f5);
        EXPECT_TRUE(CommandActs(ExamCommand::Stop, l)) << "F1 always acts";
    }
}

// CommandRefusal takes a command and whether the measurement window is open. It returns text 276
// for graph, text and data only while that window is open, and 0 otherwise. Quick and measure are
// never refused, because measure is what closes the window.
TEST(ExamWindowLayout, MeasurementWindowRefusesGraphTextAndData) {
    for (const ExamCommand c : {ExamCommand::Graph, ExamCommand::Text, ExamCommand::Data}) {
        EXPECT_EQ(CommandRefusal(c, true), 276);
        EXPECT_EQ(CommandRefusal(c, false), 0);
    }
    EXPECT_EQ(CommandRefusal(ExamCommand::Quick, true), 0);
    EXPECT_EQ(CommandRefusal(ExamCommand::Measure, true), 0) << "closes the measurement window";
}

}  // namespace
}  // namespace zorv
