/*
 * Lets the operator pick an exam folder: a drive box, a line naming the folder, a list of its
 * sub-folders, and an exam-number and patient box pair that narrows the list. Double clicks and
 * drive choices go through ChangeFolder, which sets current_ and calls Fill. Fill rebuilds the
 * list and the folder line and moves the drive box to match. With a PathMap set, folders are shown
 * in Windows form and the list cannot leave the mapped drives. Each showing retitles the dialog,
 * asks OpenDialogFolder where to start and may reset the boxes and filter again. After OK,
 * ChosenFolder gives the result.
 */
#include "app/ui/open_exam_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "archive/open_exam_selection.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {
// The parent entry: Fill adds it except at a drive's top, Select never removes it, and
// ListedFolders and ChosenFolder skip it.
const QString kUp = QStringLiteral("..");
}

// labels_ must end with seven entries: index 0 is the drive label and 1..6 the selection labels,
// which Recaption and the grid index directly. paths_ is still null here, so FillDrives lists the
// host's drives until SetPaths is called.
TfrmAbrirExame::TfrmAbrirExame(const UiTextTable& texts, QWidget* parent) : QDialog(parent), texts_(texts) {
    setObjectName(QStringLiteral("frmAbrirExame"));
    auto* layout = new QVBoxLayout(this);
    auto* driveLabel = new QLabel(this);
    labels_ << driveLabel;  // 54
    layout->addWidget(driveLabel);
    drives_ = new QComboBox(this);
    drives_->setObjectName(QStringLiteral("dcbAbrirExame"));
    FillDrives();
    layout->addWidget(drives_);
    path_ = new QLabel(this);
    path_->setObjectName(QStringLiteral("lbPasta"));
    layout->addWidget(path_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("dlbAbrirExame"));
    list_->setMinimumSize(420, 260);
    layout->addWidget(list_);

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("gbSelecao"));
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < 6; ++i) labels_ << new QLabel(group);  // 56..61
    exam_ = new QLineEdit(group);
    exam_->setObjectName(QStringLiteral("edSelExameN"));
    exam_->setMaxLength(10);
    patient_ = new QLineEdit(group);
    patient_->setObjectName(QStringLiteral("edSelPac"));
    patient_->setMaxLength(3);
    select_ = new QPushButton(group);
    select_->setObjectName(QStringLiteral("btSeleciona"));
    grid->addWidget(labels_[1], 0, 0, 1, 3);
    grid->addWidget(labels_[2], 1, 0, 1, 3);
    grid->addWidget(labels_[3], 2, 0);
    grid->addWidget(exam_, 2, 1);
    grid->addWidget(labels_[4], 3, 0, 1, 3);
    grid->addWidget(labels_[5], 4, 0, 1, 3);
    grid->addWidget(labels_[6], 5, 0);
    grid->addWidget(patient_, 5, 1);
    grid->addWidget(select_, 5, 2);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("btOK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("btCancelar"));
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(select_, &QPushButton::clicked, this, [this] { Select(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // ".." is resolved to the parent folder; any other entry is joined to the current folder.
        // ChangeFolder then makes the result absolute.
        ChangeFolder(item->text() == kUp ? QDir(current_).absoluteFilePath(kUp) : QDir(current_).filePath(item->text()));
    });
    // Item data holds the host path; the item text is only what the box shows.
    connect(drives_, &QComboBox::activated, this, [this](int i) { ChangeFolder(drives_->itemData(i).toString()); });
    Recaption();
}

void TfrmAbrirExame::SetPaths(const PathMap* paths) {
    paths_ = paths;
    FillDrives();
    // Before the first showing current_ is empty and the list is left for showEvent to fill.
    if (!current_.isEmpty()) Fill();
}

void TfrmAbrirExame::FillDrives() {
    drives_->clear();
    if (!paths_) {
        // Without a mapping, each host drive is both the text and the data of its item.
        for (const QFileInfo& d : QDir::drives()) drives_->addItem(d.absoluteFilePath(), d.absoluteFilePath());
        return;
    }
    // One folder per drive letter under the data root.
    const QStringList entries = QDir(paths_->DriveRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& e : entries) {
        const QString host = QDir(paths_->DriveRoot()).filePath(e);
        const QString windows = paths_->ToWindows(host);
        // A folder whose Windows form is not exactly three characters, that is not a drive root,
        // is left out.
        if (windows.size() == 3) drives_->addItem(windows, host);  // "C:\"
    }
}

QStringList TfrmAbrirExame::DriveChoices() const {
    QStringList out;
    for (int i = 0; i < drives_->count(); ++i) out << drives_->itemText(i);
    return out;
}

QString TfrmAbrirExame::ShownFolder() const { return path_->text(); }

bool TfrmAbrirExame::AtDriveTop() const {
    // True at a host file-system root, or, with a mapping, where the folder's Windows form is a
    // bare drive. Fill then omits "..".
    if (QDir(current_).isRoot()) return true;
    return paths_ && paths_->ToWindows(current_).size() == 3;
}

void TfrmAbrirExame::Recaption() {
    // The title uses text 3 without its first character. The group box is reached as exam_'s
    // parent, so exam_ must stay a direct child of the group.
    setWindowTitle(QStringLiteral("ZORV88 - ") + texts_.Text(3).mid(1));
    labels_[0]->setText(texts_.Text(54));
    for (int i = 1; i <= 6; ++i) labels_[i]->setText(texts_.Text(55 + i));
    static_cast<QGroupBox*>(exam_->parentWidget())->setTitle(texts_.Text(55));
    select_->setText(texts_.Text(62));
    cancel_->setText(texts_.Text(63));
}

void TfrmAbrirExame::showEvent(QShowEvent* event) {
    Recaption();
    // shownOnce_ is set only after this call, so only the first showing passes true.
    const OpenDialogStart start = OpenDialogFolder(!shownOnce_, current_, root_);
    shownOnce_ = true;
    if (start.resetBoxes) {
        exam_->setText(QStringLiteral("??????????"));
        patient_->setText(QStringLiteral("???"));
    }
    current_ = QDir(start.folder).absolutePath();
    Fill();
    // With reselect, the list is filtered by what the boxes still hold.
    if (start.reselect) Select();
    QDialog::showEvent(event);
}

void TfrmAbrirExame::ChangeFolder(const QString& folder) {
    const QString next = QDir(folder).absolutePath();
    // Above a drive lies the data root, which no record path can name.
    if (paths_ && paths_->ToWindows(next).isEmpty() && !paths_->ToWindows(current_).isEmpty()) return;
    current_ = next;
    Fill();
}

void TfrmAbrirExame::Fill() {
    list_->clear();
    const QString windows = paths_ ? paths_->ToWindows(current_) : QString();
    // The line shows the Windows form when there is one, else the native host path.
    path_->setText(windows.isEmpty() ? QDir::toNativeSeparators(current_) : windows);
    if (!windows.isEmpty()) {
        // The drive box follows the folder's first three characters; MatchFixedString compares
        // them without case.
        const int drive = drives_->findText(windows.left(3), Qt::MatchFixedString);
        if (drive >= 0) drives_->setCurrentIndex(drive);
    }
    QDir dir(current_);
    if (!AtDriveTop()) list_->addItem(kUp);
    list_->addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase));
}

// Fill runs first, so each Select filters the full folder list rather than one already narrowed.
// The loop walks backwards so that taking item i never shifts an item not yet visited. takeItem
// hands the item over, hence the delete.
void TfrmAbrirExame::Select() {
    Fill();
    const ExamFolderSelection s = MakeExamFolderSelection(exam_->text(), patient_->text());
    for (int i = list_->count() - 1; i >= 0; --i) {
        const QString name = list_->item(i)->text();
        if (name != kUp && !MatchesExamFolderSelection(name, s)) delete list_->takeItem(i);
    }
}

QStringList TfrmAbrirExame::ListedFolders() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text() != kUp) out << list_->item(i)->text();
    return out;
}

QString TfrmAbrirExame::ChosenFolder() const {
    // A current item that is not selected, or is "..", does not count; the list's own folder is
    // returned then.
    const QListWidgetItem* item = list_->currentItem();
    if (item && item->isSelected() && item->text() != kUp) return QDir(current_).filePath(item->text());
    return current_;
}

}  // namespace zorv
