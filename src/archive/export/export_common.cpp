/*
 * Holds what the WFDB, EDF+ and JSON exports share. StagedFiles creates each target's temporary
 * file beside it, flushes every temporary before renaming any, and removes whatever is not
 * committed. Annotations merge the marks and gaps by time, ExportedHeader returns a copy of the
 * header with the identity blanked, and ExamStart reads the start from the header's text fields.
 * TwoPassProgress folds the gap scan and the writing into one progress range. The file also checks
 * the operator's names, builds record names, and gives the failure texts in English or in the
 * table's language.
 */
#include "archive/export/export_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/byte_record.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"

namespace zorv::exam_export {
namespace {

bool SyncPath(const QString& path, bool folder) {
    // Only a folder is opened with O_DIRECTORY; fsync on a folder's descriptor makes its entries,
    // and so the renames in it, reach the disk.
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// ---- staged targets -----------------------------------------------------------

StagedFiles::~StagedFiles() {
    // After a commit the temporaries have become their targets, so nothing is removed; otherwise
    // every staged temporary is deleted, including those never written.
    if (committed_) return;
    for (const Entry& e : entries_) QFile::remove(e.temp);
}

QString StagedFiles::Add(const QString& target) {
    const QFileInfo info(target);
    // The temporary is created in the target's own folder, so the later rename stays on one file
    // system and replaces the target in one step.
    QTemporaryFile temp(info.absoluteDir().filePath(QLatin1Char('.') + info.fileName() +
                                                    QStringLiteral(".partial-XXXXXX")));
    // Auto-removal is off so that closing keeps the file; its removal is left to the destructor.
    temp.setAutoRemove(false);
    if (!temp.open()) return {};
    const QString path = temp.fileName();
    // An export is for others to read: the usual permissions of a new file,
    // not the private ones of a temporary file.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // The file is closed empty; the writers reopen it by the returned path.
    temp.close();
    entries_.push_back({path, info.absoluteFilePath()});
    return path;
}

bool StagedFiles::Commit(QString* failed) {
    // Every temporary is flushed before any rename, so a failure here leaves every target as it
    // was.
    for (const Entry& e : entries_)
        if (!SyncPath(e.temp, false)) {
            if (failed) *failed = e.target;
            return false;
        }
    std::vector<QString> placed;
    for (const Entry& e : entries_) {
        if (std::rename(QFile::encodeName(e.temp).constData(), QFile::encodeName(e.target).constData()) != 0) {
            if (failed) *failed = e.target;
            // Targets already renamed in this pass are deleted, and the temporaries not yet
            // renamed go in the destructor because committed_ stays false.
            for (const QString& p : placed) QFile::remove(p);
            return false;
        }
        placed.push_back(e.target);
    }
    committed_ = true;
    // Only the first target's folder is flushed, and its result does not change the outcome, since
    // the renames are already done.
    if (!entries_.empty()) SyncPath(QFileInfo(entries_.front().target).absolutePath(), true);
    return true;
}

QStringList StagedFiles::Targets() const {
    QStringList out;
    for (const Entry& e : entries_) out << e.target;
    return out;
}

// ---- shared content -----------------------------------------------------------

std::vector<Annotation> Annotations(const ExamSource& source, const std::vector<ExportGap>& gaps) {
    std::vector<Annotation> out;
    for (const ExportMark& m : source.Marks()) out.push_back({m.sample, 0, m.Text()});
    for (const ExportGap& g : gaps) out.push_back({g.start, g.frames, QStringLiteral("gap")});
    // The sort is stable, so marks keep their table order among themselves; at one sample a mark
    // (frames 0) goes before a gap, so a mark and a gap at 900 list the mark first.
    std::stable_sort(out.begin(), out.end(), [](const Annotation& a, const Annotation& b) {
        return a.sample != b.sample ? a.sample < b.sample : (a.frames == 0 && b.frames != 0);
    });
    return out;
}

ExamHeader ExportedHeader(const ExamHeader& original, bool anonymize) {
    ExamHeader h = original;
    // Without anonymizing, the copy is returned as it is.
    if (!anonymize) return h;
    // Who the patient is and how to reach them; age, sex, weight, height
    // and the clinical content stay.
    std::memset(h.Paciente, 0, sizeof h.Paciente);
    std::memset(h.Sobrenome, 0, sizeof h.Sobrenome);
    std::memset(h.Ident1, 0, sizeof h.Ident1);
    std::memset(h.Ident2, 0, sizeof h.Ident2);
    std::memset(h.Ident3, 0, sizeof h.Ident3);
    std::memset(h.RG, 0, sizeof h.RG);
    std::memset(h.CPF, 0, sizeof h.CPF);
    std::memset(h.DataNascimento, 0, sizeof h.DataNascimento);
    std::memset(h.Endereco, 0, sizeof h.Endereco);
    std::memset(h.Complemento, 0, sizeof h.Complemento);
    std::memset(h.Bairro, 0, sizeof h.Bairro);
    std::memset(h.Cidade, 0, sizeof h.Cidade);
    std::memset(h.CEP, 0, sizeof h.CEP);
    std::memset(h.TelRes, 0, sizeof h.TelRes);
    std::memset(h.TelCom, 0, sizeof h.TelCom);
    std::memset(h.Email, 0, sizeof h.Email);
    // The patient's record id is cleared along with the text fields.
    h.IdPaciente = 0;
    return h;
}

QDateTime ExamStart(const ExamHeader& h) {
    const QString date = FieldText(h.Data).trimmed();
    const QString time = FieldText(h.Hora).trimmed();
    // Data must be exactly six characters, read as ddmmyy; the two-digit year yy becomes 2000 +
    // yy.
    if (date.size() != 6) return {};
    const QDate d(2000 + date.mid(4, 2).toInt(), date.mid(2, 2).toInt(), date.left(2).toInt());
    // The time must read as "HH:mm"; when either the date or the time does not read, the result is
    // a null QDateTime.
    const QTime t = QTime::fromString(time, QStringLiteral("HH:mm"));
    if (!d.isValid() || !t.isValid()) return {};
    return QDateTime(d, t);
}

// options_ is held by reference, so the ExportOptions must outlive this object; the callback is
// copied into the lambda.
ExportOptions TwoPassProgress::ScanOptions() const {
    ExportOptions o = options_;
    if (options_.progress) {
        auto outer = options_.progress;
        // Doubling the total puts the scan in the first half: 50 of 100 frames reports as 50 of
        // 200.
        o.progress = [outer](std::int64_t done, std::int64_t total) { return outer(done, 2 * total); };
    }
    return o;
}

bool TwoPassProgress::Write(std::int64_t done, std::int64_t total) const {
    if (!options_.progress) return true;
    // After a scan the writing is offset by one total, so 50 of 100 reports as 150 of 200; with no
    // scan, progress passes through unchanged.
    return scanNeeded_ ? options_.progress(total + done, 2 * total) : options_.progress(done, total);
}

std::optional<std::vector<ExportGap>> ScanGaps(ExamSource& source, const TwoPassProgress& progress, ExportResult& r) {
    // When the source has already scanned, Gaps returns its kept result and this progress is never
    // called.
    return source.Gaps(progress.ScanOptions(), r);
}

// ---- names and texts ------------------------------------------------------------

bool IsSafeName(const QString& name) {
    if (name.isEmpty() || name.size() > 120 || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    // A name with a blank or other whitespace at either end is refused.
    if (name.trimmed() != name) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
        if (QStringLiteral("\\/:*?\"<>|").contains(c)) return false;
    }
    return true;
}

QString SuggestedName(const ExamSource& source, bool anonymize) {
    QString number = FieldText(source.Header().ExameN).trimmed();
    // Without an exam number the name starts with "exam".
    QString name = number.isEmpty() ? QStringLiteral("exam") : number;
    if (!anonymize) {
        const QString patient = FieldText(source.Header().Paciente).trimmed();
        if (!patient.isEmpty()) name += QLatin1Char('_') + patient;
    }
    // The result goes through RecordNameFor, so it is ASCII, underscores and at most 60
    // characters.
    return RecordNameFor(name);
}

QString RecordNameFor(const QString& text) {
    // Decomposition splits accented letters into a letter and a combining mark; dropping the marks
    // turns "Ação 1" into "Acao_1".
    const QString folded = text.normalized(QString::NormalizationForm_D);
    QString out;
    for (const QChar c : folded) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        // Non-ASCII characters that do not decompose into an ASCII letter become "_".
        out += (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'))) ? c : QLatin1Char('_');
    }
    // The limit applies after replacement, so 60 output characters.
    return out.left(60);
}

QString ErrorText(const ExportResult& r) {
    switch (r.error) {
        case ExportError::None: return QStringLiteral("exported");
        case ExportError::NoExam: return QStringLiteral("%1 holds no exam (no header record *.ROS or ROS.001)").arg(r.detail);
        case ExportError::DamagedHeader:
            return QStringLiteral("%1 is not an exam header record (it must hold exactly %2 bytes)")
                .arg(r.detail)
                .arg(sizeof(ExamHeader));
        case ExportError::NoRecording:
            return QStringLiteral("%1 holds no continuous recording (*.GCA or GRAVA.D01..D13)").arg(r.detail);
        case ExportError::ReadFailed: return QStringLiteral("cannot read %1").arg(r.detail);
        case ExportError::CannotWrite: return QStringLiteral("cannot write %1; nothing was left there").arg(r.detail);
        case ExportError::BadName:
            return QStringLiteral("'%1' cannot be used as a name here (a WFDB record name holds letters, digits and "
                                  "underscores; no name may leave its folder)")
                .arg(r.detail);
        case ExportError::EdfMissing: return QStringLiteral("this build has no EDF+ export (built without EDFlib)");
        case ExportError::Cancelled: return QStringLiteral("export cancelled; nothing was written");
    }
    return {};
}

QString OperatorText(const UiTextTable& texts, const ExportResult& r) {
    // A Spanish table selects the Spanish texts; any other table gets the Portuguese ones.
    const bool es = IsSpanishTable(texts);
    // Both texts are UTF-8 literals with accents, so they are converted with fromUtf8.
    auto t = [es](const char* pt, const char* sp) { return QString::fromUtf8(es ? sp : pt); };
    switch (r.error) {
        case ExportError::None:
            // The success text takes the per-signal sample count, the annotation count and the gap
            // count from the summary.
            return t("Exame exportado: %1 amostras por derivação, %2 anotações, trechos sem sinal na gravação: %3.",
                     "Examen exportado: %1 muestras por derivación, %2 anotaciones, tramos sin señal en la grabación: %3.")
                .arg(r.summary.samples)
                .arg(r.summary.annotations)
                .arg(r.summary.gaps);
        case ExportError::NoExam: return t("Não há exame neste diretório: %1", "No hay examen en este directorio: %1").arg(r.detail);
        case ExportError::DamagedHeader:
            return t("Arquivo com os dados do paciente danificado: %1", "Archivo con los datos del paciente dañado: %1")
                .arg(r.detail);
        case ExportError::NoRecording:
            return t("O exame não tem gravação contínua: %1", "El examen no tiene grabación continua: %1").arg(r.detail);
        case ExportError::ReadFailed: return t("Erro ao ler o arquivo %1", "Error al leer el archivo %1").arg(r.detail);
        case ExportError::CannotWrite:
            return t("Não conseguiu gravar %1; nada foi deixado lá", "No se pudo grabar %1; nada quedó allí").arg(r.detail);
        case ExportError::BadName:
            return t("Nome inválido: %1 (use letras sem acento, números e _)",
                     "Nombre inválido: %1 (use letras sin acento, números y _)")
                .arg(r.detail);
        case ExportError::EdfMissing:
            return t("Esta instalação não exporta EDF+ (sem EDFlib)", "Esta instalación no exporta EDF+ (sin EDFlib)");
        case ExportError::Cancelled: return t("Exportação cancelada; nada foi gravado", "Exportación cancelada; nada fue grabado");
    }
    return {};
}

}  // namespace zorv::exam_export
