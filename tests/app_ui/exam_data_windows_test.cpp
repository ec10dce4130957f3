/*
 * Drives the exam setup data windows (patient, exercise, clinical, other-exam and during-exam)
 * through a shared fixture: a temporary drive tree, a Workstation with recording error and sound
 * services, and one SetupWindowContext. That context ties every window to the same header,
 * results, setup state and reference lists. Each test sets `state.kind` and `state.mode` before
 * `Activate()`, because activation reads them to fill captions, defaults and editability. A window
 * is then edited through `Type`, keys or signals and closed through `Advance()` or its advance
 * button. The tests check what reaches `ws->header` and which UiText error was recorded.
 */
#include "app/ui/exam_data_windows.h"
#include "app/ui/ramp_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "lists/reference_lists.h"
#include "common/byte_record.h"
#include "protocols/ui/ramp_planners.h"

namespace zorv {
namespace {

// Saves a PNG of the widget only when ZORV_SCREENSHOT_DIR is set, so normal runs write no files;
// the name gets ".png" appended.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class DataWindowsTest : public ::testing::Test {
  protected:
    // Builds the C/ZORV88/TMP and C/ZORVDAT folders before the Workstation exists, so its PathMap
    // resolves into real directories under the temporary dir.
    DataWindowsTest() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        // Two medication entries and one responsible entry seed the lists. Later tests count them
        // (two medications before an edit) and click them by index.
        ws->lists.Model(ReferenceList::Medicamentos).SetEntries({QStringLiteral("AAS"), QStringLiteral("Atenolol")});
        ws->lists.Model(ReferenceList::Responsaveis).SetEntries({QStringLiteral("Ana Souza")});
        // The context holds references into the fixture and the workstation. It is created after
        // `ws`, and its members are declared in that order, so it is destroyed before what it
        // refers to.
        ctx = std::make_unique<SetupWindowContext>(SetupWindowContext{
            ws->header, ws->results, state, ws->config, ws->protocols, ws->texts, ws->paths, errors, sound, ws->lists,
            {}, {}, {}});
        // The header gets a 40-year-old patient, so activation derives its heart-rate targets from
        // age 40.
        SetFieldText(ws->header.ExameN, QStringLiteral("0000000013"));
        SetFieldText(ws->header.Paciente, QStringLiteral("JOSÉ DA SILVA"));
        SetFieldText(ws->header.Sexo, QStringLiteral("Masculino"));
        SetFieldText(ws->header.Idade, QStringLiteral("40"));
        SetFieldText(ws->header.Peso, QStringLiteral("80"));
        // A leap day, so the "Data" box and the date checks in later tests have a day that only
        // some years accept.
        state.date = QDate(2024, 2, 29);
        state.time = QTime(9, 41);
    }
    // Casts without a check; it is used only for names whose box is a QLineEdit.
    QLineEdit* Line(SetupDataWindow& w, const char* name) {
        return static_cast<QLineEdit*>(w.Box(QString::fromLatin1(name)));
    }
    // Sends only a key press, with no release, which is enough for a box that filters on the
    // press.
    void Key(QWidget* w, int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
    }

    QTemporaryDir dir;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    ExamSetupState state;
    std::unique_ptr<SetupWindowContext> ctx;
};

// The expected maximum rates, 180 at age 40 and 175 at age 45, equal 220 minus the age. Editing
// the age recomputes the targets on `textEdited`, not on `setText` alone.
TEST_F(DataWindowsTest, ExerciseDataTargetsFollowTheAge) {
    state.kind = kExerciseTest;
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Teste Ergométrico - Dados"));
    EXPECT_EQ(Line(w, "FCMaxima")->text(), QStringLiteral("180"));
    EXPECT_EQ(Line(w, "FCSubmaxima")->text(), QStringLiteral("152"));
    // The submaximal target is copied into the shared header during activation, before any
    // advance.
    EXPECT_EQ(FieldText(ws->header.FCSubmaxima), QStringLiteral("152"));  // written into the header
    EXPECT_EQ(Line(w, "Temperatura")->text(), QStringLiteral("20"));
    EXPECT_EQ(static_cast<QComboBox*>(w.Box(QStringLiteral("Protocolo")))->currentText(), QStringLiteral("Bruce"));
    EXPECT_EQ(Line(w, "Data")->text(), QStringLiteral("29/02/24"));
    Line(w, "Idade")->setText(QStringLiteral("45"));
    // `setText` emits no `textEdited`, so the signal is emitted by hand to reach the age handler.
    Q_EMIT Line(w, "Idade")->textEdited(QStringLiteral("45"));
    EXPECT_EQ(Line(w, "FCMaxima")->text(), QStringLiteral("175"));
    EXPECT_EQ(Line(w, "FCSubmaxima")->text(), QStringLiteral("148"));
    MaybeSave(w, QStringLiteral("TfrmDadosEx1"));

    // Only digits and control keys in the number boxes.
    Key(Line(w, "Idade"), Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(Line(w, "Idade")->text(), QStringLiteral("45"));
    // A refused key leaves the text as it was and plays the Question sound exactly once.
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SystemSound::Question});
}

// Choosing the second ergometer swaps the protocol list from 13 entries to 4 and selects
// "Astrand". The pre-evaluation box shows only for plain "Astrand", not for a protocol text that
// merely contains it.
TEST_F(DataWindowsTest, ExerciseDataBicycleListAndPreEvaluation) {
    state.kind = kExerciseTest;
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    auto* ergometro = static_cast<QComboBox*>(w.Box(QStringLiteral("Ergometro")));
    auto* protocolo = static_cast<QComboBox*>(w.Box(QStringLiteral("Protocolo")));
    EXPECT_EQ(protocolo->count(), 13);
    EXPECT_FALSE(w.Box(QStringLiteral("Preavaliacao"))->isVisibleTo(&w));
    ergometro->setCurrentIndex(1);
    EXPECT_EQ(protocolo->currentText(), QStringLiteral("Astrand"));
    EXPECT_EQ(protocolo->count(), 4);
    EXPECT_TRUE(w.Box(QStringLiteral("Preavaliacao"))->isVisibleTo(&w));
    protocolo->setEditText(QStringLiteral("Atleta Astrand"));
    EXPECT_FALSE(w.Box(QStringLiteral("Preavaliacao"))->isVisibleTo(&w));
    // Going back to the first ergometer restores "Bruce" as the selected protocol.
    ergometro->setCurrentIndex(0);
    EXPECT_EQ(protocolo->currentText(), QStringLiteral("Bruce"));
}

TEST_F(DataWindowsTest, ExerciseDataSetupModes) {
    state.kind = kExerciseTest;
    TfrmDadosEx1 w(*ctx);
    // In each case, `editable` covers the identity, protocol, target and phrase widgets, while
    // `newExam` covers only the two buttons. The incomplete mode is editable but not new.
    struct Case {
        int mode;
        bool editable;  // the data and phrases of a new or incomplete exam
        bool newExam;   // "LIMPAR" and "Arquivo/Programar"
    } cases[] = {{kSetupNew, true, true}, {kSetupIncomplete, true, false}, {kSetupReview, false, false}};
    // The same window object is reactivated for each mode, so these checks also prove that
    // `Activate()` resets what an earlier mode set.
    for (const Case& c : cases) {
        state.mode = c.mode;
        w.Activate();
        EXPECT_EQ(!Line(w, "ExameN")->isReadOnly(), c.editable) << c.mode;
        EXPECT_EQ(!Line(w, "Paciente")->isReadOnly(), c.editable) << c.mode;
        EXPECT_EQ(w.Box(QStringLiteral("Protocolo"))->isEnabled(), c.editable) << c.mode;
        EXPECT_EQ(!Line(w, "FCMaxima")->isReadOnly(), c.editable) << c.mode;
        EXPECT_EQ(w.RiskFactors()->isVisibleTo(&w), c.editable) << c.mode;
        // Uses `isEnabledTo(&w)` because the phrase boxes sit in a hidden window, where plain
        // `isEnabled` would also depend on ancestors.
        for (const char* phrases : {"cbFrases", "cbFrasesClinicas"})
            EXPECT_EQ(w.findChild<QComboBox*>(QLatin1String(phrases))->isEnabledTo(&w), c.editable)
                << c.mode << phrases;
        EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("btLimpar"))->isEnabled(), c.newExam) << c.mode;
        EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("btProgramar"))->isEnabled(), c.newExam) << c.mode;
    }
    // "LIMPAR" empties the patient fields; the name is then typed here.
    state.mode = kSetupNew;
    // Switching back to the new mode before clicking is required, since "LIMPAR" is disabled in
    // the review mode left by the loop.
    w.Activate();
    w.findChild<QPushButton*>(QStringLiteral("btLimpar"))->click();
    EXPECT_EQ(Line(w, "Paciente")->text(), QString());
    EXPECT_EQ(Line(w, "Idade")->text(), QString());
    EXPECT_FALSE(Line(w, "Paciente")->isReadOnly());
}

// Compares against UiText numbers rather than literals, so the check holds in whatever language is
// selected. The clinical window uses the exercise caption, 173.
TEST_F(DataWindowsTest, PatientDataCaptionFollowsTheExamKind) {
    const struct {
        ExamKind kind;
        int caption;
    } cases[] = {{kRestingEcg, 364}, {kExerciseTest, 173}, {kOtherExam, 176}};
    TfrmDadosPaciente w(*ctx);
    for (const auto& c : cases) {
        state.kind = c.kind;
        w.Activate();
        EXPECT_EQ(w.windowTitle(), ws->texts.Text(c.caption)) << int(c.kind);
    }
    TfrmDadosEx2 clinical(*ctx);
    clinical.Activate();
    EXPECT_EQ(clinical.windowTitle(), ws->texts.Text(173));
}

// Every text fits its label or button, in Portuguese and in Spanish, on
// windows created once and activated after a language switch.
TEST_F(DataWindowsTest, EveryTextFitsInBothLanguages) {
    // All five windows are built once, before the first language is selected. The Spanish pass
    // therefore checks that `Activate()` re-reads every text, not that the constructors did.
    TfrmDadosPaciente patient(*ctx);
    TfrmDadosEx1 exercise(*ctx);
    TfrmDadosEx2 clinical(*ctx);
    TfrmOutros other(*ctx);
    TfrmDadEx2Dur during(*ctx);
    SetupDataWindow* windows[] = {&patient, &exercise, &clinical, &other, &during};
    for (const char* language : {"pt", "es"}) {
        // Compares against a std::string because `language` is a const char*, so `==` on two
        // pointers would compare addresses.
        ws->texts.Select(language == std::string("es") ? SpanishTexts() : PortugueseTexts());
        // A bicycle test with "Astrand", so that the pre-evaluation shows too.
        ws->header.Tipo = kExerciseTest;
        // Ergometer text 209 paired with "Astrand" puts the bicycle layout and the pre-evaluation
        // widgets on screen, so their labels are measured too.
        SetFieldText(ws->header.Ergometro, ws->texts.Text(209));
        SetFieldText(ws->header.Protocolo, QStringLiteral("Astrand"));
        // The patient window is activated as a resting ECG and the rest as exercise windows, so
        // each gets the caption and layout measured in its own kind.
        state.kind = kRestingEcg;
        patient.Activate();
        state.kind = kExerciseTest;
        exercise.Activate();
        clinical.Activate();
        other.Activate();
        during.Activate();
        EXPECT_EQ(exercise.findChild<QPushButton*>(QStringLiteral("btLimpar"))->text(), ws->texts.Text(676));
        EXPECT_EQ(static_cast<QComboBox*>(exercise.Box(QStringLiteral("Ergometro")))->currentText(),
                  ws->texts.Text(209))
            << language;
        EXPECT_EQ(exercise.RiskFactors()->item(0)->text(), ws->texts.Text(193)) << language;
        for (SetupDataWindow* w : windows) {
            // Each window is shown and events are processed so that layouts run and widths are
            // real before they are compared with `minimumSizeHint`.
            w->show();
            QApplication::processEvents();
            for (QLabel* l : w->findChildren<QLabel*>()) {
                // Hidden labels keep whatever width they last had, so only visible ones are
                // compared.
                if (!l->isVisible()) continue;
                EXPECT_GE(l->width(), l->minimumSizeHint().width())
                    << language << " " << w->objectName().toStdString() << " " << l->text().toStdString();
            }
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                if (!b->isVisible()) continue;
                EXPECT_GE(b->width(), b->minimumSizeHint().width())
                    << language << " " << w->objectName().toStdString() << " " << b->text().toStdString();
            }
            MaybeSave(*w, w->objectName() + QLatin1Char('-') + QLatin1String(language));
            w->hide();
        }
    }
}

// With treadmill control set to 1, "RAMPA" is refused with error 576. The window stays visible
// with result 0 until a different protocol is typed, after which the same click accepts.
TEST_F(DataWindowsTest, RampWithSemiAutomaticControlStaysOpen) {
    state.kind = kExerciseTest;
    // Set before the window is built and activated; the advance check reads it when the button is
    // clicked.
    ws->config.ControleEsteira = 1;
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
    w.Type(QStringLiteral("Protocolo"), QStringLiteral("RAMPA"));
    w.Type(QStringLiteral("Estatura"), QStringLiteral("1.75"));
    w.show();
    w.AdvanceButton()->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.result(), 0);
    EXPECT_EQ(errors.Errors(), QStringList{ws->texts.Text(576)});
    w.Type(QStringLiteral("Protocolo"), QStringLiteral("Bruce"));
    w.AdvanceButton()->click();
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
}

// "RAMPA" under automatic control opens the planner over the data window;
// its "Iniciar Teste" fills the header's ramp fields and the stage labels.
TEST_F(DataWindowsTest, RampOpensThePlannerAndKeepsItsPlan) {
    state.kind = kExerciseTest;
    ws->config.ControleEsteira = 2;
    // The planner hook runs the real ramp planner with the shared context. Its `nullptr` parent
    // keeps it a top-level modal window that `activeModalWidget()` can find.
    ctx->rampPlanner = [this](const QString& protocol, StageLabels& labels) {
        return RunSetupRampPlanner(*ctx, protocol, labels, nullptr);
    };
    // Treadmill control 2 makes the advance button open the planner instead of refusing the ramp.
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
    w.Type(QStringLiteral("Protocolo"), QStringLiteral("RAMPA"));
    w.Type(QStringLiteral("Estatura"), QStringLiteral("1.75"));
    w.show();
    // Closed without "Iniciar Teste": the data window stays open.
    QTimer::singleShot(0, [] {
        // The zero-delay timer fires inside the planner's modal event loop, because `click()`
        // below does not return until that loop ends. A failed ASSERT here returns only from the
        // lambda.
        auto* planner = qobject_cast<TfrmRampa2*>(QApplication::activeModalWidget());
        ASSERT_NE(planner, nullptr);
        planner->reject();
    });
    w.AdvanceButton()->click();
    // A rejected planner leaves the dialog result at 0 and writes nothing into the header's ramp
    // fields.
    EXPECT_EQ(w.result(), 0);
    EXPECT_TRUE(FieldBytes(ws->header.RampaVO2).empty());
    QString shown;
    QTimer::singleShot(0, [&shown] {
        auto* planner = qobject_cast<TfrmRampa2*>(QApplication::activeModalWidget());
        ASSERT_NE(planner, nullptr);
        // The predicted VO2 is read from the planner's label before "Iniciar Teste" closes it.
        shown = planner->stVO2Prev->text();
        planner->btIniciar->click();
    });
    w.AdvanceButton()->click();
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
    // A man of 40: (60 - 22) × 1.11 = 42.18, a walking ramp from 1.7 MPH.
    EXPECT_EQ(shown, QStringLiteral("42.18"));
    // The ramp fields are filled only through "Iniciar Teste". The first stage label,
    // "1.8MPH-00.0%", already differs from the 1.7 MPH start speed.
    EXPECT_EQ(std::string(FieldBytes(ws->header.RampaVO2)), "42.18");
    EXPECT_EQ(ws->header.RampaExercicio, 0);
    EXPECT_DOUBLE_EQ(ws->header.RampaVi, 1.7);
    EXPECT_EQ(ws->header.RampaTempo, 10);
    EXPECT_EQ(state.labels.Text(0), QStringLiteral("1.8MPH-00.0%"));
    // The protocol text stays "RAMPA" after planning, so later windows still see a ramp exam.
    EXPECT_EQ(FieldText(ws->header.Protocolo), QStringLiteral("RAMPA"));
}

TEST_F(DataWindowsTest, MemosKeepTheirLinesAndListsAppendWithinTheWidth) {
    state.kind = kExerciseTest;
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    // The clinical memo keeps its lines: a fifth line is refused whether it is typed as Return or
    // set as text. Typing is refused with a sound only, while setting the text reports error 226.
    auto* clinical = static_cast<QPlainTextEdit*>(w.Box(QStringLiteral("DadosClinicos")));
    clinical->setPlainText(QStringLiteral("a\nb\nc\nd"));
    Key(clinical, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(clinical->toPlainText(), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SystemSound::Question});
    // A refused Return key records no error message, only the sound checked above.
    EXPECT_TRUE(errors.Errors().isEmpty());
    clinical->setPlainText(QStringLiteral("a\nb\nc\nd\ne"));
    EXPECT_EQ(errors.Errors(), QStringList{ws->texts.Text(226)});

    clinical->setPlainText(QStringLiteral("Dor"));
    // Clicking a risk factor appends its text with a leading space and a trailing comma, so "Dor"
    // becomes "Dor fumo,".
    w.RiskFactors()->itemClicked(w.RiskFactors()->item(1));
    EXPECT_EQ(clinical->toPlainText(), QStringLiteral("Dor fumo,"));
    // 280 characters stand at the memo's width limit here, so any appended factor would overflow
    // it; the click then leaves the text at exactly 280.
    clinical->setPlainText(QString(280, QLatin1Char('x')));
    w.RiskFactors()->itemClicked(w.RiskFactors()->item(0));  // " hipertensão," does not fit
    EXPECT_EQ(clinical->toPlainText().size(), 280);

    auto* meds = static_cast<QPlainTextEdit*>(w.Box(QStringLiteral("Medicamentos")));
    // Medications append with ", " after each entry, so two clicks give "AAS, Atenolol, ".
    w.Medications()->itemClicked(w.Medications()->item(0));
    w.Medications()->itemClicked(w.Medications()->item(1));
    EXPECT_EQ(meds->toPlainText(), QStringLiteral("AAS, Atenolol, "));
    // Four lines in the medication memo report error 227 as the latest message, a limit separate
    // from the clinical memo's.
    meds->setPlainText(QStringLiteral("1\n2\n3\n4"));
    EXPECT_EQ(errors.Errors().last(), ws->texts.Text(227));
}

// The during-exam window is activated before the list is saved, so it still shows the fixture's
// two entries. This sets apart the windows that follow the list editor at once from the one that
// re-reads it only on activation.
TEST_F(DataWindowsTest, MedicationListsFollowTheirEditor) {
    state.kind = kExerciseTest;
    TfrmDadosEx1 exercise(*ctx);
    TfrmDadosEx2 clinical(*ctx);
    TfrmDadEx2Dur during(*ctx);
    during.Activate();
    // `Save` reports failures through `errors` and returns false then, so a failed save stops the
    // test here.
    ASSERT_TRUE(ws->lists.Save(ReferenceList::Medicamentos, {QStringLiteral("Captopril")}, errors));
    // The windows created once show the edited list at once.
    for (QWidget* w : std::initializer_list<QWidget*>{&exercise, &clinical}) {
        auto* list = w->findChild<QListWidget*>(QStringLiteral("lbMedicamentos"));
        ASSERT_EQ(list->count(), 1) << w->objectName().toStdString();
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("Captopril"));
    }
    // The data during the exam read it when they open.
    auto* duringList = during.findChild<QListWidget*>(QStringLiteral("lbMedicamentos"));
    EXPECT_EQ(duringList->count(), 2);
    during.Activate();
    ASSERT_EQ(duringList->count(), 1);
    EXPECT_EQ(duringList->item(0)->text(), QStringLiteral("Captopril"));
}

TEST_F(DataWindowsTest, PhraseBoxesReadTheirPhrasesIntoTheirBoxes) {
    // A phrase list file in ZORVDAT names the phrase "HAS", and a HAS.FRP file holds its text
    // followed by 700 NUL bytes.
    QFile list(dir.path() + QStringLiteral("/C/ZORVDAT/DADOSCLI.LST"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("HAS\r\n");
    list.close();
    QFile phrase(dir.path() + QStringLiteral("/C/ZORVDAT/HAS.FRP"));
    ASSERT_TRUE(phrase.open(QIODevice::WriteOnly));
    phrase.write(QByteArray("Hipertenso") + QByteArray(700, '\0'));
    phrase.close();
    state.kind = kExerciseTest;
    TfrmDadosEx1 w(*ctx);
    w.Activate();
    auto* box = w.findChild<QComboBox*>(QStringLiteral("cbFrasesClinicas"));
    ASSERT_NE(box, nullptr);
    // The clinical phrase box holds exactly the one name from DADOSCLI.LST.
    ASSERT_EQ(box->count(), 1);
    w.Type(QStringLiteral("DadosClinicos"), QStringLiteral("Dor"));
    box->setCurrentIndex(0);
    // `setCurrentIndex` emits no `textActivated`, so the signal is emitted by hand. The phrase is
    // added on a new line after "Dor", and the trailing NULs never reach the memo.
    Q_EMIT box->textActivated(box->currentText());
    EXPECT_EQ(static_cast<QPlainTextEdit*>(w.Box(QStringLiteral("DadosClinicos")))->toPlainText(),
              QStringLiteral("Dor\nHipertenso"));
    // A phrase that cannot be read: UiText 224, the text unchanged.
    box->setEditText(QStringLiteral("NADA"));
    // An edit text with no matching phrase file, read through the "btLer" button, records error
    // 224 alone.
    box->parentWidget()->findChild<QPushButton*>(QStringLiteral("btLer"))->click();
    EXPECT_EQ(errors.Errors(), QStringList{ws->texts.Text(224)});
}

// Advance refuses "13/2024" with error 217. A dash is accepted, but the date is checked next:
// 29/02/23 falls in a non-leap year and gives error 221, while 29/02/24 passes and stores the
// number.
TEST_F(DataWindowsTest, PatientDataRefusesASlashInTheExamNumber) {
    state.kind = kRestingEcg;
    TfrmDadosPaciente w(*ctx);
    w.Activate();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Eletrocardiograma de Repouso - Dados"));
    EXPECT_EQ(w.AdvanceButton()->text(), QStringLiteral("OK"));
    MaybeSave(w, QStringLiteral("TfrmDadosPaciente"));
    w.Type(QStringLiteral("ExameN"), QStringLiteral("13/2024"));
    EXPECT_FALSE(w.Advance());
    EXPECT_EQ(errors.Errors(), QStringList{ws->texts.Text(217)});
    w.Type(QStringLiteral("ExameN"), QStringLiteral("13-2024"));
    w.Type(QStringLiteral("Data"), QStringLiteral("29/02/23"));
    // Only the exam number changed from the first attempt, so this refusal comes from the date
    // check alone.
    EXPECT_FALSE(w.Advance());
    EXPECT_EQ(errors.Errors().last(), ws->texts.Text(221));
    w.Type(QStringLiteral("Data"), QStringLiteral("29/02/24"));
    EXPECT_TRUE(w.Advance());
    EXPECT_EQ(FieldText(ws->header.ExameN), QStringLiteral("13-2024"));

    // Reviewing a concluded exam: the data are read-only and the button reads AVANÇA.
    state.mode = kSetupReview;
    // Review mode renames the advance button and disables the exam number box outright, rather
    // than making it read-only.
    w.Activate();
    EXPECT_EQ(w.AdvanceButton()->text(), QStringLiteral("AVANÇA"));
    EXPECT_FALSE(w.Box(QStringLiteral("ExameN"))->isEnabled());
    // The patient comes from the patient table here.
    state.mode = kSetupNew;
    w.Activate();
    // Unlike the exercise window, this window keeps the patient name read-only even in a new exam.
    EXPECT_TRUE(Line(w, "Paciente")->isReadOnly());
}

// Text a Windows-1252 record cannot hold is refused by name, never stored as '?'
// (the memos show the '?' while typing already).
TEST_F(DataWindowsTest, TextTheRecordsCannotHoldIsRefused) {
    // `ws->header.Tipo` is set as well as `state.kind`, since the clinical and during windows read
    // the exam kind from the header.
    state.kind = kExerciseTest;
    ws->header.Tipo = kExerciseTest;
    TfrmDadosEx1 exercise(*ctx);
    TfrmDadosEx2 clinical(*ctx);
    TfrmOutros other(*ctx);
    TfrmDadEx2Dur during(*ctx);
    struct Case {
        SetupDataWindow* window;
        std::function<void()> activate;
        std::function<bool()> advance;
        const char* box;
        QString text;
        QString refused;
    };
    // Each case puts one character that Windows-1252 cannot encode into a different window and
    // box. `Type` accepts it, and `Advance` must then refuse with one error naming that character.
    const Case cases[] = {
        {&exercise, [&] { exercise.Activate(); }, [&] { return exercise.Advance(); }, "Paciente",
         QStringLiteral("ŁUKASZ NOWAK"), QStringLiteral("Ł")},
        {&clinical, [&] { clinical.Activate(); }, [&] { return clinical.Advance(); }, "Responsavel",
         QStringLiteral("Dr. Ōno"), QStringLiteral("Ō")},
        {&other, [&] { other.Activate(); }, [&] { return other.Advance(); }, "Titulo", QStringLiteral("Tilt ✓"),
         QStringLiteral("✓")},
        {&during, [&] { during.Activate(); }, [&] { return during.Advance(); }, "Indicacao",
         QStringLiteral("Dor ≥ 2"), QStringLiteral("≥")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        c.activate();
        ASSERT_TRUE(c.window->Type(QString::fromLatin1(c.box), c.text));
        // The whole header is copied before advancing and compared byte for byte afterwards, so
        // even a partial write before the refusal fails the test.
        const ExamHeader before = ws->header;
        // The errors are cleared per case, so the count of one covers only this window's advance.
        errors.Clear();
        EXPECT_FALSE(c.advance());
        ASSERT_EQ(errors.Errors().size(), 1);
        EXPECT_TRUE(errors.Errors().first().contains(c.refused)) << errors.Errors().first().toStdString();
        EXPECT_EQ(std::memcmp(&before, &ws->header, sizeof before), 0) << "the header changed";
    }
}

// The other-exam window defaults lead 13 to "MV5m" and stores the typed title. The clinical window
// then refuses with error 679 until a responsible person and medications are typed. The
// during-exam window writes its weight straight into the header.
TEST_F(DataWindowsTest, OtherExamClinicalAndDuringExamWindows) {
    state.kind = kOtherExam;
    ws->header.Tipo = kOtherExam;
    TfrmOutros outros(*ctx);
    outros.Activate();
    EXPECT_EQ(outros.windowTitle(), QStringLiteral("Outros Exames"));
    EXPECT_EQ(Line(outros, "Derivacao13")->text(), QStringLiteral("MV5m"));
    outros.Type(QStringLiteral("Titulo"), QStringLiteral("Teste de inclinação"));
    MaybeSave(outros, QStringLiteral("TfrmOutros"));
    EXPECT_TRUE(outros.Advance());
    EXPECT_EQ(FieldText(ws->header.Titulo), QStringLiteral("Teste de inclinação"));

    TfrmDadosEx2 clinical(*ctx);
    clinical.Activate();
    // The pre-evaluation box stays hidden outside the exercise kind.
    EXPECT_FALSE(clinical.Box(QStringLiteral("Preavaliacao"))->isVisibleTo(&clinical));
    MaybeSave(clinical, QStringLiteral("TfrmDadosEx2"));
    EXPECT_FALSE(clinical.Advance());
    EXPECT_EQ(errors.Errors(), QStringList{ws->texts.Text(679)});
    clinical.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
    clinical.Type(QStringLiteral("Medicamentos"), QStringLiteral("AAS"));
    EXPECT_TRUE(clinical.Advance());
    EXPECT_EQ(FieldText(ws->header.Medicamentos), QStringLiteral("AAS"));

    TfrmDadEx2Dur during(*ctx);
    during.Activate();
    during.Type(QStringLiteral("Peso"), QStringLiteral("82"));
    MaybeSave(during, QStringLiteral("TfrmDadEx2Dur"));
    EXPECT_TRUE(during.Advance());
    EXPECT_EQ(FieldText(ws->header.Peso), QStringLiteral("82"));
}

}  // namespace
}  // namespace zorv
