// TfrmResultT and TfrmResultR on the offscreen platform: the layout by
// ergometer, protocol and sex, review mode, the entry limits and the
// digit-only keys, the refusals (538, 679), the conclusion question, the
// conclusions memo's line rule and phrases. With ZORV88_SHOTS set, saves
// the forms there (Portuguese and Spanish).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <optional>

#include "analysis/ui/exercise_results_window.h"
#include "analysis/ui/resting_results_window.h"
#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "unpacked.h"

namespace zorv {
namespace {

// Counts each Play call instead of making a sound, so tests can check how many refusals beeped.
class CountingSound final : public Sound {
  public:
    int beeps = 0;

  protected:
    void Play(SystemSound, int) override { ++beeps; }
};

// Sends a press with key code 0 and the character as text, and no release. Only the widget's
// handling of the typed text decides what stays, e.g. "1a7-1x9" in the rate field keeps "171".
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

void Key(QWidget* w, int key) {
    // Return carries "\r" as its text; other keys carry none.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    QApplication::sendEvent(w, &press);
}

void Shot(QWidget& w, const char* name) {
    if (!qEnvironmentVariableIsSet("ZORV88_SHOTS")) return;
    // Resized to its layout before the grab, so the saved form shows every visible field.
    w.adjustSize();
    w.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QLatin1Char('/') + QLatin1String(name) +
                  QStringLiteral(".png"));
}

class ResultTTest : public ::testing::Test {
  protected:
    ResultTTest() {
        // The default exam is a treadmill (text 208) with Bruce, male. The seven yes/no answers
        // are -1, which the form shows as nothing chosen.
        SetFieldText(header.Ergometro, PortugueseTexts().Text(208));
        SetFieldBytes(header.Protocolo, "Bruce");
        SetFieldText(header.Sexo, QStringLiteral("Masculino"));
        results.Angina = results.HICCDig = results.HistDor = results.Diabetes = results.Hipercol = results.Fumo =
            results.Estrogeno = -1;
    }
    // Only mode and the km/h choice go into the opening; tests set live values on the returned
    // context.
    ResultTContext Ctx(int mode, const UiTextTable& t = PortugueseTexts(), bool kmh = false) {
        ExerciseResultsOpening o;
        o.mode = mode;
        o.speedKmh = kmh;
        return {header, results, t, errors, sound, o};
    }
    void Point(const char* phase, const char* min, const char* sec, const char* fc, const char* ps) {
        // Appends a point at NumGraf and advances the count. It is stored as text fields, with no
        // snapshot linked (-1).
        const int k = results.NumGraf++;
        SetFieldText(results.GrafFase[k], QString::fromUtf8(phase));
        SetFieldBytes(results.GrafMin[k], min);
        SetFieldBytes(results.GrafSeg[k], sec);
        SetFieldBytes(results.GrafFC[k], fc);
        SetFieldBytes(results.GrafPS[k], ps);
        results.GrafECG[k] = -1;
    }
    ExamHeader header{};
    ExamResults results{};
    RecordingErrorDisplay errors;
    CountingSound sound;
};

TEST_F(ResultTTest, LayoutFollowsErgometerProtocolUnitAndSex) {
    struct Case {
        const char* shot;
        int ergometer;  // 208 treadmill, 209 cycle
        const char* protocol;
        bool kmh, female, spanish;
        bool load, speed, duration, preLabel;
        const char* unit;
    };
    // Columns after the shot name: ergometer text, protocol, km/h, female, Spanish, and then which
    // fields are shown (load, speed/incline, duration, label in place of the pre-evaluation combo)
    // and the unit label. Only the Astrand cycle shows duration and the label.
    const std::vector<Case> cases = {
        {"resultT-treadmill-kmh-pt", 208, "Ellestad", true, false, false, false, true, false, false, "km/h"},
        {"resultT-treadmill-kmh-es", 208, "Ellestad", true, false, true, false, true, false, false, "km/h"},
        {"resultT-treadmill-mph", 208, "PROG_x", false, false, false, false, true, false, false, "MPH"},
        {"resultT-bruce-woman-pt", 208, "Bruce", false, true, false, false, false, true, false, ""},
        {"resultT-bruce-woman-es", 208, "Bruce", false, true, true, false, false, true, false, ""},
        {"resultT-cycle-pt", 209, "Astrand", false, false, false, true, false, false, true, "WATTS"},
        {"resultT-cycle-es", 209, "PROB_x", false, false, true, true, false, false, false, "WATTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        const UiTextTable& t = c.spanish ? SpanishTexts() : PortugueseTexts();
        // The fixture is shared by all cases, so the point list is reset and the header fields are
        // overwritten each time.
        results.NumGraf = 0;
        Point("1.7MPH-10.0%", "03", "00", "150", "160");
        SetFieldText(header.Ergometro, t.Text(c.ergometer));
        SetFieldBytes(header.Protocolo, c.protocol);
        SetFieldText(header.Sexo, t.Text(c.female ? 116 : 178));
        SetFieldText(results.Preavaliacao, t.Text(212));
        ResultTContext ctx = Ctx(kResultsNew, t, c.kmh);
        // The cycle's live stage "150 WATTS" gives the proposed load 150. The treadmill's
        // "2.5MPH-12.0%" gives speed 2.5, shown as 4.0 in km/h (2.5 × 1.609 ≈ 4.02).
        ctx.opening.live = LiveExerciseValues{QString::fromLatin1(c.ergometer == 209 ? "150 WATTS" : "2.5MPH-12.0%"), 6, 0};
        TfrmResultT form(ctx);
        form.show();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ZORV88 - ") + t.Text(533));
        EXPECT_EQ(form.edCargaMax->isVisible(), c.load);
        EXPECT_EQ(form.medVelMax->isVisible(), c.speed);
        EXPECT_EQ(form.medIncMax->isVisible(), c.speed);
        EXPECT_EQ(form.edDurmin->isVisible(), c.duration);
        EXPECT_EQ(form.lbPreavaliacao->isVisible(), c.preLabel);
        EXPECT_EQ(form.cbPreavaliacao->isVisible(), !c.preLabel);
        EXPECT_EQ(form.cbEstrogeno->isVisible(), c.female);
        EXPECT_EQ(form.lbEstrogeno->isVisible(), c.female);
        if (c.load || c.speed) {
            EXPECT_EQ(form.lbUnVel->text(), QString::fromLatin1(c.unit));
        }
        EXPECT_EQ(form.lbVelMax->text(), t.Text(c.load ? 494 : 496));
        EXPECT_EQ(form.btAvanca->text(), QStringLiteral("OK"));
        EXPECT_EQ(form.btVolta->text(), t.Text(111));
        // The proposed maximum rate and duration come from the single point: FC "150", minute
        // "03".
        EXPECT_EQ(form.edFreqMax->text(), QStringLiteral("150"));
        if (c.load) {
            EXPECT_EQ(form.edCargaMax->text(), QStringLiteral("150"));
        }
        if (c.speed) {
            EXPECT_EQ(form.medVelMax->text(), c.kmh ? QStringLiteral("4.0") : QStringLiteral("2.5"));
        }
        if (c.duration) {
            EXPECT_EQ(form.edDurmin->text(), QStringLiteral("03"));
        }
        if (!c.preLabel) {
            EXPECT_EQ(form.cbPreavaliacao->currentText(), t.Text(212));
        }
        EXPECT_EQ(form.cbAngina->currentIndex(), -1) << "unanswered shows nothing chosen";
        Shot(form, c.shot);
    }
}

TEST_F(ResultTTest, ReviewModeIsReadOnlyAndAdvances) {
    // In review the stored 171 is shown instead of a proposal, and the stored Angina 1 shows text
    // 443.
    SetFieldBytes(results.FreqMax, "171");
    results.Angina = 1;
    for (const UiTextTable* t : {&PortugueseTexts(), &SpanishTexts()}) {
        TfrmResultT form(Ctx(kResultsReview, *t));
        form.show();
        EXPECT_EQ(form.btAvanca->text(), t->Text(110));
        EXPECT_TRUE(form.edFreqMax->isReadOnly());
        EXPECT_TRUE(form.edDurmin->isReadOnly());
        EXPECT_FALSE(form.cbPreavaliacao->isEnabled());
        EXPECT_FALSE(form.gbScores->isEnabled());
        EXPECT_EQ(form.edFreqMax->text(), QStringLiteral("171")) << "nothing proposed in review";
        EXPECT_EQ(form.cbAngina->currentText(), t->Text(443));
        Shot(form, t == &SpanishTexts() ? "resultT-review-es" : "resultT-review-pt");
        form.btAvanca->click();
        EXPECT_EQ(form.Result(), TfrmResultT::Outcome::Ok);
    }
}

TEST_F(ResultTTest, EntriesTakeTheirLengthAndDigitsOnly) {
    TfrmResultT form(Ctx(kResultsNew));
    // Each field's maximum length, e.g. 2 for minutes and seconds, 5 for the ST value.
    for (auto [e, n] : std::initializer_list<std::pair<QLineEdit*, int>>{
             {form.edFreqMax, 3}, {form.edPSPre, 3}, {form.edPSmaxEsf, 3}, {form.edCargaMax, 3}, {form.edDurmin, 2},
             {form.edDurseg, 2}, {form.edSTEsf, 5}, {form.medVelMax, 4}, {form.medIncMax, 4}})
        EXPECT_EQ(e->maxLength(), n) << e->objectName().toStdString();
    form.edFreqMax->clear();
    Type(form.edFreqMax, QStringLiteral("1a7-1x9"));
    EXPECT_EQ(form.edFreqMax->text(), QStringLiteral("171"));
    form.edSTEsf->clear();
    // The ST field keeps the minus sign and the point that the rate field drops.
    Type(form.edSTEsf, QStringLiteral("-2.5"));
    EXPECT_EQ(form.edSTEsf->text(), QStringLiteral("-2.5"));
}

TEST_F(ResultTTest, ZeroSpeedKeepsTheFormOpenWithTheSpeedFocused) {
    // Ellestad on a treadmill shows the speed field. An empty speed is refused with text 538, the
    // result stays Volta, and the form stays open.
    SetFieldBytes(header.Protocolo, "Ellestad");
    TfrmResultT form(Ctx(kResultsNew));
    form.show();
    form.activateWindow();
    form.medVelMax->clear();
    form.btAvanca->click();
    EXPECT_EQ(form.Result(), TfrmResultT::Outcome::Volta);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(538)});
    EXPECT_TRUE(form.isVisible());
    form.medVelMax->setText(QStringLiteral("3.4"));
    form.medIncMax->setText(QStringLiteral("14.0"));
    // Index 1 is stored as 1, while Angina, never touched, keeps -1.
    form.cbFumo->setCurrentIndex(1);
    form.btAvanca->click();
    EXPECT_EQ(form.Result(), TfrmResultT::Outcome::Ok);
    EXPECT_FLOAT_EQ(results.VelMaxNum, 3.4f);
    EXPECT_EQ(test::Unpacked(results.Fumo), 1);
    EXPECT_EQ(test::Unpacked(results.Angina), -1);
}

TEST_F(ResultTTest, VoltaStoresNothing) {
    Point("1.7MPH-10.0%", "03", "00", "150", "160");
    TfrmResultT form(Ctx(kResultsNew));
    form.edFreqMax->setText(QStringLiteral("99"));
    form.btVolta->click();
    EXPECT_EQ(form.Result(), TfrmResultT::Outcome::Volta);
    EXPECT_EQ(FieldText(results.FreqMax), QStringLiteral("150")) << "the proposal, not the typed value";
}

// ---- TfrmResultR ------------------------------------------------------------------------

class ResultRTest : public ::testing::Test {
  protected:
    // Two physicians for the responsible combo and four rhythms. The record is pre-filled with PR
    // 160, rate 72 and rhythm Sinusal for the form to show.
    ResultRTest() : responsibles({QStringLiteral("Dr. Paulo Reis"), QStringLiteral("Dra. Ana Souza")}) {
        rhythms.setStringList({QStringLiteral("Sinusal"), QStringLiteral("Taquicardia Sinusal"),
                               QStringLiteral("Juncional"), QStringLiteral("Fibrilação atrial")});
        SetFieldBytes(results.SegmentoPR, "160");
        SetFieldBytes(header.Frequencia, "72");
        SetFieldBytes(header.Ritmo, "Sinusal");
    }
    ResultRContext Ctx(bool review = false, const UiTextTable& t = PortugueseTexts()) {
        // Besides "NORMAL", "LPT1" is in the phrase list. readPhrase returns text only for NORMAL;
        // every other name reads as nullopt.
        ResultRContext c{header, results, t, errors, sound, 0, review, &responsibles, &rhythms,
                         {QStringLiteral("NORMAL"), QStringLiteral("LPT1")}, {}, {}, {}};
        c.actions.readPhrase = [](const QString& id) -> std::optional<QString> {
            if (id == QLatin1String("NORMAL")) return QStringLiteral("ECG dentro dos limites da normalidade.");
            return std::nullopt;  // a reserved name or an unreadable file
        };
        // Records each question's text and returns `answer`, so a test can switch from Cancel to
        // Yes between clicks.
        c.actions.askConclusion = [this](const QString&, const QString& text) {
            asked << text;
            return answer;
        };
        return c;
    }
    ExamHeader header{};
    ExamResults results{};
    RecordingErrorDisplay errors;
    CountingSound sound;
    QStringListModel responsibles;
    QStringListModel rhythms;
    QStringList asked;
    ConclusionAnswer answer = ConclusionAnswer::Yes;
};

TEST_F(ResultRTest, ShowsTheRecordsAndItsTexts) {
    for (const UiTextTable* t : {&PortugueseTexts(), &SpanishTexts()}) {
        // The stored text uses CR LF line breaks; the memo shows plain LF.
        SetFieldText(header.ConCom, QStringLiteral("Ritmo sinusal.\r\nEixo normal."));
        TfrmResultR form(Ctx(false, *t));
        form.show();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ZORV88 - ") + t->Text(525));
        EXPECT_EQ(form.edSegmentoPR->text(), QStringLiteral("160"));
        EXPECT_EQ(form.edFrequencia->text(), QStringLiteral("72"));
        EXPECT_EQ(form.cbRitmo->currentText(), QStringLiteral("Sinusal"));
        EXPECT_EQ(form.mmConCom->toPlainText(), QStringLiteral("Ritmo sinusal.\nEixo normal."));
        EXPECT_EQ(form.btRelLivre->text(), t->Text(698));
        EXPECT_EQ(form.btImprime->text(), t->Text(215));
        EXPECT_EQ(form.btLeFrase->text(), t->Text(189));
        EXPECT_EQ(form.cbResponsavel->count(), 2);
        form.cbResponsavel->setCurrentIndex(1);
        Shot(form, t == &SpanishTexts() ? "resultR-es" : "resultR-pt");
    }
}

TEST_F(ResultRTest, AnEmptyPhysicianIsRefusedThenTheConclusionIsAsked) {
    TfrmResultR form(Ctx());
    form.show();
    // With no physician chosen, OK is refused with text 679 before any conclusion question is
    // asked.
    form.btOK->click();
    EXPECT_EQ(form.Result(), TfrmResultR::Outcome::Volta);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(679)});
    EXPECT_TRUE(asked.isEmpty());

    form.cbResponsavel->setEditText(QStringLiteral("Dra. Ana Souza"));
    answer = ConclusionAnswer::Cancel;
    form.btOK->click();
    EXPECT_EQ(asked, QStringList{PortugueseTexts().Text(678)});
    EXPECT_EQ(form.Result(), TfrmResultR::Outcome::Volta) << "Cancel stays";
    answer = ConclusionAnswer::Yes;
    form.btOK->click();
    EXPECT_EQ(form.Result(), TfrmResultR::Outcome::Ok);
    // Only Yes closes with Ok, setting Conclusoes to 1 and storing the typed physician.
    EXPECT_EQ(test::Unpacked(header.Conclusoes), 1);
    EXPECT_EQ(FieldText(header.Responsavel), QStringLiteral("Dra. Ana Souza"));
}

TEST_F(ResultRTest, ReviewIsReadOnlyAndAsksNothing) {
    // In review OK closes with no question and no error.
    TfrmResultR form(Ctx(true));
    form.show();
    EXPECT_EQ(form.btOK->text(), PortugueseTexts().Text(110));
    EXPECT_TRUE(form.edSegmentoPR->isReadOnly());
    EXPECT_TRUE(form.mmConCom->isReadOnly());
    EXPECT_FALSE(form.btLeFrase->isEnabled());
    Shot(form, "resultR-review-pt");
    form.btOK->click();
    EXPECT_EQ(form.Result(), TfrmResultR::Outcome::Ok);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(errors.Errors().isEmpty());
}

TEST_F(ResultRTest, PhrasesReadReservedNamesRefusedAndIntervalsTakeDigits) {
    TfrmResultR form(Ctx());
    // Lowercase names find the uppercase entries. "normal" reads the NORMAL phrase, while "lpt1"
    // gets no phrase and error text 224.
    form.ReadPhrase(QStringLiteral("normal"));
    EXPECT_EQ(form.mmConCom->toPlainText(), QStringLiteral("ECG dentro dos limites da normalidade."));
    form.ReadPhrase(QStringLiteral("lpt1"));
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(224)});
    form.edSegmentoQT->clear();
    Type(form.edSegmentoQT, QStringLiteral("4x0a0"));
    EXPECT_EQ(form.edSegmentoQT->text(), QStringLiteral("400"));
    // Two beeps in all, over the phrase refusal and the two letters dropped from "4x0a0".
    EXPECT_EQ(sound.beeps, 2);
}

TEST_F(ResultRTest, TheConclusionsStopAtSixLines) {
    TfrmResultR form(Ctx());
    // A Return at the end of six lines is refused with one beep and the text stays unchanged. A
    // memo already at seven lines reports text 532 on the next typed key.
    form.mmConCom->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
    form.mmConCom->moveCursor(QTextCursor::End);
    Key(form.mmConCom, Qt::Key_Return);
    EXPECT_EQ(form.mmConCom->toPlainText(), QStringLiteral("1\n2\n3\n4\n5\n6"));
    EXPECT_EQ(sound.beeps, 1);
    form.mmConCom->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
    Type(form.mmConCom, QStringLiteral("x"));
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(532)});
}

}  // namespace
}  // namespace zorv
