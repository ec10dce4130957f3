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

namespace zorv {
namespace {

struct Fixture {
    QTemporaryDir root;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    Fixture() {
        const QString start = root.path() + QStringLiteral("/C/ZORV88");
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
    SetFieldBytes(ws.header.Paciente, "Jo\xE3o Ant\xF4nio de Souza Filho Pereira Lima");
    SetFieldBytes(ws.header.PS, "150");
    SetFieldBytes(ws.header.PD, "08");
    ws.exam.phase = 3;
    ws.exam.stageIndex = 4;
    ws.leads.rateChannel = 7;
    ws.leads.filters = {false, true, true};
    ws.leads.threeLead = true;
    ws.leads.sensitivity[5] = kSensHalf;

    WorkstationRemoteStatus source(ws);
    const RemoteHeaderInfo h = source.Header();
    EXPECT_EQ(h.modop, 1);
    EXPECT_EQ(h.examKind, 2);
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
    EXPECT_EQ(s.examMinutes + s.examSeconds, 0);

    // The exam session's clocks and stage name, when connected.
    source.examClock = [](RemoteExamStatus& st) {
        st.examMinutes = 5;
        st.examSeconds = 12;
        std::memcpy(st.stageName, "ESTAGIO 3", 10);
    };
    EXPECT_EQ(source.Status().examMinutes, 5);
    EXPECT_STREQ(source.Status().stageName, "ESTAGIO 3");
}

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
