#pragma once
// The exam table as a detail of the patient table: by default only the exams
// of the master patient (IdPaciente) in the working index order; the master
// link can be cleared to list every exam (the incomplete-exams list and the
// advanced configuration do) and restored afterwards. A table filter
// ("Conclusoes = 0", dates, referring physician) narrows it further.

#include <QAbstractTableModel>
#include <optional>

#include "archive/patient_db.h"
#include "archive/table_filter.h"

namespace zorv {

class ExamListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ExamListModel(QObject* parent = nullptr);

    void SetTable(const dbf::DbfTable* table);
    // The master patient; nullopt clears the link (all exams).
    void SetMaster(std::optional<int> idPaciente);
    std::optional<int> Master() const { return master_; }
    bool SetFilter(const QString& filter);
    void Reload();

    std::uint32_t RecnoAt(int row) const;

    // Columns: EXAME_N, DATA, HORA, TIPO.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    const dbf::DbfTable* table_ = nullptr;
    std::optional<int> master_;
    TableFilter filter_;
    std::vector<std::uint32_t> rows_;
};

}  // namespace zorv
