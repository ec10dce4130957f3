#pragma once
// What the data windows of the exam set-up (exam_data_windows.h) share
// beyond their frame: a box's text, the identification rows, and the
// risk-factor and medication lists.

#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QWidget;

namespace zorv {

class ReferenceLists;
class UiTextTable;

namespace setup_form {

// The text a line box, combo box or memo shows.
QString BoxText(QWidget* w);

// The identification rows shared by the patient-data and exercise-data windows.
void AddIdentification(QGridLayout* g, int& row, ReferenceLists& lists,
                       const std::function<QLabel*(int, QWidget*)>& label, QLineEdit* exame, QComboBox* convenio,
                       QLineEdit* paciente, QComboBox* indicacao, QLineEdit* sexo, QLineEdit* idade, QLineEdit* peso,
                       QComboBox* marcapasso, QLineEdit* estatura);

// The UI texts of the risk factors; the last item, " stress,", is none.
extern const std::vector<int> kRiskFactorTexts;

QListWidget* RiskFactorList(const UiTextTable& t, QWidget* parent);

// The medication list of a window created once: filled from the list and
// filled again whenever the list is rebuilt (after its editor's OK).
QListWidget* MedicationList(ReferenceLists& lists, QWidget* parent);

}  // namespace setup_form
}  // namespace zorv
