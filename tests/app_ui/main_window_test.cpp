/*
 * Drives the main window through its menu commands, search boxes, patient grid and exam flow
 * without modal loops, by replacing each dialog runner the window exposes with a lambda that
 * scripts the dialog and returns its result. The MainWindowTest fixture builds a workstation over
 * a temporary folder tree with a manual clock, recording error display, recording sound and
 * command recorder, loads the configuration, and marks the link open and the program running.
 * Tests make a patient database with MakeDatabase, type into search boxes with Type, trigger
 * actions by object name, then check grid rows, recorded messages, files on disk and the exam
 * header, while setupWindows collects the name of each set-up and loop window in the order shown.
 * A derived fixture builds the patient dialog on its own, and the last tests cover the error bar
 * across threads, localised box buttons, Qt's translations, and recovering, opening and saving an
 * exam from the menu.
 */
#include "app/ui/main_window.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPageSize>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstring>
#include <map>
#include <memory>

#include "../link/scripted_converter.h"
#include "app/startup.h"
#include "config/system_config.h"
#include "exam/snapshot_record.h"
#include "report/page_renderer.h"
#include "app/ui/campos_id_dialog.h"
#include "common/ui/dialog_texts.h"
#include "common/ui/logo_view.h"
#include "app/ui/open_exam_dialog.h"
#include "app/ui/patient_dialog.h"
#include "archive/exam_archive.h"
#include "app/workstation.h"
#include "archive/patient_list_model.h"
#include "archive/patient_records.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "lists/ui/list_editors.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// Saves a picture of a window when ZORV_SCREENSHOT_DIR is set (to look at
// it by eye); the checks do not depend on it.
void MaybeSave(QWidget& w, const QString& name) {
    // An unset or empty variable takes no picture, so ordinary runs write no files.
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    // grab() renders the widget as it stands at that moment; the file is the given name with a
    // .png suffix inside the named folder.
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Every test gets a fresh fixture: a new temporary directory, workstation, configuration store and
// window, so files and rows one test writes never reach another.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        // The program folder is the C/ZORV88 path under the temporary directory; its TMP folder
        // and the sibling ZORVDAT folder are made before anything is built, so files the window
        // writes there (SANEXAME.TXT, GRAVA.D13, the list files) have a place to go.
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        // The same manual clock fills the first two Services slots, and the PathMap maps the
        // configuration's drive-letter paths onto the temporary directory with start as the
        // program folder.
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        store = std::make_unique<ConfigStore>(ws->paths, QStringLiteral("C:\\ZORV88"));
        store->Load(ws->config);
        // With the link open and the program running, commands that need the DSP go ahead;
        // CommandsAnswerEvenBeforeTheirWindowsExist clears programRunning to see one of them
        // refuse.
        ws->link.linkOpen = true;
        ws->link.programRunning = true;
        // Every code the window sends through the protocol is collected in writer.codes, which
        // F1StopsTheErgometer reads.
        ws->protocol.SetWriter(&writer);
        window = std::make_unique<TfrmMainZORV88>(*ws, *store);
        // Captions are set once here, so tests that read menu titles and headers right away see
        // the texts of the selected language.
        window->Recaption();
        // The patient dialog runs scripted instead of modally.
        window->runPatientDialog = [this](TfrmPaciente& d) {
            // fillPatient plays the operator on the dialog when it is set; the window always gets
            // 0 back as the dialog's result, whatever fillPatient did to it.
            if (fillPatient) fillPatient(d);
            return 0;
        };
        // The exam set-up's data windows run scripted (default: cancelled),
        // on a disk with room and a treadmill needing no maintenance.
        window->runSetupWindow = [this](SetupDataWindow& w) {
            // The window's object name is recorded before it is scripted, so tests can compare the
            // exact sequence of windows an exam goes through; without fillSetup every data window
            // answers Rejected.
            setupWindows << w.objectName();
            return fillSetup ? fillSetup(w) : int(QDialog::Rejected);
        };
        // The free-space query always answers 1000, so the exam set-up sees the same disk in every
        // test.
        window->freeDiskUnits = [] { return std::int64_t{1000}; };
        // Loop windows are recorded in the same list as data windows and accepted by default;
        // tests that need another answer for one of them replace this lambda.
        window->runLoopWindow = [this](QDialog& w) {
            setupWindows << w.objectName();
            return int(QDialog::Accepted);
        };
        // Set here so that, per the comment above, no exam in these tests stops for treadmill
        // maintenance.
        window->SetMaintenance({90, 100, 0});
    }
    QStringList setupWindows;
    std::function<int(SetupDataWindow&)> fillSetup;
    QString DbFolder() const { return ws->paths.ToHost(FieldText(ws->config.DirACCESS)); }
    QString ExamRoot() const { return ws->paths.ToHost(FieldText(ws->config.DirDefaultTrechos)); }
    // A database with a few patients in the configured folder, opened.
    void MakeDatabase(std::initializer_list<const char*> names) {
        // The database is written by its own PatientDatabase object in the configured folder; an
        // empty name list still leaves empty tables, which
        // CreateDatabasePaintsTheCounterWhileItRuns relies on. Patients get keys in the order
        // given, the first being key 1.
        PatientDatabase db(DbFolder());
        db.CreateEmpty();
        for (const char* n : names) {
            ExamHeader h{};
            SetFieldText(h.Paciente, QString::fromUtf8(n));
            SetFieldText(h.Sobrenome, SurnameFromName(QString::fromUtf8(n)));
            db.AppendPatient(h);
        }
        // Makes the window read the tables this separate object just wrote.
        window->ReopenTables();
    }
    // Column 0 of each model row, top to bottom, gives the names as the grid shows them under the
    // current filter and order.
    QStringList GridNames() const {
        QStringList out;
        for (int r = 0; r < window->Model()->rowCount(); ++r)
            out << window->Model()->data(window->Model()->index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
    std::function<void(TfrmPaciente&)> fillPatient;
    // Captions come from the grid's own model, so this reads what the operator sees, including the
    // optional columns that SetOptionalColumns places.
    QString Header(int column) const {
        auto* grid = window->findChild<QTableView*>(QStringLiteral("dbgPacientes"));
        return grid->model()->headerData(column, Qt::Horizontal).toString();
    }
    // setText does not emit textEdited, which Qt emits only for user edits, so the signal is
    // emitted by hand to run the window's search handler as typing would.
    void Type(const char* box, const char* text) {
        auto* e = window->findChild<QLineEdit*>(QString::fromLatin1(box));
        e->setText(QString::fromUtf8(text));
        Q_EMIT e->textEdited(e->text());
    }
    // Reads a search box back, for example to see that typing in an ID box cleared the name boxes.
    QString Box(const char* box) const { return window->findChild<QLineEdit*>(QString::fromLatin1(box))->text(); }

    // Members are destroyed in reverse order: the window goes first, then the store and
    // workstation it refers to, then the recorders and clock, and the temporary directory and the
    // command recorder last.
    test::CommandRecorder writer;
    // Root of the fake drives, with C/ZORV88 and C/ZORVDAT below it; removed with its contents
    // when the fixture ends.
    QTemporaryDir dir;
    QString start;
    ManualClock clock;
    // Records each message, question and error instead of showing a box; tests queue answers in
    // errors.answers and read Entries() or Errors() afterwards.
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<TfrmMainZORV88> window;
};

// Portuguese captions are checked first; after the table is switched to Spanish the new captions
// are read only after Recaption, on the same menu object as before.
TEST_F(MainWindowTest, CaptionsFollowTheLanguage) {
    auto* arquivo = window->menuBar()->findChild<QMenu*>(QStringLiteral("miArquivo"));
    ASSERT_NE(arquivo, nullptr);
    EXPECT_EQ(arquivo->title(), QStringLiteral("&Arquivo"));
    EXPECT_EQ(window->Action("miSair")->text(), QStringLiteral("Sai&r"));
    EXPECT_EQ(window->Action("miIndica")->text(), QStringLiteral("&Indicação"));
    // The trailing space is part of the expected button caption.
    EXPECT_EQ(window->findChild<QToolButton*>(QStringLiteral("sbTesteErgometrico"))->text(),
              QStringLiteral("Novo T. Ergométrico "));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Busca:"));
    EXPECT_EQ(Header(0), QStringLiteral("Nome do Paciente"));
    EXPECT_EQ(Header(1), QStringLiteral("Sobrenome"));
    EXPECT_EQ(Header(2), QStringLiteral("RG"));
    EXPECT_EQ(Header(3), QStringLiteral("CPF"));
    ws->texts.Select(SpanishTexts());
    window->Recaption();
    EXPECT_EQ(arquivo->title(), QStringLiteral("&Archivo"));
    EXPECT_EQ(Header(0), QStringLiteral("Nombre del Paciente"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Búsqueda:"));
}

// Within each menu (and on the menu bar) every accelerator letter leads to
// one item only, in both languages.
// Each logo an office suite wrote shows its colours in the main window's logo
// box; a logo that cannot be drawn leaves the box empty, with no notice and
// no message.
TEST_F(MainWindowTest, LogoBoxShowsMetafileLogosAndStaysQuietOtherwise) {
    // Each case names a file in the test data's logos folder and the colours that must each cover
    // more than 100 pixels of the grabbed box; an empty list marks the file that cannot be drawn.
    struct Case {
        const char* file;
        std::vector<QRgb> colours;
    };
    const std::vector<QRgb> picture = {qRgb(220, 30, 30), qRgb(30, 160, 60), qRgb(30, 60, 200), qRgb(250, 210, 0)};
    const std::vector<QRgb> vector = {qRgb(0xc0, 0x39, 0x2b), qRgb(0x1f, 0x6f, 0xb2), qRgb(0x1e, 0x84, 0x49)};
    // The PNG case sends a plain bitmap through the same box as the four metafiles, and the
    // missing file comes last so the box goes from a drawn logo to none.
    const Case cases[] = {{"logo_vector.wmf", vector},
                          {"logo_vector.emf", vector},
                          {"logo_picture.wmf", picture},
                          {"logo_picture.emf", picture},
                          {"logo_picture.png", picture},
                          {"missing.wmf", {}}};
    // Shown so the box is laid out at its size in the window before it is grabbed.
    window->show();
    auto* box = window->findChild<LogoView*>(QStringLiteral("imLogoMain"));
    ASSERT_NE(box, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The window takes the logo path from the configuration's Logo field; the ASSERT stops the
        // case if SetFieldText reports the path was not stored.
        ASSERT_TRUE(SetFieldText(ws->config.Logo, QStringLiteral(ZORV_TEST_DATA_DIR "/logos/") + QLatin1String(c.file)));
        window->ReloadLogo();
        // Lets pending updates of the box run before it is grabbed.
        QCoreApplication::processEvents();
        // Converted to RGB32 so each pixel is a plain 0xffRRGGBB value; masking with 0xFFFFFF
        // below drops the alpha byte, so colours are counted by RGB alone.
        const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> count;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) ++count[shot.pixel(x, y) & 0xFFFFFF];
        for (QRgb colour : c.colours) EXPECT_GT(count[colour & 0xFFFFFF], 100) << std::hex << colour;
        EXPECT_EQ(box->HasPicture(), !c.colours.empty());
        if (c.colours.empty()) {
            // A single colour in the whole grab means the box drew nothing at all, neither a
            // picture nor any text.
            EXPECT_EQ(count.size(), 1u) << "an empty box";
        }
        // Even for the missing file the main window's box shows no notice, and after the loop no
        // error may have been recorded either.
        EXPECT_TRUE(box->Notice().isEmpty());
        // Dots become underscores, so logo_vector.wmf is saved as main_logo_logo_vector_wmf.png.
        MaybeSave(*window, QStringLiteral("main_logo_") + QString::fromLatin1(c.file).replace(QLatin1Char('.'), QLatin1Char('_')));
    }
    EXPECT_TRUE(errors.Errors().isEmpty());
}

// For each language the window is recaptioned, then the items of each menu and the titles on the
// menu bar are checked as separate groups, so one letter may recur in different menus.
TEST_F(MainWindowTest, AcceleratorsAreUniquePerMenuInBothLanguages) {
    for (const UiTextTable* table : {&PortugueseTexts(), &SpanishTexts()}) {
        ws->texts.Select(*table);
        window->Recaption();
        auto check = [](const QString& where, const QStringList& captions) {
            std::map<QChar, QString> seen;
            for (const QString& caption : captions) {
                // Only the first ampersand counts; a caption without one, or ending in one, has no
                // accelerator and is skipped. For example 'Sai&r' gives the key 'r'.
                const qsizetype amp = caption.indexOf(QLatin1Char('&'));
                if (amp < 0 || amp + 1 >= caption.size()) continue;
                // Lower-casing makes 'A' and 'a' the same key, so two captions differing only in
                // the case of their letter are reported.
                const QChar key = caption[amp + 1].toLower();
                // The message, built by gtest only when the check fails, names both captions that
                // share the letter; seen[key] then holds the earlier one.
                EXPECT_FALSE(seen.count(key)) << where.toStdString() << ": '" << QString(key).toStdString() << "' in "
                                              << seen[key].toStdString() << " and " << caption.toStdString();
                seen[key] = caption;
            }
        };
        QStringList titles;
        // findChildren searches recursively, so every QMenu below the bar is checked, submenus
        // included, and each one's title joins the menu-bar group.
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
            titles << menu->title();
            QStringList items;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) items << a->text();
            check(menu->title(), items);
        }
        check(QStringLiteral("menu bar"), titles);
    }
    // The referring-physician list does not read as "lead" in Spanish.
    EXPECT_EQ(window->Action("miIndica")->text(), QStringLiteral("Médicos &Derivantes"));
}

// Name and surname searches combine with AND, each with a trailing '*'; typing into an ID box
// replaces the whole filter and empties both name boxes, and a box left empty or holding only '*'
// turns the filter off.
TEST_F(MainWindowTest, SearchBoxesBuildTheFilter) {
    Type("edBuscaNome", "JOA");
    Type("edBuscaSobrenome", "SIL");
    EXPECT_EQ(window->CurrentFilter(), QStringLiteral("(Nome = 'JOA*') AND (Sobrenome = 'SIL*')"));
    // With Campo1 set, SetOptionalColumns puts that caption in column 2 and moves RG to column 3,
    // so edBuscaID2 now searches RG, as the expected filter shows.
    SetFieldText(ws->config.Campo1, QStringLiteral("Prontuário"));
    window->SetOptionalColumns();
    EXPECT_EQ(Header(2), QStringLiteral("Prontuário"));
    EXPECT_EQ(Header(3), QStringLiteral("RG"));
    Type("edBuscaID2", "123");
    EXPECT_EQ(window->CurrentFilter(), QStringLiteral("RG = '123*'"));
    EXPECT_TRUE(Box("edBuscaNome").isEmpty());
    EXPECT_TRUE(Box("edBuscaSobrenome").isEmpty());
    Type("edBuscaID2", "");
    EXPECT_EQ(window->CurrentFilter(), QString()) << "no box used: filter off";
    Type("edBuscaNome", "*");
    EXPECT_EQ(window->CurrentFilter(), QString());
}

// Clicks on the ID columns 2 and 3 leave the order as it was: -1 before any order was chosen, 1
// after the surname click.
TEST_F(MainWindowTest, OnlyNameAndSurnameTitlesOrder) {
    auto* header = window->findChild<QTableView*>(QStringLiteral("dbgPacientes"))->horizontalHeader();
    Q_EMIT header->sectionClicked(2);
    EXPECT_EQ(window->OrderColumn(), -1);
    Q_EMIT header->sectionClicked(1);
    EXPECT_EQ(window->OrderColumn(), 1);
    Q_EMIT header->sectionClicked(3);
    EXPECT_EQ(window->OrderColumn(), 1);
}

// Active ticks refresh only on the kRefreshTicks-th call, when RefreshCount reaches kRefreshTicks;
// the same number of inactive ticks neither refreshes nor moves the count.
TEST_F(MainWindowTest, RefreshOnlyWhileActive) {
    for (int i = 1; i < TfrmMainZORV88::kRefreshTicks; ++i) EXPECT_FALSE(window->RefreshTick(true));
    EXPECT_TRUE(window->RefreshTick(true));
    EXPECT_EQ(window->RefreshCount(), TfrmMainZORV88::kRefreshTicks);
    for (int i = 1; i < TfrmMainZORV88::kRefreshTicks; ++i) window->RefreshTick(false);
    EXPECT_FALSE(window->RefreshTick(false)) << "not while another window is active";
    EXPECT_EQ(window->RefreshCount(), TfrmMainZORV88::kRefreshTicks);
}

// Five commands are triggered but four entries are expected: the exercise test opens its first
// set-up window instead of a message, so e[2] comes from miECGRepouso once programRunning is
// false, and e[3] from miFrases.
TEST_F(MainWindowTest, CommandsAnswerEvenBeforeTheirWindowsExist) {
    window->Trigger("miRemovPac");
    window->Trigger("miImprimir");
    window->Trigger("miTesteErgometrico");
    // From here on the DSP program counts as not running, which miECGRepouso refuses.
    ws->link.programRunning = false;
    window->Trigger("miECGRepouso");
    window->Trigger("miFrases");
    const auto e = errors.Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].kind, RecordingErrorDisplay::Entry::Message);
    EXPECT_EQ(e[0].caption, QStringLiteral("AVISO"));
    EXPECT_EQ(e[0].text,
              QStringLiteral("Banco de Dados não existe ou está inacessível!\n Use Configurações Avançadas."));
    EXPECT_EQ(e[1].text, QStringLiteral("Não há exame a ser impresso!"));
    // Without a patient table the exam needs no key: the set-up opens its
    // first window (cancelled here) and the exam is abandoned silently.
    EXPECT_EQ(setupWindows, QStringList{QStringLiteral("frmDadosEx1")});
    EXPECT_EQ(e[2].text, QStringLiteral("Esta função só pode ser executada com o DSP ativo"));
    EXPECT_EQ(e[3].kind, RecordingErrorDisplay::Entry::Message);
    EXPECT_EQ(e[3].caption, QStringLiteral("AVISO"));
}

// Each editor runs modally inside Trigger, so the zero-delay timer fires from its event loop,
// finds it as the active modal widget and presses its OK button; an ASSERT inside the lambda
// returns only from the lambda, so a dialog that never opened shows up as an empty name in the
// check after Trigger.
TEST_F(MainWindowTest, ConfigurarMenuOpensTheProtocolEditors) {
    const std::pair<const char*, const char*> cases[] = {
        {"miProtocolo", "TfrmProtocolo"}, {"miProtocoloBic", "TfrmProtBic"}, {"miProtOutros", "TfrmProtOutr"}};
    for (auto [menu, form] : cases) {
        QString opened;
        // A new single-shot timer is queued for each menu before Trigger, so every editor is found
        // and closed by its own timer.
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr) << menu;
            opened = w->objectName();
            w->findChild<QPushButton*>(QStringLiteral("btOK"))->click();
        });
        window->Trigger(menu);
        EXPECT_EQ(opened, QString::fromLatin1(form)) << menu;
    }
    // OK of the two programmed editors wrote their records.
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/C/ZORVDAT/PROTPROG.DAT")).size(), 115);
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/C/ZORVDAT/PRPRGBIC.DAT")).size(), 85);
    EXPECT_TRUE(errors.Errors().isEmpty());
}

// sendEvent delivers the key at once, so the writer and the ergometer state can be checked right
// after; accepted means the window handled F1 itself rather than passing it to a parent.
TEST_F(MainWindowTest, F1StopsTheErgometer) {
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &f1);
    EXPECT_TRUE(f1.isAccepted());
    ASSERT_FALSE(writer.codes.empty());
    EXPECT_EQ(writer.codes.back(), 0x1F);
    // The string is built from exactly four characters of speedDigits.
    EXPECT_EQ(std::string(ws->ergometer.speedDigits, 4), "0000");
}

// Each menu opens its list editor through runListEditor; the script replaces the memo with one
// entry and presses OK, which must write the list file and refill the shared model, so a view
// bound to it shows the entry without doing anything itself.
TEST_F(MainWindowTest, ConfigurationMenuOpensEachListEditorAndOkRefillsItsList) {
    struct Case {
        const char* menu;
        const char* window;
        ReferenceList list;
        QString file;
    };
    // Three lists live in the data folder and two in the program folder, as the file paths in the
    // cases show.
    const QString data = dir.path() + QStringLiteral("/C/ZORVDAT/");
    const Case cases[] = {
        {"miConvenio", "frmConvenio", ReferenceList::Convenio, data + "CONVENIO.TXT"},
        {"miMedicamentos", "frmMedicamentos", ReferenceList::Medicamentos, data + "MEDICAM.TXT"},
        {"miIndica", "frmIndica", ReferenceList::Indicantes, data + "INDICA.TXT"},
        {"miResponsaveis", "frmResponsaveis", ReferenceList::Responsaveis, start + "/RESPONS.TXT"},
        {"miRitmos", "frmRitmos", ReferenceList::Ritmos, start + "/RITMOS.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        // A combo box bound to the list's model plays a window that offers the list; its last item
        // must be the new entry after OK.
        QComboBox view;  // a window that offers the list
        view.setModel(&ws->lists.Model(c.list));
        QString opened;
        // Reassigned in each case, because the lambda captures this iteration's opened by
        // reference.
        window->runListEditor = [&](ListEditorDialog& d) {
            opened = d.objectName();
            d.Memo()->setPlainText(QStringLiteral("Ângela"));
            // btOKClick is called directly, so the save runs inside the scripted runner and
            // d.result() reports what OK set.
            d.btOKClick();
            return d.result();
        };
        window->Trigger(c.menu);
        EXPECT_EQ(opened, QString::fromLatin1(c.window));
        QFile f(c.file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file holds a single-byte encoding of the entry, one byte for Â, ending in CRLF.
        EXPECT_EQ(f.readAll(), QByteArray("\xc2ngela\r\n"));
        EXPECT_EQ(view.itemText(view.count() - 1), QStringLiteral("Ângela"));
    }
    // For the rhythm list the model holds three entries ahead of the one typed, although the file
    // written above holds only the typed one.
    EXPECT_EQ(ws->lists.Model(ReferenceList::Ritmos).Entries(),
              (QStringList{"Sinusal", "Taquicardia Sinusal", "Juncional", QStringLiteral("Ângela")}));
    EXPECT_TRUE(errors.Entries().empty());
}

// Each iteration calls close(), which writes SANEXAME.TXT and records the shutdown notice checked
// at the end.
TEST_F(MainWindowTest, ClosingWritesTheLastExamNumber) {
    // Exactly 10 bytes, blank-padded; and read back the same way.
    const std::pair<const char*, QByteArray> cases[] = {
        {"42", QByteArray("42        ")},
        {"", QByteArray(10, ' ')},
        {"0000004321", QByteArray("0000004321")},
    };
    // Every number is written as exactly 10 bytes, blank-padded: an empty number becomes ten
    // blanks, a ten-digit one fills the field with no padding, and LastExamNumberFromFile strips
    // the padding again.
    for (const auto& [number, bytes] : cases) {
        window->SetLastExamNumber(QString::fromLatin1(number));
        window->close();
        QFile f(dir.path() + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(LastExamNumberFromFile(written), QString::fromLatin1(number));
    }
    // Reading also strips NUL padding: ten NULs give an empty number, and '77' followed by eight
    // NULs gives '77'.
    EXPECT_EQ(LastExamNumberFromFile(QByteArray(10, '\0')), QString()) << "an older NUL-padded file";
    EXPECT_EQ(LastExamNumberFromFile(QByteArray("77\0\0\0\0\0\0\0\0", 10)), QStringLiteral("77"));
    ASSERT_FALSE(errors.Entries().empty());
    EXPECT_EQ(errors.Entries().back().text, QStringLiteral("PARA DESLIGAR O SISTEMA,\n ENCERRE ANTES O WINDOWS."));
}

// With no order chosen, rows appear in the order appended; the name search matches from the start
// of the name without regard to case, and an apostrophe in the search text is matched literally.
TEST_F(MainWindowTest, GridShowsThePatientTableFilteredAndOrdered) {
    MakeDatabase({"MARIA SOUZA", "joana silva", "JOAQUIM ALVES", "ANA D'ÁVILA"});
    EXPECT_EQ(GridNames(),
              (QStringList{"MARIA SOUZA", "joana silva", "JOAQUIM ALVES", QString::fromUtf8("ANA D'ÁVILA")}));
    Type("edBuscaNome", "JOA");
    EXPECT_EQ(GridNames(), (QStringList{"joana silva", "JOAQUIM ALVES"}));
    Type("edBuscaSobrenome", "SIL");
    EXPECT_EQ(GridNames(), QStringList{"joana silva"});
    Type("edBuscaSobrenome", "");
    Type("edBuscaNome", "ana d'");
    EXPECT_EQ(GridNames(), QStringList{QString::fromUtf8("ANA D'ÁVILA")});
    Type("edBuscaNome", "");
    auto* header = window->Grid()->horizontalHeader();
    // Ordering by name brings the name starting with 'ANA' ahead of the other three.
    Q_EMIT header->sectionClicked(0);
    EXPECT_EQ(GridNames().first(), QString::fromUtf8("ANA D'ÁVILA"));
    // Ordering by surname compares bytes, so the lower-case surname goes last and ALVES comes
    // first.
    Q_EMIT header->sectionClicked(1);  // surnames: ALVES, D'ÁVILA, SOUZA, silva (byte order)
    EXPECT_EQ(GridNames().first(), QStringLiteral("JOAQUIM ALVES"));
}

// A search the new patient fails is set first, so the command must turn the filter off, give the
// next key (3 after two patients) and make the new row current; closing with Monit also asks the
// window to start an exam, and startExamForPatient receives the exercise-test kind.
TEST_F(MainWindowTest, NewPatientGetsTheNextKeyAndBecomesCurrent) {
    MakeDatabase({"ANA", "BIA"});
    Type("edBuscaNome", "ZZZ");  // a search the new patient does not pass
    int started = -1;
    window->startExamForPatient = [&](int kind) { started = kind; };
    fillPatient = [](TfrmPaciente& d) {
        d.Box("edPaciente")->setText(QStringLiteral("CARLA MENDES"));
        // Leaving the name box is what fills the surname from the last word of the name, which is
        // why the row checked below has MENDES as its surname.
        d.NameLeft();
        d.SexList()->setCurrentIndex(1);
        EXPECT_TRUE(d.Close(TfrmPaciente::Result::Monit));
    };
    window->Trigger("miNovoPac");
    EXPECT_EQ(ws->currentPatient, 3);
    EXPECT_EQ(started, static_cast<int>(kExerciseTest));
    EXPECT_EQ(window->CurrentFilter(), QString()) << "the filter went off to show the new patient";
    const std::uint32_t row = window->CurrentPatientRow();
    // Patient rows are numbered from 1 in these tests, so 0 here means no row became current.
    ASSERT_NE(row, 0u);
    EXPECT_EQ(ws->db.Patients().Text(row, ws->db.Patients().FieldIndex("Sobrenome")), QStringLiteral("MENDES"));
    EXPECT_EQ(ws->db.PatientId(row), 3);

    // The same name again is refused inside the dialog.
    fillPatient = [this](TfrmPaciente& d) {
        // The same name in another case is refused by Close itself with UiText 684, so no fourth
        // row is appended.
        d.Box("edPaciente")->setText(QStringLiteral("carla mendes"));
        d.SexList()->setCurrentIndex(0);
        EXPECT_FALSE(d.Close(TfrmPaciente::Result::Ok));
        EXPECT_EQ(errors.Entries().back().text, ws->texts.Text(684));
    };
    window->Trigger("miNovoPac");
    EXPECT_EQ(ws->db.Patients().RecordCount(), 3u);
}

// An earlier exam of the patient exists both as a header file in its folder and as a row in the
// exam table under the patient's key; changing city and sex in the dialog must rewrite the patient
// row and that header file alike.
TEST_F(MainWindowTest, PatientDataEditsTheRowAndEarlierExams) {
    MakeDatabase({"ANA COSTA"});
    const int id = ws->db.PatientId(1).value();
    QDir().mkpath(ExamRoot() + "/0000000001_ANA COSTA");
    ExamHeader exam{};
    SetFieldText(exam.Paciente, QStringLiteral("ANA COSTA"));
    ASSERT_TRUE(WriteExamHeader(ExamRoot() + "/0000000001_ANA COSTA/1.ROS", exam));
    ws->db.AppendExam(exam, QStringLiteral("0000000001_ANA COSTA"), id);
    window->Grid()->selectRow(0);
    fillPatient = [](TfrmPaciente& d) {
        EXPECT_EQ(d.Box("edPaciente")->text(), QStringLiteral("ANA COSTA"));
        d.Box("edCidade")->setText(QStringLiteral("OLINDA"));
        // Index 1 of the sex list is Feminino, as the header read back shows.
        d.SexList()->setCurrentIndex(1);
        EXPECT_TRUE(d.Close(TfrmPaciente::Result::Altera));
    };
    window->Trigger("miDadosPac");
    EXPECT_EQ(ws->db.Patients().Text(1, ws->db.Patients().FieldIndex("Cidade")), QStringLiteral("OLINDA"));
    ExamHeader back{};
    ASSERT_TRUE(ReadExamHeader(ExamRoot() + "/0000000001_ANA COSTA/1.ROS", back));
    EXPECT_EQ(FieldText(back.Cidade), QStringLiteral("OLINDA"));
    EXPECT_EQ(FieldText(back.Sexo), QStringLiteral("Feminino"));
}

// Three exam folders belong to the first patient (key 1); the question's caption is the patient's
// name, No keeps everything, and Yes removes the row, every exam folder under the exam root and
// the patient's exam rows.
TEST_F(MainWindowTest, RemovePatientAsksThenDeletesFoldersAndRows) {
    MakeDatabase({"ANA COSTA", "BIA LIMA"});
    for (int i = 1; i <= 3; ++i) {
        // %1 fills the last digit, giving 0000000001_ up to 0000000003_ before the name.
        const QString name = QStringLiteral("000000000%1_ANA COSTA").arg(i);
        QDir().mkpath(ExamRoot() + "/" + name);
        WriteExamHeader(ExamRoot() + "/" + name + "/1.ROS", ExamHeader{});
        ws->db.AppendExam(ExamHeader{}, name, 1);
    }
    window->Grid()->selectRow(0);
    // One queued answer per command: No here, Yes for the second removal.
    errors.answers = {Answer::No};
    window->Trigger("miRemovPac");
    EXPECT_EQ(GridNames().size(), 2);
    EXPECT_EQ(errors.Entries().back().caption, QStringLiteral("ANA COSTA"));
    EXPECT_EQ(errors.Entries().back().text, ws->texts.Text(690));
    errors.answers = {Answer::Yes};
    window->Trigger("miRemovPac");
    EXPECT_EQ(GridNames(), QStringList{"BIA LIMA"});
    EXPECT_TRUE(QDir(ExamRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(ws->db.ExamsOf(1).empty());
}

// The database is rebuilt from the exam folders alone: the patient name comes from each header,
// two exams of one name give one patient row, and the exam table gets all three exams.
TEST_F(MainWindowTest, CreateDatabaseRebuildsFromTheExamFolders) {
    for (const char* name : {"0000000001_ANA", "0000000002_ANA", "0000000003_BIA"}) {
        QDir().mkpath(ExamRoot() + "/" + name);
        ExamHeader h{};
        // The ten-digit number and the underscore take 11 characters, so mid(11) turns
        // 0000000001_ANA into the name ANA.
        SetFieldText(h.Paciente, QString::fromLatin1(name).mid(11));
        SetFieldText(h.Data, QStringLiteral("010203"));
        // Character 9 is the number's last digit, so the hours become 10:01, 10:02 and 10:03, a
        // different minute for each exam.
        SetFieldText(h.Hora, QStringLiteral("10:0") + QString::fromLatin1(name).at(9));  // one exam a minute
        WriteExamHeader(ExamRoot() + "/" + name + "/1.ROS", h);
    }
    window->CreateDatabase(FieldText(ws->config.DirACCESS), FieldText(ws->config.DirDefaultTrechos));
    EXPECT_EQ(GridNames(), (QStringList{"ANA", "BIA"}));
    EXPECT_EQ(ws->db.Exams().RecordCount(), 3u);
    // The progress counter is hidden again once the rebuild has ended.
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("pnCount"))->isVisible());
    // An existing database is replaced only when confirmed.
    errors.answers = {Answer::No};
    // With the tables now present the rebuild asks first (UiText 627); answering No leaves the
    // three exams as they were.
    window->CreateDatabase(FieldText(ws->config.DirACCESS), FieldText(ws->config.DirDefaultTrechos));
    EXPECT_EQ(errors.Entries().back().text, ws->texts.Text(627));
    EXPECT_EQ(ws->db.Exams().RecordCount(), 3u);
}

// The patient a command acts on is the one the operator selected, through
// re-activation of the window (which recaptions the grid), the minute
// refresh with rows added by another workstation, and a search.
TEST_F(MainWindowTest, SelectionSurvivesActivationAndRefresh) {
    // Shown and activated first, so every step below acts on a window that has already been active
    // once.
    MakeDatabase({"ANA COSTA", "BIA LIMA", "CARLA REIS", "DORA MELO"});
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
    QString shown;
    fillPatient = [&shown](TfrmPaciente& d) { shown = d.Box("edPaciente")->text(); };
    // Triggers patient data and returns the name the dialog opened with, or an empty string when
    // the command refused for lack of a selection; errors are cleared each time so the checks read
    // only this command's message.
    auto patientDataActsOn = [&]() {
        shown.clear();
        errors.Clear();
        window->Trigger("miDadosPac");
        return shown;
    };

    // Nothing selected at first: the command says so and acts on no one.
    EXPECT_EQ(window->SelectedPatientId(), 0);
    EXPECT_EQ(patientDataActsOn(), QString());
    ASSERT_FALSE(errors.Errors().isEmpty());
    EXPECT_EQ(errors.Errors().back(), ws->texts.Text(653));

    // With the default order, row 2 is the third name given to MakeDatabase.
    window->Grid()->selectRow(2);  // the operator clicks CARLA REIS
    auto* header = window->Grid()->horizontalHeader();
    // The width is checked after each step, so re-activation, recaptioning and refresh must keep
    // the widths the operator set.
    header->resizeSection(0, 150);  // and narrows the name column

    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // A second PatientDatabase on the same folder plays another workstation; the window sees its
    // new row after the refresh step.
    PatientDatabase other(DbFolder());  // a second workstation on the folder
    other.Open();
    const Step steps[] = {
        {"re-activation after a dialog",
         [&] {
             // A plain top-level widget takes the activation and gives it back, which runs the
             // window's activation handler as closing a real dialog would.
             QWidget dialog;
             dialog.show();
             QApplication::setActiveWindow(&dialog);
             QCoreApplication::processEvents();
             dialog.close();
             QApplication::setActiveWindow(window.get());
             QCoreApplication::processEvents();
             ASSERT_TRUE(window->isActiveWindow()) << "the activation handler ran";
         }},
        {"activation event",
         [&] {
             // An ActivationChange event sent directly, with no real change of the active window.
             QEvent activation(QEvent::ActivationChange);
             QApplication::sendEvent(window.get(), &activation);
         }},
        {"minute refresh with a row added elsewhere",
         [&] {
             ExamHeader h{};
             SetFieldText(h.Paciente, QStringLiteral("AAA PRIMEIRO"));
             other.AppendPatient(h);
             // Ordering by name makes the row whose name starts with AAA the first, so the
             // selection must follow its patient to a new row index.
             Q_EMIT header->sectionClicked(0);  // by name: the new row comes first
             // Exactly kRefreshTicks active ticks make one refresh, as RefreshOnlyWhileActive
             // shows.
             for (int i = 0; i < TfrmMainZORV88::kRefreshTicks; ++i) window->RefreshTick(true);
         }},
        {"a search that still shows the patient", [&] { Type("edBuscaNome", "C"); }},
        {"the search cleared", [&] { Type("edBuscaNome", ""); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(patientDataActsOn(), QStringLiteral("CARLA REIS"));
        EXPECT_EQ(header->sectionSize(0), 150) << "the width the operator set";
    }
    ASSERT_EQ(GridNames().first(), QStringLiteral("AAA PRIMEIRO")) << "the refresh did show the new row";
    MaybeSave(*window, QStringLiteral("main_selected_reactivated"));

    // A search that hides the patient leaves nothing selected.
    Type("edBuscaNome", "DORA");
    // A search that hides the selected patient makes patient data refuse with UiText 653, and
    // clearing the search does not bring the selection back: SelectedPatientId stays 0.
    EXPECT_EQ(patientDataActsOn(), QString());
    EXPECT_EQ(errors.Errors().back(), ws->texts.Text(653));
    Type("edBuscaNome", "");
    EXPECT_EQ(window->SelectedPatientId(), 0);

    // Removing asks about the selected patient only.
    window->Grid()->selectRow(window->Model()->RowOfId(2));
    QCoreApplication::processEvents();
    errors.answers = {Answer::No};
    window->Trigger("miRemovPac");
    EXPECT_EQ(errors.Entries().back().caption, QStringLiteral("BIA LIMA"));
}

// Without a selection the exercise test refuses with UiText 645; after a patient is registered
// (key 2, and selected), each exam command goes straight to its own first window without a message
// and copies the patient's key and name into the exam header.
TEST_F(MainWindowTest, ExamCommandsNeedASelectedPatientThenOpenTheirFirstDataWindow) {
    MakeDatabase({"ANA COSTA"});
    window->Trigger("miTesteErgometrico");
    ASSERT_FALSE(errors.Entries().empty());
    EXPECT_EQ(errors.Entries().back().text, ws->texts.Text(645)) << "no patient selected";
    // Right after registering a patient (who becomes the selected one).
    fillPatient = [](TfrmPaciente& d) {
        d.Box("edPaciente")->setText(QStringLiteral("BIA LIMA"));
        d.SexList()->setCurrentIndex(1);
        EXPECT_TRUE(d.Close(TfrmPaciente::Result::Ok));
    };
    window->Trigger("miNovoPac");
    EXPECT_EQ(window->SelectedPatientId(), 2);
    const char* first[] = {"frmDadosEx1", "frmDadosPaciente", "frmOutros"};
    int i = 0;
    for (const char* command : {"miTesteErgometrico", "miECGRepouso", "miOutros"}) {
        SCOPED_TRACE(command);
        errors.Clear();
        setupWindows.clear();
        window->Trigger(command);
        EXPECT_TRUE(errors.Entries().empty());
        EXPECT_EQ(setupWindows, QStringList{QLatin1String(first[i++])});
        // The registered patient's key and name went into the header.
        EXPECT_EQ(Unpacked(ws->header.IdPaciente), 2);
        EXPECT_EQ(FieldText(ws->header.Paciente), QStringLiteral("BIA LIMA"));
    }
}

// The title window is accepted and the patient data cancelled, which leads back to the title
// window, cancelled in turn; the exam ends abandoned, nothing is recording, and the number handed
// out is returned, leaving 0000000007.
TEST_F(MainWindowTest, OtherExamPatientDataCancelledReturnsToTheTitleWindow) {
    ws->archive.lastExamNumber = QStringLiteral("0000000007");
    int shown = 0;
    // shown counts calls across every data window, so only the very first showing is accepted.
    fillSetup = [&](SetupDataWindow&) { return ++shown == 1 ? int(QDialog::Accepted) : int(QDialog::Rejected); };
    window->Trigger("miOutros");
    EXPECT_EQ(setupWindows, (QStringList{QStringLiteral("frmOutros"), QStringLiteral("frmDadosPaciente"),
                                         QStringLiteral("frmOutros")}));
    EXPECT_EQ(window->LastExam().outcome, ExamRunOutcome::Abandoned);
    EXPECT_EQ(ws->archive.lastExamNumber, QStringLiteral("0000000007")) << "the number handed out is given back";
    EXPECT_FALSE(window->Recording().Recording());
}

// Age, weight and the responsible person are typed and the window advances; every loop window is
// accepted, so the exam runs to Finished, and the number goes from 0000000041 to 0000000042 in the
// header and in SANEXAME.TXT.
TEST_F(MainWindowTest, ExerciseTestRunsFromTheDataWindowToTheEndOfTheExam) {
    ws->archive.lastExamNumber = QStringLiteral("0000000041");
    SetFieldText(ws->header.Paciente, QStringLiteral("CARLA MENDES"));
    fillSetup = [](SetupDataWindow& w) {
        w.Type(QStringLiteral("Idade"), QStringLiteral("40"));
        w.Type(QStringLiteral("Peso"), QStringLiteral("70"));
        w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
        w.AdvanceButton()->click();
        return w.result();
    };
    window->Trigger("miTesteErgometrico");
    // On failure the recorded errors are printed, joined by '|'.
    ASSERT_EQ(window->LastExam().outcome, ExamRunOutcome::Finished) << errors.Errors().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(setupWindows, (QStringList{QStringLiteral("frmDadosEx1"), QStringLiteral("TfrmAnaGrava"),
                                         QStringLiteral("frmResultT"), QStringLiteral("frmCalculos")}));
    // The windows of later issues that are not there yet went straight on.
    const std::vector<ReviewStep> shown = {ReviewStep::DadosEx1, ReviewStep::Exame, ReviewStep::AnaGrava,
                                           ReviewStep::ResultT, ReviewStep::Calculos};
    EXPECT_EQ(window->LastExam().shown, shown);
    EXPECT_EQ(FieldText(ws->header.ExameN), QStringLiteral("0000000042"));
    EXPECT_EQ(FieldText(ws->header.FCSubmaxima), QStringLiteral("152"));
    EXPECT_EQ(window->Setup().labels.Text(0), QStringLiteral("1.7MPH-10.0%"));
    EXPECT_EQ(window->Setup().caption, ws->texts.Text(37));
    QFile number(dir.path() + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
    ASSERT_TRUE(number.open(QIODevice::ReadOnly));
    EXPECT_EQ(number.readAll(), QByteArray("0000000042"));
    // The recording file in the working folder shows the exam was recorded, although recording has
    // stopped by the end.
    EXPECT_TRUE(QFile::exists(start + QStringLiteral("/TMP/GRAVA.D13")));
    EXPECT_FALSE(window->Recording().Recording());
}

// The calculations' "VOLTA" goes back to the results form, which opens
// again on what it stored.
TEST_F(MainWindowTest, TheCalculationsGoBackToTheResultsForm) {
    // The results form is shown twice: first it proposes 000 for the maximal rate, the script
    // types 171 and advances; the calculations reject once, which goes back to the results form
    // now showing 171, and accept the second time.
    ws->archive.lastExamNumber = QStringLiteral("0000000041");
    SetFieldText(ws->header.Paciente, QStringLiteral("CARLA MENDES"));
    fillSetup = [](SetupDataWindow& w) {
        w.Type(QStringLiteral("Idade"), QStringLiteral("40"));
        w.Type(QStringLiteral("Peso"), QStringLiteral("70"));
        w.Type(QStringLiteral("Responsavel"), QStringLiteral("Ana Souza"));
        w.AdvanceButton()->click();
        return w.result();
    };
    int calculations = 0;
    QString shownFirst, shownAgain;
    window->runLoopWindow = [&](QDialog& w) {
        setupWindows << w.objectName();
        if (w.objectName() == QLatin1String("frmResultT")) {
            // The rate box's text goes to shownFirst while that string is still null, that is on
            // the first showing, and to shownAgain afterwards.
            auto* rate = w.findChild<QLineEdit*>(QStringLiteral("edFreqMax"));
            (shownFirst.isNull() ? shownFirst : shownAgain) = rate->text();
            rate->setText(QStringLiteral("171"));
            w.findChild<QPushButton*>(QStringLiteral("btAvanca"))->click();
            return w.result();
        }
        if (w.objectName() == QLatin1String("TfrmAnaGrava")) return int(QDialog::Accepted);
        // Any other loop window is the calculations form here: its first showing is rejected,
        // which is the way back to the results form, and the second accepted.
        return ++calculations == 1 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    window->Trigger("miTesteErgometrico");
    ASSERT_EQ(window->LastExam().outcome, ExamRunOutcome::Finished);
    EXPECT_EQ(setupWindows,
              (QStringList{"frmDadosEx1", "TfrmAnaGrava", "frmResultT", "frmCalculos", "frmResultT", "frmCalculos"}));
    EXPECT_EQ(shownFirst, QStringLiteral("000")) << "no data point: proposed 000";
    EXPECT_EQ(shownAgain, QStringLiteral("171")) << "the correction is shown, not proposed over";
    EXPECT_EQ(FieldText(ws->results.FreqMax), QStringLiteral("171"));
}

// "IMPRIME" of the resting results writes the records and prints the
// exam's rest registers on the report document.
TEST_F(MainWindowTest, TheRestingResultsPrintTheirReport) {
    // The patient data pass once and the results form prints its report to a PDF; the test then
    // reads back the stored results and counts the PDF's pages.
    ws->archive.lastExamNumber = QStringLiteral("0000000041");
    SetFieldText(ws->header.Paciente, QStringLiteral("CARLA MENDES"));
    // The patient data pass once; back there from the results, the exam is left.
    int patientData = 0;
    // patientData counts showings: the first advances, and a later one, reached back from the
    // results, is rejected and ends the exam.
    fillSetup = [&patientData](SetupDataWindow& w) {
        if (patientData++ > 0) return int(QDialog::Rejected);
        w.AdvanceButton()->click();
        return w.result();
    };
    const QString pdf = dir.filePath(QStringLiteral("resting.pdf"));
    // The report is written to a PDF file in the test folder, A4 and without margins, so its pages
    // can be counted afterwards.
    window->openResultsReport = [pdf] {
        auto writer = std::make_unique<QPdfWriter>(pdf);
        writer->setPageSize(QPageSize(QPageSize::A4));
        writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        return std::make_unique<report::ReportDocument>(std::move(writer), true);
    };
    int printed = 0;
    // The recording analysis is accepted while nothing has been printed and rejected afterwards;
    // the results form prints on its first showing and is rejected on any later one.
    window->runLoopWindow = [&](QDialog& w) {
        setupWindows << w.objectName();
        // The recording analysis goes on the first time and back after the results.
        if (w.objectName() == QLatin1String("TfrmAnaGrava")) return printed > 0 ? int(QDialog::Rejected) : int(QDialog::Accepted);
        // printed counts results showings; only the first goes on to build a register and press
        // IMPRIME.
        if (printed++ > 0) return int(QDialog::Rejected);
        // A rest register taken during the exam.
        auto snapshot = std::make_unique<SnapshotFile>();
        snapshot->header.Marcador = kSnapshotMarker;
        snapshot->header.Tipo = static_cast<std::int16_t>(SnapshotKind::Quick13);
        for (int lead = 0; lead < 13; ++lead) std::memcpy(snapshot->header.Display.NomesDeriv[lead], " D1 ", 5);
        std::memcpy(snapshot->header.Display.VelocidadePapel, "25", 3);
        QFile f(start + QStringLiteral("/TMP/EXM.000"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(snapshot.get()), sizeof(SnapshotFile));
        f.close();
        ws->results.NumRegistros = 1;
        w.findChild<QLineEdit*>(QStringLiteral("edSegmentoQT"))->setText(QStringLiteral("400"));
        w.findChild<QPushButton*>(QStringLiteral("btImprime"))->click();
        // Rejected after IMPRIME: the click has already stored the results and printed.
        return int(QDialog::Rejected);
    };
    window->Trigger("miECGRepouso");
    EXPECT_EQ(setupWindows.mid(0, 3), (QStringList{"frmDadosPaciente", "TfrmAnaGrava", "frmResultR"}));
    // The results file the report reads holds what the form showed.
    ExamResults stored{};
    // RES.001 holds the results as the form stored them when IMPRIME was pressed, including the QT
    // segment typed.
    ASSERT_TRUE(ReadExamResults(start + QStringLiteral("/TMP/RES.001"), stored));
    EXPECT_EQ(FieldText(stored.SegmentoQT), QStringLiteral("400"));
    QFile out(pdf);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // The trailing line break keeps /Type /Pages from being counted; both line endings are
    // counted, so exactly one page object is required.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r"), 1) << "one register page";
}

// Two workstations register one name within the same minute: the second
// append sees the first row on disk under the table's lock and is refused;
// the dialog opens again with what was typed.
TEST_F(MainWindowTest, ANameRegisteredElsewhereMeanwhileIsRefusedAtTheAppend) {
    // The first patient already exists and a second PatientDatabase on the folder plays another
    // workstation.
    MakeDatabase({"ANA COSTA"});
    PatientDatabase other(DbFolder());
    other.Open();
    int rounds = 0;
    QString reopenedWith;
    fillPatient = [&](TfrmPaciente& d) {
        // Round 1 passes the dialog's own check, then the other workstation appends the same name
        // in another case before the window appends; round 2 is the reopened dialog, and doing
        // nothing there cancels.
        if (++rounds == 1) {
            d.Box("edPaciente")->setText(QStringLiteral("RITA LIMA"));
            d.Box("edCidade")->setText(QStringLiteral("RECIFE"));
            d.SexList()->setCurrentIndex(1);
            ASSERT_TRUE(d.Close(TfrmPaciente::Result::Ok)) << "not on disk yet when the dialog checks";
            // Meanwhile the other workstation registers the same name.
            ExamHeader h{};
            SetFieldText(h.Paciente, QStringLiteral("rita lima"));
            other.AppendPatient(h, true);
        } else {
            reopenedWith = d.Box("edPaciente")->text() + QLatin1Char('/') + d.Box("edCidade")->text();
            // The operator cancels.
        }
    };
    window->Trigger("miNovoPac");
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(reopenedWith, QStringLiteral("RITA LIMA/RECIFE"));
    bool said = false;
    for (const auto& e : errors.Entries()) said = said || e.text == ws->texts.Text(684);
    EXPECT_TRUE(said);
    PatientDatabase check(DbFolder());
    check.Open(false);
    int ritas = 0;
    // Rows are counted from 1 to RecordCount and names compared without case, so both spellings
    // count and exactly one may be on disk.
    for (std::uint32_t r = 1; r <= check.Patients().RecordCount(); ++r)
        ritas += check.Patients()
                     .Text(r, check.Patients().FieldIndex("Nome"))
                     .compare(QStringLiteral("RITA LIMA"), Qt::CaseInsensitive) == 0;
    EXPECT_EQ(ritas, 1);
}

// With no database, showing and activating the window starts the first-run questions: No to UiText
// 687, Yes to 688, and the advanced dialog must open with its hint visible and create-database as
// the default button.
TEST_F(MainWindowTest, FirstRunWithoutADatabaseLeadsToCreateDatabase) {
    errors.answers = {Answer::No, Answer::Yes};  // Cancel to 687, Yes to 688
    bool hinted = false;
    window->runAdvancedDialog = [&](TfrmCamposId& d) {
        hinted = d.findChild<QLabel*>(QStringLiteral("lbDica"))->isVisible() &&
                 d.findChild<QPushButton*>(QStringLiteral("btCriarBD"))->isDefault();
    };
    window->show();
    QApplication::setActiveWindow(window.get());
    // Several rounds let events queued during showing and activation run before the entries are
    // read.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const auto e = errors.Entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, ws->texts.Text(687));
    EXPECT_EQ(e[1].text, ws->texts.Text(688));
    EXPECT_TRUE(hinted);
}

// An exam root without exam folders makes the rebuild ask first; answering No leaves the existing
// tables untouched.
TEST_F(MainWindowTest, CreateDatabaseAsksBeforeRebuildingFromAnEmptyExamRoot) {
    MakeDatabase({"ANA COSTA"});
    errors.answers = {Answer::No};
    window->CreateDatabase(FieldText(ws->config.DirACCESS), QStringLiteral("C:\\NADA"));
    ASSERT_FALSE(errors.Entries().empty());
    EXPECT_TRUE(errors.Entries().back().text.contains(QStringLiteral("não existe ou não contém exames")));
    EXPECT_EQ(GridNames(), QStringList{"ANA COSTA"}) << "the tables untouched";
}

// Each opening of the advanced configuration is a new dialog; the last
// folder chosen is kept outside it, so the chooser starts there next time.
TEST(AdvancedDialog, TheFolderChooserStartsWhereItWasLeftLastTime) {
    // Each loop iteration builds a new dialog, while the chosen folder is kept in last, outside
    // both dialogs.
    QTemporaryDir dir;
    PathMap paths(dir.path(), dir.path() + QStringLiteral("/C/ZORV88"));
    ConfigStore store(paths, QStringLiteral("C:\\ZORV88"));
    SystemConfig config{};
    store.Load(config);
    CurrentUiTexts texts;
    RecordingErrorDisplay errors;
    QDir().mkpath(dir.path() + QStringLiteral("/D/EXAMES"));
    QStringList starts;
    // last plays the main window's store: the chooser starts at ROOT/C the first time and at the
    // folder chosen the second time, and last ends holding that folder in drive-letter form,
    // D:\EXAMES.
    QString last;  // what the main window keeps
    for (int opening = 0; opening < 2; ++opening) {
        CamposIdHooks hooks;
        hooks.lastFolder = &last;
        hooks.chooseFolder = [&](const QString&, const QString& start) {
            // The temporary path is replaced by ROOT so the expected start folders do not depend
            // on where the directory was made.
            starts << QString(start).replace(dir.path(), QStringLiteral("ROOT"));
            return dir.path() + QStringLiteral("/D/EXAMES");
        };
        TfrmCamposId d(config, store, paths, texts, errors, hooks);
        d.ChooseFolder(d.findChild<QLineEdit*>(QStringLiteral("edDirACCESS")));
    }
    EXPECT_EQ(starts, (QStringList{QStringLiteral("ROOT/C"), QStringLiteral("ROOT/D/EXAMES")}));
    EXPECT_EQ(last, QStringLiteral("D:\\EXAMES"));
}

// Without a patient table the command refuses with UiText 607 and never opens the dialog.
TEST_F(MainWindowTest, NoPatientDialogWithoutATable) {
    bool opened = false;
    fillPatient = [&](TfrmPaciente&) { opened = true; };
    window->Trigger("miNovoPac");
    EXPECT_FALSE(opened) << "nothing is typed that could not be kept";
    ASSERT_FALSE(errors.Entries().empty());
    EXPECT_EQ(errors.Entries().back().text, ws->texts.Text(607));
}

// Thirty exam folders over seven names are rebuilt with the counter's painting watched; the
// rebuild must give 30 exams and 7 patients and hide the counter at the end.
TEST_F(MainWindowTest, CreateDatabasePaintsTheCounterWhileItRuns) {
    for (int i = 0; i < 30; ++i) {
        // A ten-digit zero-padded number and one of seven names, so i = 8 gives 0000000009_P1; the
        // minutes 10:00 to 10:29 below give each exam its own key.
        const QString name = QStringLiteral("%1_P%2").arg(i + 1, 10, 10, QLatin1Char('0')).arg(i % 7);
        QDir().mkpath(ExamRoot() + "/" + name);
        ExamHeader h{};
        SetFieldText(h.Paciente, QStringLiteral("P%1").arg(i % 7));
        SetFieldText(h.Data, QStringLiteral("010203"));
        SetFieldText(h.Hora, QStringLiteral("10:%1").arg(i, 2, 10, QLatin1Char('0')));  // one exam key each
        WriteExamHeader(ExamRoot() + "/" + name + "/1.ROS", h);
    }
    // An event filter that records the label's text at every paint and never swallows the event.
    struct PaintedTexts : QObject {
        QStringList texts;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) texts << static_cast<QLabel*>(o)->text();
            return false;
        }
    } painted;
    auto* counter = window->findChild<QLabel*>(QStringLiteral("pnCount"));
    // Shown over a database, its first activation (which opens the tables)
    // over, as when the advanced configuration is opened.
    MakeDatabase({});
    window->show();
    window->activateWindow();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The filter is installed only around CreateDatabase, so the '1' it must see was painted while
    // the rebuild ran.
    counter->installEventFilter(&painted);
    errors.answers = {Answer::Yes};
    window->CreateDatabase(FieldText(ws->config.DirACCESS), FieldText(ws->config.DirDefaultTrechos));
    counter->removeEventFilter(&painted);
    // The counter shows the first folder at once (then about 25 times a
    // second), not only when the rebuild is over.
    EXPECT_TRUE(painted.texts.contains(QStringLiteral("1"))) << painted.texts.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(ws->db.Exams().RecordCount(), 30u);
    EXPECT_EQ(ws->db.Patients().RecordCount(), 7u);
    EXPECT_FALSE(counter->isVisible());
}

// Builds the patient dialog directly over the workstation's header, configuration and texts.
class PatientDialogTest : public MainWindowTest {
  protected:
    // editing opens the dialog on the header's patient with its edit title and Altera button;
    // taken, when given, answers whether a name is already registered.
    std::unique_ptr<TfrmPaciente> Dialog(bool editing, std::function<bool(const QString&)> taken = {}) {
        return std::make_unique<TfrmPaciente>(ws->header, ws->config, ws->texts, errors, editing, taken);
    }
};

// Each case sets name, sex index and birth date and closes with Ok; message is the UiText
// expected, or -1 when the close succeeds and the date reaches the header.
TEST_F(PatientDialogTest, ValidationOrderAndMessages) {
    struct Case {
        const char* name;
        int sex;
        const char* birth;
        int message;  // -1: accepted
    };
    // A sex index of -1 selects nothing; 29/02/2023 and 31/04/2020 are dates that do not exist,
    // while 29/02/2024 falls in a leap year and is accepted, as is an empty date.
    const Case cases[] = {
        {"ANA", -1, "01/01/2000", 685},
        {"ANA", 0, "29/02/2023", 642},
        {"ANA", 0, "31/04/2020", 642},
        {"ANA/B", 0, "", 643},
        {"", 0, "", 643},
        {"ANA", 0, "29/02/2024", -1},
        {"ANA", 0, "", -1},
        {"ANA 2", 1, "01/01/1990", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.birth);
        errors.Clear();
        auto d = Dialog(false);
        d->Box("edPaciente")->setText(QString::fromLatin1(c.name));
        d->SexList()->setCurrentIndex(c.sex);
        d->Box("medDataNasc")->setText(QString::fromLatin1(c.birth));
        const bool ok = d->Close(TfrmPaciente::Result::Ok);
        EXPECT_EQ(ok, c.message < 0);
        if (c.message >= 0) {
            ASSERT_FALSE(errors.Errors().isEmpty());
            EXPECT_EQ(errors.Errors().back(), ws->texts.Text(c.message));
        } else {
            EXPECT_EQ(FieldText(ws->header.DataNascimento), QString::fromLatin1(c.birth));
        }
    }
}

// Every box ends in the cp1252 patient row: characters it cannot hold are
// refused before anything is stored (they used to become '?').
TEST_F(PatientDialogTest, CharactersTheRecordCannotHoldAreRefused) {
    // The refused characters are expected at the end of the message in order of appearance with
    // spaces dropped, so '日本 太郎' gives '日本太郎' and 'Łódź' gives 'Łź', ó being in cp1252.
    struct Case {
        const char* box;
        const char* text;
        const char* refused;  // "" = accepted
    };
    const Case cases[] = {
        {"edPaciente", "Łukasz Nowak", "Ł"},  {"edPaciente", "日本 太郎", "日本太郎"},
        {"edPaciente", "JOSÉ CONCEIÇÃO", ""}, {"edPaciente", "ANA €", ""},  // the euro sign is in cp1252
        {"edSobrenome", "Dvořák", "ř"},       {"edCidade", "Łódź", "Łź"},
        {"edEmail", "ana😀@example.org", "😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " " + c.text);
        errors.Clear();
        // The header is reset in each case so the nothing-copied check sees only this close.
        ws->header = ExamHeader{};
        auto d = Dialog(false);
        d->Box("edPaciente")->setText(QStringLiteral("ANA"));
        d->Box(c.box)->setText(QString::fromUtf8(c.text));
        d->SexList()->setCurrentIndex(0);
        const bool refused = *c.refused != 0;
        EXPECT_EQ(d->Close(TfrmPaciente::Result::Ok), !refused);
        if (refused) {
            ASSERT_FALSE(errors.Errors().isEmpty());
            EXPECT_TRUE(errors.Errors().back().endsWith(QString::fromUtf8(c.refused)))
                << errors.Errors().back().toStdString();
            EXPECT_EQ(d->InlineMessage(), errors.Errors().back()) << "said beside the form too";
            EXPECT_TRUE(FieldText(ws->header.Paciente).isEmpty()) << "nothing copied";
        } else {
            // The name field read back from the header must match the text typed exactly, the euro
            // sign included.
            EXPECT_EQ(PatientTextFieldFor("Nome").Read(ws->header), QString::fromUtf8(c.text));
        }
    }
}

// PadMaskDate adds a leading zero to a one-digit day or month, whether an underscore follows it, a
// space precedes it or it stands alone; an empty mask and text with letters come back unchanged.
TEST_F(PatientDialogTest, DatesTypedWithoutLeadingZerosFillTheMask) {
    struct Case {
        const char* typed;
        const char* padded;
    };
    const Case cases[] = {
        {"1_/2_/1980", "01/02/1980"}, {"1/2/1980", "01/02/1980"},   {" 1/ 2/1980", "01/02/1980"},
        {"29/2_/2024", "29/02/2024"}, {"__/__/____", "__/__/____"}, {"ab/2/1980", "ab/2/1980"},
    };
    for (const auto& c : cases) EXPECT_EQ(PadMaskDate(QString::fromLatin1(c.typed)), QString::fromLatin1(c.padded));
    auto d = Dialog(false);
    d->Box("edPaciente")->setText(QStringLiteral("ANA"));
    d->SexList()->setCurrentIndex(0);
    QLineEdit* birth = d->Box("medDataNasc");
    birth->setFocus();
    birth->setCursorPosition(0);
    // Typing key by key from position 0 goes through the input mask as an operator would; Close
    // must pad 1/2/1980 to 01/02/1980 before storing it.
    for (QChar ch : QStringLiteral("1/2/1980")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(birth, &key);
    }
    EXPECT_TRUE(d->Close(TfrmPaciente::Result::Ok)) << birth->displayText().toStdString();
    EXPECT_EQ(FieldText(ws->header.DataNascimento), QStringLiteral("01/02/1980"));
}

// The taken check runs when the name box is left and only sets the inline message, recording no
// error; a name that is not taken clears the message again.
TEST_F(PatientDialogTest, ATakenNameIsSaidWhenTheNameBoxIsLeft) {
    auto d = Dialog(
        false, [](const QString& name) { return name.compare(QStringLiteral("rita lima"), Qt::CaseInsensitive) == 0; });
    d->Box("edPaciente")->setText(QStringLiteral("RITA LIMA"));
    d->NameLeft();
    EXPECT_EQ(d->InlineMessage(), ws->texts.Text(684));
    EXPECT_TRUE(errors.Entries().empty()) << "no box while typing";
    d->Box("edPaciente")->setText(QStringLiteral("RITA LIMA 2"));
    d->NameLeft();
    EXPECT_EQ(d->InlineMessage(), QString());
}

// A clinic form: boxes as wide as their fields, the short ones short.
TEST_F(PatientDialogTest, BoxesAreSizedByTheirFields) {
    // Widths are compared with one another rather than fixed, so the checks hold in both languages
    // and with any font.
    SetFieldText(ws->config.Campo1, QStringLiteral("Prontuário"));
    for (const UiTextTable* table : {&PortugueseTexts(), &SpanishTexts()}) {
        ws->texts.Select(*table);
        auto d = Dialog(true);
        d->show();
        QCoreApplication::processEvents();
        auto w = [&](const char* box) { return d->Box(box)->width(); };
        EXPECT_LT(w("edUF"), w("edCEP"));
        EXPECT_LT(w("edEstadoCivil"), w("edUF") + 10);
        EXPECT_LT(w("edCEP"), w("edCPF"));
        EXPECT_LT(w("edCPF"), w("edPaciente"));
        // The name box must hold about three quarters of forty 'A' characters in its own font.
        EXPECT_GE(w("edPaciente"),
                  d->Box("edPaciente")->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('A'))) * 3 / 4);
        // Under 600 pixels high, which the existing comment ties to two columns.
        EXPECT_LT(d->height(), 600) << "two columns, not one long one";
        MaybeSave(*d,
                  &ws->texts.Table() == &SpanishTexts() ? QStringLiteral("patient_es") : QStringLiteral("patient_pt"));
    }
}

// A new patient dialog opens empty with today's date in dd/MM/yy and no Altera button; leaving the
// name box fills the surname with the last word, and a one-word name leaves it empty. The editing
// dialog opens on the header's values.
TEST_F(PatientDialogTest, OpensEmptyOrWithThePatientAndFillsTheSurname) {
    auto d = Dialog(false);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("ZORV88 - Novo Paciente"));
    EXPECT_TRUE(d->Box("edPaciente")->text().isEmpty());
    EXPECT_EQ(d->Box("medDataCadastro")->text(), QDate::currentDate().toString(QStringLiteral("dd/MM/yy")));
    EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("btAltera"))->isVisibleTo(d.get()));
    d->Box("edPaciente")->setText(QStringLiteral("ANA MARIA COSTA"));
    d->NameLeft();
    EXPECT_EQ(d->Box("edSobrenome")->text(), QStringLiteral("COSTA"));
    d->Box("edSobrenome")->clear();
    d->Box("edPaciente")->setText(QStringLiteral("ANA"));
    d->NameLeft();
    EXPECT_TRUE(d->Box("edSobrenome")->text().isEmpty());

    SetFieldText(ws->header.Paciente, QStringLiteral("BEATRIZ LIMA"));
    SetFieldText(ws->header.Sexo, QStringLiteral("Feminino"));
    SetFieldText(ws->header.DataCadastro, QStringLiteral("05/06/21"));
    auto e = Dialog(true);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("ZORV88 - Dados do Paciente"));
    EXPECT_EQ(e->Box("edPaciente")->text(), QStringLiteral("BEATRIZ LIMA"));
    EXPECT_EQ(e->SexList()->currentText(), QStringLiteral("Feminino"));
    EXPECT_EQ(e->Box("medDataCadastro")->text(), QStringLiteral("05/06/21"));
    EXPECT_TRUE(e->findChild<QPushButton*>(QStringLiteral("btAltera"))->isVisibleTo(e.get()));
}

}  // namespace
}  // namespace zorv

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common/ui/dialog_texts.h"
#include "app/ui/error_bar.h"

namespace zorv {
namespace {

// ShowErrorMessage is called from a second thread and must block it for the bar's display time
// while the bar is shown on the window thread; a 20 ms timer samples the bar's label, stays-on-top
// flag and width while it is visible.
TEST(ErrorBar, ShowsOnTheWindowThreadAndClosesByItself) {
    // The second argument is the display time in milliseconds, as the elapsed-time checks show.
    ErrorBar bar(nullptr, 300);
    QString shownText;
    bool onTop = false;
    int width = 0;
    // Look at the bar while it is up.
    QTimer probe;
    probe.setSingleShot(false);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("frmMensErro") || !w->isVisible()) continue;
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("lbMensagem"))) shownText = label->text();
            onTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            width = w->width();
        }
    });
    probe.start(20);
    // Atomic because the caller thread sets it while the main thread reads it.
    std::atomic<bool> done{false};
    QElapsedTimer timer;
    timer.start();
    // Meanwhile the main thread keeps handling events in slices of at most 10 ms, so the bar can
    // be shown, sampled and closed while the caller waits.
    std::thread caller([&] {
        bar.ShowErrorMessage(QStringLiteral("Erro na carga do DSP"));
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Joined only after done is set, so the thread has finished by the time the timings are read.
    caller.join();
    EXPECT_GE(timer.elapsed(), 300) << "the calling thread waits for the bar";
    // The upper bound catches a bar that does not close by itself.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(shownText, QStringLiteral("Erro na carga do DSP"));
    EXPECT_TRUE(onTop);
    EXPECT_GT(width, 0);
}

// Questions and notices speak the program's language: the buttons of the
// boxes are Sim/Não and OK/Cancelar (Sí/No, OK/Cancelar), not Qt's English.
TEST(ErrorBar, BoxButtonsSpeakTheProgramsLanguage) {
    // The bar reads button captions from the current text table, so switching the table changes
    // them without a new bar.
    ErrorBar bar;
    CurrentUiTexts texts;
    bar.SetTexts(&texts);
    struct Case {
        const UiTextTable* table;
        QuestionButtons buttons;
        QStringList expected;
    };
    const Case cases[] = {
        {&PortugueseTexts(), QuestionButtons::YesNo, {QStringLiteral("Sim"), QStringLiteral("Não")}},
        {&PortugueseTexts(), QuestionButtons::OkCancel, {QStringLiteral("OK"), QStringLiteral("Cancelar")}},
        {&SpanishTexts(), QuestionButtons::YesNo, {QStringLiteral("Sí"), QStringLiteral("No")}},
        {&SpanishTexts(), QuestionButtons::OkCancel, {QStringLiteral("OK"), QStringLiteral("Cancelar")}},
    };
    for (const Case& c : cases) {
        texts.Select(*c.table);
        QStringList shown;
        // inspectBox sees the box before it runs; the zero-delay timer, parented to the box,
        // clicks the first button once the box's event loop has started, so Ask returns.
        bar.inspectBox = [&](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons()) shown << b->text();
            // Answers with the first (affirmative) button once the box is up.
            QTimer::singleShot(0, &box, [&box] { box.buttons().first()->click(); });
        };
        bar.Ask(QStringLiteral("AVISO"), QStringLiteral("?"), c.buttons);
        // Both lists are sorted, so the check does not depend on the order in which the buttons
        // are laid out.
        shown.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
    texts.Select(SpanishTexts());
    QStringList notice;
    bar.inspectBox = [&](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons()) notice << b->text();
        // accept closes the notice without picking a button.
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    };
    bar.ShowMessage(QStringLiteral("AVISO"), QStringLiteral("!"));
    EXPECT_EQ(notice, QStringList{QStringLiteral("OK")});
}

// Qt's own dialogs (the folder chooser) load Qt's translations for both languages.
TEST(QtTranslations, LoadForBothLanguages) {
    // For each language a translated Cancel that differs from the English source shows the
    // catalogue loaded; a false return skips the test.
    for (int idioma : {0, 1}) {
        SCOPED_TRACE(idioma);
        if (!SelectQtTranslations(idioma)) GTEST_SKIP() << "Qt translations not installed (scripts/deps installs them)";
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        EXPECT_NE(cancel, QStringLiteral("Cancel"));
    }
    // Selecting language 0 at the end leaves a known language for the tests that follow.
    SelectQtTranslations(0);
}

// A missing or unreadable file gives an empty array.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Recuperar saves an exam found in the working folder into the exam root as
// <number>_<name>/<number>.ROS, linked to the existing patient; Abrir then loads that folder for
// review, and Salvar leaves its file byte for byte as it was.
TEST_F(MainWindowTest, SaveOpenAndRecoverFromTheMenu) {
    MakeDatabase({"ANA COSTA"});
    // An exam left in the working set by an interruption: "Recuperar" saves it.
    ExamHeader h{};
    SetFieldBytes(h.ExameN, "0000000007");
    SetFieldBytes(h.Paciente, "ANA COSTA");
    SetFieldBytes(h.Data, "010226");
    SetFieldBytes(h.Hora, "08:30");
    h.Tipo = kExerciseTest;
    ExamResults r{};
    ASSERT_TRUE(WriteExamHeader(start + "/TMP/ROS.001", h));
    ASSERT_TRUE(WriteExamResults(start + "/TMP/RES.001", r));
    window->Trigger("miRecuperar");
    const QString folder = ExamRoot() + "/0000000007_ANA COSTA";
    ASSERT_TRUE(QFile::exists(folder + "/0000000007.ROS")) << errors.Errors().join("|").toStdString();
    EXPECT_EQ(ws->db.ExamsOf(1).size(), 1u);
    EXPECT_EQ(GridNames(), QStringList{"ANA COSTA"});  // the known patient, no second row

    // "Abrir" loads the folder for review; "Salvar" then changes nothing.
    ClearWorkingSet(start + "/TMP", errors, ws->texts);
    // With the working set cleared and the header emptied, what Abrir shows must come from the
    // saved folder.
    ws->header = ExamHeader{};
    errors.Clear();
    window->runOpenExamDialog = [&](TfrmAbrirExame& d) {
        // The chooser must open on the exam root; typing 'ana' and Select lists the one folder,
        // matched without case, and ChangeFolder picks it.
        d.show();  // places the list as a showing does
        EXPECT_EQ(QDir(d.CurrentFolder()).canonicalPath(), QDir(ExamRoot()).canonicalPath());
        d.findChild<QLineEdit*>("edSelPac")->setText("ana");
        d.Select();
        EXPECT_EQ(d.ListedFolders(), QStringList{"0000000007_ANA COSTA"});
        d.ChangeFolder(folder);
        d.hide();
        return int(QDialog::Accepted);
    };
    setupWindows.clear();
    window->Trigger("miAbrir");
    EXPECT_EQ(FieldText(ws->header.Paciente), QStringLiteral("ANA COSTA"));
    EXPECT_TRUE(ws->archive.fromArchive);
    EXPECT_EQ(ws->exam.examKind.load(), kExerciseTest);
    // The review starts at the exam data, in review mode; cancelled there it ends.
    EXPECT_EQ(setupWindows, QStringList{"frmDadosEx1"});
    EXPECT_EQ(window->Setup().mode, kSetupReview);
    EXPECT_TRUE(errors.Entries().empty());
    // With the exam data passed, the recording analysis follows (this exam
    // has no recording: UiText 36), then the exercise results.
    fillSetup = [](SetupDataWindow&) { return int(QDialog::Accepted); };
    // With every data window accepted the review goes on to the recording analysis, which reports
    // UiText 36 for an exam without a recording, and then the exercise results.
    setupWindows.clear();
    window->Trigger("miAbrir");
    ASSERT_GE(setupWindows.size(), 3);
    EXPECT_EQ(setupWindows.mid(0, 3), (QStringList{"frmDadosEx1", "TfrmAnaGrava", "frmResultT"}));
    EXPECT_TRUE(errors.Errors().contains(ws->texts.Text(36)));
    fillSetup = nullptr;
    errors.Clear();
    const QByteArray before = FileBytes(folder + "/0000000007.ROS");
    // The age is changed in memory before Salvar; the unchanged file and the single folder show
    // that saving an exam opened from the archive wrote nothing.
    SetFieldBytes(ws->header.Idade, "99");
    window->Trigger("miSalvar");
    EXPECT_EQ(FileBytes(folder + "/0000000007.ROS"), before);
    EXPECT_EQ(QDir(ExamRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // The next showing of the dialog stands on the exam root again (the
    // folder it was left in holds an exam).
    window->runOpenExamDialog = [&](TfrmAbrirExame& d) {
        // The next opening must start on the exam root again, not on the exam folder chosen
        // before; rejecting it ends the test.
        d.show();
        EXPECT_EQ(QDir(d.CurrentFolder()).canonicalPath(), QDir(ExamRoot()).canonicalPath());
        d.hide();
        return int(QDialog::Rejected);
    };
    window->Trigger("miAbrir");
}

}  // namespace
}  // namespace zorv
