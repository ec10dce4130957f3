#include "archive/patient_db.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/dbf/mdx_index.h"
#include "common/cp1252.h"

namespace zorv {

Q_LOGGING_CATEGORY(zorvDb, "zorv.db")

namespace {

using dbf::FieldDef;

FieldDef C(const char* name, int length) { return FieldDef{name, 'C', length, 0, 0, false}; }
FieldDef I(const char* name) { return FieldDef{name, 'I', 4, 0, 0, false}; }
FieldDef D(const char* name) { return FieldDef{name, 'D', 8, 0, 0, false}; }

std::string Std(const QString& s) { return s.toStdString(); }

}  // namespace

const TableSchema& PatientSchema() {
    static const TableSchema s{
        "Pacientes.dbf",
        "PACIENTES.MDX",
        {I("IdPaciente"),     C("Nome", 40),      C("Sobrenome", 25), C("RG", 20),          C("CPF", 20),
         C("Ident1", 16),     C("Ident2", 16),    C("Ident3", 16),    C("Sexo", 10),        D("DataNascimento"),
         C("EstadoCivil", 1), C("Profissao", 20), C("Endereco", 40),  C("Complemento", 20), C("Bairro", 30),
         C("Cidade", 30),     C("UF", 2),         C("CEP", 9),        C("TelRes", 14),      C("TelCom", 14),
         C("Email", 40),      D("DataCadastro")},
        {{"TBPACIENTESINDEXID", "IdPaciente"},
         {"TBPACIENTESINDEXNOME", "Nome"},
         {"TBPACIENTESINDEXSOBRE", "Sobrenome"},
         {"TBPACIENTESINDEXRG", "RG"},
         {"TBPACIENTESINDEXCPF", "CPF"}},
        {{"PACID", "IdPaciente"}, {"PACNOME", "Nome"}, {"PACSOBRE", "Sobrenome"}, {"PACRG", "RG"}, {"PACCPF", "CPF"}},
    };
    return s;
}

const TableSchema& ExamSchema() {
    static const TableSchema s{
        "Exames.dbf",
        "EXAMES.MDX",
        {C("IdExame", 20), C("EXAME_N", 10), C("TITULO", 40), C("IDADE_ANOS", 3), C("PESO_KG", 3), C("ESTATURA", 4),
         D("DATA"), C("HORA", 5), I("TIPO"), C("ARQUIVO", 254), C("RESPONSAV", 35), C("INDICACAO", 40), I("CONCLUSOES"),
         I("IdPaciente")},
        {{"EXAMESINDEXSEC", "IdPaciente"}, {"EXAMESINDEXPRIM", "IdExame"}},
        {{"EXAMESSEC", "IdPaciente"}, {"EXAMESPRIM", "IdExame"}},
    };
    return s;
}

QString TableFilePath(const QString& dir, const QString& fileName) {
    QDir d(dir);
    if (d.exists(fileName)) return d.filePath(fileName);
    const QStringList entries = d.entryList(QDir::Files);
    for (const QString& e : entries)
        if (e.compare(fileName, Qt::CaseInsensitive) == 0) return d.filePath(e);
    return d.filePath(fileName);
}

// ---- IndexedTable ------------------------------------------------------------

const std::vector<dbf::TagDef>& IndexedTable::Tags() const {
    return table_->Level() == 7 ? schema_->tags : schema_->shortTags;
}

void IndexedTable::DeferIndex(bool defer) {
    const bool was = *deferred_;
    *deferred_ = defer;
    // A bulk load is redone whole after a crash: its rows are flushed once at the end.
    table_->SetDurable(!defer);
    if (was && !defer) {
        table_->Sync();
        RebuildIndex();
    }
}

void IndexedTable::RebuildIndex() {
    // Under the table's lock, so that it never races a writer's own rewrite.
    const std::string path = Std(indexPath_);
    const auto& tags = Tags();
    table_->WithLock([&](const dbf::DbfTable& t) { dbf::WriteProductionIndex(t, path, tags); });
}

std::vector<std::string> IndexedTable::CheckIndex() const {
    return dbf::CheckProductionIndex(*table_, Std(indexPath_), Tags());
}

IndexedTable IndexedTable::Open(const QString& dir, const TableSchema& schema, bool repairIndex) {
    IndexedTable t;
    t.schema_ = &schema;
    const QString path = TableFilePath(dir, QString::fromLatin1(schema.fileName));
    t.table_ = std::make_unique<dbf::DbfTable>(dbf::DbfTable::Open(Std(path)));
    for (const auto& f : schema.fields) t.table_->Field(f.name);  // every field we rely on is there
    t.indexPath_ = TableFilePath(dir, QString::fromLatin1(schema.indexName));
    // A cheap check on every open; the full walk is `zorv88-tool db check`.
    std::string unreadable;
    const auto problems = dbf::QuickCheckProductionIndex(*t.table_, Std(t.indexPath_), t.Tags(), &unreadable);
    t.damage_ = unreadable;
    for (const auto& p : problems) qCWarning(zorvDb) << "production index" << t.indexPath_ << ":" << p.c_str();
    const bool sound = problems.empty();
    if (!sound && repairIndex) {
        try {
            // Checked again under the table's lock: another workstation may
            // have been writing the index (its mark is cleared when done).
            const std::string mdx = Std(t.indexPath_);
            const auto& tags = t.Tags();
            t.table_->WithLock([&](const dbf::DbfTable& locked) {
                if (dbf::QuickCheckProductionIndex(locked, mdx, tags).empty()) {
                    qCInfo(zorvDb) << "production index" << t.indexPath_ << "sound once its writer was done";
                    t.damage_.clear();
                    return;
                }
                qCWarning(zorvDb) << "rebuilding production index" << t.indexPath_;
                dbf::WriteProductionIndex(locked, mdx, tags);
                if (!t.damage_.empty()) t.damage_ += "; rebuilt from the table's rows";
            });
        } catch (const dbf::DbfError& e) {
            // Reading goes on from the rows; only other programs miss the index.
            qCWarning(zorvDb) << "cannot rebuild" << t.indexPath_ << e.what();
            if (!t.damage_.empty()) t.damage_ += std::string("; it could not be rebuilt (") + e.what() + ")";
        }
    }
    // Each change updates the index in place under the table's lock; the
    // mark set before the row is written lets the open-time check see an
    // update that a crash cut short. A file the in-place update does not
    // handle is rewritten whole.
    const std::string mdx = Std(t.indexPath_);
    auto* tags = &t.Tags();
    dbf::ChangeHooks hooks;
    hooks.before = [mdx, tags, deferred = t.deferred_](const dbf::DbfTable& table, const dbf::RowChange& change) {
        if (*deferred || !dbf::ChangesIndexKeys(table, *tags, change)) return;
        if (QFileInfo::exists(QString::fromStdString(mdx))) dbf::MarkIndexUpdating(mdx);
    };
    hooks.after = [mdx, tags, deferred = t.deferred_](const dbf::DbfTable& table, const dbf::RowChange& change) {
        if (*deferred) return;
        bool updated = false;
        try {
            updated = QFileInfo::exists(QString::fromStdString(mdx)) &&
                      dbf::UpdateProductionIndex(table, mdx, *tags, change);
        } catch (const dbf::DbfError& e) {
            qCWarning(zorvDb) << "index update failed, rewriting it:" << e.what();
        }
        if (!updated) dbf::WriteProductionIndex(table, mdx, *tags);
    };
    t.table_->SetChangeHooks(std::move(hooks));
    return t;
}

IndexedTable IndexedTable::Create(const QString& dir, const TableSchema& schema, int level) {
    const QString path = TableFilePath(dir, QString::fromLatin1(schema.fileName));
    std::vector<dbf::FieldDef> fields = schema.fields;
    const auto& tags = level == 7 ? schema.tags : schema.shortTags;
    for (auto& f : fields)
        for (const auto& tag : tags)
            if (f.name == tag.field) f.indexed = true;
    if (level != 7)
        for (auto& f : fields) f.name = f.name.substr(0, 10);
    // Windows ANSI (Latin-1 western) language driver, as the tables hold cp1252 text.
    auto table = dbf::DbfTable::Create(Std(path), level, fields, true, 0x58, level == 7 ? "DBWINWE0" : "");
    const QString mdx = TableFilePath(dir, QString::fromLatin1(schema.indexName));
    dbf::WriteProductionIndex(table, Std(mdx), tags);
    return Open(dir, schema);
}

// ---- dates ---------------------------------------------------------------------

std::optional<dbf::Date> ParseDisplayDate(const QString& text) {
    const QString t = text.trimmed();
    const QStringList parts = t.split(QLatin1Char('/'));
    if (parts.size() != 3) return std::nullopt;
    bool ok1, ok2, ok3;
    int d = parts[0].trimmed().toInt(&ok1), m = parts[1].trimmed().toInt(&ok2), y = parts[2].trimmed().toInt(&ok3);
    if (!ok1 || !ok2 || !ok3) return std::nullopt;
    if (parts[2].trimmed().size() <= 2) y += y < 50 ? 2000 : 1900;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return dbf::Date{y, m, d};
}

QString FormatDate(const dbf::Date& d, bool fourDigitYear) {
    return QStringLiteral("%1/%2/%3")
        .arg(d.day, 2, 10, QLatin1Char('0'))
        .arg(d.month, 2, 10, QLatin1Char('0'))
        .arg(fourDigitYear ? d.year : d.year % 100, fourDigitYear ? 4 : 2, 10, QLatin1Char('0'));
}

// ---- patient fields of ExamHeader -------------------------------------------------

QString PatientTextField::Read(const ExamHeader& h) const {
    return Cp1252Decode(FieldBytes(reinterpret_cast<const char*>(&h) + offset, width));
}

void PatientTextField::Write(ExamHeader& h, const QString& text) const {
    SetFieldText(reinterpret_cast<char*>(&h) + offset, width, text);
}

#define ZORV_PF(col, member) \
    PatientTextField { col, offsetof(ExamHeader, member), sizeof(ExamHeader::member) }
static const PatientTextField kPatientText[] = {
    ZORV_PF("Nome", Paciente),
    ZORV_PF("Sobrenome", Sobrenome),
    ZORV_PF("RG", RG),
    ZORV_PF("CPF", CPF),
    ZORV_PF("Ident1", Ident1),
    ZORV_PF("Ident2", Ident2),
    ZORV_PF("Ident3", Ident3),
    ZORV_PF("Sexo", Sexo),
    ZORV_PF("EstadoCivil", EstadoCivil),
    ZORV_PF("Profissao", Profissao),
    ZORV_PF("Endereco", Endereco),
    ZORV_PF("Complemento", Complemento),
    ZORV_PF("Bairro", Bairro),
    ZORV_PF("Cidade", Cidade),
    ZORV_PF("UF", UF),
    ZORV_PF("CEP", CEP),
    ZORV_PF("TelRes", TelRes),
    ZORV_PF("TelCom", TelCom),
    ZORV_PF("Email", Email),
};
#undef ZORV_PF

std::span<const PatientTextField> PatientTextFields() { return kPatientText; }

const PatientTextField& PatientTextFieldFor(const char* column) {
    for (const auto& f : kPatientText)
        if (std::strcmp(f.column, column) == 0) return f;
    throw dbf::DbfError(std::string("no patient text field ") + column);
}

// ---- PatientDatabase -------------------------------------------------------------

PatientDatabase::PatientDatabase(QString folder) : folder_(std::move(folder)) {}

void PatientDatabase::SetFolder(const QString& folder) {
    Close();
    folder_ = folder;
}

bool PatientDatabase::TableExists() const {
    if (IsOpen()) return true;
    return !folder_.isEmpty() &&
           QFileInfo(TableFilePath(folder_, QString::fromLatin1(PatientSchema().fileName))).isFile();
}

void PatientDatabase::Open(bool repairIndex) {
    auto p = std::make_unique<IndexedTable>(IndexedTable::Open(folder_, PatientSchema(), repairIndex));
    auto e = std::make_unique<IndexedTable>(IndexedTable::Open(folder_, ExamSchema(), repairIndex));
    highest_ = {};
    patients_ = std::move(p);
    exams_ = std::move(e);
}

std::vector<std::string> PatientDatabase::IndexDamage() const {
    std::vector<std::string> out;
    for (const IndexedTable* t : {patients_.get(), exams_.get()})
        if (t && !t->IndexDamage().empty()) out.push_back(t->IndexDamage());
    return out;
}

void PatientDatabase::Close() {
    highest_ = {};
    patients_.reset();
    exams_.reset();
}

void PatientDatabase::Refresh() {
    if (!IsOpen()) return Open();
    patients_->table().Refresh();
    exams_->table().Refresh();
}

void PatientDatabase::BeginBulk() {
    patients_->DeferIndex(true);
    exams_->DeferIndex(true);
}

void PatientDatabase::EndBulk() {
    patients_->DeferIndex(false);
    exams_->DeferIndex(false);
}

void PatientDatabase::CreateEmpty() {
    int level = 7;
    const QString existing = TableFilePath(folder_, QString::fromLatin1(PatientSchema().fileName));
    if (QFileInfo(existing).isFile()) {
        try {
            level = dbf::DbfTable::Open(Std(existing)).Level();
        } catch (const dbf::DbfError&) {
            level = 7;  // a damaged table is replaced at the default level
        }
    }
    Close();
    QDir().mkpath(folder_);
    IndexedTable::Create(folder_, PatientSchema(), level);
    IndexedTable::Create(folder_, ExamSchema(), level);
    Open();
}

namespace {

void FillPatientRecord(dbf::DbfTable::Record& r, const ExamHeader& h, bool keepDatesWhenEmpty) {
    for (const auto& m : PatientTextFields()) r.SetText(m.column, m.Read(h));
    const auto nasc = ParseDisplayDate(FieldText(h.DataNascimento));
    const auto cad = ParseDisplayDate(FieldText(h.DataCadastro));
    // The two dates are written only when they hold a date.
    if (nasc || !keepDatesWhenEmpty) r.SetDate("DataNascimento", nasc);
    if (cad || !keepDatesWhenEmpty) r.SetDate("DataCadastro", cad);
}

}  // namespace

namespace {

// Thrown inside the append's lock to append nothing.
struct SameNameOnDisk {};

// The bytes a case-insensitive comparison of cp1252 text takes as equal to
// each byte (itself included), as QString compares them.
const std::array<std::vector<std::uint8_t>, 256>& CaseVariants() {
    static const auto table = [] {
        std::array<std::vector<std::uint8_t>, 256> t;
        std::array<char16_t, 256> folded{};
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const QString one = Cp1252Decode(&c, 1);
            folded[b] = one.isEmpty() ? char16_t(0xFFFF) : one.at(0).toCaseFolded().unicode();
        }
        for (int b = 0; b < 256; ++b)
            for (int o = 0; o < 256; ++o)
                if (folded[o] == folded[b]) t[b].push_back(static_cast<std::uint8_t>(o));
        return t;
    }();
    return table;
}

// Whether some key of the product set `choices` (the bytes allowed at each
// position, each list ascending) lies in [lo, hi]; nullptr is unbounded.
bool RangeHoldsChoice(const std::vector<const std::vector<std::uint8_t>*>& choices, const std::uint8_t* lo,
                      const std::uint8_t* hi) {
    const std::size_t n = choices.size();
    std::vector<std::uint8_t> least(n);  // the lowest key of the set that is >= lo
    auto contains = [](const std::vector<std::uint8_t>& v, std::uint8_t b) {
        return std::binary_search(v.begin(), v.end(), b);
    };
    if (!lo) {
        for (std::size_t j = 0; j < n; ++j) least[j] = choices[j]->front();
    } else {
        std::size_t k = 0;  // lo's longest prefix inside the set
        while (k < n && contains(*choices[k], lo[k])) ++k;
        if (k == n) {
            std::copy(lo, lo + n, least.begin());
        } else {
            // Raise the last position up to k that has a byte above lo's.
            std::size_t raise = n;
            for (std::size_t j = k + 1; j-- > 0;) {
                auto it = std::upper_bound(choices[j]->begin(), choices[j]->end(), lo[j]);
                if (it == choices[j]->end()) continue;
                raise = j;
                least[j] = *it;
                break;
            }
            if (raise == n) return false;
            std::copy(lo, lo + raise, least.begin());
            for (std::size_t i = raise + 1; i < n; ++i) least[i] = choices[i]->front();
        }
    }
    return !hi || std::memcmp(least.data(), hi, n) <= 0;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> RowsNamedInIndex(const dbf::DbfTable& table, const IndexedTable& indexed,
                                                           const QString& name) {
    const int field = table.FieldIndex("Nome");
    if (field < 0) return std::nullopt;
    const std::size_t width = static_cast<std::size_t>(table.Fields()[static_cast<std::size_t>(field)].length);
    const QByteArray bytes = Cp1252Encode(name.trimmed());
    if (static_cast<std::size_t>(bytes.size()) > width) return std::nullopt;
    const dbf::TagDef* tag = nullptr;
    for (const auto& t : indexed.Tags())
        if (QString::fromStdString(t.field).compare(QStringLiteral("Nome"), Qt::CaseInsensitive) == 0) tag = &t;
    if (!tag) return std::nullopt;
    // The key is the field's bytes, blank-padded; the stored name may also
    // start with blanks. One product set of bytes per number of those.
    static const std::vector<std::uint8_t> kBlank{' '};
    const auto& variants = CaseVariants();
    std::vector<std::vector<const std::vector<std::uint8_t>*>> sets;
    for (std::size_t lead = 0; lead + static_cast<std::size_t>(bytes.size()) <= width; ++lead) {
        std::vector<const std::vector<std::uint8_t>*> s(width, &kBlank);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            s[lead + static_cast<std::size_t>(i)] = &variants[static_cast<std::uint8_t>(bytes[i])];
        sets.push_back(std::move(s));
    }
    auto inSet = [&](const std::vector<const std::vector<std::uint8_t>*>& s, const std::uint8_t* key) {
        for (std::size_t j = 0; j < width; ++j)
            if (!std::binary_search(s[j]->begin(), s[j]->end(), key[j])) return false;
        return true;
    };
    return dbf::FindInTag(
        table, indexed.IndexPath().toStdString(), *tag,
        [&](const std::uint8_t* lo, const std::uint8_t* hi) {
            return std::any_of(sets.begin(), sets.end(), [&](const auto& s) { return RangeHoldsChoice(s, lo, hi); });
        },
        [&](const std::uint8_t* key) {
            return std::any_of(sets.begin(), sets.end(), [&](const auto& s) { return inSet(s, key); });
        });
}

int PatientDatabase::AppendPatient(const ExamHeader& h, bool refuseSameName) {
    auto& t = Patients();
    dbf::DbfTable::Record r(t);
    FillPatientRecord(r, h, false);
    const QString name = r.Text("Nome").trimmed();
    IndexedTable& indexed = PatientIndex();
    int key = 1;
    try {
        t.Append(r, [&](dbf::DbfTable& fresh, dbf::DbfTable::Record& rec) {
            if (refuseSameName) {
                const int f = fresh.FieldIndex("IdPaciente");
                const int nome = fresh.FieldIndex("Nome");
                auto sameName = [&](std::uint32_t i) {
                    return i >= 1 && i <= fresh.RecordCount() && !fresh.IsDeleted(i) &&
                           fresh.Integer(i, f).value_or(0) > 0 &&
                           fresh.Text(i, nome).trimmed().compare(name, Qt::CaseInsensitive) == 0;
                };
                std::optional<std::vector<std::uint32_t>> rows;
                if (!indexed.IndexDeferred()) {
                    try {
                        rows = RowsNamedInIndex(fresh, indexed, name);
                    } catch (const dbf::DbfError& e) {
                        qCWarning(zorvDb) << "name lookup in" << indexed.IndexPath() << "failed:" << e.what();
                    }
                }
                if (rows) {
                    // Rows held from before may have been changed in
                    // place elsewhere (deleted, renamed): read again.
                    fresh.RereadRows(*rows);
                } else {
                    fresh.RereadAll();
                    rows.emplace();
                    for (std::uint32_t i = 1; i <= fresh.RecordCount(); ++i) rows->push_back(i);
                }
                for (const std::uint32_t i : *rows)
                    if (sameName(i)) throw SameNameOnDisk{};
            }
            const std::int64_t highest = HighestLiveKey(fresh);
            rec.SetInteger("IdPaciente", highest + 1);  // refuses a key beyond the field
            key = static_cast<int>(highest + 1);
        });
    } catch (const SameNameOnDisk&) {
        return 0;
    }
    return key;
}

std::int64_t PatientDatabase::HighestLiveKey(const dbf::DbfTable& t) {
    // Rows counted before are looked at again only when one of them may have
    // changed; otherwise only the rows appended since.
    if (highest_.table != &t || highest_.generation != t.Generation() || highest_.rows > t.RecordCount())
        highest_ = {&t, t.Generation(), 0, 0};
    const int f = t.FieldIndex("IdPaciente");
    for (std::uint32_t i = highest_.rows + 1; i <= t.RecordCount(); ++i)
        if (!t.IsDeleted(i)) highest_.value = std::max(highest_.value, t.Integer(i, f).value_or(0));
    highest_.rows = t.RecordCount();
    return highest_.value;
}

void PatientDatabase::UpdatePatient(std::uint32_t recno, const ExamHeader& h) {
    auto& t = Patients();
    dbf::DbfTable::Record r(t, recno);
    FillPatientRecord(r, h, true);
    t.Update(recno, r);
}

void PatientDatabase::LoadPatient(std::uint32_t recno, ExamHeader& h) const {
    const auto& t = patients_->table();
    for (const auto& m : PatientTextFields()) m.Write(h, t.Text(recno, t.FieldIndex(m.column)));
    const auto nasc = t.DateValue(recno, t.FieldIndex("DataNascimento"));
    SetFieldText(h.DataNascimento, nasc ? FormatDate(*nasc, true) : QString());
    const auto cad = t.DateValue(recno, t.FieldIndex("DataCadastro"));
    SetFieldText(h.DataCadastro, cad ? FormatDate(*cad, false) : QString());
}

std::optional<int> PatientDatabase::PatientId(std::uint32_t recno) const {
    const auto& t = patients_->table();
    auto v = t.Integer(recno, t.FieldIndex("IdPaciente"));
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<std::uint32_t> PatientDatabase::FindPatientByName(const QString& name) const {
    const auto& t = patients_->table();
    const int f = t.FieldIndex("Nome");
    const QString wanted = name.trimmed();
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i) {
        if (t.IsDeleted(i) || !PatientId(i)) continue;
        if (t.Text(i, f).compare(wanted, Qt::CaseInsensitive) == 0) return i;
    }
    return std::nullopt;
}

bool PatientDatabase::PatientNameOnDisk(const QString& name) const {
    const QString path = TableFilePath(folder_, QString::fromLatin1(PatientSchema().fileName));
    if (!QFileInfo(path).isFile()) return false;
    const dbf::DbfTable t = dbf::DbfTable::Open(Std(path));
    const int f = t.FieldIndex("Nome"), key = t.FieldIndex("IdPaciente");
    const QString wanted = name.trimmed();
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i) {
        if (t.IsDeleted(i) || t.Integer(i, key).value_or(0) <= 0) continue;
        if (t.Text(i, f).trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

std::optional<std::uint32_t> PatientDatabase::FindPatientById(int id) const {
    const auto& t = patients_->table();
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i)
        if (!t.IsDeleted(i) && PatientId(i) == id) return i;
    return std::nullopt;
}

void PatientDatabase::DeletePatient(std::uint32_t recno) { Patients().MarkDeleted(recno); }

namespace {

// The exam row's fields a later save of the exam updates.
void FillUpdatableExamFields(dbf::DbfTable::Record& r, const ExamHeader& h) {
    r.SetText("EXAME_N", FieldText(h.ExameN));
    r.SetText("TITULO", FieldText(h.Titulo));
    r.SetText("IDADE_ANOS", FieldText(h.Idade));
    r.SetText("PESO_KG", FieldText(h.Peso));
    r.SetText("ESTATURA", FieldText(h.Estatura));
    r.SetText("RESPONSAV", FieldText(h.Responsavel));
    r.SetText("INDICACAO", FieldText(h.Indicacao));
    r.SetInteger("CONCLUSOES", static_cast<std::int64_t>(h.Conclusoes));  // a packed field: copied, not bound
}

}  // namespace

std::uint32_t PatientDatabase::AppendExam(const ExamHeader& h, const QString& folderName, int idPaciente,
                                          const std::function<void(const dbf::DbfTable&, dbf::DbfTable::Record&)>& prepare) {
    auto& t = Exams();
    dbf::DbfTable::Record r(t);
    r.SetText("IdExame", FieldText(h.IdExame));
    FillUpdatableExamFields(r, h);
    const QString data = FieldText(h.Data);
    // Data is ddmmyy; the table takes it as dd/mm/yy.
    r.SetDate("DATA", data.size() >= 6 ? ParseDisplayDate(data.mid(0, 2) + QLatin1Char('/') + data.mid(2, 2) +
                                                          QLatin1Char('/') + data.mid(4, 2))
                                       : std::nullopt);
    r.SetText("HORA", FieldText(h.Hora));
    r.SetInteger("TIPO", h.Tipo);
    r.SetText("ARQUIVO", folderName);
    r.SetInteger("IdPaciente", idPaciente);
    return t.Append(r, prepare);
}

std::optional<std::uint32_t> PatientDatabase::FindExamById(const QString& idExame) const {
    const auto& t = exams_->table();
    const int f = t.FieldIndex("IdExame");
    if (idExame.trimmed().isEmpty()) return std::nullopt;
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i)
        if (!t.IsDeleted(i) && t.Text(i, f) == idExame.trimmed()) return i;
    return std::nullopt;
}

bool PatientDatabase::UpdateExam(const ExamHeader& h) {
    const auto row = FindExamById(FieldText(h.IdExame));
    if (!row) return false;
    auto& t = Exams();
    dbf::DbfTable::Record r(t, *row);
    FillUpdatableExamFields(r, h);
    t.Update(*row, r);
    return true;
}

std::vector<std::uint32_t> PatientDatabase::ExamsOf(int idPaciente) const {
    const auto& t = exams_->table();
    const int f = t.FieldIndex("IdPaciente");
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i)
        if (!t.IsDeleted(i) && t.Integer(i, f) == idPaciente) out.push_back(i);
    return out;
}

QString PatientDatabase::ExamFolderName(std::uint32_t recno) const {
    const auto& t = exams_->table();
    return t.Text(recno, t.FieldIndex("ARQUIVO"));
}

void PatientDatabase::DeleteExam(std::uint32_t recno) { Exams().MarkDeleted(recno); }

}  // namespace zorv
