// The exam window's logic without the window, on a manual clock: phases,
// clocks, stage sequencing per protocol family, automatic snapshots, the
// ergometer commands of each key and phase, the speed ramp, the speed
// buttons, the maintenance counter, and a whole Bruce exam through the
// virtual amplifier.

#include "exam/exam_session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "acquisition/link_settings.h"
#include "acquisition/monitor_session.h"
#include "common/clock.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/ramp_header.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "link/scripted_converter.h"
#include "protocols/cycle_protocols.h"
#include "protocols/protocol_files.h"
#include "tool_commands.h"

namespace zorv {
namespace {

// What the session asked of the window.
struct FakeUi final : ExamSessionUi {
    void ShowUiText(int n) override { messages.push_back(n); }
    bool AskDropPrints() override {
        ++asked;
        return answerYes;
    }
    void Beep(int f, int d) override { beeps.push_back({f, d, clockMs ? *clockMs : 0}); }
    void FocusStageNumberBox() override { ++focusStageBox; }
    struct BeepAt {
        int frequency, duration;
        std::int64_t ms;
    };
    std::vector<int> messages;
    std::vector<BeepAt> beeps;
    int asked = 0;
    bool answerYes = false;
    int focusStageBox = 0;
    const std::int64_t* clockMs = nullptr;
};

// Records what the session asked of the in-exam records, with the session's
// stage at that moment.
struct FakeRecords final : InExamRecordsPort {
    struct Shot {
        bool longKind, automatic;
        std::string label;
        int minutes, seconds, stageNumber, stageSeconds;
    };
    bool TakeSnapshot(bool longKind, bool automatic, const RecordMoment& at) override {
        shots.push_back({longKind, automatic, at.label, at.examMinutes, at.examSeconds,
                         session ? session->StageNumber() : -1,
                         session ? session->StageMinutes() * 60 + session->StageSeconds() : -1});
        if (onSnapshot) onSnapshot();
        return true;
    }
    void AddGraphPoint(const RecordMoment&) override { ++graphPoints; }
    void ToggleFreeze(const RecordMoment&) override { ++freezes; }
    void SetPressure(bool systolic, const QString& digits) override { (systolic ? ps : pd) = digits; }
    int SnapshotsStored() const override { return static_cast<int>(shots.size()); }
    bool PrintsWaiting() const override { return waiting; }
    void DropWaitingPrints() override {
        waiting = false;
        ++dropped;
    }
    std::vector<Shot> shots;
    int graphPoints = 0, freezes = 0, dropped = 0;
    bool waiting = false;
    QString ps, pd;
    const ExamSession* session = nullptr;
    std::function<void()> onSnapshot;
};

// A link that says open and running on a converter that swallows commands.
struct Rig {
    explicit Rig(ExamSettings s = {}, std::string protocol = "Bruce", int kind = kExerciseTest) : settings(s) {
        converter.devices = {{"ZORV88 V2 - QTL"}};
        EXPECT_TRUE(connection.OpenLink());
        core->link.programRunning = true;
        setup.examKind = kind;
        setup.protocol = std::move(protocol);
        setup.table = ExamStageTable(setup.protocol, programmed);
        for (int i = 0; i < setup.table.count; ++i) setup.labels.Set(i, setup.table.stage[i].label);
        ui.clockMs = &nowMs;
    }
    ExamSession& Make(QString maintenance = QString()) {
        session =
            std::make_unique<ExamSession>(ExamSessionContext{core->protocol, core->link, ergometer, core->exam, clock,
                                                             PortugueseTexts(), ui, nullptr, &records, maintenance},
                                          settings, setup);
        records.session = session.get();
        session->Ergometer().onPacket = [this](const ErgometerPacketSent& p) { sent.push_back({p, ergometer}); };
        session->Activate();
        return *session;
    }
    // Ticks every 100 ms for `ms`.
    void Run(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 100) {
            session->Tick();
            clock.Advance(100);
            nowMs = clock.NowMs();
        }
    }
    void Forward(int n) {
        for (int i = 0; i < n; ++i) session->Forward();
    }
    // Packets whose code is the pass-through (0x21), with the state sent.
    struct Sent {
        ErgometerPacketSent packet;
        ErgometerState state;
    };
    std::vector<Sent> PassThroughs() const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.packet.packet.bytes[3] == 0x21) out.push_back(s);
        return out;
    }
    int Count(std::uint8_t code) const {
        int n = 0;
        for (const Sent& s : sent) n += s.packet.packet.bytes[3] == code;
        return n;
    }

    ManualClock clock{100000};
    std::int64_t nowMs = 100000;
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    test::ScriptedConverter converter;
    AmplifierConnection connection{core->link, core->stores,      core->parser, core->protocol, converter,
                                   errors,     PortugueseTexts(), clock,        clock};
    ProtocolState programmed;
    ErgometerState ergometer;
    ExamSettings settings;
    ExamSetup setup;
    FakeUi ui;
    FakeRecords records;
    std::unique_ptr<ExamSession> session;
    std::vector<Sent> sent;
};

ExamSettings Control(int mode, int model = 0) {
    ExamSettings s;
    s.controlMode = mode;
    s.model = model;
    return s;
}

std::string Cp(const char* utf8) {
    const QByteArray b = Cp1252Encode(QString::fromUtf8(utf8));
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// ------------------------------------------------------------ phases and clocks

TEST(ExamSession, ExerciseTestPhasesForwardAndBack) {
    Rig rig;
    ExamSession& s = rig.Make();
    EXPECT_EQ(s.Phase(), ExamPhase::Rest);
    EXPECT_EQ(s.HeaderText(), QStringLiteral("ZORV88 - ECG de Repouso")) << "the exam opens as a resting ECG";
    s.Forward();
    EXPECT_EQ(s.Phase(), ExamPhase::PreExercise);
    EXPECT_EQ(s.StagePanelText(), QStringLiteral("EM PÉ"));
    EXPECT_EQ(s.NextStageIndex(), 2);
    s.Forward();
    EXPECT_EQ(s.Phase(), ExamPhase::Exercise);
    EXPECT_EQ(s.CurrentLabel(), "1.7MPH-10.0%");
    EXPECT_FALSE(s.ClockRunning());
    EXPECT_FALSE(s.LastExerciseEnd().reached);
    s.StartPause();
    rig.Run(95000);
    s.Forward();
    EXPECT_EQ(s.Phase(), ExamPhase::Recovery);
    EXPECT_TRUE(s.ClockRunning()) << "the recovery clock runs from its entry";
    // What the results form proposes from: the stage and clock the
    // exercise ended with, kept while recovery clears and restarts them.
    EXPECT_TRUE(s.LastExerciseEnd().reached);
    EXPECT_EQ(s.LastExerciseEnd().stageLabel, "1.7MPH-10.0%");
    EXPECT_NEAR(s.LastExerciseEnd().minutes * 60 + s.LastExerciseEnd().seconds, 95, 1);
    EXPECT_EQ(s.CurrentLabel(), "");
    EXPECT_EQ(s.StartButtonText(), QStringLiteral("Inibe"));
    s.Back();
    EXPECT_EQ(s.Phase(), ExamPhase::Exercise);
    s.Back();
    s.Back();
    EXPECT_EQ(s.Phase(), ExamPhase::Rest);
    EXPECT_EQ(s.HeaderText(), QStringLiteral("ZORV88 - Repouso")) << "back in rest the phase is named";
    EXPECT_EQ(s.Result(), ExamResult::Open);
    s.Back();
    EXPECT_EQ(s.Result(), ExamResult::Cancel);
}

TEST(ExamSession, RestingEcgAndOtherExamCloseAtOnce) {
    struct Case {
        int kind;
        bool forward;
        ExamResult result;
    };
    for (const Case c : {Case{kRestingEcg, true, ExamResult::Ok}, Case{kRestingEcg, false, ExamResult::Cancel},
                         Case{kOtherExam, true, ExamResult::Ok}, Case{kOtherExam, false, ExamResult::Cancel}}) {
        Rig rig({}, "", c.kind);
        ExamSession& s = rig.Make();
        c.forward ? s.Forward() : s.Back();
        EXPECT_EQ(s.Result(), c.result) << c.kind << " " << c.forward;
    }
}

// With the clock stopped in Exercise, E changes the stage and shows its full
// duration while no time passes; Ellestad's first two stages last 3 and 2 min.
TEST(ExamSession, StoppedClockShowsTheFullDurationOfEachStage) {
    struct Case {
        const char* protocol;
        const char* stage1;
        const char* stage2;
    };
    const Case cases[] = {{"Bruce", "Res: 03:00", "Res: 03:00"},
                          {"Ellestad", "Res: 03:00", "Res: 02:00"},
                          {"Memorial Hospital", "Res: 03:00", "Res: 02:00"},
                          {"Balke", "Res: 02:00", "Res: 02:00"},
                          {"Servier", "Res: 01:00", "Res: 01:00"},
                          {"PROG_sem_nome", "Res: 01:00", "Res: 01:00"},
                          {"Astrand", "Res: 03:00", "Res: 03:00"},
                          {"PROB_sem_nome", "Res: 01:00", "Res: 01:00"}};
    for (const Case& c : cases) {
        Rig rig({}, c.protocol);
        ExamSession& s = rig.Make();
        rig.Forward(2);
        EXPECT_EQ(s.RemainingText(), QString::fromLatin1(c.stage1)) << c.protocol;
        s.NextStage();
        rig.Run(10000);
        EXPECT_EQ(s.StageNumber(), 2) << c.protocol;
        EXPECT_EQ(s.RemainingText(), QString::fromLatin1(c.stage2)) << c.protocol;
        EXPECT_EQ(s.CronoText(), QStringLiteral("00:00")) << c.protocol;
    }
}

// Pausing for 20 s and resuming shifts both clocks by the pause.
TEST(ExamSession, PauseShiftsBothClocks) {
    Rig rig({}, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    rig.Run(30000);
    EXPECT_EQ(s.ExamSeconds(), 29);  // the last update ran at 29.9 s
    s.StartPause();
    EXPECT_EQ(s.StartButtonText(), QStringLiteral("Inicia"));
    rig.Run(20000);
    EXPECT_EQ(s.ExamSeconds(), 29) << "no time passes while paused";
    s.StartPause();
    rig.Run(5100);
    EXPECT_EQ(s.ExamSeconds(), 35);
    EXPECT_EQ(s.StageSeconds(), 35);
    EXPECT_EQ(s.CronoText(), QStringLiteral("00:35"));
    EXPECT_EQ(s.TotalText(), QStringLiteral("Tot: 00:35"));
    EXPECT_EQ(s.RemainingText(), QStringLiteral("Res: 02:25"));
}

// "Bruce" under automatic control: the stage ends at 3:00 of stage time; the
// automatic snapshot is taken in that second, before the advance, with the
// old stage's label; after the 7th stage nothing advances any more but the
// stage still ends (snapshot) at 3:00.
TEST(ExamSession, BruceAutomaticStagesAndTheirSnapshots) {
    ExamSettings settings = Control(2);
    settings.autoSnapshotEffort = true;
    settings.autoSnapshotLong = false;
    Rig rig(settings, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    rig.Run(3 * 60000 + 1000);
    ASSERT_EQ(rig.records.shots.size(), 1u);
    const FakeRecords::Shot& first = rig.records.shots[0];
    EXPECT_TRUE(first.automatic);
    EXPECT_FALSE(first.longKind);
    EXPECT_EQ(first.label, "1.7MPH-10.0%");
    EXPECT_EQ(first.stageNumber, 1) << "taken before the advance";
    EXPECT_EQ(first.minutes * 60 + first.seconds, 180);
    EXPECT_EQ(first.stageSeconds, 180);
    EXPECT_EQ(s.StageNumber(), 2);
    EXPECT_EQ(s.CurrentLabel(), "2.5MPH-12.0%");
    EXPECT_EQ(s.ExamMinutes(), 3);

    rig.Run(19 * 60000);  // to 22:01
    EXPECT_EQ(s.NextStageIndex(), 0);
    EXPECT_EQ(s.StageNumber(), 7);
    EXPECT_EQ(s.CurrentLabel(), "6.0MPH-22.0%");
    ASSERT_EQ(rig.records.shots.size(), 7u);
    EXPECT_EQ(rig.records.shots[6].label, "6.0MPH-22.0%");
    // The stage clock restarts 100 ms before the tick that advanced it, and
    // the clock update runs in the even slots only, so a stage may end up to
    // a second after the exam clock's own 3-minute mark: the end is a
    // matter of the stage clock.
    EXPECT_EQ(rig.records.shots[6].stageSeconds, 180);
    EXPECT_EQ(rig.records.shots[6].minutes, 21);
    EXPECT_TRUE(s.StageDone()) << "the stage ended, with no stage to advance to";
    EXPECT_TRUE(s.AutoSnapshotTaken());
    EXPECT_EQ(s.RemainingText(), QStringLiteral("Res: 00:00"));
}

// While the clock is stopped no stage ends and nothing is taken.
TEST(ExamSession, StoppedClockEndsNoStage) {
    ExamSettings settings = Control(2);
    settings.autoSnapshotEffort = true;
    Rig rig(settings, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    rig.Run(5 * 60000);
    EXPECT_EQ(s.StageNumber(), 1);
    EXPECT_TRUE(rig.records.shots.empty());
    EXPECT_FALSE(s.StageDone());
}

// "Servier" takes its snapshot at second 50 of each 1-minute stage and
// advances at the minute.
TEST(ExamSession, ServierSnapshotAtSecondFiftyThenAdvance) {
    ExamSettings settings = Control(2);
    settings.autoSnapshotEffort = true;
    Rig rig(settings, "Servier");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    rig.Run(2 * 60000 + 500);
    ASSERT_GE(rig.records.shots.size(), 2u);
    EXPECT_EQ(rig.records.shots[0].seconds, 50);
    EXPECT_EQ(rig.records.shots[0].stageNumber, 1);
    EXPECT_EQ(rig.records.shots[1].stageNumber, 2);
    EXPECT_EQ(s.StageNumber(), 3);
}

// The automatic snapshot of each protocol family during effort (automatic
// snapshots on, control semi-automatic so that the stages stay where the
// operator leaves them; the exam clock runs for `seconds`).
TEST(ExamSession, AutomaticSnapshotRulePerFamily) {
    struct Case {
        const char* protocol;
        int stages;  // stages advanced by hand at each snapshot (0: none)
        int seconds;
        std::vector<int> at;  // exam seconds of the snapshots
    };
    const Case cases[] = {
        {"PROG_sem_nome", 1, 185, {60, 120, 180}},  // half-minute table, 1-minute stages
        {"Balke", 0, 300, {120}},                   // ends at 2:00, stays ended: once
        {"Livre", 0, 300, {}},                      // a free protocol never ends
    };
    for (const Case& c : cases) {
        ExamSettings settings = Control(1);
        settings.autoSnapshotEffort = true;
        Rig rig(settings, c.protocol);
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.StartPause();
        rig.records.onSnapshot = [&] {
            // The operator moves on after each automatic snapshot.
            if (c.stages) s.NextStage();
        };
        rig.Run(c.seconds * 1000);
        std::vector<int> at;
        for (const auto& shot : rig.records.shots) at.push_back(shot.minutes * 60 + shot.seconds);
        EXPECT_EQ(at, c.at) << c.protocol;
    }
    // A ramp takes its snapshot at the end of stages 3, 6, 9 and 12 only.
    ExamSettings settings = Control(2);
    settings.autoSnapshotEffort = true;
    Rig rig(settings, "RAMPA");
    rig.setup.table.count = 15;
    rig.setup.table.unit = DurationUnit::HalfMinutes;
    for (int k = 0; k < 15; ++k) {
        rig.setup.table.SetDuration(k, 1);
        rig.setup.labels.Set(k, "R" + std::to_string(k + 1));
    }
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    rig.Run(7 * 60000);
    std::vector<std::string> labels;
    for (const auto& shot : rig.records.shots) labels.push_back(shot.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"R3", "R6", "R9", "R12"}));
    EXPECT_EQ(s.TotalText().left(4), QStringLiteral("Te: ")) << "a ramp shows the stage time beside the exam clock";
}

// The session sets the monitor's lead mode with the phase: in 3-lead
// operating mode the pre-exercise, exercise and recovery use the 3-lead set.
TEST(ExamSession, MonitorFollowsThePhaseInThreeLeadMode) {
    ExamSettings settings;
    settings.modop = 1;
    Rig rig(settings);
    LeadDisplayState leads;
    LinkSettings linkSettings(rig.core->protocol, leads, rig.clock);
    MonitorSession monitor(
        MonitorContext{rig.core->link, rig.core->stores, rig.core->protocol, rig.connection, linkSettings, leads,
                       rig.errors, PortugueseTexts(), rig.clock, rig.clock, QString(), 0},
        nullptr);
    rig.session = std::make_unique<ExamSession>(
        ExamSessionContext{rig.core->protocol, rig.core->link, rig.ergometer, rig.core->exam, rig.clock,
                           PortugueseTexts(), rig.ui, &monitor, &rig.records, QString()},
        rig.settings, rig.setup);
    ExamSession& s = *rig.session;
    s.Activate();
    std::vector<bool> three{leads.threeLead};
    for (int i = 0; i < 3; ++i) {
        s.Forward();
        three.push_back(leads.threeLead);
    }
    s.ChooseRecoveryLeadCount(true);
    three.push_back(leads.threeLead);
    EXPECT_EQ(three, (std::vector<bool>{false, true, true, true, false}));
    const int slot = monitor.NextSlot();
    s.Tick();
    EXPECT_EQ(monitor.NextSlot(), (slot + 1) % 26) << "the exam timer ticks the monitor";
}

TEST(ExamSession, RecoverySnapshotSchedules) {
    struct Case {
        int schedule;
        std::vector<int> minutes;
    };
    const Case cases[] = {{1, {1, 2, 4, 8}}, {2, {1, 2, 4, 6}}, {3, {1, 2, 4, 6, 8}}, {4, {1, 2, 3, 4, 6}}, {0, {}}};
    for (const Case& c : cases) {
        ExamSettings settings;
        settings.recoverySchedule = c.schedule;
        Rig rig(settings, "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(3);
        rig.Run(10 * 60000);
        std::vector<int> at;
        for (const auto& shot : rig.records.shots) {
            EXPECT_EQ(shot.seconds, 0) << c.schedule;
            EXPECT_TRUE(shot.automatic);
            at.push_back(shot.minutes);
        }
        EXPECT_EQ(at, c.minutes) << "schedule " << c.schedule;
        EXPECT_EQ(s.Phase(), ExamPhase::Recovery);
    }
    // "Servier": one each minute at second 50.
    ExamSettings settings;
    settings.recoverySchedule = 1;
    Rig rig(settings, "Servier");
    rig.Make();
    rig.Forward(3);
    rig.Run(3 * 60000);
    ASSERT_EQ(rig.records.shots.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.records.shots[i].minutes, i);
        EXPECT_EQ(rig.records.shots[i].seconds, 50);
    }
}

// " volta " in Recovery returns to Exercise at stage 1 with the clock stopped.
TEST(ExamSession, BackFromRecoveryRestartsTheExercise) {
    Rig rig({}, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    s.NextStage();
    s.NextStage();
    rig.Run(5000);
    s.Forward();
    EXPECT_EQ(s.NextStageIndex(), 2) << "the stage that was running";
    rig.Run(5000);
    s.Back();
    EXPECT_EQ(s.Phase(), ExamPhase::Exercise);
    EXPECT_EQ(s.StageNumber(), 1);
    EXPECT_EQ(s.CurrentLabel(), "1.7MPH-10.0%");
    EXPECT_FALSE(s.ClockRunning());
    EXPECT_EQ(s.CronoText(), QStringLiteral("00:00"));
}

TEST(ExamSession, AutomaticControlRefusesStageCommandsAndReset) {
    struct Case {
        int control;
        const char* protocol;
        bool refused;
    };
    const Case cases[] = {{2, "Bruce", true},  {2, "PROG_sem_nome", true}, {2, "Astrand", true},
                          {1, "Bruce", false}, {0, "Bruce", false},        {2, "Livre", false}};
    for (const Case& c : cases) {
        Rig rig(Control(c.control), c.protocol);
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.NextStage();
        s.PreviousStage();
        s.ResetClocks();
        const std::vector<int> expected = c.refused ? std::vector<int>{257, 257, 257} : std::vector<int>{};
        EXPECT_EQ(rig.ui.messages, expected) << c.control << " " << c.protocol;
    }
}

TEST(ExamSession, PreExerciseManoeuvresCycle) {
    Rig rig;
    ExamSession& s = rig.Make();
    s.Forward();
    std::vector<std::string> labels{s.CurrentLabel()};
    for (int i = 0; i < 5; ++i) {
        s.NextStage();
        labels.push_back(s.CurrentLabel());
    }
    const std::vector<std::string> expected{Cp("EM PÉ"),      Cp("APNÉIA INS"), Cp("APNÉIA EXP"),
                                            Cp("HIPERPNÉIA"), Cp("DEITADO"),    Cp("EM PÉ")};
    EXPECT_EQ(labels, expected);
}

TEST(ExamSession, FreeProtocolStageBoxes) {
    Rig rig({}, "Livre");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.NextStage();
    EXPECT_EQ(rig.ui.focusStageBox, 1);
    s.StageNumberEntered(QStringLiteral("3"));
    EXPECT_EQ(s.NextStageIndex(), 2);
    s.StageNameEntered(QStringLiteral("Caminhada"));
    EXPECT_EQ(s.CurrentLabel(), "Caminhada");
    EXPECT_EQ(s.NextStageIndex(), 3);
    s.StageNumberEntered(QStringLiteral("99"));
    EXPECT_EQ(s.NextStageIndex(), 14);
    s.QuickSnapshot();
    ASSERT_EQ(rig.records.shots.size(), 1u);
    EXPECT_EQ(rig.records.shots[0].label, "Caminhada");
}

// An other exam with three stages of 1, 0.5 and 1 minute advances by itself
// at 1:00 and 1:30 and moves past its table once at 2:30.
TEST(ExamSession, OtherExamAdvancesAlongItsTable) {
    Rig rig({}, "TESTE", kOtherExam);
    OtherExamProtocol p{};
    const char* texts[3] = {"Basal", "Carga", "Final"};
    const int durations[3] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(p.Estagio[i], sizeof p.Estagio[i], "%s", texts[i]);
        p.Duracao[i] = static_cast<std::int16_t>(durations[i]);
    }
    rig.setup.table = OtherExamStageTable(p, rig.setup.labels);
    ExamSession& s = rig.Make();
    EXPECT_EQ(s.Phase(), ExamPhase::OtherExam);
    EXPECT_EQ(s.CurrentLabel(), "Basal");
    EXPECT_EQ(rig.core->exam.phase.load(), 5);
    s.StartPause();
    std::vector<std::pair<int, std::string>> changes;
    std::string last = s.CurrentLabel();
    for (int i = 0; i < 200 * 10; ++i) {
        rig.Run(100);
        if (s.CurrentLabel() != last) {
            last = s.CurrentLabel();
            changes.push_back({s.ExamMinutes() * 60 + s.ExamSeconds(), last});
        }
    }
    const std::vector<std::pair<int, std::string>> expected{{60, "Carga"}, {90, "Final"}, {150, ""}};
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(s.NextStageIndex(), 0) << "the table has ended";
    EXPECT_EQ(rig.core->exam.stageIndex.load(), 0);
}

// "E" in an other exam while its clock stands: the next stage starts when
// the clock starts again, as in the exercise phase (the time the clock stood
// is not counted against it).
TEST(ExamSession, OtherExamStageByHandWhileTheClockStands) {
    Rig rig({}, "TESTE", kOtherExam);
    OtherExamProtocol p{};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(p.Estagio[i], sizeof p.Estagio[i], "S%d", i + 1);
        p.Duracao[i] = 2;
    }
    rig.setup.table = OtherExamStageTable(p, rig.setup.labels);
    ExamSession& s = rig.Make();
    s.StartPause();
    rig.Run(20000);
    s.StartPause();  // the clock stands at 0:19
    rig.Run(30000);
    s.NextStage();
    EXPECT_EQ(s.CurrentLabel(), "S2");
    EXPECT_EQ(s.RemainingText(), QStringLiteral("Res: 01:00"));
    rig.Run(10000);
    s.StartPause();
    rig.Run(5000);
    EXPECT_EQ(s.StageMinutes() * 60 + s.StageSeconds(), 4) << "the stage runs from the restart of the clock";
    EXPECT_EQ(s.ExamMinutes() * 60 + s.ExamSeconds(), 24);
    EXPECT_EQ(s.RemainingText(), QStringLiteral("Res: 00:56"));
}

TEST(ExamSession, WarningBeepsThirtySecondsBeforeTheStageEnds) {
    Rig rig({}, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    const std::int64_t start = rig.clock.NowMs();
    rig.Run(3 * 60000);
    std::vector<int> warnings;
    for (const auto& b : rig.ui.beeps)
        if (b.frequency == 500) warnings.push_back(static_cast<int>((b.ms - start + 100) / 1000));
    EXPECT_EQ(warnings, (std::vector<int>{150, 151, 152}));
}

// A tick that finds the previous one at work (a snapshot's wait runs the
// event loop) returns without doing anything.
TEST(ExamSession, ReenteredTickDoesNothing) {
    ExamSettings settings = Control(2);
    settings.autoSnapshotEffort = true;
    Rig rig(settings, "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.StartPause();
    int innerSlots = -1;
    rig.records.onSnapshot = [&] {
        EXPECT_TRUE(s.TickInProgress());
        const int before = s.Slot();
        rig.clock.Advance(5000);
        s.Tick();
        innerSlots = s.Slot() - before;
    };
    rig.Run(3 * 60000 + 1000);
    EXPECT_EQ(innerSlots, 0);
    EXPECT_EQ(rig.records.shots.size(), 1u);
}

TEST(ExamSession, PrintQueueQuestionOnTheLastForward) {
    for (const bool yes : {false, true}) {
        Rig rig;
        ExamSession& s = rig.Make();
        rig.records.waiting = true;
        rig.Forward(3);
        EXPECT_EQ(rig.ui.asked, 0) << "asked only when leaving the recovery";
        rig.ui.answerYes = yes;
        s.Forward();
        EXPECT_EQ(rig.ui.asked, 1);
        EXPECT_EQ(s.Phase(), yes ? ExamPhase::Finished : ExamPhase::Recovery);
        EXPECT_EQ(rig.records.dropped, yes ? 1 : 0);
        EXPECT_EQ(s.Result(), yes ? ExamResult::Ok : ExamResult::Open);
    }
}

TEST(ExamSession, LiveStatusFollowsThePhase) {
    Rig rig;
    rig.setup.fcSubmaxima = 150;
    rig.setup.fcMaxima = 180;
    ExamSession& s = rig.Make();
    LiveExamStatus& live = rig.core->exam;
    EXPECT_EQ(live.examKind.load(), kExerciseTest);
    EXPECT_EQ(live.fcSubmaxima.load(), 150);
    EXPECT_EQ(live.fcMaxima.load(), 180);
    std::vector<int> phases{live.phase.load()};
    for (int i = 0; i < 3; ++i) {
        s.Forward();
        phases.push_back(live.phase.load());
    }
    s.Back();
    phases.push_back(live.phase.load());
    EXPECT_EQ(phases, (std::vector<int>{0, 1, 2, 3, 2}));
}

TEST(ExamSession, LeadCountBoxOffers) {
    ExamSettings settings;
    settings.modop = 1;
    Rig rig(settings);
    ExamSession& s = rig.Make();
    std::vector<bool> offersThirteen{s.LeadCountOffersThirteen()};
    std::vector<bool> three{s.ThreeLead()};
    for (int i = 0; i < 3; ++i) {
        s.Forward();
        offersThirteen.push_back(s.LeadCountOffersThirteen());
        three.push_back(s.ThreeLead());
    }
    EXPECT_EQ(offersThirteen, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(three, (std::vector<bool>{false, true, true, true}));
    s.ChooseRecoveryLeadCount(true);
    EXPECT_FALSE(s.ThreeLead());
}

// ------------------------------------------------------------ ergometer

// The speed ramp of models 0 and 5: up in steps of 4 every 0.8 s from the
// lowest running speed (21, or 24 for model 5), down in one step.
TEST(ErgometerControl, SpeedRamp) {
    struct Case {
        int model;
        std::uint16_t from, target;
        std::vector<int> expected;
    };
    std::vector<int> up0{21};
    for (int v = 25; v <= 141; v += 4) up0.push_back(v);
    up0.push_back(145);
    std::vector<int> up5{24};
    for (int v = 28; v <= 144; v += 4) up5.push_back(v);
    up5.push_back(145);
    const Case cases[] = {{0, 0, 145, up0}, {5, 0, 145, up5}, {0, 145, 100, {100}}};
    for (const Case& c : cases) {
        ManualClock clock;
        LinkState link;
        link.linkOpen = true;
        link.programRunning = true;
        auto core = std::make_unique<LinkCore>(clock, nullptr);
        ErgometerState state;
        state.runMode = 1;
        state.rampSpeed = c.from;
        state.targetSpeed = c.target;
        ErgometerControl control(core->protocol, link, state, clock);
        control.SetModel(c.model);
        std::vector<int> speeds;
        std::vector<std::int64_t> times;
        control.onPacket = [&](const ErgometerPacketSent& p) {
            speeds.push_back(state.rampSpeed);
            times.push_back(p.ms);
        };
        control.StartRamp(false);
        for (int i = 0; i < 600 && control.RampOn(); ++i) {
            clock.Advance(100);
            control.RampTimer();
        }
        EXPECT_EQ(speeds, c.expected) << "model " << c.model << " from " << c.from;
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 800 * static_cast<std::int64_t>(i + 1));
    }
}

TEST(ErgometerControl, SpeedButtonsStopAtTheirEndsAndStillSend) {
    struct Case {
        int tenths;
        bool up;
        int expected;
        const char* mph;
        const char* kmh;
    };
    const Case cases[] = {{99, true, 99, "9.9", "15.9"},
                          {15, false, 15, "1.5", " 2.4"},
                          {17, true, 18, "1.8", " 2.9"},
                          {17, false, 16, "1.6", " 2.6"}};
    for (const Case& c : cases) {
        ManualClock clock;
        LinkState link;
        link.linkOpen = true;
        link.programRunning = true;
        auto core = std::make_unique<LinkCore>(clock, nullptr);
        ErgometerState state;
        state.runMode = 1;
        state.gradeCode = 7;
        state.targetSpeed = static_cast<std::uint16_t>(c.tenths * 1.5 * 1.609 + 0.5);
        ErgometerControl control(core->protocol, link, state, clock);
        int sends = 0;
        control.onPacket = [&](const ErgometerPacketSent&) { ++sends; };
        EXPECT_EQ(control.SpeedStep(c.up), c.expected);
        EXPECT_EQ(sends, 1);
        EXPECT_EQ(state.gradeCode, 7) << "the grade stays";
        EXPECT_EQ(state.runMode, 1);
        EXPECT_EQ(state.targetSpeed, state.rampSpeed);
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04d", c.expected);
        EXPECT_EQ(std::string(state.speedDigits, 4), digits);
        EXPECT_EQ(control.SpeedBoxText(false), QString::fromLatin1(c.mph).rightJustified(4));
        EXPECT_EQ(control.SpeedBoxText(true), QString::fromLatin1(c.kmh));
    }
}

TEST(ErgometerControl, PrepareStagePerModelFamily) {
    ManualClock clock;
    LinkState link;
    link.linkOpen = true;
    link.programRunning = true;
    auto core = std::make_unique<LinkCore>(clock, nullptr);
    ProtocolState programmed;
    const StageTable bruce = ExamStageTable("Bruce", programmed);
    StageLabels bruceLabels;
    for (int i = 0; i < 7; ++i) bruceLabels.Set(i, bruce.stage[i].label);
    ErgometerState state;
    ErgometerControl control(core->protocol, link, state, clock);
    control.SetModel(1);
    EXPECT_TRUE(control.PrepareStage("Bruce", bruce, bruceLabels, 1));
    EXPECT_EQ(std::string(state.speedDigits, 4), "0025");
    EXPECT_EQ(std::string(state.gradeDigits, 4), "0120");
    control.SetModel(0);
    EXPECT_TRUE(control.PrepareStage("Bruce", bruce, bruceLabels, 6));
    EXPECT_EQ(state.targetSpeed, 145);  // 6.0 MPH in 1/15 km/h
    EXPECT_EQ(state.gradeCode, 44);     // 22 %
    // Cycle: the first three characters of the label, a leading blank as 0.
    const StageTable astrand = ExamStageTable("Astrand", programmed);
    StageLabels cycleLabels;
    for (int i = 0; i < 7; ++i) cycleLabels.Set(i, astrand.stage[i].label);
    control.SetModel(7);
    EXPECT_TRUE(control.PrepareStage("Astrand", astrand, cycleLabels, 0));
    EXPECT_EQ(std::string(state.loadDigits, 3), "025");
    EXPECT_TRUE(control.PrepareStage("Astrand", astrand, cycleLabels, 3));
    EXPECT_EQ(std::string(state.loadDigits, 3), "100");
    // A free protocol has no values: they fall to zero, nothing is sent.
    int sends = 0;
    control.onPacket = [&](const ErgometerPacketSent&) { ++sends; };
    EXPECT_FALSE(control.PrepareStage("Livre", StageTable{}, StageLabels{}, 0));
    EXPECT_EQ(std::string(state.loadDigits, 3), "000");
    EXPECT_EQ(sends, 0);
}

// F2 on model 0 sends speed 0 with the run mode still 1; F1 with no remote
// control still sends the stop values.
TEST(ExamSession, PauseAndStopKeys) {
    {
        Rig rig(Control(1, 0), "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.KeyF5();
        rig.sent.clear();
        s.KeyF2();
        const auto p = rig.PassThroughs();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].state.runMode, 1);
        EXPECT_EQ(p[0].state.rampSpeed, 0);
        EXPECT_EQ(p[0].state.gradeCode, 20) << "grade kept";
        EXPECT_FALSE(s.ClockRunning());
    }
    {
        Rig rig(Control(1, 1), "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.KeyF5();
        s.KeyF2();
        EXPECT_EQ(rig.ergometer.runMode, 2) << "the digit models pause";
    }
    {
        Rig rig(Control(0, 0), "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.KeyF5();
        s.KeyF2();
        EXPECT_TRUE(rig.sent.empty()) << "F5 and F2 need remote control";
        s.KeyF1();
        const auto p = rig.PassThroughs();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].state.runMode, 0);
        EXPECT_EQ(p[0].state.targetSpeed, 0);
        EXPECT_EQ(std::string(p[0].state.speedDigits, 4), "0000");
        EXPECT_EQ(rig.Count(0x1E), 1);
        EXPECT_EQ(rig.Count(0x1F), 1);
    }
}

// Only F5 sets the belt running; a stage change while stopped or paused
// sends nothing; entering a phase never starts a belt.
TEST(ExamSession, NothingButF5StartsTheBelt) {
    for (const int model : {0, 1, 2, 5, 6}) {
        Rig rig(Control(1, model), "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.StartPause();
        s.NextStage();
        s.PreviousStage();
        rig.Run(4000);
        s.Forward();  // Recovery sends the recovery values with the run mode in force
        s.SpeedUp();
        rig.Run(4000);
        s.Back();
        for (const auto& p : rig.PassThroughs()) EXPECT_EQ(p.state.runMode, 0) << "model " << model;
        EXPECT_EQ(rig.Count(0x1E), 0) << "model " << model;

        // Started, then paused: the next stage is not sent.
        s.KeyF5();
        s.KeyF2();
        rig.sent.clear();
        s.NextStage();
        EXPECT_TRUE(rig.PassThroughs().empty()) << "model " << model;
        // Started again: the next stage goes out.
        s.KeyF5();
        rig.sent.clear();
        s.NextStage();
        EXPECT_FALSE(rig.PassThroughs().empty()) << "model " << model;
    }
}

// A link that fails under a driven belt and comes back: no running command
// goes out by itself (stage changes, ramp steps, recovery values) until the
// operator presses F5; stop commands still go out.
TEST(ExamSession, LinkRecoveryResendsNoRunningCommand) {
    for (const int model : {0, 2}) {
        Rig rig(Control(2, model), "Bruce");
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.KeyF5();
        rig.Run(10000);
        rig.core->link.programRunning = false;  // the link fails ...
        rig.Run(5000);
        rig.core->link.programRunning = true;  // ... and recovers
        rig.sent.clear();
        rig.Run(4 * 60000);
        EXPECT_EQ(s.StageNumber(), 2) << "the stage clock goes on";
        EXPECT_TRUE(rig.sent.empty()) << "model " << model << ": the new stage is held back";
        // The pause halts the belt: it goes out even now.
        s.KeyF2();
        const auto paused = rig.PassThroughs();
        ASSERT_EQ(paused.size(), 1u) << "model " << model;
        EXPECT_EQ(paused[0].state.targetSpeed, 0);
        EXPECT_EQ(paused[0].state.rampSpeed, 0);
        EXPECT_EQ(paused[0].packet.packet.bytes[7], 0xA0) << "the values packet, speed 0";
        rig.sent.clear();
        s.Forward();
        EXPECT_EQ(s.Phase(), ExamPhase::Recovery);
        EXPECT_TRUE(rig.sent.empty()) << "model " << model << ": " << rig.sent.size() << " packets";
        s.KeyF5();
        const auto after = rig.PassThroughs();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().state.runMode, 1);
        EXPECT_EQ(after.back().state.targetSpeed, 41) << "the recovery speed";
        rig.sent.clear();
        rig.core->link.programRunning = false;
        rig.Run(1000);
        rig.core->link.programRunning = true;
        s.KeyF1();
        ASSERT_FALSE(rig.PassThroughs().empty()) << "the stop always goes out";
        EXPECT_EQ(rig.PassThroughs().back().state.runMode, 0);
    }
}

TEST(ExamSession, EnteringRecoverySlowsARunningBelt) {
    Rig rig(Control(2, 2), "Bruce");
    ExamSession& s = rig.Make();
    rig.Forward(2);
    s.KeyF5();
    rig.Run(4 * 60000);
    EXPECT_EQ(rig.ergometer.targetSpeed, 60) << "stage 2";
    s.Forward();
    EXPECT_EQ(rig.ergometer.runMode, 1);
    EXPECT_EQ(rig.ergometer.targetSpeed, 41);
    EXPECT_EQ(rig.ergometer.gradeCode, 0);
    EXPECT_EQ(s.SpeedBoxText(), QStringLiteral(" 1.7"));
    s.Forward();
    EXPECT_EQ(rig.ergometer.runMode, 0) << "stopped at the end";
}

// F5 pressed again on a moving ramped belt (warm-up, exercise, recovery)
// ramps on from the speed it has: it never drops to the starting speed.
TEST(ExamSession, ASecondF5KeepsAMovingBeltsSpeed) {
    for (const int model : {0, 5}) {
        for (const int forwards : {1, 2, 3}) {
            Rig rig(Control(1, model), "Bruce");
            ExamSession& s = rig.Make();
            rig.Forward(forwards);
            s.KeyF5();
            rig.Run(20000);
            const std::uint16_t reached = rig.ergometer.rampSpeed;
            ASSERT_GT(reached, 30) << model << " " << forwards;
            rig.sent.clear();
            s.KeyF5();
            rig.Run(2000);
            const auto p = rig.PassThroughs();
            ASSERT_FALSE(p.empty());
            for (const auto& sent : p)
                EXPECT_GE(sent.state.rampSpeed, reached) << "model " << model << ", phase " << forwards;
        }
    }
}

// Every belt started by F5 is stopped when the exercise ends, whatever the
// protocol: a free protocol too (no stage values, but a belt in running mode).
TEST(ExamSession, TheEndStopsEveryStartedBelt) {
    struct Case {
        const char* protocol;
        int model;
    };
    const Case cases[] = {{"Bruce", 0}, {"Livre", 0}, {"Livre", 1}, {"Astrand", 8}};
    for (const Case& c : cases) {
        Rig rig(Control(1, c.model), c.protocol);
        ExamSession& s = rig.Make();
        rig.Forward(2);
        s.KeyF5();
        rig.Run(3000);
        ASSERT_EQ(rig.ergometer.runMode, 1) << c.protocol << " " << c.model;
        rig.sent.clear();
        rig.Forward(2);
        EXPECT_EQ(s.Result(), ExamResult::Ok);
        EXPECT_EQ(rig.ergometer.runMode, 0) << c.protocol << " " << c.model;
        ASSERT_FALSE(rig.PassThroughs().empty()) << c.protocol << " " << c.model;
        EXPECT_EQ(rig.PassThroughs().back().state.runMode, 0) << c.protocol << " " << c.model;
        EXPECT_EQ(rig.Count(0x1F), 1) << c.protocol << " " << c.model;
    }
}

TEST(ExamSession, ReopenedInRecoveryHoldsTheRecoverySpeedUnsent) {
    Rig rig(Control(2, 2), "Bruce");
    rig.setup.reenterRecovery = true;
    rig.ergometer.targetSpeed = 60;  // what the last stage left
    rig.ergometer.gradeCode = 24;
    std::memcpy(rig.ergometer.speedDigits, "0025", 4);
    std::memcpy(rig.ergometer.gradeDigits, "0120", 4);
    ExamSession& s = rig.Make();
    EXPECT_EQ(s.Phase(), ExamPhase::Recovery);
    EXPECT_EQ(rig.ergometer.targetSpeed, 41);
    EXPECT_EQ(rig.ergometer.rampSpeed, 41);
    EXPECT_EQ(rig.ergometer.gradeCode, 0);
    EXPECT_EQ(std::string(rig.ergometer.speedDigits, 4), "0017");
    EXPECT_EQ(std::string(rig.ergometer.gradeDigits, 4), "0000");
    EXPECT_TRUE(rig.PassThroughs().empty());
}

TEST(ExamSession, MaintenanceCounter) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/MANZORV.TXT");
    auto write = [&](const char* text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    auto read = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("missing");
    };
    {  // counting at Finished
        write("5\n10\n3\n");
        Rig rig(Control(1, 0), "Bruce");
        rig.Make(file);
        EXPECT_TRUE(rig.ui.messages.empty());
        rig.Forward(4);
        EXPECT_EQ(read(), "5\n10\n4\n");
    }
    {  // the warning level reached
        write("3\n10\n3\n");
        Rig rig(Control(1, 4), "Bruce");
        rig.Make(file);
        EXPECT_EQ(rig.ui.messages, std::vector<int>{27});
    }
    {  // locked: UiText 40, F5 refused, no count
        write("3\n10\n10\n");
        Rig rig(Control(1, 0), "Bruce");
        ExamSession& s = rig.Make(file);
        EXPECT_EQ(rig.ui.messages, std::vector<int>{40});
        rig.Forward(2);
        rig.sent.clear();
        s.KeyF5();
        EXPECT_TRUE(rig.sent.empty());
        EXPECT_EQ(rig.ui.messages, (std::vector<int>{40, 40}));
        rig.Forward(2);
        EXPECT_EQ(read(), "3\n10\n10\n");
    }
    {  // missing file: UiText 27, counted from the defaults and created
        QFile::remove(file);
        Rig rig(Control(1, 5), "Bruce");
        rig.Make(file);
        EXPECT_EQ(rig.ui.messages, std::vector<int>{27});
        rig.Forward(4);
        EXPECT_EQ(read(), "0\n100\n1\n");
    }
    {  // a file that cannot be read: UiText 27, and it is not overwritten from the defaults
        write("3\n10\n7x\n");
        Rig rig(Control(1, 0), "Bruce");
        rig.Make(file);
        EXPECT_EQ(rig.ui.messages, std::vector<int>{27});
        rig.Forward(4);
        EXPECT_EQ(rig.ui.messages, (std::vector<int>{27, 27}));
        EXPECT_EQ(read(), "3\n10\n7x\n");
    }
    {  // a model that is not the maker's: no file touched
        QFile::remove(file);
        Rig rig(Control(1, 1), "Bruce");
        rig.Make(file);
        rig.Forward(4);
        EXPECT_TRUE(rig.ui.messages.empty());
        EXPECT_EQ(read(), "missing");
    }
}

// ------------------------------------------------------------ a whole exam

// What a headless run printed, read back.
struct SimulateRun {
    std::vector<std::string> lines;
    std::vector<std::string> phases;
    std::vector<int> stageClock;                   // exam clock (s) at each stage event
    std::map<int, std::array<double, 3>> settled;  // stage -> last running device state: km/h, %, W
    bool runningAtEnd = false;
    int packets = 0;
};

SimulateRun Simulate(const char* protocol, int control, int model, const char* script,
                     const std::vector<std::string>& extra = {}) {
    SimulateRun run;
    QTemporaryDir dir;
    const QString scriptPath = dir.path() + QStringLiteral("/script.txt");
    QFile f(scriptPath);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<std::string> args{"simulate", "--protocol", protocol, "--control", std::to_string(control),
                                  "--model", std::to_string(model), "--script", scriptPath.toStdString()};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(tool::RunExamSimulate(args, out, err), 0);
    std::rewind(out);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) run.lines.emplace_back(buf);
    std::fclose(out);
    std::fclose(err);
    const std::regex stageRe(
        R"re("event": "stage", "stage": (\d+), "label": "[^"]*", "exam_clock": "(\d\d):(\d\d)")re");
    const std::regex deviceRe(
        R"re("device": \{"running": (true|false), "speed_kmh": ([\d.]+), "grade_pct": ([\d.]+), "load_w": (\d+))re");
    const std::regex phaseRe(R"re("event": "phase", "phase": "(\w+)")re");
    int stage = 0;
    std::smatch m;
    for (const std::string& l : run.lines) {
        if (std::regex_search(l, m, stageRe)) {
            stage = std::stoi(m[1]);
            run.stageClock.push_back(std::stoi(m[2]) * 60 + std::stoi(m[3]));
        } else if (std::regex_search(l, m, phaseRe)) {
            run.phases.push_back(m[1]);
            if (m[1] != "Exercise") stage = 0;
        } else if (std::regex_search(l, m, deviceRe)) {
            ++run.packets;
            run.runningAtEnd = m[1] == "true";
            if (stage > 0 && run.runningAtEnd) run.settled[stage] = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
        }
    }
    return run;
}

const std::vector<std::string> kAllPhases{"Rest", "PreExercise", "Exercise", "Recovery", "Finished"};

// A Bruce exam under automatic control through the virtual amplifier, run by
// the headless tool: the virtual treadmill's settled speed and grade at each
// stage against the published Bruce table (1.7 … 6.0 MPH, 10 … 22 %), each
// stage 3 minutes, and a stopped belt at the end.
TEST(ExamSimulate, BruceUnderAutomaticControlFollowsTheTable) {
    const double mph[7] = {1.7, 2.5, 3.4, 4.2, 5.0, 5.5, 6.0};
    const double grade[7] = {10, 12, 14, 16, 18, 20, 22};
    for (const int model : {0, 1, 2, 5}) {
        const SimulateRun run = Simulate("Bruce", 2, model, "5 Fim\n20 Fim\n25 F5\n1320 Fim\n1500 Fim\n");
        EXPECT_EQ(run.phases, kAllPhases);
        EXPECT_EQ(run.stageClock, (std::vector<int>{0, 180, 360, 540, 720, 900, 1080})) << "model " << model;
        ASSERT_EQ(run.settled.size(), 7u) << "model " << model;
        for (int k = 1; k <= 7; ++k) {
            EXPECT_NEAR(run.settled.at(k)[0], mph[k - 1] * 1.609344, 0.1) << "model " << model << " stage " << k;
            EXPECT_NEAR(run.settled.at(k)[1], grade[k - 1], 0.05) << "model " << model << " stage " << k;
        }
        EXPECT_FALSE(run.runningAtEnd) << "model " << model;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_NE(run.lines.back().find("\"finished\": true"), std::string::npos) << run.lines.back();
        EXPECT_NE(run.lines.back().find("\"stages\": 7"), std::string::npos) << run.lines.back();
    }
}

// The cycle ergometers follow "Astrand" (25 … 175 W in 3-minute stages) and
// are stopped at the end; with semi-automatic control the operator's E moves
// the treadmill; with no remote control nothing is ever sent.
TEST(ExamSimulate, CycleSemiAutomaticAndNoControl) {
    for (const int model : {7, 8}) {
        const SimulateRun run = Simulate("Astrand", 2, model, "5 Fim\n20 Fim\n25 F5\n1320 Fim\n1500 Fim\n");
        EXPECT_EQ(run.phases, kAllPhases);
        ASSERT_EQ(run.settled.size(), 7u) << "model " << model;
        for (int k = 1; k <= 7; ++k) EXPECT_EQ(run.settled.at(k)[2], 25 * k) << "model " << model << " stage " << k;
        EXPECT_FALSE(run.runningAtEnd);
    }
    const SimulateRun semi = Simulate("Bruce", 1, 2, "5 Fim\n20 Fim\n25 F5\n60 E\n100 E\n150 P\n200 Fim\n260 Fim\n");
    EXPECT_EQ(semi.phases, kAllPhases);
    ASSERT_EQ(semi.settled.size(), 3u);
    EXPECT_NEAR(semi.settled.at(1)[0], 1.7 * 1.609344, 0.1);
    EXPECT_NEAR(semi.settled.at(3)[1], 14, 0.05);
    EXPECT_NEAR(semi.settled.at(2)[1], 12, 0.05) << "back to stage 2 with P";
    EXPECT_FALSE(semi.runningAtEnd);

    const SimulateRun none = Simulate("Bruce", 0, 0, "5 Fim\n20 Fim\n25 F5\n30 I\n60 E\n100 F2\n200 Fim\n260 Fim\n");
    EXPECT_EQ(none.phases, kAllPhases);
    EXPECT_EQ(none.packets, 0);
}

// Scripts and arguments the run cannot follow are refused before anything
// runs.
TEST(ExamSimulate, RefusesWhatItCannotFollow) {
    QTemporaryDir dir;
    struct Case {
        const char* script;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"5 Fim\n", {"--protocol", "Bruce", "--control", "3", "--model", "0"}},
        {"5 Fim\n", {"--protocol", "Bruce", "--control", "2", "--model", "9"}},
        {"5 Fim\n", {"--protocol", "Bruce", "--control", "2"}},
        {"5 Jump\n", {"--protocol", "Bruce", "--control", "2", "--model", "0"}},
        {"5 PS\n", {"--protocol", "Bruce", "--control", "2", "--model", "0"}},
        {"5 PS 12a\n", {"--protocol", "Bruce", "--control", "2", "--model", "0"}},
        {"-1 Fim\n", {"--protocol", "Bruce", "--control", "2", "--model", "0"}},
        {"5 Fim extra\n", {"--protocol", "Bruce", "--control", "2", "--model", "0"}},
    };
    for (const Case& c : cases) {
        const QString path = dir.path() + QStringLiteral("/s.txt");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.script);
        f.close();
        std::vector<std::string> args{"simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--script", path.toStdString()});
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(tool::RunExamSimulate(args, out, err), 2) << c.script;
        EXPECT_EQ(std::ftell(out), 0) << "nothing printed for " << c.script;
        std::fclose(out);
        std::fclose(err);
    }
}

// ------------------------------------------------------------ ramp protocols

// A ramp exam on a manual clock: the planned inputs, the header the
// adjustments rewrite, and the packets with the state sent.
struct RampRig {
    RampRig(int model, RampInputs in, const char* protocol = "RAMPA", bool autoSnapshots = false)
        : rig(Control(2, model), protocol) {
        rig.settings.autoSnapshotEffort = autoSnapshots;
        rig.setup.ramp = in;
        StoreRampInHeader(in, header);
        rig.session = std::make_unique<ExamSession>(
            ExamSessionContext{rig.core->protocol, rig.core->link, rig.ergometer, rig.core->exam, rig.clock,
                               PortugueseTexts(), rig.ui, nullptr, &rig.records, QString(), &header},
            rig.settings, rig.setup);
        rig.records.session = rig.session.get();
        rig.session->Ergometer().onPacket = [this](const ErgometerPacketSent& p) {
            rig.sent.push_back({p, rig.ergometer});
            sentAt.push_back(rig.session->StageMinutes() * 60 + rig.session->StageSeconds());
            stageAt.push_back(rig.session->StageNumber());
        };
        rig.session->Activate();
    }
    ExamSession& S() { return *rig.session; }
    Rig rig;
    ExamHeader header{};
    std::vector<int> sentAt, stageAt;
};

RampInputs RunningRamp(int model, double vo2) {
    RampInputs in;
    in.kind = RampKind::Fixed;
    in.model = model;
    in.exercise = RampExercise::Running;
    in.vi = 5.0;
    in.minutes = 10;
    in.targetVo2 = vo2;
    EXPECT_EQ(FixedRampFinal(in), RampRefusal::None);
    return in;
}

TEST(ExamSessionRamp, HalvesAndSixSecondStepsOnACodeModel) {
    RampRig r(2, RunningRamp(2, 45));
    ExamSession& s = r.S();
    ASSERT_TRUE(s.HasRamp());
    const RampStages st = s.RampStagesNow();
    r.rig.Forward(2);
    s.KeyF5();
    const std::size_t started = r.rig.sent.size();
    r.rig.Run(3 * 60000 + 5000);
    // Stage 2 (its packets all sent while it ran): the first half at the
    // stage change, steps at 6, 12, 18, 24 s, the second half under 30 s
    // remaining, steps at 36 … 54 s.
    std::vector<int> stage2;
    std::vector<std::uint16_t> speeds;
    for (std::size_t i = started; i < r.rig.sent.size(); ++i) {
        if (r.stageAt[i] != 2 || r.rig.sent[i].packet.packet.bytes[3] != 0x21) continue;
        stage2.push_back(r.sentAt[i]);
        speeds.push_back(r.rig.sent[i].state.targetSpeed);
    }
    EXPECT_EQ(stage2, (std::vector<int>{0, 6, 12, 18, 24, 31, 36, 42, 48, 54}));
    ASSERT_EQ(speeds.size(), 10u);
    EXPECT_EQ(speeds.front(), st.table.stage[1].speedCode);
    EXPECT_EQ(speeds[5], st.second[1].speedCode);
    for (std::size_t i = 1; i < speeds.size(); ++i) EXPECT_GE(speeds[i], speeds[i - 1]) << i;
    EXPECT_LE(speeds.back(), st.table.stage[2].speedCode);
    // Every speed sent lies between the plan's first and last values.
    for (std::size_t i = started; i < r.rig.sent.size(); ++i) {
        if (r.rig.sent[i].packet.packet.bytes[3] != 0x21) continue;
        EXPECT_GE(r.rig.sent[i].state.targetSpeed, st.table.stage[0].speedCode);
        EXPECT_LE(r.rig.sent[i].state.targetSpeed, st.second[14].speedCode);
    }
    // The label follows the codes sent (rebuilt from them).
    EXPECT_EQ(s.CurrentLabel(), RampLabelFromCodes(r.rig.ergometer.targetSpeed, r.rig.ergometer.gradeCode));
}

TEST(ExamSessionRamp, DigitModelsTakeTheSecondHalfWithoutSteps) {
    RampRig r(1, RunningRamp(1, 45));
    ExamSession& s = r.S();
    r.rig.Forward(2);
    s.KeyF5();
    const std::size_t started = r.rig.sent.size();
    r.rig.Run(60000 + 45000);  // the second half of stage 2
    std::vector<std::string> digits;
    for (std::size_t i = started; i < r.rig.sent.size(); ++i)
        if (r.stageAt[i] == 2 && r.rig.sent[i].packet.packet.bytes[3] == 0x21)
            digits.push_back(std::string(r.rig.sent[i].state.speedDigits, 4));
    const RampStages& st = s.RampStagesNow();
    EXPECT_EQ(digits, (std::vector<std::string>{std::string(st.table.stage[1].speedDigits, 4),
                                                std::string(st.second[1].speedDigits, 4)}));
    EXPECT_EQ(s.CurrentLabel(), FieldBytes(st.second[1].label)) << "the second-half label is shown";
    EXPECT_EQ(r.rig.records.shots.size(), 0u);
}

TEST(ExamSessionRamp, AumentarRaisesTheLaterStagesAndRewritesTheHeader) {
    RampRig r(0, RunningRamp(0, 45));
    ExamSession& s = r.S();
    r.rig.Forward(2);
    s.KeyF5();
    r.rig.Run(3 * 60000 + 10000);  // minute 4
    const RampStages before = s.RampStagesNow();
    ASSERT_TRUE(s.RampAdjust(RampOp::Up));
    const RampStages& after = s.RampStagesNow();
    int raised = 0;
    for (int k = 4; k < 15; ++k) {
        EXPECT_GE(after.table.stage[k].speedCode, before.table.stage[k].speedCode) << k;
        raised += after.table.stage[k].speedCode > before.table.stage[k].speedCode;
    }
    EXPECT_GT(raised, 5);
    EXPECT_EQ(FieldBytes(r.header.RampaVO2), "48.00");
    EXPECT_DOUBLE_EQ(r.header.RampaVf, s.Ramp().vf);
    EXPECT_EQ(s.RampVo2Text(), QStringLiteral("VO2max = 48.00"));
    EXPECT_EQ(s.RampMetsText(), QStringLiteral("METs = 13.71"));
    // The stage labels ahead are the new plan's first halves.
    EXPECT_EQ(s.Setup().labels.Get(9), FieldBytes(after.table.stage[9].label));
    EXPECT_FALSE(s.RampAdjust(RampOp::SpeedUp)) << "the target box belongs to the free ramp";
}

TEST(ExamSessionRamp, NothingStartsTheBeltWithoutF5) {
    RampRig r(2, RunningRamp(2, 45));
    ExamSession& s = r.S();
    r.rig.Forward(2);
    s.StartPause();  // the clock runs, the belt was never started
    r.rig.Run(90000);
    ASSERT_TRUE(s.RampAdjust(RampOp::Up));
    r.rig.Run(30000);
    for (const auto& p : r.rig.PassThroughs()) {
        EXPECT_EQ(p.state.runMode, 0);
        EXPECT_EQ(p.state.targetSpeed, 0);
    }
    // Started, then paused: the halves and steps wait for F5.
    s.KeyF5();
    r.rig.Run(20000);
    s.KeyF2();
    const std::size_t paused = r.rig.sent.size();
    s.StartPause();  // the clock runs on
    r.rig.Run(60000);
    EXPECT_EQ(r.rig.sent.size(), paused) << "nothing is sent to a paused belt";
    // F1 stops it, and it stays stopped.
    s.KeyF5();
    r.rig.Run(10000);
    s.KeyF1();
    s.StartPause();  // the clock runs on, the belt stays stopped
    const std::size_t stopped = r.rig.sent.size();
    r.rig.Run(60000);
    for (std::size_t i = stopped; i < r.rig.sent.size(); ++i) EXPECT_EQ(r.rig.sent[i].state.runMode, 0);
    EXPECT_EQ(r.rig.ergometer.runMode, 0);
}

TEST(ExamSessionRamp, SnapshotsAtTheEndOfStages3_6_9_12) {
    RampRig r(2, RunningRamp(2, 45), "RAMPA", true);
    r.rig.Forward(2);
    r.S().KeyF5();
    r.rig.Run(15 * 60000);
    std::vector<int> at;
    for (const auto& shot : r.rig.records.shots) at.push_back(shot.minutes * 60 + shot.seconds);
    ASSERT_EQ(at.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(at[i], 180 * (static_cast<int>(i) + 1), 2);
}

TEST(ExamSessionRamp, FreeRampTargetBox) {
    RampInputs in;
    in.kind = RampKind::Free;
    in.vi = 1.7;
    in.vf = 3.7;
    in.gradeFinal = 10;
    in.minutes = 10;
    RampRig r(0, in, "RAMPA LIVRE");
    ExamSession& s = r.S();
    EXPECT_EQ(s.RampTargetIndex(), 9);
    EXPECT_EQ(s.RampTargetSpeedText(), QStringLiteral(" 3.7"));
    EXPECT_EQ(s.RampTargetGradeText(), QStringLiteral("10.0"));
    r.rig.Forward(2);
    s.KeyF5();
    r.rig.Run(3 * 60000 + 10000);  // stage 4
    ASSERT_TRUE(s.RampAdjust(RampOp::SpeedUp));
    EXPECT_EQ(s.RampTargetSpeedText(), QStringLiteral(" 4.3"));
    EXPECT_DOUBLE_EQ(r.header.RampaVf, 4.3);
    EXPECT_EQ(s.RampPlanNow().speed[3], 25) << "the running minute keeps its value";
    EXPECT_EQ(s.RampPlanNow().speed[9], 43);
    EXPECT_EQ(FieldBytes(r.header.RampaVO2), RampVo2Text(FreeRampVo2(4.3, 10)));
    EXPECT_FALSE(s.RampAdjust(RampOp::Up)) << "AUMENTAR belongs to the fixed ramp";
    for (int i = 0; i < 30; ++i) s.RampAdjust(RampOp::GradeDown);
    for (int k = 3; k < 15; ++k) EXPECT_GE(s.RampPlanNow().grade[k], 0);
}

// The ramp through the virtual amplifier: the treadmill's speed rises in
// 6-s steps between the plan's values and never passes the model's cap;
// "AUMENTAR" at minute 4 raises the later stages; F1 stops the belt.
TEST(ExamSimulate, RampThroughTheVirtualTreadmill) {
    const std::vector<std::string> ramp{"--ramp", "--kind fixed --model 0 --vi 5.0 --minutes 10 --vo2 45 --exercise run"};
    const SimulateRun plain = Simulate("RAMPA", 2, 0, "5 Fim\n20 Fim\n25 F5\n800 F1\n805 Fim\n810 Fim\n", ramp);
    const SimulateRun raised =
        Simulate("RAMPA", 2, 0, "5 Fim\n20 Fim\n25 F5\n215 AUMENTAR\n800 F1\n805 Fim\n810 Fim\n", ramp);
    ASSERT_EQ(plain.phases, kAllPhases);
    ASSERT_EQ(raised.phases, kAllPhases);
    // 5.0 MPH is 8.0 km/h; the cap 9.9 MPH is 15.9 km/h.
    const std::regex deviceRe(R"re("t": ([\d.]+), "event": "ergometer".*"running": true, "speed_kmh": ([\d.]+))re");
    std::vector<std::pair<double, double>> speeds;
    std::smatch m;
    for (const std::string& l : plain.lines)
        if (std::regex_search(l, m, deviceRe)) speeds.emplace_back(std::stod(m[1]), std::stod(m[2]));
    ASSERT_GT(speeds.size(), 60u);
    int rises = 0;
    for (std::size_t i = 1; i < speeds.size(); ++i) {
        EXPECT_LE(speeds[i].second, 15.9);
        if (speeds[i].first > 30 && speeds[i].first < 700) {
            EXPECT_GE(speeds[i].second + 0.05, speeds[i - 1].second) << "at " << speeds[i].first << " s";
        }
        rises += speeds[i].second > speeds[i - 1].second + 0.01;
    }
    EXPECT_GT(rises, 25) << "the speed rises step by step";
    for (int stage = 6; stage <= 12; ++stage)
        EXPECT_GT(raised.settled.at(stage)[0], plain.settled.at(stage)[0]) << stage;
    EXPECT_NEAR(plain.settled.at(3)[0], raised.settled.at(3)[0], 0.05) << "the stages run before are kept";
    EXPECT_FALSE(plain.runningAtEnd);
    bool rampLine = false;
    for (const std::string& l : raised.lines) rampLine |= l.find("\"event\": \"ramp\", \"command\": \"AUMENTAR\", \"applied\": true") != std::string::npos;
    EXPECT_TRUE(rampLine);
}

}  // namespace
}  // namespace zorv
