/*
 * Tests the protocol editors for the treadmill, the cycle ergometer and other exams, and the
 * choice lists their boxes are filled from. The EditorTest fixture makes a temporary ZORVDAT
 * folder and passes each editor a context built from its own members: protocol state, paths, a
 * recording error display, a recording sound and the texts. The tests then read the written files
 * back byte by byte. Modal editors are driven through WhenOpen, whose queued callback runs only
 * after the Run* call has entered its modal loop, so WhenOpen must be called before that Run*
 * call. Block turns a target file into a folder so that writing it fails and the error texts can
 * be checked.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <functional>
#include <vector>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "protocols/ergometer_range.h"
#include "protocols/treadmill_protocols.h"
#include "protocols/ui/protocol_editors.h"
#include "unpacked.h"

namespace zorv {
namespace {

using std::function;

class EditorTest : public ::testing::Test {
  protected:
    // dir is declared before zorvdat and paths, so the temporary folder exists before either of
    // them reads its path. Both folders are made here because the editors write into ZORVDAT and
    // the path map also names the start folder.
    EditorTest() : paths(dir.path(), dir.path() + "/start") {
        QDir().mkpath(zorvdat);
        QDir().mkpath(dir.path() + "/start");
    }
    // The model picks the treadmill's speed list, for example 85 entries for model 0 and 172 for
    // model 6, and kmh shows the speeds in km/h.
    ProtocolEditorContext Ctx(int model = 0, bool kmh = false) {
        return {state, paths, errors, sound, texts, model, kmh};
    }
    // A missing or unreadable file gives an empty array, so the size assertions that follow fail
    // instead of reading past the data.
    QByteArray Bytes(const QString& name) const {
        QFile f(zorvdat + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Makes `name` a folder holding a file, so no file can replace it.
    void Block(const QString& name) {
        // The old file is removed first, otherwise mkpath could not make a folder with that name.
        QFile::remove(zorvdat + "/" + name);
        QDir().mkpath(zorvdat + "/" + name);
        QFile f(zorvdat + "/" + name + "/x");
        // ASSERT_TRUE here ends only Block, not the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Runs `inside` on the modal editor once it is open, then presses `button`.
    template <typename Dlg>
    void WhenOpen(std::function<void(Dlg&)> inside, const char* button = "btOK") {
        // A zero-delay timer fires when the event loop next runs, which is the editor's modal
        // loop, so activeModalWidget is the editor at that point. The lambda captures by copy
        // because it runs after WhenOpen has returned.
        QTimer::singleShot(0, [=] {
            auto* dlg = qobject_cast<Dlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            inside(*dlg);
            // The button is found by its object name, "btOK" or "btCancelar", and its click ends
            // the modal loop so the Run* call returns.
            dlg->template findChild<QPushButton*>(button)->click();
        });
    }

    QTemporaryDir dir;
    QString zorvdat = dir.path() + "/C/ZORVDAT";
    PathMap paths;
    ProtocolState state;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    CurrentUiTexts texts;
};

TEST(ProtocolEditingLists, ChoiceLists) {
    EXPECT_EQ(TreadmillSpeedList(0, false).size(), 85);
    EXPECT_EQ(TreadmillSpeedList(4, false).size(), 85);
    EXPECT_EQ(TreadmillSpeedList(5, false).size(), 135);
    EXPECT_EQ(TreadmillSpeedList(6, false).size(), 172);
    EXPECT_EQ(TreadmillSpeedList(0, false).front(), "1.5");
    EXPECT_EQ(TreadmillSpeedList(0, false).back(), "9.9");
    EXPECT_EQ(TreadmillSpeedList(6, false).back(), "18.6");
    EXPECT_EQ(TreadmillSpeedList(0, true).front(), "2.4");
    EXPECT_EQ(TreadmillSpeedList(0, true)[1], "2.6");
    EXPECT_EQ(GradeList().size(), 53);
    EXPECT_EQ(GradeList()[1], "00.5");
    EXPECT_EQ(GradeList().back(), "26.0");
    EXPECT_EQ(DurationList().size(), 19);
    EXPECT_EQ(DurationList().front(), "0.5");
    EXPECT_EQ(DurationList().back(), "9.5");
}

TEST_F(EditorTest, TreadmillEditorShowsAndStoresTheProgrammedProtocol) {
    // Durations are stored in half minutes, so 25 means 12.5 minutes, past the 9.5 at the end of
    // the list.
    state.treadmill.Duracao[2] = 25;  // outside the list: no selection
    // Speeds are stored in tenths of MPH, so 120 means 12.0 MPH, past 9.9.
    state.treadmill.Velocidade[3] = 120;  // beyond the 85 entries of model 0
    // The stored name carries a "PROG_" prefix that the name box hides, and saving puts the prefix
    // back.
    SetFieldBytes(state.treadmill.Nome, "PROG_corrida");
    WhenOpen<TfrmProtocolo>([](TfrmProtocolo& d) {
        EXPECT_EQ(d.windowTitle(), "ZORV - Configuração - Protocolo para esteira");
        EXPECT_EQ(d.edNome->text(), "corrida");
        EXPECT_EQ(d.cbVel[0]->currentText(), "2.0");
        EXPECT_EQ(d.cbInc[0]->currentText(), "01.0");
        EXPECT_EQ(d.cbDur[0]->currentText(), "1.0");
        EXPECT_EQ(d.cbDur[2]->currentIndex(), -1);
        EXPECT_EQ(d.cbVel[3]->currentIndex(), -1);
        d.cbVel[3]->setCurrentIndex(50);  // chosen again within the list: 6.5 MPH
        d.edNome->setText("novo");
        d.cbVel[0]->setCurrentIndex(35);  // 5.0 MPH
        d.cbInc[0]->setCurrentIndex(20);  // 10 %
        d.cbDur[0]->setCurrentIndex(0);   // 30 s
        // Clearing all three boxes of row 2 shows how an index of −1 is stored.
        d.cbVel[1]->setCurrentIndex(-1);
        d.cbInc[1]->setCurrentIndex(-1);
        d.cbDur[1]->setCurrentIndex(-1);
    });
    ASSERT_TRUE(RunTreadmillProtocolEditor(Ctx(), nullptr));
    const QByteArray b = Bytes("PROTPROG.DAT");
    // The 115-byte record is a 25-byte name followed by 15 speeds, 15 grades and 15 durations,
    // each a little-endian 16-bit value, starting at offsets 25, 55 and 85.
    ASSERT_EQ(b.size(), 115);
    const auto* u = reinterpret_cast<const std::uint8_t*>(b.constData());
    EXPECT_EQ(std::string(b.constData()), "PROG_novo");
    // Stored values follow the box indexes: speed = index + 15 tenths, grade = index
    // half-percents, duration = index + 1 half-minutes. So index 35 is stored as 50, index 20 as
    // 20 and index 0 as 1.
    EXPECT_EQ(ReadLE16s(u + 25), 50);
    EXPECT_EQ(ReadLE16s(u + 55), 20);
    EXPECT_EQ(ReadLE16s(u + 85), 1);
    // The same arithmetic applied to index −1 gives 14, −1 and 0.
    EXPECT_EQ(ReadLE16s(u + 27), 14);  // a row left without a selection
    EXPECT_EQ(ReadLE16s(u + 57), -1);
    EXPECT_EQ(ReadLE16s(u + 87), 0);
    // The stage table in the state is rebuilt from the saved rows, and its label names the speed
    // and the grade.
    EXPECT_EQ(FieldBytes(state.treadmillTable.stage[0].label), "5.0MPH-10.0%");
    EXPECT_EQ(state.treadmillTable.stage[0].speedCode, 120);
    // Row 4, chosen again at index 50, is stored as 50 + 15 = 65.
    EXPECT_EQ(ReadLE16s(u + 31), 65);
    // The row beyond the model's list was named when the editor opened.
    EXPECT_EQ(errors.Errors(), QStringList{StageOutOfRangeText(texts, 4, QStringLiteral("12.0MPH-04.0%"), 99)});
    errors.Clear();

    // Cancelar changes nothing.
    WhenOpen<TfrmProtocolo>([](TfrmProtocolo& d) { d.edNome->setText("outro"); }, "btCancelar");
    // Cancelar returns false and leaves the record as it was last saved.
    EXPECT_FALSE(RunTreadmillProtocolEditor(Ctx(), nullptr));
    EXPECT_STREQ(state.treadmill.Nome, "PROG_novo");

    // A failed write: UiText 33, the record stays changed in memory.
    Block("PROTPROG.DAT");
    WhenOpen<TfrmProtocolo>([](TfrmProtocolo& d) { d.edNome->setText("x"); });
    // The Run call still returns true; only the error display shows the failure.
    EXPECT_TRUE(RunTreadmillProtocolEditor(Ctx(), nullptr));
    EXPECT_EQ(errors.Errors(), QStringList{texts.Text(33)});
    EXPECT_STREQ(state.treadmill.Nome, "PROG_x");
}

// A record written for a faster treadmill (or with a grade beyond 26 %):
// its rows beyond the lists of the model in use are named, shown without a
// selection, and OK is refused until each is chosen again; Cancelar still
// closes.
TEST_F(EditorTest, TreadmillEditorRefusesRowsBeyondTheModel) {
    // 160 tenths is 16.0 MPH in row 6, and 60 half-percents is 30 % in row 8. The grade is past 26
    // % in every model, while the speed is past the lists of models 0 and 5 only.
    state.treadmill.Velocidade[5] = 160;  // 16.0 MPH
    state.treadmill.Inclinacao[7] = 60;   // 30 %
    struct Case {
        int model;
        std::vector<int> refusedRows;  // 1-based, in the order they are named
        int maxTenths;
    } cases[] = {{5, {6, 8}, 149}, {6, {8}, 186}, {0, {6, 8}, 99}};
    for (const Case& c : cases) {
        errors.Clear();
        // A copy is taken before the editor runs, because the editor rewrites the very rows that
        // the expected texts must name.
        const ProgrammedProtocol before = state.treadmill;
        WhenOpen<TfrmProtocolo>([&](TfrmProtocolo& d) {
            if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
                d.grab().save(qEnvironmentVariable("ZORV88_SHOTS") +
                              QStringLiteral("/protocol-editor-refused-model-%1.png").arg(c.model));
            for (const int row : c.refusedRows) {
                const auto k = static_cast<std::size_t>(row - 1);
                EXPECT_TRUE(d.cbVel[k]->currentIndex() < 0 || d.cbInc[k]->currentIndex() < 0) << row;
                // Pressing OK while the row is still beyond the lists keeps the dialog open and
                // names that row again.
                d.btOK->click();
                EXPECT_TRUE(d.isVisible()) << "model " << c.model << ", row " << row;
                // Index 10 is 2.5 MPH, stored as 25, and index 4 is 2 %, stored as 4; these are
                // the values checked after the run.
                d.cbVel[k]->setCurrentIndex(10);  // 2.5 MPH
                d.cbInc[k]->setCurrentIndex(4);   // 2 %
            }
        });
        ASSERT_TRUE(RunTreadmillProtocolEditor(Ctx(c.model), nullptr)) << c.model;
        // Named when opened, then at each refused OK.
        QStringList expected{StageOutOfRangeText(texts, c.refusedRows.front(),
                                                 QString::fromLatin1(StageLabelFor(before.Velocidade[c.refusedRows.front() - 1] / 10.0,
                                                                                   before.Inclinacao[c.refusedRows.front() - 1] / 2.0)),
                                                 c.maxTenths)};
        // Only the first refused row is named on opening. Each refused OK then names the first row
        // that is still refused, which is the one the loop fixes next, so the rows appear in
        // refusedRows order.
        for (const int row : c.refusedRows)
            expected << StageOutOfRangeText(texts, row,
                                            QString::fromLatin1(StageLabelFor(before.Velocidade[row - 1] / 10.0,
                                                                              before.Inclinacao[row - 1] / 2.0)),
                                            c.maxTenths);
        EXPECT_EQ(errors.Errors(), expected) << c.model;
        for (const int row : c.refusedRows) {
            EXPECT_EQ(test::Unpacked(state.treadmill.Velocidade[row - 1]), 25) << c.model;
            EXPECT_EQ(test::Unpacked(state.treadmill.Inclinacao[row - 1]), 4) << c.model;
        }
        // The previous case overwrote both rows, so they are set beyond the lists again.
        state.treadmill.Velocidade[5] = 160;
        state.treadmill.Inclinacao[7] = 60;
    }
    // Cancelar closes a refused editor and keeps the record.
    WhenOpen<TfrmProtocolo>([](TfrmProtocolo& d) { d.btOK->click(); }, "btCancelar");
    // With rows still refused, Cancelar returns false and row 6 keeps its 160.
    EXPECT_FALSE(RunTreadmillProtocolEditor(Ctx(0), nullptr));
    EXPECT_EQ(test::Unpacked(state.treadmill.Velocidade[5]), 160);
}

TEST_F(EditorTest, TreadmillSpeedHeadingAndListFollowUnitAndModel) {
    // Model 6 in km/h has as many entries as in MPH; the values are only shown converted.
    TfrmProtocolo kmh(Ctx(6, true));
    EXPECT_EQ(kmh.cbVel[0]->count(), 172);
    EXPECT_EQ(kmh.cbVel[0]->currentText(), "3.2");  // stored 20 = entry 5 = 2.4 + 5 × 0.160935
}

TEST_F(EditorTest, LibrarySaveSelectDelete) {
    TfrmProtocolo d(Ctx());
    EXPECT_EQ(d.lbProtocolos->count(), 0);
    // Refused identifiers, in any case and those that would leave the folder.
    for (const char* ident : {"lpt1", "Con", "../fora", "a/b", "a\\b", ".."}) {
        errors.Clear();
        d.edIdentProtocolo->setText(ident);
        d.btSalvar->click();
        EXPECT_EQ(errors.Errors(), QStringList{texts.Text(374)}) << ident;
    }
    // None of the refused identifiers left a file behind.
    EXPECT_EQ(QDir(zorvdat).entryList(QDir::Files).size(), 0);
    errors.Clear();
    d.edIdentProtocolo->clear();
    d.btSalvar->click();  // nothing happens
    EXPECT_TRUE(errors.Errors().isEmpty());

    // Each save writes IDENT.PRP in ZORVDAT, a 115-byte record like PROTPROG.DAT with the name
    // prefixed "PROG_", and adds the identifier to the list.
    d.edNome->setText("lento");
    d.cbVel[0]->setCurrentIndex(0);
    d.edIdentProtocolo->setText("LENTO");
    d.btSalvar->click();
    d.edNome->setText("rapido");
    d.cbVel[0]->setCurrentIndex(50);
    d.edIdentProtocolo->setText("RAPIDO");
    d.btSalvar->click();
    ASSERT_EQ(Bytes("LENTO.PRP").size(), 115);
    EXPECT_EQ(std::string(Bytes("LENTO.PRP").constData()), "PROG_lento");
    ASSERT_EQ(d.lbProtocolos->count(), 2);
    EXPECT_EQ(d.lbProtocolos->item(0)->text(), "LENTO");

    // Selecting the other entry loads it.
    d.lbProtocolos->setCurrentRow(0);
    EXPECT_EQ(d.edNome->text(), "lento");
    EXPECT_EQ(d.cbVel[0]->currentText(), "1.5");
    EXPECT_EQ(d.edIdentProtocolo->text(), "LENTO");
    // Selecting the loaded entry again keeps the rows being edited.
    d.cbVel[0]->setCurrentIndex(7);
    d.edIdentProtocolo->clear();
    // setCurrentRow on the row that is already current would change nothing, so the click signal
    // is emitted directly. It refills the identifier but keeps row 1 at index 7, which is 2.2 MPH.
    Q_EMIT d.lbProtocolos->itemClicked(d.lbProtocolos->item(0));
    EXPECT_EQ(d.cbVel[0]->currentText(), "2.2");
    EXPECT_EQ(d.edIdentProtocolo->text(), "LENTO");

    errors.Clear();
    d.lbProtocolos->clearSelection();
    d.lbProtocolos->setCurrentItem(nullptr);
    // With no current entry, Apagar only shows text 373.
    d.btApagar->click();
    EXPECT_EQ(errors.Errors(), QStringList{texts.Text(373)});
    d.lbProtocolos->setCurrentRow(1);
    // Deleting removes the file and the list entry, and clears the identifier box.
    d.btApagar->click();
    EXPECT_FALSE(QFile::exists(zorvdat + "/RAPIDO.PRP"));
    EXPECT_EQ(d.lbProtocolos->count(), 1);
    EXPECT_TRUE(d.edIdentProtocolo->text().isEmpty());

    // A file that cannot be written: UiText 375.
    Block("CHEIO.PRP");
    errors.Clear();
    d.edIdentProtocolo->setText("CHEIO");
    d.btSalvar->click();
    EXPECT_EQ(errors.Errors(), QStringList{texts.Text(375)});
}

TEST_F(EditorTest, CycleEditorRowsKeysAndSave) {
    state.cycle.Potencia[0] = 5;
    WhenOpen<TfrmProtBic>([this](TfrmProtBic& d) {
        EXPECT_EQ(d.windowTitle(), texts.Text(365));
        EXPECT_EQ(d.edNome->text(), "sem_nome");
        EXPECT_EQ(d.edPot[0]->text(), "5");
        EXPECT_EQ(d.edPot[14]->text(), "375");
        // Field names count from 01, one more than the array index.
        EXPECT_EQ(d.edPot[0]->objectName(), "edPot01");
        EXPECT_EQ(d.edPot[0]->maxLength(), 3);
        d.edPot[1]->clear();
        d.edPot[1]->setFocus();
        // Real key events go through the field's key handling: digits are typed, the letter is
        // dropped, and a single sound is played.
        for (const char c : std::string("1a2")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
            QApplication::sendEvent(d.edPot[1], &press);
        }
        EXPECT_EQ(d.edPot[1]->text(), "12");
        EXPECT_EQ(sound.Played().size(), 1u);
        d.edPot[2]->clear();  // empty: 0 W
        // Row 4 left without a duration is stored as 0, which is index −1 plus 1.
        d.cbDur[3]->setCurrentIndex(-1);
        d.edNome->setText("leve");
        // The library too: lpt1 in lower case is refused.
        d.edIdentProtocolo->setText("lpt1");
        d.btSalvar->click();
        EXPECT_EQ(errors.Errors(), QStringList{texts.Text(374)});
        errors.Clear();
    });
    ASSERT_TRUE(RunCycleProtocolEditor(Ctx(), nullptr));
    const QByteArray b = Bytes("PRPRGBIC.DAT");
    // The 85-byte record is a 25-byte name, 15 powers from offset 25 and 15 durations from offset
    // 55, so row 4's duration sits at 55 + 6.
    ASSERT_EQ(b.size(), 85);
    const auto* u = reinterpret_cast<const std::uint8_t*>(b.constData());
    EXPECT_EQ(std::string(b.constData()), "PROB_leve");
    EXPECT_EQ(ReadLE16s(u + 25), 5);
    EXPECT_EQ(ReadLE16s(u + 27), 12);
    EXPECT_EQ(ReadLE16s(u + 29), 0);
    EXPECT_EQ(ReadLE16s(u + 55 + 6), 0);
    // The label right-aligns the watts in three places.
    EXPECT_EQ(FieldBytes(state.cycleTable.stage[1].label), " 12 WATTS");
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SoundForFrequency(1000)});

    Block("PRPRGBIC.DAT");
    WhenOpen<TfrmProtBic>([](TfrmProtBic&) {});
    // As with the treadmill, a failed write still returns true, here with text 53.
    EXPECT_TRUE(RunCycleProtocolEditor(Ctx(), nullptr));
    EXPECT_EQ(errors.Errors(), QStringList{texts.Text(53)});
}

TEST_F(EditorTest, OtherExamEditorLoadsTheFirstEntryAndSaves) {
    {
        // The inner scope closes the dialog before its file is read.
        TfrmProtOutr d(Ctx());
        EXPECT_EQ(d.windowTitle(), "ZORV - Configuração - Outros Exames");
        EXPECT_EQ(d.lbProtocolos->count(), 0);
        d.edNome->setText("Teste de inclinação");
        d.edPot[0]->setText("SUPINO");
        // Index 18 is the last of the 19 durations, 9.5 minutes, and it is stored as 19 at offset
        // 236.
        d.cbDur[0]->setCurrentIndex(19 - 1);
        d.edPot[1]->setText("70 GRAUS");
        d.cbDur[1]->setCurrentIndex(1);
        // A dot inside the identifier is accepted, and the file becomes Tilt.v2.POE.
        d.edIdentProtocolo->setText("Tilt.v2");
        d.btSalvar->click();
        EXPECT_TRUE(errors.Errors().isEmpty());
        d.edIdentProtocolo->setText("LPT1");
        d.btSalvar->click();
        EXPECT_EQ(errors.Errors(), QStringList{texts.Text(374)});
    }
    const QByteArray b = Bytes("Tilt.v2.POE");
    // The record holds a text for each row: the file is 266 bytes, with row 2's text at offset 54.
    ASSERT_EQ(b.size(), 266);
    EXPECT_EQ(static_cast<unsigned char>(b[16]), 0xE7);  // cp1252 ç
    EXPECT_EQ(std::string(b.constData() + 54), "70 GRAUS");
    EXPECT_EQ(ReadLE16s(reinterpret_cast<const std::uint8_t*>(b.constData()) + 236), 19);

    // A new dialog lists the saved file and loads the first entry while opening, including its
    // identifier.
    TfrmProtOutr again(Ctx());
    ASSERT_EQ(again.lbProtocolos->count(), 1);
    EXPECT_EQ(again.lbProtocolos->item(0)->text(), "Tilt.v2");
    EXPECT_EQ(again.edNome->text(), "Teste de inclinação");
    EXPECT_EQ(again.edPot[1]->text(), "70 GRAUS");
    EXPECT_EQ(again.cbDur[1]->currentText(), "1.0");
    EXPECT_EQ(again.edIdentProtocolo->text(), "Tilt.v2");
}

}  // namespace
}  // namespace zorv
