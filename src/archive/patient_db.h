#pragma once
// The patient table Pacientes.dbf and the exam table Exames.dbf in the
// database folder, each with its production index kept in step, plus the
// mappings between their rows and ExamHeader.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/dbf/dbf_table.h"
#include "exam/exam_header.h"

namespace zorv {

struct TableSchema {
    const char* fileName;  // spelling used when we create the table
    const char* indexName;
    std::vector<dbf::FieldDef> fields;
    std::vector<dbf::TagDef> tags;       // level 7 (long tag names)
    std::vector<dbf::TagDef> shortTags;  // levels III-V (names of 10 characters at most)
};
const TableSchema& PatientSchema();
const TableSchema& ExamSchema();

// One table and its production index.
class IndexedTable {
  public:
    // Opens dir/schema.fileName (name matched case-insensitively). A missing
    // or damaged production index is rebuilt and the rebuild logged, unless
    // repairIndex is false (checking leaves the files as they are).
    static IndexedTable Open(const QString& dir, const TableSchema& schema, bool repairIndex = true);
    static IndexedTable Create(const QString& dir, const TableSchema& schema, int level);

    dbf::DbfTable& table() { return *table_; }
    const dbf::DbfTable& table() const { return *table_; }
    const std::vector<dbf::TagDef>& Tags() const;
    QString IndexPath() const { return indexPath_; }
    void RebuildIndex();
    std::vector<std::string> CheckIndex() const;
    // The engine's error when Open found the index file there but could not
    // read it, with what became of it ("" when it was sound or missing).
    const std::string& IndexDamage() const { return damage_; }
    // While deferred, changes do not rewrite the index; ending the deferral
    // rewrites it once (many appends in a row, as the rebuild makes).
    void DeferIndex(bool defer);
    bool IndexDeferred() const { return *deferred_; }

  private:
    std::unique_ptr<dbf::DbfTable> table_;
    const TableSchema* schema_ = nullptr;
    QString indexPath_;
    std::string damage_;
    std::shared_ptr<bool> deferred_ = std::make_shared<bool>(false);
};

// A text field of the patient row and the ExamHeader field it mirrors
// (width includes the terminating NUL).
struct PatientTextField {
    const char* column;
    std::size_t offset;
    std::size_t width;
    QString Read(const ExamHeader& h) const;
    void Write(ExamHeader& h, const QString& text) const;
};
std::span<const PatientTextField> PatientTextFields();
const PatientTextField& PatientTextFieldFor(const char* column);  // throws for an unknown column

// Date text as the dialogs and ExamHeader hold it ("dd/mm/yyyy" or
// "dd/mm/yy"); two-digit years below 50 are 20yy, else 19yy.
std::optional<dbf::Date> ParseDisplayDate(const QString& text);
QString FormatDate(const dbf::Date& d, bool fourDigitYear);

class PatientDatabase {
  public:
    explicit PatientDatabase(QString folder = {});
    void SetFolder(const QString& folder);
    const QString& Folder() const { return folder_; }

    // The patient table's file is present in the folder (or the tables are open).
    bool TableExists() const;
    // Opens both tables (throws dbf::DbfError with the engine's text).
    void Open(bool repairIndex = true);
    // What the last Open found of damaged index files (IndexedTable::IndexDamage).
    std::vector<std::string> IndexDamage() const;
    void Close();
    bool IsOpen() const { return patients_ != nullptr; }
    // Rereads both tables from disk (rows added by other workstations).
    void Refresh();
    // Many changes in a row: the indexes are written once at the end.
    void BeginBulk();
    void EndBulk();
    // Creates both tables empty with their indexes, replacing what is there.
    // A folder whose patient table is of level III-V keeps that level.
    void CreateEmpty();

    dbf::DbfTable& Patients() { return patients_->table(); }
    dbf::DbfTable& Exams() { return exams_->table(); }
    IndexedTable& PatientIndex() { return *patients_; }
    IndexedTable& ExamIndex() { return *exams_; }

    // Patients.
    // Appends the patient fields of `h`; the key is the highest IdPaciente of
    // the live rows + 1 (1 for the first), taken under the table lock so that
    // workstations appending at once get different keys. Returns the key.
    // With refuseSameName nothing is appended and 0 is returned when a row
    // on disk with a valid key has the same Nome (ignoring case and outer
    // blanks): the check runs under the same lock as the append, so two
    // workstations registering one name at once get one row. It looks the
    // name up in the production index's Nome tag, which every writer keeps
    // in step under that lock, and reads again only the rows it names (and
    // those appended since); without a usable index it reads every row.
    int AppendPatient(const ExamHeader& h, bool refuseSameName = false);
    void UpdatePatient(std::uint32_t recno, const ExamHeader& h);
    void LoadPatient(std::uint32_t recno, ExamHeader& h) const;
    std::optional<int> PatientId(std::uint32_t recno) const;
    std::optional<std::uint32_t> FindPatientByName(const QString& name) const;  // ignores case; valid key only
    std::optional<std::uint32_t> FindPatientById(int id) const;
    // Whether a row with a valid key has this Nome (ignoring case), read
    // from the file as it is now, without touching the open tables.
    bool PatientNameOnDisk(const QString& name) const;
    void DeletePatient(std::uint32_t recno);

    // Exams.
    // `prepare` runs under the table's lock with the rows as they are on
    // disk, before the row is written; it may change the row or throw to
    // append nothing.
    std::uint32_t AppendExam(const ExamHeader& h, const QString& folderName, int idPaciente,
                             const std::function<void(const dbf::DbfTable&, dbf::DbfTable::Record&)>& prepare = {});
    // Updates the row whose IdExame equals the header's; false when none.
    bool UpdateExam(const ExamHeader& h);
    std::optional<std::uint32_t> FindExamById(const QString& idExame) const;
    // Live exam rows of one patient in the working index order (IdPaciente, then row).
    std::vector<std::uint32_t> ExamsOf(int idPaciente) const;
    QString ExamFolderName(std::uint32_t recno) const;
    void DeleteExam(std::uint32_t recno);

  private:
    // The highest IdPaciente of the live rows, kept between appends.
    std::int64_t HighestLiveKey(const dbf::DbfTable& t);
    struct {
        const dbf::DbfTable* table = nullptr;
        std::uint64_t generation = 0;
        std::uint32_t rows = 0;
        std::int64_t value = 0;
    } highest_;
    QString folder_;
    std::unique_ptr<IndexedTable> patients_;
    std::unique_ptr<IndexedTable> exams_;
};

// Record numbers whose Nome equals `name` ignoring case and outer blanks,
// as the production index's Nome tag of `indexed` holds them now (deleted
// rows and rows without a key included). std::nullopt when the index cannot
// answer (no such tag, a file of another shape, an update cut short).
// Throws dbf::DbfError when the index cannot be read.
std::optional<std::vector<std::uint32_t>> RowsNamedInIndex(const dbf::DbfTable& table, const IndexedTable& indexed,
                                                           const QString& name);

// Host path of a table file in `dir`, the name matched case-insensitively
// when the exact spelling is absent.
QString TableFilePath(const QString& dir, const QString& fileName);

}  // namespace zorv
