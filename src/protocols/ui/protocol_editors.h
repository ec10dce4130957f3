#pragma once
// The three protocol editors: treadmill (TfrmProtocolo), cycle (TfrmProtBic)
// and other exam (TfrmProtOutr), and the callers' OK handling that writes
// the programmed protocol and rebuilds its tables.

#include <QDialog>
#include <QPointer>
#include <array>

#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "protocols/protocol_editing.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zorv {

// What the editors need from the workstation.
struct ProtocolEditorContext {
    ProtocolState& state;
    const PathMap& paths;
    ErrorDisplay& errors;
    Sound& sound;
    const UiTextTable& texts;
    int treadmillModel = 0;  // SystemConfig.TipoEsteira
    bool kmh = false;        // SystemConfig.UnVel == 1
};

// Opens the treadmill editor; on OK the rows become the programmed protocol,
// written to PROTPROG.DAT (UiText 33 when that fails) and derived. True on OK.
bool RunTreadmillProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent);
// Same for the cycle editor and PRPRGBIC.DAT (UiText 53).
bool RunCycleProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent);
// The other-exam library editor; OK and Cancelar both just close it.
void RunOtherExamProtocolEditor(const ProtocolEditorContext& ctx, QWidget* parent);

// The library group and buttons shared by the three windows.
class ProtocolEditorBase : public QDialog {
    Q_OBJECT
  public:
    QListWidget* lbProtocolos = nullptr;
    QLineEdit* edIdentProtocolo = nullptr;
    QLineEdit* edNome = nullptr;
    QPushButton* btSalvar = nullptr;
    QPushButton* btApagar = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancelar = nullptr;
    std::array<QComboBox*, 15> cbDur{};

  protected:
    ProtocolEditorBase(const ProtocolEditorContext& ctx, ProtocolLibrary library, int identLength, QWidget* parent);
    // Builds the window around the rows grid the subclass filled.
    void Assemble(QWidget* rows, const QString& nameLabel);
    void RefreshList(const QString& select);
    void SelectEntry(const QString& ident);
    virtual void* Work() = 0;
    virtual void ShowWork() = 0;
    virtual void TakeRows() = 0;

    ProtocolEditorContext ctx_;
    LibraryEditing editing_;
};

class TfrmProtocolo final : public ProtocolEditorBase {
    Q_OBJECT
  public:
    TfrmProtocolo(const ProtocolEditorContext& ctx, QWidget* parent = nullptr);
    TreadmillRows Rows() const;
    void ShowRows(const TreadmillRows& rows);

    std::array<QComboBox*, 15> cbVel{}, cbInc{};

    // OK is refused while a row shown beyond the model's lists has not been
    // chosen again.
    void accept() override;

  private:
    void* Work() override { return &work_; }
    // Shows the work record; a row beyond the lists of the model in use is
    // shown without a selection and named in a message.
    void ShowWork() override;
    void TakeRows() override { StoreRows(Rows(), work_); }
    void RefuseRow(int i);
    ProgrammedProtocol work_;
    int speedEntries_;
    std::array<bool, 15> beyond_{};
    std::array<QString, 15> beyondLabels_;
};

class TfrmProtBic final : public ProtocolEditorBase {
    Q_OBJECT
  public:
    TfrmProtBic(const ProtocolEditorContext& ctx, QWidget* parent = nullptr);
    CycleRows Rows() const;
    void ShowRows(const CycleRows& rows);

    std::array<QLineEdit*, 15> edPot{};

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void* Work() override { return &work_; }
    void ShowWork() override { ShowRows(RowsOf(work_)); }
    void TakeRows() override { StoreRows(Rows(), work_); }
    ProgrammedCycleProtocol work_;
};

class TfrmProtOutr final : public ProtocolEditorBase {
    Q_OBJECT
  public:
    TfrmProtOutr(const ProtocolEditorContext& ctx, QWidget* parent = nullptr);
    OtherExamRows Rows() const;
    void ShowRows(const OtherExamRows& rows);

    std::array<QLineEdit*, 15> edPot{};

  private:
    void* Work() override { return &work_; }
    void ShowWork() override { ShowRows(RowsOf(work_)); }
    void TakeRows() override { StoreRows(Rows(), work_); }
    OtherExamProtocol work_{};
};

}  // namespace zorv
