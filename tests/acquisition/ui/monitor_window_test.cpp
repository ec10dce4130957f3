// The exam window's monitor on the live stream of the in-process virtual
// amplifier, with a QApplication on the offscreen platform.

#include "acquisition/ui/monitor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "acquisition/link_settings.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "link/link_core.h"

namespace zorv {
namespace {

// A workstation's link on the virtual amplifier playing the synthetic heart.
struct LiveRig {
    explicit LiveRig(int heartRate) {
        EXPECT_TRUE(dir.isValid());
        workingSet = dir.path() + QStringLiteral("/TMP");
        QDir().mkpath(workingSet);
        converter = std::make_unique<VirtualConverter>(
            std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(),
                                                     vamp::PhysiologyScript::Constant(heartRate)),
            clock);
        connection = std::make_unique<AmplifierConnection>(core->link, core->stores, core->parser, core->protocol,
                                                           *converter, errors, PortugueseTexts(), clock, clock);
        const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
        QFile program(dir.path() + QStringLiteral("/zorv88V2.bin"));
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        program.close();
        connection->SetProgramFile(program.fileName());
        connection->SetSettingsSender(&settings);
        EXPECT_TRUE(connection->OpenLink());
        EXPECT_TRUE(connection->LoadProgram(1));
    }
    ExamWindowContext Context() {
        return ExamWindowContext{MonitorContext{core->link, core->stores, core->protocol, *connection, settings, leads,
                                                errors, PortugueseTexts(), clock, clock, workingSet, 0},
                                 core->exam, 0};
    }
    QTemporaryDir dir;
    QString workingSet;
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    std::unique_ptr<VirtualConverter> converter;
    std::unique_ptr<AmplifierConnection> connection;
    LeadDisplayState leads;
    LinkSettings settings{core->protocol, leads, clock};
};

void RunEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(ExamMonitor, StreamsRecordsAndShowsTheHeartRate) {
    LiveRig rig(90);
    {
        TfrmExame exam(rig.Context());
        exam.show();
        RunEvents(6000);
        EXPECT_GE(exam.HeartRateShown(), 85);
        EXPECT_LE(exam.HeartRateShown(), 95);
        EXPECT_FALSE(exam.LeadOff().notice);
        const QImage left = exam.Display().LeftPanel();
        int traced = 0;
        for (int x = 0; x < left.width(); ++x)
            if (left.pixelColor(x, 186 - 128) == QColor(0x00, 0xFF, 0x00)) ++traced;
        EXPECT_GT(traced, 10) << "channel 1 drawn near its zero line";
        // What the window paints is what was drawn: its own copy of the panel.
        const QImage shown = exam.grab().toImage();
        EXPECT_FALSE(shown.isNull());
        exam.close();
    }
    const qint64 bytes = QFileInfo(rig.workingSet + QStringLiteral("/GRAVA.D13")).size();
    EXPECT_GT(bytes, 2 * 300 * 4) << "about 6 s of the 13th lead recorded";
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(QFileInfo(rig.workingSet + QLatin1Char('/') + RecordingFiles::FileName(i)).size(), bytes) << i;
    EXPECT_TRUE(rig.errors.Errors().isEmpty()) << rig.errors.Errors().join(QLatin1Char('|')).toStdString();
}

// The lead-mode switch renames the position buttons at once; positions the
// 3-lead display does not show cannot be pressed, and coming back restores
// every name with its own sensitivity.
TEST(ExamMonitor, LeadModeSwitchRenamesAndLocksThePositionButtons) {
    LiveRig rig(70);
    TfrmExame exam(rig.Context());
    exam.show();
    RunEvents(300);
    auto* d3 = exam.findChild<QPushButton*>(QStringLiteral("sbtSens2"));
    auto* v2 = exam.findChild<QPushButton*>(QStringLiteral("sbtSens7"));
    ASSERT_TRUE(d3 && v2);
    EXPECT_EQ(d3->text(), QStringLiteral("D3 N"));
    exam.Session().ApplyExamPhase(1, 2, false);  // 3-lead display during exercise
    EXPECT_TRUE(rig.leads.threeLead);
    EXPECT_FALSE(d3->isEnabled()) << "not shown in 3-lead display";
    EXPECT_EQ(v2->text(), QStringLiteral("V2M N"));
    v2->click();  // V2M to 2N: channels 8 and 3 follow it
    EXPECT_EQ(v2->text(), QStringLiteral("V2M 2N"));
    exam.Session().ApplyExamPhase(1, 3, true);  // recovery with "13"
    EXPECT_FALSE(rig.leads.threeLead);
    EXPECT_TRUE(d3->isEnabled());
    EXPECT_EQ(d3->text(), QStringLiteral("D3 N"));
    EXPECT_EQ(ChannelDivisors(rig.leads)[3], Divisor(rig.leads.sensitivity[2])) << "D3's own gain again";
    exam.close();
}

}  // namespace
}  // namespace zorv
