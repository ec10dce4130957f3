#pragma once
// The patient table as the main window's grid model: live rows, ordered by
// IdPaciente (or Nome / Sobrenome), narrowed by a table filter. Orders and
// filters are computed in memory from the rows.

#include <QAbstractTableModel>
#include <QStringList>

#include "archive/patient_db.h"
#include "archive/table_filter.h"

namespace zorv {

class PatientListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit PatientListModel(QObject* parent = nullptr);

    // The table shown (nullptr = none); the model rereads it on Reload().
    void SetTable(const dbf::DbfTable* table);
    // The four columns: field names and titles. New titles alone keep the
    // rows (no model reset).
    void SetColumns(const QStringList& fields, const QStringList& titles);
    // Orders by a field (IdPaciente, Nome or Sobrenome).
    void SetOrder(const QString& field);
    QString Order() const { return order_; }
    // Filter text as the search boxes build it; "" switches it off. False
    // (filter unchanged) when the text does not parse.
    bool SetFilter(const QString& filter);
    QString Filter() const { return filterText_; }
    // Recomputes rows after the table changed.
    void Reload();

    std::uint32_t RecnoAt(int row) const;       // 0 when out of range
    int RowOfRecno(std::uint32_t recno) const;  // -1 when not shown
    int RowOfId(int idPaciente) const;          // -1 when not shown (or not a key)
    int IdAt(int row) const;                    // the row's IdPaciente; 0 when none

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    const dbf::DbfTable* table_ = nullptr;
    QStringList fields_{QStringLiteral("Nome"), QStringLiteral("Sobrenome"), QStringLiteral("RG"),
                        QStringLiteral("CPF")};
    QStringList titles_{fields_};
    std::vector<int> fieldIndex_;
    QString order_ = QStringLiteral("IdPaciente");
    QString filterText_;
    TableFilter filter_;
    std::vector<std::uint32_t> rows_;
};

}  // namespace zorv
