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

class UiTextTable;

class TfrmAbrirExame final : public QDialog {
  public:
    TfrmAbrirExame(const UiTextTable& texts, QWidget* parent = nullptr);

    // The exam root (host path) the first showing starts in.
    void SetExamRoot(const QString& root) { root_ = root; }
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

    const UiTextTable& texts_;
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
