// EDF+ through EDFlib: 13 signals of 300 samples per one-second data
// record, 16-bit digital values equal to the recording's units and the
// physical range in microvolts from its scale, plus the EDF+ annotation
// signal with the marks and gaps. The last data record is completed with
// the zero line. The patient and recording fields of the header follow
// EDF+ (ASCII: accents are folded, what remains outside ASCII becomes "_").

#include "archive/export/exam_export.h"

#ifdef ZORV_WITH_EDF

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <vector>

#include <edflib.h>

#include "archive/export/exam_source.h"
#include "archive/export/export_common.h"
#include "common/byte_record.h"

namespace zorv::exam_export {
namespace {

// Decomposes the text to NFD so that an accented letter becomes its base letter plus a non-spacing
// mark, and drops that mark, so "é" gives "e". Any other character outside printable ASCII (0x20
// to 0x7e) becomes '_'. The result is cut to maxLength and then trimmed, so it can be shorter than
// maxLength.
QByteArray Ascii(const QString& text, int maxLength) {
    QByteArray out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        out.append(c.unicode() >= 0x20 && c.unicode() < 0x7f ? static_cast<char>(c.unicode()) : '_');
    }
    return out.left(maxLength).trimmed();
}

// Closes the file on every way out of the writer.
struct EdfHandle {
    // A handle of -1 means no file is open, so the destructor closes only a file that is still
    // open after an early return.
    int handle = -1;
    ~EdfHandle() {
        if (handle >= 0) edfclose_file(handle);
    }
    // Clears the handle before closing, so the destructor never closes the same file a second
    // time. Returns true when no file was open.
    bool Close() {
        const int h = handle;
        handle = -1;
        return h < 0 || edfclose_file(h) == 0;
    }
};

}  // namespace

// This build has EDF support.
bool EdfAvailable() { return true; }

// The steps run in order: scan the gaps, build the annotations, open a staged file, set the
// header, write the data records, write the annotations, close the file, and commit. On any
// failure, r comes back with its error set and the staged file is never committed over `file`.
ExportResult ExportEdf(ExamSource& source, const QString& file, const ExportOptions& options) {
    ExportResult r;
    r.summary.format = QStringLiteral("edf");
    const TwoPassProgress progress(options, !source.GapsKnown());
    const auto gaps = ScanGaps(source, progress, r);
    // An empty result means ScanGaps has already put its error or cancellation in r.
    if (!gaps) return r;
    const std::vector<Annotation> annotations = Annotations(source, *gaps);
    const ExamHeader h = ExportedHeader(source.Header(), options.anonymize);

    StagedFiles staged;
    const QString temp = staged.Add(file);
    // An empty temporary path means the staged file could not be set up.
    if (temp.isEmpty()) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }
    EdfHandle edf;
    edf.handle = edfopen_file_writeonly(QFile::encodeName(temp).constData(), EDFLIB_FILETYPE_EDFPLUS, kSignals);
    if (edf.handle < 0) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }
    // The digital and physical ranges match end to end, so the mapping is linear: a digital value
    // d reads as d * microvolts µV, and 0 is 0 µV.
    const double microvolts = kMillivoltsPerUnit * 1000;
    const auto names = source.LeadNames(source.Deriv13(options.deriv13));
    bool ok = true;
    for (int i = 0; i < kSignals; ++i) {
        ok = ok && edf_set_samplefrequency(edf.handle, i, kSamplesPerSecond) == 0;
        ok = ok && edf_set_digital_maximum(edf.handle, i, 32767) == 0;
        ok = ok && edf_set_digital_minimum(edf.handle, i, -32768) == 0;
        ok = ok && edf_set_physical_maximum(edf.handle, i, 32767 * microvolts) == 0;
        ok = ok && edf_set_physical_minimum(edf.handle, i, -32768 * microvolts) == 0;
        ok = ok && edf_set_physical_dimension(edf.handle, i, "uV") == 0;
        // "ECG " plus at most 12 characters fills the 16-character label field of EDF.
        ok = ok && edf_set_label(edf.handle, i, (QByteArray("ECG ") + Ascii(names[i], 12)).constData()) == 0;
        ok = ok && edf_set_transducer(edf.handle, i, "ECG electrode") == 0;
    }
    QDateTime start = ExamStart(h);
    // The EDF+ header stores the year in two digits, which covers 1985 to 2084. A start that is
    // invalid or outside that range is written as 1985-01-01 00:00.
    if (!start.isValid() || start.date().year() < 1985 || start.date().year() > 2084)
        start = QDateTime(QDate(1985, 1, 1), QTime(0, 0));  // EDF+'s "unknown"
    ok = ok && edf_set_startdatetime(edf.handle, start.date().year(), start.date().month(), start.date().day(),
                                     start.time().hour(), start.time().minute(), start.time().second()) == 0;
    const QString sex = FieldText(h.Sexo).trimmed();
    // A value starting with 'F' (either case) gives 0 and any other non-empty value gives 1. An
    // empty field leaves the gender unset.
    if (!sex.isEmpty()) ok = ok && edf_set_gender(edf.handle, sex.startsWith(QLatin1Char('F'), Qt::CaseInsensitive) ? 0 : 1) == 0;
    if (!options.anonymize) {
        QString name = FieldText(h.Paciente).trimmed();
        const QString surname = FieldText(h.Sobrenome).trimmed();
        // The surname is appended only when the name does not already contain it, so it never
        // appears twice.
        if (!surname.isEmpty() && !name.contains(surname)) name += QLatin1Char(' ') + surname;
        ok = ok && edf_set_patientname(edf.handle, Ascii(name, 40).constData()) == 0;
        const QString code = FieldText(h.Ident1).trimmed();
        // Ident1 is used first. If it is empty, a positive IdPaciente is used instead; otherwise
        // no patient code is set.
        if (!code.isEmpty()) ok = ok && edf_set_patientcode(edf.handle, Ascii(code, 16).constData()) == 0;
        else if (h.IdPaciente > 0) ok = ok && edf_set_patientcode(edf.handle, QByteArray::number(h.IdPaciente).constData()) == 0;
        // The birth date is read as dd/MM/yyyy. It is left out if it is unparsable or its year is
        // outside 1800 to 3000.
        const QDate birth = QDate::fromString(FieldText(h.DataNascimento).trimmed(), QStringLiteral("dd/MM/yyyy"));
        if (birth.isValid() && birth.year() >= 1800 && birth.year() <= 3000)
            ok = ok && edf_set_birthdate(edf.handle, birth.year(), birth.month(), birth.day()) == 0;
    }
    const QString age = FieldText(h.Idade).trimmed();
    if (!age.isEmpty()) ok = ok && edf_set_patient_additional(edf.handle, ("age " + Ascii(age, 3)).constData()) == 0;
    ok = ok && edf_set_admincode(edf.handle, Ascii(FieldText(h.ExameN).trimmed(), 10).constData()) == 0;
    ok = ok && edf_set_technician(edf.handle, Ascii(FieldText(h.Responsavel).trimmed(), 20).constData()) == 0;
    ok = ok && edf_set_equipment(edf.handle, "ZORV88") == 0;
    const char* kind = h.Tipo == kExerciseTest ? "exercise test" : h.Tipo == kRestingEcg ? "resting ECG" : "other exam";
    QByteArray additional(kind);
    if (h.Tipo == kExerciseTest) additional += " " + Ascii(FieldText(h.Protocolo).trimmed(), 24);
    ok = ok && edf_set_recording_additional(edf.handle, additional.constData()) == 0;
    // Because of the && chain, every setter call after the first failure is skipped, and this
    // single check catches any of them.
    if (!ok) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }

    // Data records of one second, signal after signal.
    const std::int64_t total = source.Samples();
    // frames is frame-major (sample f of signal i sits at f*kSignals+i), while an EDF data record
    // keeps each signal's samples together. With 300 samples, f=2 and i=1 move from frames[27] to
    // record[302].
    std::vector<std::int16_t> frames(static_cast<std::size_t>(kSamplesPerSecond) * kSignals);
    std::vector<short> record(frames.size());
    for (std::int64_t at = 0; at < total; at += kSamplesPerSecond) {
        // Every record is a full second except possibly the last. For example, total=1000 gives
        // records at 0, 300, 600 and 900, and the last one has n=100.
        const int n = static_cast<int>(std::min<std::int64_t>(kSamplesPerSecond, total - at));
        QString failed;
        if (!source.ReadFrames(at, n, frames.data(), &failed)) {
            r.error = ExportError::ReadFailed;
            r.detail = failed;
            return r;
        }
        // ReadFrames clears the whole buffer first, so the padding of the
        // last record is the zero line.
        std::fill(frames.begin() + static_cast<std::ptrdiff_t>(n) * kSignals, frames.end(), 0);
        for (int f = 0; f < kSamplesPerSecond; ++f)
            for (int i = 0; i < kSignals; ++i)
                record[static_cast<std::size_t>(i) * kSamplesPerSecond + f] = frames[static_cast<std::size_t>(f) * kSignals + i];
        if (edf_blockwrite_digital_short_samples(edf.handle, record.data()) != 0) {
            r.error = ExportError::CannotWrite;
            r.detail = file;
            return r;
        }
        // Progress is reported every 30 records (30 seconds), including the first one. A false
        // return from Write cancels the export.
        if ((at / kSamplesPerSecond) % 30 == 0 && !progress.Write(at + n, total)) {
            r.error = ExportError::Cancelled;
            return r;
        }
    }
    // Onsets and durations in units of 100 microseconds.
    auto units = [](std::int64_t samples) { return static_cast<long long>(std::llround(samples * 10000.0 / kSamplesPerSecond)); };
    // For example, sample 450 becomes llround(450*10000/300)=15000, which is 1.5 s. A zero frame
    // count is passed as duration -1, and the text is cut to the library's maximum annotation
    // length in bytes.
    for (const Annotation& a : annotations)
        if (edfwrite_annotation_utf8(edf.handle, units(a.sample), a.frames > 0 ? units(a.frames) : -1,
                                     a.text.toUtf8().left(EDFLIB_MAX_ANNOTATION_LEN).constData()) != 0) {
            r.error = ExportError::CannotWrite;
            r.detail = file;
            return r;
        }
    // The file is closed before commit, so only a completed file can replace the target. A failed
    // close stops the export.
    if (!edf.Close()) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }
    // A cancel here still comes before the commit, so the target is left untouched.
    if (!progress.Write(total, total)) {
        r.error = ExportError::Cancelled;
        return r;
    }
    QString failed;
    // A failed commit reports the target file in r.detail; the text in `failed` is not passed on.
    if (!staged.Commit(&failed)) {
        r.error = ExportError::CannotWrite;
        r.detail = file;
        return r;
    }
    // The summary is filled only after a successful commit.
    r.summary.samples = total;
    r.summary.annotations = static_cast<int>(annotations.size());
    r.summary.gaps = static_cast<int>(gaps->size());
    r.summary.files = staged.Targets();
    return r;
}

}  // namespace zorv::exam_export

#else

namespace zorv::exam_export {

// This build has no EDF support.
bool EdfAvailable() { return false; }

// Writes nothing and reports EdfMissing, so callers can tell missing support apart from a failed
// write.
ExportResult ExportEdf(ExamSource&, const QString&, const ExportOptions&) {
    ExportResult r;
    r.summary.format = QStringLiteral("edf");
    r.error = ExportError::EdfMissing;
    return r;
}

}  // namespace zorv::exam_export

#endif
