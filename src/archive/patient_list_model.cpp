#include "archive/patient_list_model.h"

namespace zorv {

PatientListModel::PatientListModel(QObject* parent) : QAbstractTableModel(parent) {}

void PatientListModel::SetTable(const dbf::DbfTable* table) {
    table_ = table;
    Reload();
}

void PatientListModel::SetColumns(const QStringList& fields, const QStringList& titles) {
    // Only new titles (a language change, or the activation recaptioning the
    // grid) leave the rows, and so the view's selection, untouched.
    const bool sameFields = fields == fields_;
    fields_ = fields;
    titles_ = titles;
    if (!sameFields) Reload();
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, static_cast<int>(fields_.size()) - 1);
}

void PatientListModel::SetOrder(const QString& field) {
    order_ = field;
    Reload();
}

bool PatientListModel::SetFilter(const QString& filter) {
    auto parsed = ParseTableFilter(filter);
    if (!parsed) return false;
    filterText_ = filter;
    filter_ = *parsed;
    Reload();
    return true;
}

void PatientListModel::Reload() {
    beginResetModel();
    rows_.clear();
    fieldIndex_.clear();
    if (table_) {
        for (const auto& f : fields_) fieldIndex_.push_back(table_->FieldIndex(f.toStdString()));
        int orderField = table_->FieldIndex(order_.toStdString());
        if (orderField < 0) orderField = table_->FieldIndex("IdPaciente");
        rows_ = SelectRows(*table_, orderField, filter_);
    }
    endResetModel();
}

std::uint32_t PatientListModel::RecnoAt(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)] : 0;
}

int PatientListModel::RowOfRecno(std::uint32_t recno) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] == recno) return static_cast<int>(i);
    return -1;
}

int PatientListModel::IdAt(int row) const {
    const std::uint32_t r = RecnoAt(row);
    if (!table_ || r == 0 || table_->IsDeleted(r)) return 0;
    const auto id = table_->Integer(r, table_->FieldIndex("IdPaciente"));
    return id && *id > 0 ? static_cast<int>(*id) : 0;
}

int PatientListModel::RowOfId(int idPaciente) const {
    if (idPaciente <= 0) return -1;
    if (!table_) return -1;
    const int f = table_->FieldIndex("IdPaciente");
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (table_->Integer(rows_[i], f) == idPaciente) return static_cast<int>(i);
    return -1;
}

int PatientListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PatientListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant PatientListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !table_ || !index.isValid()) return {};
    const std::uint32_t r = RecnoAt(index.row());
    const int f = index.column() < static_cast<int>(fieldIndex_.size())
                      ? fieldIndex_[static_cast<std::size_t>(index.column())]
                      : -1;
    if (r == 0 || f < 0) return {};
    return table_->Text(r, f);
}

QVariant PatientListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size()) return {};
    return titles_[section];
}

}  // namespace zorv
