// The export window and the main window's "Exportar…" command: formats
// written into a folder of the operator's naming under the chosen folder,
// the progress bar, the green or red result in the program's language, a
// name that would leave its folder refused, and a failure that leaves
// nothing behind.

#include "app/ui/export_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTemporaryDir>

#include "../link/scripted_converter.h"
#include "config/system_config.h"
#include "app/ui/main_window.h"
#include "app/workstation.h"
#include "archive/export/exam_source.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "tools/export_fixture.h"

namespace zorv {
namespace {

// Opens the exam folder as an export source. A failed open fails the test without stopping it, and
// the source is returned anyway.
std::unique_ptr<exam_export::ExamSource> Opened(const QString& folder) {
    auto source = std::make_unique<exam_export::ExamSource>();
    EXPECT_TRUE(source->Open(folder).Ok());
    return source;
}

// Writes a PNG of the widget only when ZORV_SCREENSHOT_DIR is set, so the tests can show the
// window without needing that folder.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(ExportWindow, WritesTheChosenFormatsIntoANamedFolderAndSaysSoInGreen) {
    QTemporaryDir dir;
    const QString exam = dir.filePath(QStringLiteral("exam"));
    export_test::MakeExamFolder(exam);
    // The same export runs once for each language, each into its own destination folder, so the
    // result text can be checked in both.
    for (const UiTextTable* table : {&PortugueseTexts(), &SpanishTexts()}) {
        RecordingErrorDisplay errors;
        const QString dest = dir.filePath(table == &PortugueseTexts() ? QStringLiteral("pt") : QStringLiteral("es"));
        QDir().mkpath(dest);
        TfrmExportar w(Opened(exam), *table, errors, 0);
        w.SetDestination(dest);
        EXPECT_EQ(w.NameBox()->text(), QStringLiteral("0000000012_JOSE_DA_SILVA"));
        // Ticking anonymize rewrites the suggested name to drop the patient part, leaving only the
        // exam number.
        w.AnonymizeBox()->setChecked(true);
        EXPECT_EQ(w.NameBox()->text(), QStringLiteral("0000000012")) << "an anonymized export is not named after the patient";
        // A name with an accent and a space: the folder keeps it as typed ("exportação 1"), while
        // the files inside get the plain form "exportacao_1".
        w.NameBox()->setText(QStringLiteral("exportação 1"));
        ASSERT_TRUE(w.Export()) << w.ResultText().toStdString();
        EXPECT_TRUE(w.ResultOk());
        EXPECT_TRUE(errors.Errors().isEmpty());
        // After a successful export the progress bar is expected to stand at 1000.
        EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("pbProgresso"))->value(), 1000);
        EXPECT_TRUE(w.ResultText().startsWith(table == &PortugueseTexts() ? QStringLiteral("Exame exportado")
                                                                          : QStringLiteral("Examen exportado")))
            << w.ResultText().toStdString();
        QStringList expected{QStringLiteral("exportacao_1.atr"), QStringLiteral("exportacao_1.dat"),
                             QStringLiteral("exportacao_1.hea"), QStringLiteral("exportacao_1.json")};
        // The EDF+ file is expected only where EDF writing is available. Sorting matches the
        // name-ordered listing below.
        if (exam_export::EdfAvailable()) expected << QStringLiteral("exportacao_1.edf");
        expected.sort();
        // Hidden files are listed too, so a hidden leftover in the folder would also fail the
        // comparison.
        EXPECT_EQ(QDir(dest + QStringLiteral("/exportação 1")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        MaybeSave(w, QStringLiteral("export_window_") + (table == &PortugueseTexts() ? "pt" : "es"));
    }
}

TEST(ExportWindow, ANameThatWouldLeaveItsFolderIsRefusedInRed) {
    QTemporaryDir dir;
    const QString exam = dir.filePath(QStringLiteral("exam"));
    export_test::MakeExamFolder(exam);
    const QString dest = dir.filePath(QStringLiteral("dest/inner"));
    QDir().mkpath(dest);
    // Each name is refused: a parent step, a bare "..", a subfolder separator, an empty name and a
    // drive-style colon.
    for (const char* name : {"../fora", "..", "a/b", "", "c:d"}) {
        RecordingErrorDisplay errors;
        TfrmExportar w(Opened(exam), PortugueseTexts(), errors, 0);
        w.SetDestination(dest);
        w.NameBox()->setText(QString::fromLatin1(name));
        EXPECT_FALSE(w.Export()) << name;
        EXPECT_FALSE(w.ResultOk());
        EXPECT_TRUE(w.ResultText().startsWith(QStringLiteral("Nome inválido"))) << w.ResultText().toStdString();
        // A fresh display for each name, so exactly one error means each refusal was also shown
        // once in the error display.
        EXPECT_EQ(errors.Errors().size(), 1) << "the red error display too";
    }
    // After every refused name nothing was created: "dest" still holds only "inner", and "inner"
    // is empty.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("dest"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) ==
                QStringList{QStringLiteral("inner")});
    EXPECT_TRUE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ExportWindow, AFailedFormatTakesTheEarlierOnesAndItsFolderAway) {
    QTemporaryDir dir;
    const QString exam = dir.filePath(QStringLiteral("exam"));
    export_test::MakeExamFolder(exam);
    const QString dest = dir.filePath(QStringLiteral("dest"));
    // Making "x/x.json" a folder blocks only the JSON write. The formats written before it must be
    // removed, while this folder, which already existed, stays.
    QDir().mkpath(dest + QStringLiteral("/x/x.json"));  // the JSON target is a folder: it cannot be written
    RecordingErrorDisplay errors;
    TfrmExportar w(Opened(exam), PortugueseTexts(), errors, 0);
    w.SetDestination(dest);
    w.NameBox()->setText(QStringLiteral("x"));
    EXPECT_FALSE(w.Export());
    EXPECT_TRUE(w.ResultText().startsWith(QStringLiteral("Não conseguiu gravar"))) << w.ResultText().toStdString();
    // The only entry left in "x" is the folder made above, so no file written by the export
    // survives the failure.
    EXPECT_EQ(QDir(dest + QStringLiteral("/x")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("x.json")})
        << "the WFDB and EDF+ files written before are gone";
}

TEST(ExportCommand, TheArquivoMenuExportsTheExamInMemoryAndSpeaksItsLanguage) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/C/ZORV88");
    QDir().mkpath(start + QStringLiteral("/TMP"));
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    test::CommandRecorder writer;
    Workstation ws(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
    ConfigStore store(ws.paths, QStringLiteral("C:\\ZORV88"));
    store.Load(ws.config);
    ws.protocol.SetWriter(&writer);
    TfrmMainZORV88 window(ws, store);
    auto* menu = window.menuBar()->findChild<QMenu*>(QStringLiteral("miArquivo"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    // The export item is looked up on the window, since it may not be a direct child of the menu.
    auto* exportItem = window.findChild<QAction*>(QStringLiteral("miExportar"));
    ASSERT_NE(exportItem, nullptr);
    const qsizetype at = items.indexOf(exportItem);
    // The item must be in the Arquivo menu and not its first entry.
    ASSERT_GT(at, 0);
    EXPECT_TRUE(items[at + 1]->isSeparator()) << "before the separator above Sair";
    ws.texts.Select(SpanishTexts());
    // The label is refreshed when the menu is about to show, so it is checked after switching to
    // Spanish and emitting that signal.
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(exportItem->text(), QStringLiteral("E&xportar…"));

    // The exam in memory: its folder once saved or opened, else the working set.
    EXPECT_EQ(ExamToExport(ws), QString());
    // A saved or opened exam folder is exported as it is.
    export_test::MakeExamFolder(dir.filePath(QStringLiteral("saved")));
    ws.archive.examFolder = dir.filePath(QStringLiteral("saved"));
    EXPECT_EQ(ExamToExport(ws), dir.filePath(QStringLiteral("saved")));
    // With the folder cleared, an empty ROS.001 in TMP is enough for the working set to count as
    // the exam in memory.
    ws.archive.examFolder.clear();
    export_test::WriteBytes(start + QStringLiteral("/TMP/ROS.001"), "", 0);
    EXPECT_EQ(ExamToExport(ws), ws.paths.WorkingSet());
}

}  // namespace
}  // namespace zorv
