/*
 * Exercises the general configuration dialog TfrmConfig, the advanced one TfrmCamposId, the
 * station list dialog TfrmEstacoes and the logo view, all against a ConfigStore in a temporary
 * folder. A dialog edits a SystemConfig in memory; on OK it copies its controls into it and saves
 * the record through the store, and the tests read the saved file back byte by byte. Hooks given
 * at construction record the calls a dialog makes around show, OK and folder choice, and a
 * RecordingErrorDisplay collects every message. Cancel leaves both the record and the file as they
 * were, and refused input leaves the record as it was.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "config/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "app/ui/config_dialog.h"
#include "common/ui/logo_view.h"
#include "app/ui/station_list_dialog.h"
#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/sample_wmf.h"
#include "common/ui_text.h"
#include "common/wmf.h"
#include "remote/station_allow_list.h"

namespace zorv {
namespace {

class DialogTest : public ::testing::Test {
  protected:
    // The temporary folder is the data root and C/ZORV88 under it the start folder. The store's
    // file path comes from these; config is loaded once, before any test body runs.
    DialogTest() : paths(dir.path(), dir.path() + QStringLiteral("/C/ZORV88")) { store.Load(config); }
    // A file that cannot be opened reads as an empty array, so a record that was never saved shows
    // up as isEmpty.
    QByteArray FileBytes() const {
        QFile f(store.FilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the C/ZORVDAT folder with a plain file of the same name. Nothing can then be
    // created inside it; the failed config save and the failed station-list save below depend on
    // this.
    void BlockConfigFolder() {
        QDir(dir.path() + QStringLiteral("/C/ZORVDAT")).removeRecursively();
        QDir().mkpath(dir.path() + QStringLiteral("/C"));
        QFile blocker(dir.path() + QStringLiteral("/C/ZORVDAT"));
        // The file stays empty; its existence alone blocks the folder, and it is closed when
        // blocker leaves scope.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir;
    PathMap paths;
    ConfigStore store{paths, QStringLiteral("C:\\ZORV88")};
    SystemConfig config{};
    CurrentUiTexts texts;
    RecordingErrorDisplay errors;
};

TEST_F(DialogTest, GeneralDialogOkCopiesWithSideEffects) {
    config.ControleEsteira = 1;
    std::vector<std::string> calls;
    ConfigDialogHooks hooks;
    hooks.ergometerModelChanged = [&](int m) { calls.push_back("model " + std::to_string(m)); };
    hooks.yCriterionChanged = [&](int c, int offset) {
        calls.push_back("y " + std::to_string(c) + " " + std::to_string(offset));
    };
    hooks.lead13Changed = [&](int d) { calls.push_back("lead13 " + std::to_string(d)); };
    // The hook reads the texts at the moment it runs, so "recaption &Archivo" shows the switch to
    // Spanish had already happened before the recaption hook was called.
    hooks.recaptionMainWindow = [&] { calls.push_back("recaption " + texts.Text(0).toStdString()); };
    TfrmConfig dialog(config, store, texts, errors, hooks);
    dialog.Activate();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZORV88 - Configuração"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Nome Fantasia:"));
    auto* idioma = dialog.findChild<QComboBox*>(QStringLiteral("cbIdioma"));
    ASSERT_EQ(idioma->count(), 2);
    // Index 2 comes from the loaded defaults; the test has not touched this box yet.
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("cbCriterioY"))->currentIndex(), 2);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("cbTipoEsteira"))->count(), 9);

    dialog.findChild<QLineEdit*>(QStringLiteral("edUsuario"))->setText(QStringLiteral("Clínica Bom Pulso"));
    idioma->setCurrentIndex(1);
    dialog.findChild<QComboBox*>(QStringLiteral("cbCriterioY"))->setCurrentIndex(1);
    dialog.findChild<QComboBox*>(QStringLiteral("cbTipoEsteira"))->setCurrentIndex(8);
    dialog.findChild<QComboBox*>(QStringLiteral("cbDeriv13"))->setCurrentIndex(3);
    dialog.findChild<QComboBox*>(QStringLiteral("cbCorMonit"))->setCurrentIndex(0);
    // OK calls the hooks in a fixed order: ergometer model, Y criterion (with 18 as its second
    // argument), lead 13, then recaption.
    dialog.findChild<QPushButton*>(QStringLiteral("btOK"))->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(calls, (std::vector<std::string>{"model 8", "y 1 18", "lead13 3", "recaption &Archivo"}));
    EXPECT_EQ(FieldText(config.Usuario), QStringLiteral("Clínica Bom Pulso"));
    EXPECT_EQ(config.Idioma, 1);
    EXPECT_EQ(config.CorMonit, 0);
    const QByteArray bytes = FileBytes();
    // The file holds the whole 2176-byte record. The chosen values land at offsets 217, 218, 224
    // and 234, and the name starts at offset 10.
    ASSERT_EQ(bytes.size(), 2176);
    EXPECT_EQ(bytes[217], 8);
    EXPECT_EQ(bytes[218], 1);
    EXPECT_EQ(bytes[224], 3);
    EXPECT_EQ(bytes[234], 1);
    // The 17 characters plus a zero terminator make 18 bytes, and í is the single byte 0xED in
    // cp1252.
    EXPECT_EQ(bytes.mid(10, 18), QByteArray("Cl\xEDnica Bom Pulso", 18)) << "cp1252 and its terminator";

    // The next activation speaks Spanish.
    dialog.Activate();
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Nombre Comercial:"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZORV88 - Configuración"));
}

TEST_F(DialogTest, GeneralDialogCancelAndValuesItDoesNotOffer) {
    config.Deriv13 = 5;  // CM5: not among the dialog's four items
    const SystemConfig before = config;
    {
        // Scoped so that the first dialog is destroyed before a second one is built over the same
        // config.
        TfrmConfig dialog(config, store, texts, errors, {});
        dialog.Activate();
        dialog.findChild<QComboBox*>(QStringLiteral("cbPapel"))->setCurrentIndex(1);
        dialog.findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
        // memcmp over the raw bytes compares every field of the record at once.
        EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0) << "Cancel changes nothing";
        EXPECT_TRUE(FileBytes().isEmpty());
    }
    TfrmConfig dialog(config, store, texts, errors, {});
    dialog.Activate();
    // No item matches 5, so the combo starts with nothing selected.
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("cbDeriv13"))->currentIndex(), -1);
    dialog.btOKClick();
    EXPECT_EQ(config.Deriv13, 5) << "kept, not reset to the first item";
}

TEST_F(DialogTest, GeneralDialogReportsAFailedSave) {
    // With the folder blocked, the save on OK cannot open ZORV88.DAT.
    BlockConfigFolder();
    TfrmConfig dialog(config, store, texts, errors, {});
    dialog.Activate();
    dialog.findChild<QComboBox*>(QStringLiteral("cbPapel"))->setCurrentIndex(1);
    dialog.btOKClick();
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Erro na abertura do arquivo ZORV88.DAT!")});
    // The copy into memory is not undone when the save fails.
    EXPECT_EQ(config.Papel, 1) << "memory keeps the new value";
}

TEST_F(DialogTest, AdvancedDialogValidatesFoldersThenSaves) {
    std::vector<std::string> calls;
    CamposIdHooks hooks;
    // beforeOpen is expected first, when the dialog is shown, and afterClose last, with true after
    // the successful OK.
    hooks.beforeOpen = [&] { calls.push_back("unlink"); };
    hooks.afterClose = [&](bool ok) { calls.push_back(ok ? "relink ok" : "relink"); };
    // The chooser answers host folders: one under drive D: of the data root,
    // then one outside the data root.
    QStringList answers = {dir.path() + QStringLiteral("/D/EXAMES"), QStringLiteral("/tmp")};
    QDir().mkpath(answers[0]);
    // Each call records the title and the start folder, with the temporary root shown as ROOT, and
    // answers with the next scripted folder.
    hooks.chooseFolder = [&](const QString& title, const QString& start) {
        calls.push_back(title.toStdString() + " from " + QString(start).replace(dir.path(), "ROOT").toStdString());
        return answers.takeFirst();
    };
    TfrmCamposId dialog(config, store, paths, texts, errors, hooks);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZORV88 - Configuração Avançada"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("btCriarBD"))->text(), QStringLiteral("Criar BD"));
    auto* exams = dialog.findChild<QLineEdit*>(QStringLiteral("edDirDefaultTrechos"));
    auto* db = dialog.findChild<QLineEdit*>(QStringLiteral("edDirACCESS"));
    EXPECT_EQ(exams->text(), QStringLiteral("C:\\ZORVDAT\\EXAMES"));

    struct Case {
        const char* exams;
        const char* db;
        QLineEdit* focus;
    };
    const Case cases[] = {
        {"", "C:\\BD?", exams}, {"C:\\EX", "C:\\BD?", db}, {"C:\\E|X", "", exams}, {"C:\\EX", "", db}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exams) + " / " + c.db);
        errors.Clear();
        exams->setText(QString::fromUtf8(c.exams));
        db->setText(QString::fromUtf8(c.db));
        // Refused input returns false and keeps the dialog open.
        EXPECT_FALSE(dialog.btOKClick());
        EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("O caminho não pode ser nulo nem conter: * ? \" < > |")});
        EXPECT_EQ(dialog.focusWidget(), c.focus);
        EXPECT_TRUE(dialog.isVisible());
    }
    exams->setText(QStringLiteral("C:\\ZORVDAT\\EXAMES"));
    dialog.findChild<QPushButton*>(QStringLiteral("btDirACCESS"))->click();
    EXPECT_EQ(db->text(), QStringLiteral("D:\\EXAMES")) << "mapped back to the Windows form";
    errors.Clear();
    // The second choice starts at the last folder chosen. Its answer, /tmp, lies outside the root,
    // so it is refused: the box keeps its old value and the error names the folder.
    dialog.findChild<QPushButton*>(QStringLiteral("btDirTrechos"))->click();
    EXPECT_EQ(exams->text(), QStringLiteral("C:\\ZORVDAT\\EXAMES")) << "a folder outside the root is refused";
    ASSERT_EQ(errors.Errors().size(), 1);
    EXPECT_TRUE(errors.Errors()[0].contains(QStringLiteral("/tmp")));
    dialog.findChild<QLineEdit*>(QStringLiteral("edCampo1"))->setText(QStringLiteral("Prontuário"));
    dialog.findChild<QComboBox*>(QStringLiteral("cbServTCP"))->setCurrentIndex(1);
    // All fields are valid now, so OK returns true and saves.
    EXPECT_TRUE(dialog.btOKClick());
    EXPECT_EQ(calls, (std::vector<std::string>{"unlink", "Selecione o Caminho from ROOT/C",
                                               "Selecione o Caminho from ROOT/D/EXAMES", "relink ok"}))
        << "the first time at C:\\, then at the last folder chosen";
    EXPECT_EQ(FieldText(config.Campo1), QStringLiteral("Prontuário"));
    EXPECT_EQ(FieldText(config.DirACCESS), QStringLiteral("D:\\EXAMES"));
    const QByteArray bytes = FileBytes();
    // The bytes are read as unsigned so that comparing them with 0xB8 does not depend on whether
    // char is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1565]), 0xB8);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1566]), 0x0B);
}

// Text boxes whose text ends in the cp1252 configuration record refuse what
// it cannot hold, say which characters, and keep the dialog open.
TEST_F(DialogTest, BoxesRefuseCharactersTheRecordCannotHold) {
    // Each text has at least one character with no cp1252 byte (Cyrillic, Ł, kanji, №, ź, Ω). The
    // rows cover three boxes of the general dialog and three of the advanced one.
    struct Case {
        bool advanced;
        const char* box;
        const char* text;
    };
    const Case cases[] = {
        {false, "edUsuario", "Клиника"},
        {false, "edIdentificacao", "Dr. Łukasz"},
        {false, "edEndereco", "Rua 日本"},
        {true, "edCampo1", "Prontuário №"},
        {true, "edDirDefaultTrechos", "C:\\EXAMES\\Łódź"},
        {true, "edDirACCESS", "C:\\BD\\Ω"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        errors.Clear();
        const SystemConfig before = config;
        std::unique_ptr<QDialog> dialog;
        // Gives both dialogs one test of success: the advanced dialog's btOKClick result, or the
        // general dialog's result() after btOKClick.
        std::function<bool()> ok;
        if (c.advanced) {
            // The dialog is owned by the unique_ptr<QDialog>; the lambda keeps the derived pointer
            // so it can call that dialog's own btOKClick.
            auto* d = new TfrmCamposId(config, store, paths, texts, errors, {});
            d->Activate();
            ok = [d] { return d->btOKClick(); };
            dialog.reset(d);
        } else {
            auto* d = new TfrmConfig(config, store, texts, errors, {});
            d->Activate();
            ok = [d] {
                d->btOKClick();
                return d->result() == QDialog::Accepted;
            };
            dialog.reset(d);
        }
        auto* box = dialog->findChild<QLineEdit*>(QString::fromLatin1(c.box));
        box->setText(QString::fromUtf8(c.text));
        EXPECT_FALSE(ok());
        ASSERT_EQ(errors.Errors().size(), 1);
        EXPECT_TRUE(errors.Errors()[0].contains(QStringLiteral("não podem ser gravados")))
            << errors.Errors()[0].toStdString();
        // A refused box stops the copy for every field, not only for the bad one.
        EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0) << "nothing copied";
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lbMensagem"))->text(), errors.Errors()[0])
            << "said beside the form too";
    }
}

// Saves a picture of a window when ZORV_SCREENSHOT_DIR is set (to look at
// the dialogs by eye); the checks do not depend on it.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    // When the variable is unset or empty, nothing is saved.
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Every list shows its longest item whole ("Numérica", "2 Páginas"), in both
// languages, at the dialogs' own sizes.
TEST_F(DialogTest, ListsShowTheirItemsWholeInBothLanguages) {
    for (int idioma : {0, 1}) {
        SCOPED_TRACE(idioma);
        // Texts and Idioma are both switched before the dialogs are built, so each one is
        // constructed in that language.
        texts.Select(TextsForLanguage(idioma));
        config.Idioma = static_cast<std::uint8_t>(idioma);
        TfrmConfig general(config, store, texts, errors, {});
        TfrmCamposId advanced(config, store, paths, texts, errors, {});
        const char* names[] = {"config", "advanced"};
        int i = 0;
        for (QDialog* d : {static_cast<QDialog*>(&general), static_cast<QDialog*>(&advanced)}) {
            d->show();
            // Pending events are handled after show, so the widths measured below are the ones
            // after showing.
            QCoreApplication::processEvents();
            for (QComboBox* c : d->findChildren<QComboBox*>()) {
                int widest = 0;
                for (int k = 0; k < c->count(); ++k)
                    widest = std::max(widest, c->fontMetrics().horizontalAdvance(c->itemText(k)));
                // Each box must be at least as wide as its widest item text plus 20 pixels.
                EXPECT_GE(c->width(), widest + 20) << c->objectName().toStdString();
                EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
            }
            for (QLabel* l : d->findChildren<QLabel*>()) {
                // Hidden, empty and word-wrapped labels are skipped; the others may be up to 2
                // pixels narrower than their text.
                if (!l->isVisible() || l->text().isEmpty() || l->wordWrap()) continue;
                EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()) - 2)
                    << l->objectName().toStdString() << " " << l->text().toStdString();
            }
            // Pictures are named config_pt, advanced_es and so on.
            MaybeSave(*d, QStringLiteral("%1_%2").arg(QLatin1String(names[i++]),
                                                      idioma ? QStringLiteral("es") : QStringLiteral("pt")));
            d->hide();
        }
    }
}

// Remote monitoring switched on with no station listed asks for one; the
// list keeps only addresses and subnets, written whole with CR LF.
TEST_F(DialogTest, RemoteMonitoringAsksForAllowedStations) {
    int asked = 0;
    CamposIdHooks hooks;
    hooks.editStations = [&] { ++asked; };
    TfrmCamposId dialog(config, store, paths, texts, errors, hooks);
    dialog.show();
    auto* servTcp = dialog.findChild<QComboBox*>(QStringLiteral("cbServTCP"));
    // activated is emitted directly, as a user's pick would emit it. Item 0 never asks; item 1
    // asks only while no station is listed.
    Q_EMIT servTcp->activated(0);
    EXPECT_EQ(asked, 0);
    Q_EMIT servTcp->activated(1);
    EXPECT_EQ(asked, 1) << "Sim with no station listed";
    // The stations button asks every time, whatever is listed.
    dialog.findChild<QPushButton*>(QStringLiteral("btEstacoes"))->click();
    EXPECT_EQ(asked, 2);

    TfrmEstacoes stations(paths, texts, errors);
    EXPECT_EQ(stations.windowTitle(), QStringLiteral("ZORV88 - Estações de monitoração remota"));
    EXPECT_TRUE(stations.Memo()->toPlainText().isEmpty());
    stations.Memo()->setPlainText(QStringLiteral("192.168.0.20\n\n 10.0.0.0/8 \nestacao-2\n"));
    EXPECT_FALSE(stations.btOKClick());
    EXPECT_EQ(errors.Errors(),
              QStringList{QStringLiteral("Linha 4: \"estacao-2\" não é um endereço nem uma sub-rede.")});
    EXPECT_EQ(stations.Memo()->textCursor().selectedText(), QStringLiteral("estacao-2"));
    const QString file = paths.ToHost(QString::fromLatin1(kStationListFile));
    EXPECT_FALSE(QFile::exists(file));
    // When written, the blank line is dropped, the spaces around the subnet are trimmed, the
    // comment line is kept and every line ends in CR LF.
    stations.Memo()->setPlainText(QStringLiteral("192.168.0.20\n\n 10.0.0.0/8 \n# sala de laudos\n"));
    ASSERT_TRUE(stations.btOKClick());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("192.168.0.20\r\n10.0.0.0/8\r\n# sala de laudos\r\n"));
    const StationAllowList allowed = StationAllowList::Load(paths);
    EXPECT_TRUE(allowed.Allows(QHostAddress(QStringLiteral("10.20.30.40"))));
    EXPECT_FALSE(allowed.Allows(QHostAddress(QStringLiteral("127.0.0.1"))));

    Q_EMIT servTcp->activated(1);
    EXPECT_EQ(asked, 2) << "a station is listed now";
    TfrmEstacoes again(paths, texts, errors);
    // Reading the file back shows plain LF line ends in the memo.
    EXPECT_EQ(again.Memo()->toPlainText(), QStringLiteral("192.168.0.20\n10.0.0.0/8\n# sala de laudos\n"));

    // A list that cannot be written keeps the dialog open and says why.
    BlockConfigFolder();
    errors.Clear();
    EXPECT_FALSE(again.btOKClick());
    ASSERT_EQ(errors.Errors().size(), 1);
    EXPECT_TRUE(errors.Errors()[0].startsWith(QStringLiteral("Não foi possível gravar"))) << errors.Errors()[0].toStdString();
}

// The dialog is made active and events are handled before the focus checks.
TEST_F(DialogTest, FirstRunHintFocusesCreateDatabase) {
    TfrmCamposId dialog(config, store, paths, texts, errors, {});
    dialog.show();
    dialog.ShowFirstRunHint();
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    auto* create = dialog.findChild<QPushButton*>(QStringLiteral("btCriarBD"));
    EXPECT_TRUE(create->isDefault());
    EXPECT_EQ(dialog.focusWidget(), create);
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("lbDica"))->isVisible());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("lbDica"))->text().contains(QStringLiteral("Criar BD")));
}

// The picture is scaled to fill one side of the box. For 200×100 in 330×120 the height decides:
// 240×120. A bitmap is centred, (330 − 240) / 2 = 45, while a metafile stays at 0,0. For 400×100
// the width decides: 330×82.5, kept as 82, and a bitmap is centred vertically at (120 − 82) / 2 =
// 19.
TEST(Logo, FitRuleAndPictureKind) {
    struct Case {
        QSize box, picture;
        bool metafile;
        QRect expected;
    };
    const Case cases[] = {
        {{330, 120}, {200, 100}, true, {0, 0, 240, 120}},
        {{330, 120}, {200, 100}, false, {45, 0, 240, 120}},
        {{330, 120}, {400, 100}, false, {0, 19, 330, 82}},
        {{330, 120}, {400, 100}, true, {0, 0, 330, 82}},
    };
    for (const Case& c : cases) EXPECT_EQ(LogoRect(c.box, c.picture, c.metafile), c.expected);
    // The .wmf extension is matched whatever its case, and .wmx does not count.
    EXPECT_TRUE(IsMetafilePath(QStringLiteral("C:\\ZORV88\\LOGO.WMF")));
    EXPECT_TRUE(IsMetafilePath(QStringLiteral("logo.wmf")));
    EXPECT_FALSE(IsMetafilePath(QStringLiteral("logo.bmp")));
    EXPECT_FALSE(IsMetafilePath(QStringLiteral("logo.wmx")));
}

TEST(Logo, ViewDrawsAMetafileAndIgnoresAMissingFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/logo.wmf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SampleMetafile());
    f.close();
    LogoView view;
    view.resize(330, 120);
    // A missing file leaves the view without a picture instead of failing.
    view.SetPath(dir.path() + QStringLiteral("/missing.wmf"));
    EXPECT_FALSE(view.HasPicture());
    view.SetPath(path);
    ASSERT_TRUE(view.HasPicture());
    const QImage shot = view.grab().toImage();
    // The red at (60, 60) comes from the sample metafile's drawing.
    EXPECT_EQ(shot.pixelColor(60, 60), QColor(Qt::red));
}

}  // namespace
}  // namespace zorv
