// Qt's standard dialogs in the program's language, and the open-exam
// dialog naming folders as the records do.

#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "common/ui/dialog_texts.h"
#include "app/ui/open_exam_dialog.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Each language gets Qt 6's catalogue of its standard dialogs and its locale.
TEST(StandardDialogs, Qt6TranslationsAndLocaleForBothLanguages) {
    // Each case pairs the language number passed to SelectQtTranslations with the QLocale language
    // it must make the default: 1 gives Spanish and 0 gives Portuguese.
    struct Case {
        int idioma;
        QLocale::Language language;
    };
    for (const Case& c : {Case{1, QLocale::Spanish}, Case{0, QLocale::Portuguese}}) {
        SCOPED_TRACE(c.idioma);
        // A false result means Qt 6's translation catalogue could not be loaded, so the message
        // names the package that provides it.
        ASSERT_TRUE(SelectQtTranslations(c.idioma)) << "qt6-translations-l10n (scripts/deps installs it)";
        // A loaded catalogue translates these QFileDialog strings, so text equal to the English
        // source means the catalogue was not installed.
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "Folder"), QStringLiteral("Folder"));
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
        // Selecting the translations also sets the default QLocale; the file dialog's dates are
        // written through that locale.
        EXPECT_EQ(QLocale().language(), c.language);
    }
}

// The file dialog's detail view writes dates in the program's locale, not
// the host's (whose month names would be English), and file types and
// buttons in the program's language.
TEST(StandardDialogs, FileDialogDatesAndButtonsInThePortugueseLocale) {
    // Portuguese is selected before the dialog is built and localized, so the texts and dates
    // below come from it.
    ASSERT_TRUE(SelectQtTranslations(0));
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("LOGO.BMP")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BM");
    f.flush();
    // A fixed modification time whose English month abbreviation is "Mar", so a date written in
    // the host's English locale would show that word.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("EXAMES")));
    QFileDialog dialog(nullptr, QStringLiteral("Logomarca"), dir.path());
    LocalizeFileDialog(dialog);
    // Detail view shows QFileSystemModel's columns: 0 name, 1 size, 2 type, 3 date modified.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    // The texts are read through the dialog's proxy model over the QFileSystemModel, so the test
    // needs that proxy to be set.
    auto* model = dialog.proxyModel();
    ASSERT_NE(model, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(model->sourceModel());
    ASSERT_NE(files, nullptr);
    QModelIndex row, folder;
    // QFileSystemModel lists a folder asynchronously, so events are pumped up to 200 times for 20
    // ms each, until the file has a row with its modification time and the folder has a row.
    for (int i = 0; i < 200 && !(row.isValid() && folder.isValid()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QModelIndex source = files->index(f.fileName());
        if (source.isValid() && files->lastModified(source).isValid()) row = model->mapFromSource(source);
        folder = model->mapFromSource(files->index(dir.filePath(QStringLiteral("EXAMES"))));
    }
    ASSERT_TRUE(row.isValid() && folder.isValid()) << "the dialog never listed the file and the folder";
    const QString shown = model->index(row.row(), 3, row.parent()).data().toString();
    EXPECT_EQ(shown, QLocale(QLocale::Portuguese, QLocale::Brazil).toString(when, QLocale::ShortFormat));
    EXPECT_FALSE(shown.contains(QStringLiteral("Mar"))) << shown.toStdString();
    const QString folderType = model->index(folder.row(), 2, folder.parent()).data().toString();
    EXPECT_EQ(folderType, QCoreApplication::translate("QFileDialog", "Folder"));
    EXPECT_NE(folderType, QStringLiteral("Folder"));
    const QString fileType = model->index(row.row(), 2, row.parent()).data().toString();
    EXPECT_FALSE(fileType.contains(QStringLiteral("File"))) << fileType.toStdString();
    QStringList buttons;
    for (auto* box : dialog.findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons()) buttons << b->text().remove(QLatin1Char('&'));
    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel"))) << buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(buttons.contains(QStringLiteral("Open"))) << buttons.join(QLatin1Char('|')).toStdString();
    // With ZORV88_SHOTS set, saves what the dialog shows there.
    if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
        dialog.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/file_dialog_pt.png"));
    dialog.reject();
}

// The open-exam dialog names drives and folders in the Windows form the
// records and the configuration use, and does not climb above a drive.
TEST(OpenExamDialog, ShowsWindowsFormPathsAndStaysInsideTheDrives) {
    // PathMap treats each one-letter folder under root as a drive, so root/C is "C:\" and root/D
    // is "D:\".
    QTemporaryDir root;
    const QString start = root.filePath(QStringLiteral("C/ZORV88"));
    PathMap paths(root.path(), start);
    const QString exams = paths.ToHost(QStringLiteral("C:\\ZORVDAT\\EXAMES"));
    ASSERT_TRUE(QDir().mkpath(exams + QStringLiteral("/0000000001_ANA COSTA")));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("D/BACKUP"))));
    ASSERT_TRUE(QDir().mkpath(start));
    TfrmAbrirExame dialog(PortugueseTexts());
    dialog.SetPaths(&paths);
    dialog.SetExamRoot(exams);
    dialog.show();
    // The folder is shown as the records write it, not as the host path.
    EXPECT_EQ(dialog.ShownFolder(), QStringLiteral("C:\\ZORVDAT\\EXAMES"));
    EXPECT_EQ(dialog.DriveChoices(), (QStringList{QStringLiteral("C:\\"), QStringLiteral("D:\\")}));
    EXPECT_EQ(dialog.ListedFolders(), QStringList{QStringLiteral("0000000001_ANA COSTA")});
    // The drive combo selects the drive of the folder being shown.
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("dcbAbrirExame"))->currentText(), QStringLiteral("C:\\"));

    // Two ".." steps from root/C/ZORVDAT/EXAMES lead to root/C, which is "C:\"; its two subfolders
    // are listed in name order.
    dialog.ChangeFolder(exams + QStringLiteral("/../.."));  // ".." twice
    EXPECT_EQ(dialog.ShownFolder(), QStringLiteral("C:\\"));
    EXPECT_EQ(dialog.ListedFolders(), (QStringList{QStringLiteral("ZORV88"), QStringLiteral("ZORVDAT")}));
    // The root holds the drive folders but has no drive letter of its own, so the dialog stays on
    // "C:\".
    dialog.ChangeFolder(root.path());  // the data root itself has no record name
    EXPECT_EQ(dialog.ShownFolder(), QStringLiteral("C:\\"));

    auto* drives = dialog.findChild<QComboBox*>(QStringLiteral("dcbAbrirExame"));
    drives->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt emits only on user choice, so the test
    // emits it to run the dialog's drive handler.
    Q_EMIT drives->activated(1);
    EXPECT_EQ(dialog.ShownFolder(), QStringLiteral("D:\\"));
    EXPECT_EQ(dialog.ListedFolders(), QStringList{QStringLiteral("BACKUP")});
    // Both sides are canonicalized, so symlinks in the temporary path and "." or ".." steps do not
    // make equal folders differ.
    EXPECT_EQ(QDir(dialog.CurrentFolder()).canonicalPath(), QDir(root.filePath(QStringLiteral("D"))).canonicalPath());
    if (qEnvironmentVariableIsSet("ZORV88_SHOTS")) {
        dialog.ChangeFolder(exams);
        dialog.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/open_exam_dialog.png"));
    }
    dialog.hide();
}

}  // namespace
}  // namespace zorv
