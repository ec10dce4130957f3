#pragma once
// TfrmEstacoes: the list of remote stations allowed to watch an exam,
// edited from the advanced configuration beside the remote-monitoring
// choice. One address or subnet a line; OK refuses a line that is neither
// (saying which, with the line selected), then rewrites the list file whole
// (nothing half-written). The server reads the list each time an exam
// window opens.

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorv {

class ErrorDisplay;
class PathMap;
class UiTextTable;

class TfrmEstacoes final : public QDialog {
  public:
    TfrmEstacoes(const PathMap& paths, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr);

    // Texts of the current language and the list as the file holds it.
    void Activate();
    // Checks every line, writes the file and accepts; false (the dialog
    // stays open) on a line that is no address or subnet, or a failed write.
    bool btOKClick();
    QPlainTextEdit* Memo() const { return memo_; }

  private:
    void Say(const QString& message);

    const PathMap& paths_;
    const UiTextTable& texts_;
    ErrorDisplay& errors_;
    QLabel* lbExplica_ = nullptr;
    QLabel* lbMensagem_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* btOK_ = nullptr;
    QPushButton* btCancel_ = nullptr;
};

// The button text beside the remote-monitoring choice.
QString StationListButtonText(const UiTextTable& texts);

}  // namespace zorv
