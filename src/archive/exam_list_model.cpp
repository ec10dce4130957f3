/*
 * Shows exam table rows as a four-column Qt table model. SetTable, SetMaster and SetFilter each
 * store their input and call Reload, which resets the model and rebuilds the list of record
 * numbers with SelectRows. The model keeps only those record numbers, and data reads every cell
 * from the table again on each call.
 */
#include "archive/exam_list_model.h"

namespace zorv {

ExamListModel::ExamListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ExamListModel::SetTable(const dbf::DbfTable* table) {
    table_ = table;
    Reload();
}

void ExamListModel::SetMaster(std::optional<int> idPaciente) {
    master_ = idPaciente;
    Reload();
}

bool ExamListModel::SetFilter(const QString& filter) {
    auto parsed = ParseTableFilter(filter);
    // A filter that does not parse returns false before anything changes, so the previous filter
    // and rows stay in place.
    if (!parsed) return false;
    filter_ = *parsed;
    Reload();
    return true;
}

void ExamListModel::Reload() {
    beginResetModel();
    rows_.clear();
    if (table_) {
        const int idField = table_->FieldIndex("IdPaciente");
        rows_ = SelectRows(*table_, idField, filter_,
                           [&](std::uint32_t r) { return !master_ || table_->Integer(r, idField) == *master_; });
    }
    endResetModel();
}

std::uint32_t ExamListModel::RecnoAt(int row) const {
    // Record number 0 marks a row outside the list, and data answers it with an empty value.
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)] : 0;
}

int ExamListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExamListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant ExamListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !table_ || !index.isValid()) return {};
    const std::uint32_t r = RecnoAt(index.row());
    if (r == 0) return {};
    switch (index.column()) {
        case 0: return table_->Text(r, table_->FieldIndex("EXAME_N"));
        case 1: {
            const auto d = table_->DateValue(r, table_->FieldIndex("DATA"));
            return d ? FormatDate(*d, false) : QString();
        }
        case 2: return table_->Text(r, table_->FieldIndex("HORA"));
        case 3: {
            const auto t = table_->Integer(r, table_->FieldIndex("TIPO"));
            // A missing TIPO gives an empty cell, not 0.
            return t ? QVariant(static_cast<int>(*t)) : QVariant();
        }
        default: return {};
    }
}

}  // namespace zorv
