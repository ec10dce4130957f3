/*
 * Checks that WorkstationRemoteStatus builds the remote header and status packets from the
 * workstation's config, header, exam and lead records. It also checks that an optional examClock
 * callback, when set, fills in the clock and stage fields. A real ExamSession is driven through a
 * timed Bruce stage to check the clocks it reports. MakeRemoteMonitor is checked to give a server
 * only when ServTCP is not zero. Each test builds its own Fixture, so every test starts from a
 * fresh temporary data root.
 */
#include "app/remote_status.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/exam_session.h"
#include "protocols/stage_table.h"

namespace zorv {
namespace {

// A temporary data root with its C/ZORV88 start folder, and a Workstation over it. The same
// ManualClock fills both clock slots of Services, so tests move time only with Advance.
struct Fixture {
    QTemporaryDir root;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    Fixture() {
        const QString start = root.path() + QStringLiteral("/C/ZORV88");
        // The start folder is made before the Workstation is built, so the PathMap points at a
        // folder that exists.
        QDir().mkpath(start);
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(root.path(), start));
    }
};

// The packets carry the records as the exam window keeps them.
TEST(WorkstationRemoteStatus, HeaderAndStatusComeFromTheRecordsAndTheLeadState) {
    Fixture f;
    Workstation& ws = *f.ws;
    ws.config.Modop = 1;
    ws.header.Tipo = 2;
    SetFieldBytes(ws.header.FCMaxima, "170");
    SetFieldBytes(ws.header.FCSubmaxima, "144");
    // Each accented letter here is a single Latin-1 byte, which makes the name exactly 40 bytes,
    // the length compared against the header below.
    SetFieldBytes(ws.header.Paciente, "Jo\xE3o Ant\xF4nio de Souza Filho Pereira Lima");
    SetFieldBytes(ws.header.PS, "150");
    // The leading zero is there on purpose: the status reports the text "08" as the number 8.
    SetFieldBytes(ws.header.PD, "08");
    ws.exam.phase = 3;
    ws.exam.stageIndex = 4;
    ws.leads.rateChannel = 7;
    // The three flags are read back in order as the mains, muscle and baseline filters.
    ws.leads.filters = {false, true, true};
    ws.leads.threeLead = true;
    // Only slot 5 is changed, so slot 0 keeps its default and is expected to show " N ".
    ws.leads.sensitivity[5] = kSensHalf;

    WorkstationRemoteStatus source(ws);
    const RemoteHeaderInfo h = source.Header();
    EXPECT_EQ(h.modop, 1);
    EXPECT_EQ(h.examKind, 2);
    // Four bytes are compared, so the terminating NUL after the three digits must be copied as
    // well.
    EXPECT_EQ(std::memcmp(h.fcMaxima, "170", 4), 0);
    EXPECT_EQ(std::memcmp(h.fcSubmaxima, "144", 4), 0);
    EXPECT_EQ(std::memcmp(h.patient, "Jo\xE3o Ant\xF4nio de Souza Filho Pereira Lima", 40), 0);

    const RemoteExamStatus s = source.Status();
    EXPECT_EQ(s.examKind, 2);
    EXPECT_EQ(s.phase, 3);
    EXPECT_EQ(s.stageIndex, 4);
    EXPECT_EQ(s.systolic, 150);
    EXPECT_EQ(s.diastolic, 8);
    EXPECT_EQ(s.rateChannel, 7);
    EXPECT_FALSE(s.mainsFilter);
    EXPECT_TRUE(s.muscleFilter);
    EXPECT_TRUE(s.baselineFilter);
    EXPECT_EQ(s.leadCount, 3);
    EXPECT_EQ(std::memcmp(s.sensitivity[5], "N/2", 4), 0);
    EXPECT_EQ(std::memcmp(s.sensitivity[0], " N ", 4), 0);
    // With no examClock set, the clock fields stay at zero.
    EXPECT_EQ(s.examMinutes + s.examSeconds, 0);

    // The exam session's clocks and stage name, when connected.
    source.examClock = [](RemoteExamStatus& st) {
        st.examMinutes = 5;
        st.examSeconds = 12;
        // Ten bytes copies the nine letters of the label and its NUL.
        std::memcpy(st.stageName, "ESTAGIO 3", 10);
    };
    EXPECT_EQ(source.Status().examMinutes, 5);
    EXPECT_STREQ(source.Status().stageName, "ESTAGIO 3");
}

// A Bruce exercise test 65 s into its first stage: the station sees the
// clocks, the time left and the stage label the exam window shows.
TEST(WorkstationRemoteStatus, ExamSessionClocksAndStageReachTheStatus) {
    Fixture f;
    Workstation& ws = *f.ws;
    ExamSetup setup;
    setup.examKind = 2;
    setup.protocol = "Bruce";
    setup.table = ExamStageTable(setup.protocol, ws.protocols);
    // The setup's labels are copied from the stage table, so the label expected below is the one
    // the session shows.
    for (int i = 0; i < setup.table.count; ++i) setup.labels.Set(i, setup.table.stage[i].label);
    ErrorDisplayExamUi ui(f.errors, PortugueseTexts(), f.sound);
    ExamSession session(ExamSessionContext{ws.protocol, ws.link, ws.ergometer, ws.exam, f.clock, PortugueseTexts(), ui,
                                           nullptr, nullptr, QString()},
                        ExamSettings{}, setup);
    // Activate followed by two Forward steps reaches stage 1 of the exercise phase. The 65 s
    // counted below start after StartPause.
    session.Activate();
    session.Forward();  // pre-exercise
    session.Forward();  // exercise, stage 1
    session.StartPause();
    // The clock is read at the even slots of the 100 ms cycle (at most 400 ms
    // apart): 65.1 to 65.5 s after the start one of them has read 65 s.
    for (int t = 0; t < 65400; t += 100) {
        f.clock.Advance(100);
        session.Tick();
    }
    ASSERT_EQ(session.Phase(), ExamPhase::Exercise);

    WorkstationRemoteStatus source(ws);
    // ExamSessionClock turns the live session into the examClock callback.
    source.examClock = ExamSessionClock(session);
    const RemoteExamStatus s = source.Status();
    // In the packet, the exercise phase is sent as 2 and the first stage as 1.
    EXPECT_EQ(s.phase, 2);
    EXPECT_EQ(s.stageIndex, 1);
    EXPECT_EQ(s.examMinutes * 60 + s.examSeconds, 65);
    // The exam is still in its first stage, so the stage clock equals the exam clock.
    EXPECT_EQ(s.stageMinutes * 60 + s.stageSeconds, 65);
    EXPECT_EQ(s.leftMinutes * 60 + s.leftSeconds, 180 - 65);  // Bruce stages last 3 minutes
    const std::string_view label = setup.labels.Get(0);
    ASSERT_FALSE(label.empty());
    // The comparison uses a length, not a NUL, so a label that fills the whole stageName field
    // still matches.
    EXPECT_EQ(std::string_view(s.stageName, std::min(label.size(), sizeof s.stageName)), label);
}

// A ServTCP of 0 gives no monitor, while a port of 3000 gives one.
TEST(WorkstationRemoteStatus, NoServerWhenRemoteMonitoringIsOff) {
    Fixture f;
    WorkstationRemoteStatus source(*f.ws);
    f.ws->config.ServTCP = 0;
    EXPECT_EQ(MakeRemoteMonitor(*f.ws, source, f.errors), nullptr);
    f.ws->config.ServTCP = 3000;
    EXPECT_NE(MakeRemoteMonitor(*f.ws, source, f.errors), nullptr);
}

}  // namespace
}  // namespace zorv
