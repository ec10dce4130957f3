#pragma once
// The editors of the reference lists: a modal, centred window with a memo
// holding the whole list (one entry per line), OK and "Cancelar".
//
//   TfrmConvenio      mmConvenios      health plans
//   TfrmMedicamentos  mmMedicamentos   medications
//   TfrmIndica        mmIndica         referring physicians
//   TfrmResponsaveis  mmResponsaveis   responsible physicians
//   TfrmRitmos        mmRitmos         rhythms (the built-in ones shown fixed above the memo)
//
// While typing, the part of a line beyond the entry length is shaded. OK
// refuses characters Windows-1252 cannot hold, asks before saving lines that
// the lists will show cut, then rewrites the file and refills the shared
// list; a failed write keeps the window open with the text.

#include <QDialog>

#include "lists/reference_lists.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorv {

class ErrorDisplay;
class UiTextTable;

class ListEditorDialog : public QDialog {
  public:
    ListEditorDialog(ReferenceList list, ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors,
                     QWidget* parent = nullptr);

    ReferenceList List() const { return list_; }
    // Sets the texts of the current language and loads the memo. False (the
    // error shown) when the file exists but cannot be read.
    bool Activate();
    // Activate, then the modal loop; true when the list was saved.
    bool Edit();
    // OK: checks, saves and closes; false (window stays open) when a check
    // failed, the operator chose to go on editing, or the file could not be
    // written.
    bool btOKClick();

    QPlainTextEdit* Memo() const { return memo_; }
    void done(int result) override;

  private:
    void Recaption();
    void LimitMemo();
    void ShadeTooLong();
    void SelectLine(int line);

    ReferenceList list_;
    ReferenceLists& lists_;
    const UiTextTable& texts_;
    ErrorDisplay& errors_;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* btOK_ = nullptr;
    QPushButton* btCancelar_ = nullptr;
    QList<QLabel*> labels_;
    bool loading_ = false;
    int memoLength_ = 0;  // MemoLength of the memo after the last change
};

class TfrmConvenio final : public ListEditorDialog {
  public:
    TfrmConvenio(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(ReferenceList::Convenio, lists, texts, errors, parent) {}
};
class TfrmMedicamentos final : public ListEditorDialog {
  public:
    TfrmMedicamentos(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(ReferenceList::Medicamentos, lists, texts, errors, parent) {}
};
class TfrmIndica final : public ListEditorDialog {
  public:
    TfrmIndica(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(ReferenceList::Indicantes, lists, texts, errors, parent) {}
};
class TfrmResponsaveis final : public ListEditorDialog {
  public:
    TfrmResponsaveis(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(ReferenceList::Responsaveis, lists, texts, errors, parent) {}
};
class TfrmRitmos final : public ListEditorDialog {
  public:
    TfrmRitmos(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(ReferenceList::Ritmos, lists, texts, errors, parent) {}
};

}  // namespace zorv
