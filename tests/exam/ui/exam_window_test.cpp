// The exam window's monitor on the live stream of the in-process virtual
// amplifier, with a QApplication on the offscreen platform.

#include "exam/ui/exam_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "acquisition/link_settings.h"
#include "exam/ui/exam_window_run.h"
#include "common/ui/dialog_texts.h"
#include "app/ui/error_bar.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/exam_window_layout.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "protocols/treadmill_protocols.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// A workstation's link on the virtual amplifier playing the synthetic heart.
struct LiveRig {
    explicit LiveRig(int heartRate, int ergometerModel = -1) {
        EXPECT_TRUE(dir.isValid());
        workingSet = dir.path() + QStringLiteral("/TMP");
        QDir().mkpath(workingSet);
        converter = std::make_unique<VirtualConverter>(
            std::make_unique<vamp::VirtualAmplifier>(
                vamp::MakeSyntheticSource(), vamp::PhysiologyScript::Constant(heartRate), Options(ergometerModel)),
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
    static vamp::AmpOptions Options(int ergometerModel) {
        vamp::AmpOptions o;
        o.ergometerModel = ergometerModel;
        return o;
    }
    vamp::ErgometerView Treadmill() {
        return converter->Port().WithAmplifier([](vamp::VirtualAmplifier& amp) { return amp.Ergometer().View(); });
    }
    ExamWindowContext Context() {
        return ExamWindowContext{MonitorContext{core->link, core->stores, core->protocol, *connection, settings, leads,
                                                *display, PortugueseTexts(), clock, clock, workingSet, 0},
                                 core->exam, 0, nullptr, ExamWindowOpeners{}};
    }
    QTemporaryDir dir;
    QString workingSet;
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    ErrorDisplay* display = &errors;  // what the window shows its messages on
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

// Runs the event loop until `done` holds, for at most maxMs: the generous
// limit only catches a hang, so a slow machine (or a sanitizer build) waits
// longer instead of failing.
template <typename Done>
void RunUntil(Done done, int maxMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < maxMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(ExamMonitor, StreamsRecordsAndShowsTheHeartRate) {
    LiveRig rig(90);
    {
        TfrmExame exam(rig.Context());
        exam.show();
        // Six seconds of signal (the recording is checked below); beats are
        // averaged for a few seconds before the first rate shows, longer on
        // a slow machine.
        RunEvents(6000);
        RunUntil([&] { return exam.HeartRateShown() > 0; });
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

// ---------------------------------------------------------------- the exam

// An exercise test on the window: the protocol's table and labels as the
// set-up leaves them, the settings of the configuration.
struct ExamRig : LiveRig {
    ExamRig(const char* protocol, int control, int modop = 0) : LiveRig(80, 0) {
        ExamSetup setup;
        setup.examKind = 2;
        setup.protocol = protocol;
        if (auto t = FixedTreadmillTable(protocol)) setup.table = *t;
        for (int i = 0; i < setup.table.count; ++i) setup.labels.Set(i, setup.table.stage[i].label);
        setup.fcSubmaxima = 145;
        setup.fcMaxima = 170;
        ExamSettings settings;
        settings.controlMode = control;
        settings.model = 0;
        settings.autoSnapshotEffort = control == 2;
        settings.recoverySchedule = control == 2 ? 2 : 0;
        settings.modop = modop;
        header.Tipo = 2;
        run = std::make_unique<ExamWindowRun>(ExamWindowRun{
            .ergometer = ergometer,
            .sound = sound,
            .settings = settings,
            .setup = setup,
            .header = &header,
            .results = &results,
            .patientLine = QStringLiteral("MARIA DA SILVA   58 a   71 kg   DR. JOSE"),
            .finished = [this](ExamResult r) { result = r; },
        });
    }
    ExamWindowContext ExamContext() {
        ExamWindowContext c = Context();
        c.run = run.get();
        return c;
    }
    ErgometerState ergometer;
    ExamHeader header{};
    ExamResults results{};
    SilentSound sound;
    std::unique_ptr<ExamWindowRun> run;
    ExamResult result = ExamResult::Open;
};

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

// What an operator sees at a glance must neither be cut nor covered: no two
// visible controls overlap and every caption fits its control.
void ExpectReadableLayout(TfrmExame& exam, const char* what) {
    std::vector<QWidget*> shown;
    for (QWidget* w : exam.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible()) shown.push_back(w);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect r = shown[i]->geometry();
        EXPECT_TRUE(exam.rect().contains(r)) << what << ": " << shown[i]->objectName().toStdString() << " off screen";
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(r.intersects(shown[j]->geometry())) << what << ": " << shown[i]->objectName().toStdString()
                                                             << " covers " << shown[j]->objectName().toStdString();
        }
        QString text;
        int room = r.width();
        if (auto* b = qobject_cast<QPushButton*>(shown[i])) {
            text = b->text();
            room -= 6;
        } else if (auto* l = qobject_cast<QLabel*>(shown[i])) {
            text = l->text();
        } else if (auto* c = qobject_cast<QCheckBox*>(shown[i])) {
            text = c->text();
            room -= 22;
        }
        const QFontMetrics m(shown[i]->font());
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            EXPECT_LE(m.horizontalAdvance(line), room)
                << what << ": \"" << line.toStdString() << "\" cut in " << shown[i]->objectName().toStdString();
        }
        if (!text.isEmpty()) {
            EXPECT_LE(m.height() * static_cast<int>(text.count(QLatin1Char('\n')) + 1), r.height() + 2)
                << what << ": " << shown[i]->objectName().toStdString() << " too low for its text";
        }
    }
}

// Checks the layout at the smallest screen and at full HD; with
// ZORV88_SHOTS set, saves what the window shows at both sizes there.
void CheckAndShoot(TfrmExame& exam, const char* phase) {
    const QString dir = qEnvironmentVariable("ZORV88_SHOTS");
    if (!dir.isEmpty()) RunEvents(3000);  // traces across the panels
    for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
        exam.resize(size);
        RunEvents(400);
        const std::string what = std::string(phase) + " at " + std::to_string(size.width());
        ExpectReadableLayout(exam, what.c_str());
        // On an X server the size of the screen, the screen itself as well.
        if (!dir.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb") &&
            exam.screen()->geometry().size() == size)
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         QStringLiteral("%1/screen-%2-%3x%4.png")
                                                             .arg(dir, QString::fromLatin1(phase))
                                                             .arg(size.width())
                                                             .arg(size.height())});
        if (!dir.isEmpty())
            exam.grab().save(QStringLiteral("%1/exam-%2-%3x%4.png")
                                 .arg(dir, QString::fromLatin1(phase))
                                 .arg(size.width())
                                 .arg(size.height()));
    }
}

template <typename T>
T* Child(TfrmExame& exam, const char* name) {
    T* w = exam.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// A Bruce test under automatic control, from rest to the end, by the
// window's own buttons and keys: each phase shows its controls, the belt
// follows F5 and stops with F1 pressed in a dialog.
TEST(ExamWindow, BruceUnderAutomaticControlThroughItsPhases) {
    ExamRig rig("Bruce", 2);
    {
        TfrmExame exam(rig.ExamContext());
        exam.show();
        RunEvents(1500);
        auto* f1 = Child<QPushButton>(exam, "btF1");
        auto* f5 = Child<QPushButton>(exam, "btF5");
        auto* stage = Child<QLabel>(exam, "pnEstagio");
        auto* autoBox = Child<QCheckBox>(exam, "ckAuto");
        ASSERT_TRUE(f1 && f5 && stage && autoBox);
        EXPECT_EQ(stage->text(), QStringLiteral("Repouso"));
        EXPECT_FALSE(f1->isVisible()) << "no ergometer keys at rest";
        EXPECT_EQ(Child<QLabel>(exam, "pnHeader")->text(), QStringLiteral("ZORV88 - ECG de Repouso"));
        CheckAndShoot(exam, "rest");

        Child<QPushButton>(exam, "btFim")->click();
        EXPECT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise);
        EXPECT_TRUE(f1->isVisible());
        EXPECT_EQ(f5->text(), QStringLiteral("F5\nTREINO"));
        Key(&exam, Qt::Key_F);  // "Fim" by its key
        ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Exercise);
        EXPECT_EQ(f1->text(), QStringLiteral("F1\nPÁRA"));
        EXPECT_TRUE(Child<QPushButton>(exam, "btF2")->isVisible());
        EXPECT_TRUE(autoBox->isVisible());
        EXPECT_TRUE(autoBox->isChecked());
        EXPECT_EQ(stage->text(), QStringLiteral("1"));
        EXPECT_EQ(Child<QLabel>(exam, "lbEstagio")->text(), QStringLiteral("1.7MPH-10.0%"));
        EXPECT_EQ(Child<QLabel>(exam, "lbTempoRestante")->text(), QStringLiteral("Res: 03:00"));

        // "VER": the protocol's stages, closed by "FECHAR".
        Child<QPushButton>(exam, "btVer")->click();
        auto* grid = Child<QTableWidget>(exam, "sgProtocolo");
        ASSERT_TRUE(grid);
        EXPECT_TRUE(grid->isVisible());
        EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("2.5MPH-12.0%"));
        EXPECT_EQ(grid->item(7, 1)->text(), QString()) << "Bruce has seven stages";
        if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
            exam.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/exam-protocol-panel.png"));
        Child<QPushButton>(exam, "btFechar")->click();
        EXPECT_FALSE(grid->isVisible());

        Key(&exam, Qt::Key_E);  // automatic control owns the stages
        EXPECT_EQ(rig.errors.Errors().value(0), PortugueseTexts().Text(257));
        Key(&exam, Qt::Key_F5);
        RunUntil([&] {
            return exam.Exam()->ClockRunning() && rig.Treadmill().speedKmh > 1.0 &&
                   Child<QLabel>(exam, "pnCrono")->text() != QStringLiteral("00:00");
        });
        EXPECT_TRUE(exam.Exam()->ClockRunning()) << "F5 starts the clock";
        EXPECT_EQ(rig.Treadmill().mode, vamp::BeltMode::Running);
        EXPECT_GT(rig.Treadmill().speedKmh, 1.0);
        EXPECT_NE(Child<QLabel>(exam, "pnCrono")->text(), QStringLiteral("00:00"));
        CheckAndShoot(exam, "exercise");

        // F1 in a dialog over the exam window stops the belt.
        QMessageBox box(QMessageBox::Information, QStringLiteral("ZORV88"), QStringLiteral("?"), QMessageBox::Ok);
        box.show();
        RunEvents(100);
        Key(&box, Qt::Key_F1);
        RunEvents(1500);
        EXPECT_EQ(rig.ergometer.runMode, 0);
        EXPECT_EQ(rig.Treadmill().mode, vamp::BeltMode::Stopped);
        EXPECT_FALSE(exam.Exam()->ClockRunning()) << "F1 in the exercise pauses the clock";
        box.close();

        Key(&exam, Qt::Key_F5);
        RunEvents(1000);
        Child<QPushButton>(exam, "btFim")->click();
        ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Recovery);
        EXPECT_EQ(stage->text(), QStringLiteral("Após Esf."));
        EXPECT_TRUE(Child<QPushButton>(exam, "btIncVel")->isVisible());
        EXPECT_EQ(Child<QLabel>(exam, "stVel")->text(), QStringLiteral("1.7"));
        EXPECT_FALSE(Child<QPushButton>(exam, "btF2")->isVisible());
        RunEvents(1500);
        CheckAndShoot(exam, "recovery");

        Child<QPushButton>(exam, "btFim")->click();
        RunEvents(200);
        EXPECT_EQ(rig.result, ExamResult::Ok);
        EXPECT_FALSE(exam.isVisible());
    }
    EXPECT_EQ(rig.Treadmill().mode, vamp::BeltMode::Stopped) << "stopped at the end";
}

// A free protocol: the stage boxes take the stage while typing in the name
// box leaves the window's keys alone; the measurement window refuses what
// it must and windows not built yet say so.
// The ramp's controls on the protocol panel: inside the panel, apart from
// each other and the grid, their texts not cut.
void ExpectRampControlsReadable(TfrmExame& exam, std::initializer_list<const char*> names) {
    const QRect panel = exam.findChild<QWidget*>(QStringLiteral("pnProtocolo"))->geometry();
    std::vector<QWidget*> shown{exam.findChild<QWidget*>(QStringLiteral("sgProtocolo"))};
    for (const char* n : names) {
        QWidget* w = exam.findChild<QWidget*>(QString::fromLatin1(n));
        ASSERT_TRUE(w && w->isVisible()) << n;
        shown.push_back(w);
        EXPECT_TRUE(panel.contains(w->geometry())) << n << " outside the panel";
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        EXPECT_LE(QFontMetrics(w->font()).horizontalAdvance(text), w->width()) << n << " cut";
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " covers " << shown[j]->objectName().toStdString();
}

// The protocol panel of the two ramps: "RAMPA" with its target VO2, METs
// and "AUMENTAR"/"DIMINUIR"; "RAMPA LIVRE" with the " ALVO " box. Each
// adjustment redraws the grid and rewrites the header's ramp fields.
TEST(ExamWindow, RampProtocolPanel) {
    {
        ExamRig rig("RAMPA", 2);
        RampInputs in;
        in.kind = RampKind::Fixed;
        in.exercise = RampExercise::Running;
        in.vi = 5.0;
        in.minutes = 10;
        in.targetVo2 = 45;
        ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
        rig.run->setup.ramp = in;
        TfrmExame exam(rig.ExamContext());
        exam.show();
        RunEvents(500);
        Child<QPushButton>(exam, "btFim")->click();
        Child<QPushButton>(exam, "btFim")->click();
        ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Exercise);
        EXPECT_EQ(Child<QLabel>(exam, "lbEstagio")->text(), QStringLiteral("5.0MPH-00.0%"));
        Child<QPushButton>(exam, "btVer")->click();
        auto* grid = Child<QTableWidget>(exam, "sgProtocolo");
        ASSERT_TRUE(grid && grid->isVisible());
        EXPECT_EQ(Child<QLabel>(exam, "lbVO2max")->text(), QStringLiteral("VO2max = 45.00"));
        EXPECT_EQ(Child<QLabel>(exam, "lbMETs")->text(), QStringLiteral("METs = 12.86"));
        const QString before = grid->item(9, 1)->text();
        Child<QPushButton>(exam, "btAumentar")->click();
        EXPECT_EQ(Child<QLabel>(exam, "lbVO2max")->text(), QStringLiteral("VO2max = 48.00"));
        EXPECT_EQ(Child<QLabel>(exam, "lbMETs")->text(), QStringLiteral("METs = 13.71"));
        EXPECT_NE(grid->item(9, 1)->text(), before) << "the later stages are redrawn";
        EXPECT_EQ(std::string(FieldBytes(rig.header.RampaVO2)), "48.00");
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            exam.resize(size);
            RunEvents(300);
            ExpectRampControlsReadable(exam, {"lbVO2max", "lbMETs", "btAumentar", "btDiminuir", "btFechar"});
            if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
                exam.grab().save(qEnvironmentVariable("ZORV88_SHOTS") +
                                 QStringLiteral("/exam-ramp-panel-%1.png").arg(size.width()));
        }
        Child<QPushButton>(exam, "btFechar")->click();
        EXPECT_FALSE(Child<QPushButton>(exam, "btAumentar")->isVisible());
    }
    {
        ExamRig rig("RAMPA LIVRE", 2);
        RampInputs in;
        in.kind = RampKind::Free;
        in.vi = 1.7;
        in.vf = 3.7;
        in.gradeFinal = 10;
        in.minutes = 10;
        rig.run->setup.ramp = in;
        TfrmExame exam(rig.ExamContext());
        exam.show();
        RunEvents(500);
        Child<QPushButton>(exam, "btVer")->click();
        EXPECT_EQ(Child<QLabel>(exam, "stAlvoVel")->text(), QStringLiteral("3.7"));
        EXPECT_EQ(Child<QLabel>(exam, "stAlvoInc")->text(), QStringLiteral("10.0"));
        Child<QPushButton>(exam, "btAlvoVelMais")->click();
        Child<QPushButton>(exam, "btAlvoIncMenos")->click();
        EXPECT_EQ(Child<QLabel>(exam, "stAlvoVel")->text(), QStringLiteral("4.3"));
        EXPECT_EQ(Child<QLabel>(exam, "stAlvoInc")->text(), QStringLiteral("9.0"));
        EXPECT_DOUBLE_EQ(rig.header.RampaVf, 4.3);
        EXPECT_DOUBLE_EQ(rig.header.RampaIf, 9.0);
        exam.resize(1366, 768);
        RunEvents(300);
        ExpectRampControlsReadable(exam, {"lbVO2max", "lbMETs", "stAlvoVel", "stAlvoInc", "btAlvoVelMais",
                                          "btAlvoVelMenos", "btAlvoIncMais", "btAlvoIncMenos", "btFechar"});
        if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
            exam.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/exam-free-ramp-panel.png"));
    }
}

TEST(ExamWindow, FreeProtocolStageBoxesKeysAndRefusals) {
    ExamRig rig("LIVRE", 1);
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(500);
    Key(&exam, Qt::Key_F);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&exam, &held);
    EXPECT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise) << "a held key acts once";
    Key(&exam, Qt::Key_F);
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Exercise);
    auto* name = Child<QLineEdit>(exam, "edEstagio");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isVisible());
    EXPECT_FALSE(Child<QPushButton>(exam, "btF1")->isVisible()) << "nothing to drive";
    name->setFocus();
    RunEvents(50);
    for (const QChar c : QStringLiteral("FASE")) {
        QKeyEvent press(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(name, &press);
    }
    EXPECT_EQ(exam.Exam()->Phase(), ExamPhase::Exercise) << "F typed as a letter, not \"Fim\"";
    EXPECT_EQ(name->text(), QStringLiteral("FASE"));
    exam.setFocus();
    RunEvents(50);
    EXPECT_EQ(exam.Exam()->CurrentLabel(), "FASE");

    exam.SetMeasurementWindowOpen(true);
    Child<QPushButton>(exam, "btGrafico")->click();
    EXPECT_EQ(rig.errors.Errors().value(0), PortugueseTexts().Text(276));
    exam.SetMeasurementWindowOpen(false);
    rig.errors.Clear();
    Child<QPushButton>(exam, "btMedidas")->click();
    ASSERT_FALSE(rig.errors.Entries().empty());
    EXPECT_EQ(rig.errors.Entries().back().text, NotYetAvailableText(PortugueseTexts()));
    exam.close();
}

// In 3-lead operating mode the effort runs on three traces and the
// lead-count box offers nothing else; the recovery offers both and "13"
// brings the twelve leads back.
TEST(ExamWindow, LeadCountBoxInThreeLeadMode) {
    ExamRig rig("Bruce", 0, 1);
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(500);
    auto* box = Child<QComboBox>(exam, "cbModop");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->count(), 2) << "rest";
    Key(&exam, Qt::Key_F);
    Key(&exam, Qt::Key_F);
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Exercise);
    EXPECT_TRUE(rig.leads.threeLead);
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), QStringLiteral(" 3"));
    EXPECT_EQ(Child<QPushButton>(exam, "sbtSens7")->text(), QStringLiteral("V2M N"));
    EXPECT_FALSE(Child<QCheckBox>(exam, "ckD3")->isVisible()) << "no box for a trace not shown";
    CheckAndShoot(exam, "exercise-3-leads");
    Key(&exam, Qt::Key_F);
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::Recovery);
    ASSERT_EQ(box->count(), 2);
    EXPECT_TRUE(rig.leads.threeLead) << "the recovery starts on three leads";
    box->setCurrentIndex(box->findText(QStringLiteral("13")));
    Q_EMIT box->activated(box->currentIndex());
    EXPECT_FALSE(rig.leads.threeLead);
    EXPECT_EQ(Child<QPushButton>(exam, "sbtSens2")->text(), QStringLiteral("D3 N"));
    exam.close();
}

// "Congela" shows the display's freeze whoever changed it: the window alone
// on the bare monitor, the records during an exam, where a snapshot ends it.
TEST(ExamWindow, FreezeButtonFollowsTheDisplay) {
    LiveRig bare(70);
    {
        TfrmExame monitor(bare.Context());
        monitor.show();
        RunEvents(300);
        Key(&monitor, Qt::Key_C);
        EXPECT_TRUE(monitor.Session().Frozen());
        EXPECT_TRUE(Child<QPushButton>(monitor, "sbtCongela")->isChecked());
        monitor.close();
    }
    ExamRig rig("Bruce", 0);
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(3000);
    auto* freeze = Child<QPushButton>(exam, "sbtCongela");
    freeze->click();
    EXPECT_TRUE(exam.Session().Frozen()) << "frozen once, by the records";
    EXPECT_TRUE(freeze->isChecked());
    Key(&exam, Qt::Key_R);
    RunEvents(300);
    EXPECT_EQ(Unpacked(rig.results.NumRegistros), 1);
    EXPECT_TRUE(QFileInfo::exists(rig.workingSet + QStringLiteral("/EXM.000")));
    EXPECT_FALSE(exam.Session().Frozen());
    EXPECT_FALSE(freeze->isChecked()) << "the snapshot ended the freeze";
    exam.close();
}

// "Pressão" empties PS and puts the focus there; the boxes take digits, the
// small buttons step by 10 mmHg.
TEST(ExamWindow, PressureEntry) {
    ExamRig rig("Bruce", 0);
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(300);
    auto* ps = Child<QLineEdit>(exam, "edPS");
    auto* pd = Child<QLineEdit>(exam, "edPD");
    ASSERT_TRUE(ps && pd);
    EXPECT_EQ(ps->text(), QStringLiteral("000"));
    Child<QPushButton>(exam, "btPressao")->click();
    EXPECT_EQ(ps->text(), QString());
    for (const QChar c : QStringLiteral("12x5")) {
        const int key = c == QLatin1Char('x') ? int(Qt::Key_X) : int(Qt::Key_0) + c.digitValue();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(ps, &press);
    }
    EXPECT_EQ(ps->text(), QStringLiteral("125")) << "the letter is refused";
    Q_EMIT ps->editingFinished();
    pd->setText(QStringLiteral("80"));
    Q_EMIT pd->editingFinished();
    EXPECT_EQ(std::string(rig.header.PS, 3), "125");
    exam.setFocus();
    ps->clearFocus();
    pd->clearFocus();
    Child<QPushButton>(exam, "sbtPSup")->click();
    EXPECT_EQ(ps->text(), QStringLiteral("130"));
    Child<QPushButton>(exam, "sbtPDdown")->click();
    EXPECT_EQ(pd->text(), QStringLiteral("070"));
    exam.close();
}

// What the keyboard reaches: the widget with the focus in the active
// window, else the active window itself.
QWidget* Keyboard() {
    if (QWidget* w = QApplication::focusWidget()) return w;
    return QApplication::activeWindow();
}

// Keys typed as an operator types them: each to whatever has the keyboard
// at that moment. Letters and digits as they are, "\t" Tab, "\n" Enter.
void Type(const QString& keys) {
    for (const QChar c : keys) {
        QWidget* target = Keyboard();
        ASSERT_TRUE(target) << "the keyboard reaches no window";
        if (c == QLatin1Char('\t'))
            QTest::keyClick(target, Qt::Key_Tab);
        else if (c == QLatin1Char('\n'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::keyClick(target, c.toLatin1());
        QCoreApplication::processEvents();
    }
}

// The pressures of snapshot n as its file holds them (bytes 294 and 298).
std::pair<std::string, std::string> SnapshotPressures(const QString& workingSet, int n) {
    QFile f(workingSet + QStringLiteral("/EXM.%1").arg(n, 3, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    if (b.size() != 47084) return {};
    auto text = [&b](int at) { return std::string(b.constData() + at, strnlen(b.constData() + at, 4)); };
    return {text(294), text(298)};
}

std::string Field4(const char (&field)[4]) { return std::string(field, strnlen(field, 4)); }

// The whole pressure entry from the keyboard: P, the systolic, Tab or Enter,
// the diastolic, R. The register and its data point hold both values.
TEST(ExamWindow, PressureTypedFromTheKeyboardReachesTheRegister) {
    const char* ends[] = {"\t", "\n"};
    for (const char* end : ends) {
        SCOPED_TRACE(end[0] == '\t' ? "Tab" : "Enter");
        ExamRig rig("Bruce", 0);
        TfrmExame exam(rig.ExamContext());
        exam.show();
        RunEvents(1500);
        EXPECT_EQ(rig.errors.keyboardHolds, 1) << "messages leave the keys to the open window";
        Type(QStringLiteral("f"));  // pre-exercise: registers get a data point
        ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise);
        auto* ps = Child<QLineEdit>(exam, "edPS");
        auto* pd = Child<QLineEdit>(exam, "edPD");
        ASSERT_TRUE(ps && pd);
        Type(QStringLiteral("p160") + QString::fromLatin1(end));
        EXPECT_EQ(Keyboard(), pd);
        EXPECT_EQ(pd->selectedText(), pd->text()) << "the diastolic box is entered with its text selected";
        Type(QStringLiteral("88r"));
        RunEvents(300);
        EXPECT_EQ(pd->text(), QStringLiteral("88"));
        ASSERT_EQ(Unpacked(rig.results.NumRegistros), 1);
        EXPECT_EQ(SnapshotPressures(rig.workingSet, 0), std::pair(std::string("160"), std::string("88")));
        EXPECT_EQ(Field4(rig.results.GrafPS[0]), "160");
        EXPECT_EQ(Field4(rig.results.GrafPD[0]), "88");
        EXPECT_TRUE(rig.errors.Errors().isEmpty()) << rig.errors.Errors().join(QLatin1Char('|')).toStdString();
        exam.close();
        EXPECT_EQ(rig.errors.keyboardHolds, 0);
    }
}

// After a dialog over the exam window closes the keyboard is the window's
// again, and what is stored and checked is what the boxes show: "Dados"
// cancelled, P, 175, a click into the diastolic box, Ctrl+A, 90, R.
TEST(ExamWindow, RegistersKeepThePressuresTheBoxesShow) {
    ExamRig rig("Bruce", 0);
    QPointer<TfrmExame> window;
    int dataOpened = 0;
    ExamWindowOpeners openers;
    openers.data = [&] {
        ++dataOpened;
        QDialog data(window);
        data.setObjectName(QStringLiteral("frmDadEx2Dur"));
        auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &data);
        QObject::connect(cancel, &QPushButton::clicked, &data, &QDialog::reject);
        QTimer::singleShot(200, cancel, &QPushButton::click);
        data.exec();
    };
    ExamWindowContext context = rig.ExamContext();
    context.openers = openers;
    TfrmExame exam(context);
    window = &exam;
    exam.show();
    RunEvents(1500);
    Type(QStringLiteral("f"));
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise);
    auto* ps = Child<QLineEdit>(exam, "edPS");
    auto* pd = Child<QLineEdit>(exam, "edPD");
    ASSERT_TRUE(ps && pd);
    Child<QPushButton>(exam, "btDados")->click();
    RunEvents(300);
    EXPECT_EQ(dataOpened, 1);
    EXPECT_EQ(QApplication::activeWindow(), &exam) << "the keyboard back on the exam window";
    Type(QStringLiteral("p175"));
    EXPECT_EQ(ps->text(), QStringLiteral("175"));
    QTest::mouseClick(pd, Qt::LeftButton, Qt::NoModifier, QPoint(10, pd->height() / 2));
    RunEvents(50);
    ASSERT_EQ(Keyboard(), pd);
    QTest::keyClick(Keyboard(), Qt::Key_A, Qt::ControlModifier);
    Type(QStringLiteral("90r"));
    RunEvents(300);
    ASSERT_EQ(Unpacked(rig.results.NumRegistros), 1);
    EXPECT_EQ(SnapshotPressures(rig.workingSet, 0), std::pair(std::string("175"), std::string("90")));
    EXPECT_EQ(Field4(rig.results.GrafPS[0]), "175");
    EXPECT_EQ(Field4(rig.results.GrafPD[0]), "90");
    EXPECT_FALSE(rig.errors.Errors().contains(PortugueseTexts().Text(259)))
        << "175 over 90 is in order: the check compares what the boxes show";

    // The order check on the shown values: a systolic below the diastolic
    // box is said when the box is left, and the register keeps both.
    Type(QStringLiteral("p80\t"));
    EXPECT_EQ(rig.errors.Errors().count(PortugueseTexts().Text(259)), 1);
    Type(QStringLiteral("r"));
    RunEvents(300);
    ASSERT_EQ(Unpacked(rig.results.NumRegistros), 2);
    EXPECT_EQ(SnapshotPressures(rig.workingSet, 1), std::pair(std::string("80"), std::string("90")));
    exam.close();
}

// A message over the exam window leaves it the keyboard: R, L and E act
// while the red bar shows; the bar closes by itself, or on a click. With
// ZORV88_SHOTS set, the window with the bar up is saved.
TEST(ExamWindow, TheRedBarLeavesTheExamKeysToTheWindow) {
    ExamRig rig("Bruce", 0);
    ErrorBar bar(nullptr, 1500);
    rig.display = &bar;
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(1500);
    Type(QStringLiteral("f"));
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise);
    auto shownBar = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("frmMensErro") && w->isVisible()) return w;
        return static_cast<QWidget*>(nullptr);
    };
    QElapsedTimer shown;
    shown.start();
    bar.ShowErrorMessage(NoPrinterText(PortugueseTexts()));
    EXPECT_LT(shown.elapsed(), 500) << "the message does not wait for the operator";
    QWidget* red = shownBar();
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    RunEvents(100);
    EXPECT_EQ(QApplication::activeWindow(), &exam);
    const QString stageBefore = Child<QLabel>(exam, "lbEstagio")->text();
    Type(QStringLiteral("r"));
    RunEvents(200);
    Type(QStringLiteral("l"));
    RunEvents(200);
    Type(QStringLiteral("e"));
    EXPECT_EQ(Unpacked(rig.results.NumRegistros), 2) << "R and L taken while the bar shows";
    EXPECT_NE(Child<QLabel>(exam, "lbEstagio")->text(), stageBefore) << "E acts while the bar shows";
    EXPECT_TRUE(shownBar()) << "still up";
    if (const QString dir = qEnvironmentVariable("ZORV88_SHOTS"); !dir.isEmpty()) {
        QImage shot = exam.grab().toImage();
        QPainter p(&shot);
        p.drawPixmap(exam.mapFromGlobal(red->geometry().topLeft()), red->grab());
        p.end();
        shot.save(dir + QStringLiteral("/exam-red-bar-R-L.png"));
    }
    RunEvents(1700);
    EXPECT_FALSE(shownBar()) << "closed by itself";

    // Two messages: one after the other; a click closes the first.
    bar.ShowErrorMessage(QStringLiteral("primeira"));
    bar.ShowErrorMessage(QStringLiteral("segunda"));
    bar.ShowErrorMessage(QStringLiteral("segunda"));
    red = shownBar();
    ASSERT_TRUE(red);
    QTest::mouseClick(red, Qt::LeftButton, Qt::NoModifier, QPoint(20, red->height() / 2));
    RunEvents(100);
    red = shownBar();
    ASSERT_TRUE(red) << "the second message follows";
    EXPECT_EQ(red->findChild<QLabel*>(QStringLiteral("lbMensagem"))->text(), QStringLiteral("segunda"));
    RunEvents(1700);
    EXPECT_FALSE(shownBar()) << "the repeated text is not shown twice";
    exam.close();
}

// The pre-exercise manoeuvres' names fit their label, at both sizes.
TEST(ExamWindow, PreExerciseManoeuvresFitTheirLabel) {
    ExamRig rig("Bruce", 0);
    TfrmExame exam(rig.ExamContext());
    exam.show();
    RunEvents(500);
    Type(QStringLiteral("f"));
    ASSERT_EQ(exam.Exam()->Phase(), ExamPhase::PreExercise);
    QStringList seen;
    for (int i = 0; i < 5; ++i) {
        seen << Child<QLabel>(exam, "lbEstagio")->text();
        CheckAndShoot(exam, QStringLiteral("pre-exercise-%1").arg(i).toLatin1().constData());
        Type(QStringLiteral("e"));
    }
    EXPECT_TRUE(seen.contains(PortugueseTexts().Text(268))) << seen.join(QLatin1Char('|')).toStdString();
    exam.close();
}

}  // namespace
}  // namespace zorv
