// The main window's exam start running the exam window on the live link of
// the in-process virtual amplifier: the window opens full screen on the
// exam the set-up prepared, " volta " from its first phase goes back to the
// data window, and opening it again continues the recording.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "acquisition/recording.h"
#include "exam/ui/exam_window.h"
#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "app/ui/exam_data_windows.h"
#include "app/ui/main_window.h"
#include "app/workstation.h"
#include "report/page_renderer.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A workstation on the virtual amplifier's live link with the main window
// on it, ready for an exercise test under automatic control.
class ExamWindowStart : public ::testing::Test {
  protected:
    ExamWindowStart() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        // The treadmill's maintenance counter, far from its warning.
        QFile maintenance(dir.path() + QStringLiteral("/C/ZORVDAT/MANZORV.TXT"));
        EXPECT_TRUE(maintenance.open(QIODevice::WriteOnly));
        maintenance.write("90\n100\n0\n");
        maintenance.close();
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        store = std::make_unique<ConfigStore>(ws->paths, QStringLiteral("C:\\ZORV88"));
        store->Load(ws->config);
        ws->config.ControleEsteira = 2;
        ws->config.TipoEsteira = 0;
        connection = std::make_unique<AmplifierConnection>(ws->link, ws->stores, ws->parser, ws->protocol, converter,
                                                           errors, ws->texts, clock, clock);
        const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
        QFile program(start + QStringLiteral("/zorv88V2.bin"));
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        program.close();
        connection->SetProgramFile(program.fileName());
        connection->SetSettingsSender(&ws->linkSettings);
        EXPECT_TRUE(connection->OpenLink());
        EXPECT_TRUE(connection->LoadProgram(1));
        window = std::make_unique<TfrmMainZORV88>(*ws, *store);
        window->SetConnection(connection.get());
        window->freeDiskUnits = [] { return std::int64_t{1000}; };
        window->SetMaintenance({90, 100, 0});
        // Registers printed during the exam go to PDF files of the test
        // (never to a real printer).
        window->registerPrinterAvailable = [] { return true; };
        window->openRegisterPrint = [this] {
            auto pdf = std::make_unique<QPdfWriter>(dir.filePath(QStringLiteral("print%1.pdf").arg(printed++)));
            return std::make_unique<report::ReportDocument>(std::move(pdf), true);
        };
        ws->archive.lastExamNumber = QStringLiteral("0000000041");
        SetFieldText(ws->header.Paciente, QStringLiteral("CARLA MENDES"));
    }
    // The exercise data filled and advanced.
    static int AdvanceExerciseData(SetupDataWindow& w) {
        if (w.objectName() == QLatin1String("frmDadosEx1")) {
            w.Type(QStringLiteral("Idade"), QStringLiteral("40"));
            w.Type(QStringLiteral("Peso"), QStringLiteral("70"));
            w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
        }
        w.AdvanceButton()->click();
        return w.result();
    }
    static void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    QString D13() const { return start + QStringLiteral("/TMP/GRAVA.D13"); }
    // A window the keys did not close is closed after a while, so that a
    // fault fails the test instead of hanging it.
    static void CloseLater(TfrmExame& exam) {
        QTimer::singleShot(15000, &exam, [examWindow = &exam] {
            ADD_FAILURE() << "the exam window did not close";
            examWindow->close();
        });
    }

    QTemporaryDir dir;
    int printed = 0;
    QString start;
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    SilentSound sound;
    std::unique_ptr<Workstation> ws;
    std::unique_ptr<ConfigStore> store;
    VirtualConverter converter{
        std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), vamp::PhysiologyScript::Constant(80),
                                                 Amplifier()),
        clock};
    std::unique_ptr<AmplifierConnection> connection;
    std::unique_ptr<TfrmMainZORV88> window;

  private:
    static vamp::AmpOptions Amplifier() {
        vamp::AmpOptions o;
        o.ergometerModel = 0;
        return o;
    }
};

TEST_F(ExamWindowStart, EscInRestGoesBackToTheDataWindowAndTheNextOpeningContinuesTheRecording) {
    // The exercise data pass twice and are cancelled the third time; the
    // data during the exam ("Dados") are confirmed.
    QStringList windows;
    int exerciseData = 0;
    window->runSetupWindow = [&](SetupDataWindow& w) {
        windows << w.objectName();
        if (w.objectName() == QLatin1String("frmDadosEx1") && ++exerciseData == 3) return int(QDialog::Rejected);
        return AdvanceExerciseData(w);
    };
    const QString d13 = D13();
    QByteArray firstOpening, firstSnapshot;
    std::vector<QString> shownPhases;
    int openings = 0;
    window->examWindowShown = [&](TfrmExame& exam) {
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
        CloseLater(exam);
        QTimer::singleShot(1200, &exam, [&, openings, examWindow = &exam] {
            Key(examWindow, Qt::Key_R);  // a quick snapshot at each opening
            if (openings == 1) {
                examWindow->Command(ExamCommand::Data);
                firstOpening = Contents(d13);
                firstSnapshot = Contents(start + QStringLiteral("/TMP/EXM.000"));
            }
            Key(examWindow, Qt::Key_Escape);
        });
    };
    window->Trigger("miTesteErgometrico");

    EXPECT_EQ(window->LastExam().outcome, ExamRunOutcome::Abandoned);
    const std::vector<ReviewStep> shown = {ReviewStep::DadosEx1, ReviewStep::Exame, ReviewStep::DadosEx1,
                                           ReviewStep::Exame, ReviewStep::DadosEx1};
    EXPECT_EQ(window->LastExam().shown, shown) << "Esc in Rest closes the window with Cancel, back to the data";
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
    // The snapshot counters and marks live for the whole exam: the second
    // opening's snapshot is the next file, the first one is kept.
    ASSERT_EQ(firstSnapshot.size(), 47084);
    EXPECT_EQ(Contents(start + QStringLiteral("/TMP/EXM.000")), firstSnapshot);
    EXPECT_EQ(QFileInfo(start + QStringLiteral("/TMP/EXM.001")).size(), 47084);
    const QByteArray marks = Contents(start + QStringLiteral("/TMP/MARCA.001"));
    ASSERT_EQ(marks.size(), 1800);
    EXPECT_NE(marks.at(36), '\0') << "the first opening's mark kept, the second's after it";
    EXPECT_FALSE(window->Recording().Recording()) << "abandoning closed the recording";
    EXPECT_TRUE(errors.Errors().isEmpty()) << errors.Errors().join(QLatin1Char('|')).toStdString();
}

// The recording analysis sends the exam back to the exam window: it reopens
// in Recovery with the snapshots and marks of the first opening kept and the
// recording going on; "Fim" there ends the exam.
TEST_F(ExamWindowStart, ReopenedInRecoveryAfterTheRecordingAnalysis) {
    int openings = 0;
    // The exercise data only once: a second time would mean the exam window
    // went back.
    window->runSetupWindow = [&](SetupDataWindow& w) {
        return openings == 0 ? AdvanceExerciseData(w) : int(QDialog::Rejected);
    };
    // The registers taken may still wait for the print thread at the last
    // "Fim" of each opening: the operator drops them.
    errors.answers = {Answer::Yes, Answer::Yes};
    int analyses = 0;
    window->examSteps.windows[ReviewStep::AnaGrava] = [&] {
        return ++analyses == 1 ? StepResult::Cancel : StepResult::Finish;
    };
    std::vector<QString> phases;
    qint64 afterFirst = 0;
    window->examWindowShown = [&](TfrmExame& exam) {
        ++openings;
        ASSERT_TRUE(exam.Exam());
        phases.push_back(QString::fromLatin1(ExamPhaseName(exam.Exam()->Phase())));
        if (openings == 2) {
            afterFirst = QFileInfo(D13()).size();
            EXPECT_EQ(Unpacked(ws->results.NumRegistros), 1) << "the first opening's snapshot counts";
        }
        CloseLater(exam);
        QTimer::singleShot(800, &exam, [&, openings, examWindow = &exam] {
            if (openings == 1) {
                Key(examWindow, Qt::Key_R);  // a quick snapshot in Rest
                for (int i = 0; i < 4; ++i) Key(examWindow, Qt::Key_F);  // to Finished
            } else {
                Key(examWindow, Qt::Key_R);
                Key(examWindow, Qt::Key_F);
            }
        });
    };
    window->Trigger("miTesteErgometrico");

    EXPECT_EQ(window->LastExam().outcome, ExamRunOutcome::Finished) << errors.Errors().join(QLatin1Char('|')).toStdString();
    const std::vector<ReviewStep> shown = {ReviewStep::DadosEx1, ReviewStep::Exame, ReviewStep::AnaGrava,
                                           ReviewStep::Exame, ReviewStep::AnaGrava};
    EXPECT_EQ(window->LastExam().shown, shown);
    EXPECT_EQ(phases, (std::vector<QString>{QStringLiteral("Rest"), QStringLiteral("Recovery")}));
    EXPECT_EQ(Unpacked(ws->results.NumRegistros), 2) << "the second snapshot after the first, none overwritten";
    EXPECT_TRUE(QFile::exists(start + QStringLiteral("/TMP/EXM.000")));
    EXPECT_TRUE(QFile::exists(start + QStringLiteral("/TMP/EXM.001")));
    EXPECT_GT(afterFirst, 2 * 100);
    EXPECT_GT(QFileInfo(D13()).size(), afterFirst + 2 * 100) << "the recovery recorded after the first opening";
}

// A clinic without a printer, printing during the exam: told once, when the
// exam window opens; at the end of the exam the registers that were not
// printed are offered as a PDF, and the file holds exactly them.
TEST_F(ExamWindowStart, RegistersWithoutAPrinterAreOfferedAsAPdfAtTheEnd) {
    window->registerPrinterAvailable = [] { return false; };
    window->openRegisterPrint = [] { return std::unique_ptr<report::ReportDocument>(); };
    const QString pdf = dir.filePath(QStringLiteral("chosen/registros.pdf"));
    QDir().mkpath(QFileInfo(pdf).path());
    QString offeredName;
    window->choosePdfPath = [&](const QString& name) {
        offeredName = name;
        return pdf;
    };
    window->runSetupWindow = [](SetupDataWindow& w) { return AdvanceExerciseData(w); };
    window->examSteps.windows[ReviewStep::AnaGrava] = [] { return StepResult::Finish; };
    errors.answers = {Answer::Yes};
    int openings = 0;
    QStringList errorsAtOpening;
    window->examWindowShown = [&](TfrmExame& exam) {
        ++openings;
        errorsAtOpening = errors.Errors();
        CloseLater(exam);
        QTimer::singleShot(800, &exam, [examWindow = &exam] {
            Key(examWindow, Qt::Key_R);
            Key(examWindow, Qt::Key_F);  // pre-exercise
            Key(examWindow, Qt::Key_R);
        });
        // The print thread has met both registers before the exam ends.
        QTimer::singleShot(2000, &exam, [examWindow = &exam] {
            for (int i = 0; i < 3; ++i) Key(examWindow, Qt::Key_F);
        });
    };
    window->Trigger("miTesteErgometrico");

    ASSERT_EQ(window->LastExam().outcome, ExamRunOutcome::Finished) << errors.Errors().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(errorsAtOpening, QStringList{NoPrinterText(ws->texts)}) << "said as the window opens";
    EXPECT_EQ(errors.Errors().count(NoPrinterText(ws->texts)), 1) << "said once";
    ASSERT_EQ(Unpacked(ws->results.NumRegistros), 2);
    // The unprinted registers are offered once (the unsaved-exam question
    // that follows the end of an unsaved exam is another question).
    std::vector<RecordingErrorDisplay::Entry> offers;
    for (const auto& e : errors.Entries())
        if (e.kind == RecordingErrorDisplay::Entry::Question && e.text == UnprintedRegistersQuestionText(ws->texts, 2))
            offers.push_back(e);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offeredName, QStringLiteral("0000000042-registros.pdf"));
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    if (!info.waitForFinished(10000) || info.exitCode() != 0) GTEST_SKIP() << "pdfinfo not available";
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))))
        << "one page for each quick register";
}

}  // namespace
}  // namespace zorv
