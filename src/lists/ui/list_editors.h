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

// The editor of one list; the form names below are what the program opens.
template <ReferenceList kList>
class ListEditorFor final : public ListEditorDialog {
  public:
    ListEditorFor(ReferenceLists& lists, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent = nullptr)
        : ListEditorDialog(kList, lists, texts, errors, parent) {}
};
using TfrmConvenio = ListEditorFor<ReferenceList::Convenio>;
using TfrmMedicamentos = ListEditorFor<ReferenceList::Medicamentos>;
using TfrmIndica = ListEditorFor<ReferenceList::Indicantes>;
using TfrmResponsaveis = ListEditorFor<ReferenceList::Responsaveis>;
using TfrmRitmos = ListEditorFor<ReferenceList::Ritmos>;

}  // namespace zorv
