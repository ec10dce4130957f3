#pragma once
// The data windows of the exam set-up: patient data (TfrmDadosPaciente),
// exercise data (TfrmDadosEx1), clinical data (TfrmDadosEx2), other exam
// (TfrmOutros) and the data during the exam (TfrmDadEx2Dur). Each binds its
// boxes to SetupFields by record name and leaves every rule to the
// functions of app/exam_setup.h.

#include <QDialog>
#include <QPlainTextEdit>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "app/exam_setup.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QPushButton;
class QGroupBox;

namespace zorv {

class ErrorDisplay;
class ReferenceLists;
class Sound;

// What the data windows need of the workstation.
struct SetupWindowContext {
    ExamHeader& header;
    ExamResults& results;
    ExamSetupState& state;
    const SystemConfig& config;
    ProtocolState& protocols;
    const UiTextTable& texts;
    const PathMap& paths;
    ErrorDisplay& errors;
    Sound& sound;
    ReferenceLists& lists;
    // "Arquivo/Programar": the treadmill or cycle protocol editor; true when
    // it closed with OK (the programmed protocol saved).
    std::function<bool(bool bicycle, QWidget* parent)> programProtocol;
    // "IMPRIME": the exam data sheet, after TMP\ROS.001 was written. Unset:
    // the sheet is not available yet and the operator is told so.
    std::function<void()> printDataSheet;
    // The ramp planner (see SetupContext::rampPlanner).
    std::function<bool(const QString& protocol, StageLabels& rampLabels)> rampPlanner;
};

// A memo that keeps a line limit and a stored-length limit: Enter beyond
// the last allowed line is refused with Beep(1000, 50), and `tooManyLines`
// is shown once whenever more lines arrive (pasted text).
class SetupMemo final : public QPlainTextEdit {
  public:
    SetupMemo(int maxLines, int width, int tooManyLinesText, SetupWindowContext& ctx, QWidget* parent);
    // Appends `item` when the text stays within the width; false otherwise.
    bool AppendItem(const QString& item);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Limit();
    int maxLines_, width_, tooManyText_;
    SetupWindowContext& ctx_;
    bool warned_ = false;
    bool limiting_ = false;
};

// The common frame of the data windows: boxes bound to SetupFields by
// record name, the message and focus of a failed check.
class SetupDataWindow : public QDialog {
  public:
    SetupDataWindow(SetupWindowContext& ctx, QWidget* parent);

    // The fields as the boxes hold them, and back.
    SetupFields Fields() const;
    void ShowFields(const SetupFields& f);
    // The box of a record name (nullptr when this window has none).
    QWidget* Box(const QString& name) const;
    // Puts a value into a box as if typed (tests and zorv88-tool).
    bool Type(const QString& name, const QString& value);
    // A failed check: its message through the error display, the focus on its box.
    void Refuse(const SetupCheck& check);
    // Every box's text fits the Windows-1252 records; otherwise the first box
    // that does not is refused (its characters named) and false returned, so
    // that nothing reaches the header as '?'.
    bool TextsStorable();
    QPushButton* AdvanceButton() const { return btAvanca_; }
    QPushButton* BackButton() const { return btVolta_; }

  protected:
    QLineEdit* AddLine(const char* name, int maxLength, bool digitsOnly = false);
    QComboBox* AddCombo(const char* name, int maxLength, bool editable);
    SetupMemo* AddMemo(const char* name, int maxLines, int width, int tooManyText);
    QLabel* Label(int text, QWidget* buddy = nullptr);
    // A phrase box (favourites of C:\ZORVDAT\<listFile>) with "Ler" and
    // "Buscar", putting the phrase read into `target`.
    QWidget* PhraseRow(const char* listFile, const char* name, QWidget* target, bool multiLine, int width);
    void AddButtons(const QString& advance, const QString& back);
    // The set-up rules' view of the records this window edits.
    SetupContext Setup() const;
    // "IMPRIME": the header written to the working set, then the data sheet.
    void PrintDataSheet();
    // The clinical-data windows' bottom row (advance, back, "IMPRIME") and
    // their risk-factor and medication lists appending to their memos.
    void FinishClinicalWindow(QVBoxLayout* layout, QListWidget* factors, SetupMemo* clinical,
                              QListWidget* medicationList, SetupMemo* medications, std::function<bool()> advance,
                              std::function<void()> print);
    // Controls whose texts come from the UI table: registered when built and
    // set again from the current table on every activation, so that a
    // language switch reaches windows that were created once.
    template <class W>
    W* Tr(W* widget, int text) {
        translated_.push_back({widget, {text}});
        return widget;
    }
    // The items of a combo or list box by UI text (-1: an item that is no
    // UI text and stays as it is).
    void TrItems(QObject* box, std::vector<int> texts);
    void Retranslate();

    SetupWindowContext& ctx_;
    std::map<QString, QWidget*> boxes_;
    struct Translated {
        QObject* widget;
        std::vector<int> texts;
    };
    std::vector<Translated> translated_;
    QPushButton* btAvanca_ = nullptr;
    QPushButton* btVolta_ = nullptr;
};

class TfrmDadosPaciente final : public SetupDataWindow {
  public:
    TfrmDadosPaciente(SetupWindowContext& ctx, QWidget* parent = nullptr);
    // Captions, lists and fields for the exam kind and set-up mode.
    void Activate();
    // "AVANÇA"/"OK": true when the window closes with OK.
    bool Advance();

  private:
    QGroupBox* group_ = nullptr;
    QWidget* dateRow_ = nullptr;
    QWidget* activityRow_ = nullptr;
};

class TfrmDadosEx1 final : public SetupDataWindow {
  public:
    TfrmDadosEx1(SetupWindowContext& ctx, QWidget* parent = nullptr);
    void Activate();
    bool Advance();
    void Back();     // "VOLTA"
    void Clear();    // "LIMPAR"
    void Print();    // "IMPRIME"
    void ErgometerChanged();
    void ProtocolChanged();
    void Program();  // "Arquivo/Programar"
    void AgeChanged();
    QListWidget* RiskFactors() const { return lbFatores_; }
    QListWidget* Medications() const { return lbMedicamentos_; }

  private:
    void FillProtocols(bool bicycle);
    SetupMemo* clinical_ = nullptr;
    SetupMemo* medications_ = nullptr;
    QListWidget* lbFatores_ = nullptr;
    QListWidget* lbMedicamentos_ = nullptr;
    QWidget* preRow_ = nullptr;
    std::array<QWidget*, 2> phraseRows_{};  // purpose and clinical-data phrase boxes
    QPushButton* btLimpar_ = nullptr;
    QPushButton* btImprime_ = nullptr;
    QPushButton* btProgramar_ = nullptr;
    bool filling_ = false;
};

class TfrmDadosEx2 final : public SetupDataWindow {
  public:
    TfrmDadosEx2(SetupWindowContext& ctx, QWidget* parent = nullptr);
    void Activate();
    bool Advance();
    void Print();

  private:
    SetupMemo* clinical_ = nullptr;
    SetupMemo* medications_ = nullptr;
    QListWidget* lbMedicamentos_ = nullptr;
    QListWidget* lbFatores_ = nullptr;
    QWidget* preRow_ = nullptr;
};

class TfrmOutros final : public SetupDataWindow {
  public:
    TfrmOutros(SetupWindowContext& ctx, QWidget* parent = nullptr);
    void Activate();
    bool Advance();
    void ProtocolChosen();
};

class TfrmDadEx2Dur final : public SetupDataWindow {
  public:
    TfrmDadEx2Dur(SetupWindowContext& ctx, QWidget* parent = nullptr);
    void Activate();
    bool Advance();
    void Print();

  private:
    SetupMemo* clinical_ = nullptr;
    SetupMemo* medications_ = nullptr;
    QListWidget* lbMedicamentos_ = nullptr;
};

}  // namespace zorv
