// The main window's exam start running the exam window on the live link of
// the in-process virtual amplifier: the window opens full screen on the
// exam the set-up prepared, " volta " from its first phase goes back to the
// data window, and opening it again continues the recording.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "acquisition/recording.h"
#include "acquisition/ui/monitor_window.h"
#include "app/system_config.h"
#include "app/ui/exam_data_windows.h"
#include "app/ui/main_window.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"

namespace zorv {
namespace {

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ExamWindowStart, EscInRestGoesBackToTheDataWindowAndTheNextOpeningContinuesTheRecording) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/C/ZORV88");
    QDir().mkpath(start + QStringLiteral("/TMP"));
    QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
    // The treadmill's maintenance counter, far from its warning.
    QFile maintenance(dir.path() + QStringLiteral("/C/ZORVDAT/MANZORV.TXT"));
    ASSERT_TRUE(maintenance.open(QIODevice::WriteOnly));
    maintenance.write("90\n100\n0\n");
    maintenance.close();
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    SilentSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
    ConfigStore store(ws->paths, QStringLiteral("C:\\ZORV88"));
    store.Load(ws->config);
    ws->config.ControleEsteira = 2;
    ws->config.TipoEsteira = 0;

    VirtualConverter converter(std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(),
                                                                        vamp::PhysiologyScript::Constant(80)),
                               clock);
    AmplifierConnection connection(ws->link, ws->stores, ws->parser, ws->protocol, converter, errors, ws->texts, clock,
                                   clock);
    const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    QFile program(start + QStringLiteral("/zorv88V2.bin"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    program.close();
    connection.SetProgramFile(program.fileName());
    connection.SetSettingsSender(&ws->linkSettings);
    ASSERT_TRUE(connection.OpenLink());
    ASSERT_TRUE(connection.LoadProgram(1));

    TfrmMainZORV88 window(*ws, store);
    window.SetConnection(&connection);
    window.freeDiskUnits = [] { return std::int64_t{1000}; };
    window.SetMaintenance({90, 100, 0});
    ws->archive.lastExamNumber = QStringLiteral("0000000041");
    SetFieldText(ws->header.Paciente, QStringLiteral("CARLA MENDES"));
    // The exercise data pass twice and are cancelled the third time; the
    // data during the exam ("Dados") are confirmed.
    QStringList windows;
    int exerciseData = 0;
    window.runSetupWindow = [&](SetupDataWindow& w) {
        windows << w.objectName();
        if (w.objectName() == QLatin1String("frmDadosEx1") && ++exerciseData == 3) return int(QDialog::Rejected);
        if (w.objectName() == QLatin1String("frmDadosEx1")) {
            w.Type(QStringLiteral("Idade"), QStringLiteral("40"));
            w.Type(QStringLiteral("Peso"), QStringLiteral("70"));
            w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
        }
        w.AdvanceButton()->click();
        return w.result();
    };
    const QString d13 = start + QStringLiteral("/TMP/GRAVA.D13");
    QByteArray firstOpening;
    std::vector<QString> shownPhases;
    int openings = 0;
    window.examWindowShown = [&](TfrmExame& exam) {
        ++openings;
        EXPECT_TRUE(exam.isFullScreen());
        EXPECT_TRUE(exam.isModal());
        ASSERT_TRUE(exam.Exam());
        shownPhases.push_back(QString::fromLatin1(ExamPhaseName(exam.Exam()->Phase())));
        EXPECT_EQ(exam.Exam()->ExamKindValue(), 2) << "the exam as the set-up prepared it";
        EXPECT_EQ(exam.Exam()->HasStageTable(), true) << "Bruce's stage table";
        if (openings == 2) {
            EXPECT_EQ(Contents(d13).left(firstOpening.size()), firstOpening) << "the first opening's recording is kept";
        }
        QTimer::singleShot(1200, &exam, [&, openings, examWindow = &exam] {
            if (openings == 1) {
                examWindow->Command(ExamCommand::Data);
                firstOpening = Contents(d13);
            }
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(examWindow, &esc);
        });
    };
    window.Trigger("miTesteErgometrico");

    EXPECT_EQ(window.LastExam().outcome, ExamRunOutcome::Abandoned);
    const std::vector<ReviewStep> shown = {ReviewStep::DadosEx1, ReviewStep::Exame, ReviewStep::DadosEx1,
                                           ReviewStep::Exame, ReviewStep::DadosEx1};
    EXPECT_EQ(window.LastExam().shown, shown) << "Esc in Rest closes the window with Cancel, back to the data";
    EXPECT_EQ(shownPhases, (std::vector<QString>{QStringLiteral("Rest"), QStringLiteral("Rest")}));
    EXPECT_EQ(windows, (QStringList{QStringLiteral("frmDadosEx1"), QStringLiteral("frmDadEx2Dur"),
                                    QStringLiteral("frmDadosEx1"), QStringLiteral("frmDadosEx1")}));
    ASSERT_GT(firstOpening.size(), 2 * 300) << "the first opening recorded about a second";
    const QByteArray all = Contents(d13);
    EXPECT_GT(all.size(), firstOpening.size() + 2 * 300) << "the second opening recorded after it";
    EXPECT_EQ(all.left(firstOpening.size()), firstOpening);
    EXPECT_EQ(all.size() % 2, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(QFileInfo(start + QStringLiteral("/TMP/") + RecordingFiles::FileName(i)).size(), all.size()) << i;
    EXPECT_TRUE(QFile::exists(start + QStringLiteral("/TMP/MARCA.001"))) << "the mark table written at each close";
    EXPECT_FALSE(window.Recording().Recording()) << "abandoning closed the recording";
    EXPECT_TRUE(errors.Errors().isEmpty()) << errors.Errors().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace zorv
