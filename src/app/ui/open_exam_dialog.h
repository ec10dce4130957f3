#pragma once
// TfrmAbrirExame, the open-exam dialog: a drive box and a folder list under
// the exam root, and the selection of exam folders by exam number and the
// patient's first letters. Created once; each showing places the list as
// the rules of the open command say. The rules live in
// archive/open_exam_selection.h.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zorv {

class PathMap;
class UiTextTable;

class TfrmAbrirExame final : public QDialog {
  public:
    TfrmAbrirExame(const UiTextTable& texts, QWidget* parent = nullptr);

    // The exam root (host path) the first showing starts in.
    void SetExamRoot(const QString& root) { root_ = root; }
    // The drive folders of the data root: the drive box offers them as
    // "C:\" … and the folder line shows the Windows-form path
    // ("C:\ZORVDAT\EXAMES"), as the records name folders; the list does not
    // climb above a drive. Without it the host's own paths are shown.
    void SetPaths(const PathMap* paths);
    // What the folder line shows.
    QString ShownFolder() const;
    QStringList DriveChoices() const;
    // The folder chosen on OK: the selected sub-folder, else the list's folder.
    QString ChosenFolder() const;
    QString CurrentFolder() const { return current_; }
    // Moves the list to a folder (what a double click on an entry does).
    void ChangeFolder(const QString& folder);
    // btSeleciona.
    void Select();
    QStringList ListedFolders() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Recaption();
    void Fill();
    void FillDrives();
    bool AtDriveTop() const;

    const UiTextTable& texts_;
    const PathMap* paths_ = nullptr;
    QString root_;
    QString current_;
    bool shownOnce_ = false;
    QComboBox* drives_;
    QLabel* path_;
    QListWidget* list_;
    QLineEdit* exam_;
    QLineEdit* patient_;
    QPushButton* select_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QList<QLabel*> labels_;
};

}  // namespace zorv
