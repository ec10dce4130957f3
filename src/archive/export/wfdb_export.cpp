// The WFDB record: BASE.hea (the header), BASE.dat (format 16: each frame's
// 13 samples as 16-bit little-endian two's complement, frame after frame)
// and BASE.atr (MIT annotation format: 16-bit little-endian words, the top
// 6 bits the annotation code and the low 10 the samples since the previous
// annotation; SKIP words carry longer intervals, AUX words a text).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"
#include "archive/export/export_common.h"
#include "common/byte_record.h"

namespace zorv::exam_export {
namespace {

// MIT annotation codes.
constexpr int kNote = 22;  // a comment annotation; the text is in its AUX
constexpr int kSkip = 59;
constexpr int kAux = 63;
constexpr int kChunkFrames = 9000;  // 30 s

bool IsRecordName(const QString& name) {
    if (name.isEmpty() || name.size() > 60) return false;
    for (const QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')))) return false;
    return true;
}

void Word(QByteArray& out, unsigned value) {
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

// The annotation file for these annotations.
QByteArray AnnotationFile(const std::vector<Annotation>& annotations) {
    QByteArray out;
    std::int64_t previous = 0;
    for (const Annotation& a : annotations) {
        const std::int64_t interval = a.sample - previous;
        previous = a.sample;
        if (interval > 1023) {
            // SKIP, then the interval as a 32-bit number, high word first.
            Word(out, kSkip << 10);
            const auto v = static_cast<std::uint32_t>(interval);
            Word(out, v >> 16);
            Word(out, v & 0xffff);
            Word(out, kNote << 10);
        } else {
            Word(out, (kNote << 10) | static_cast<unsigned>(interval));
        }
        QByteArray text = a.text.toUtf8();
        if (text.size() > 255) {
            text.truncate(255);
            while (!text.isEmpty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80) text.chop(1);
            if (!text.isEmpty() && static_cast<unsigned char>(text.back()) >= 0xc0) text.chop(1);
        }
        if (!text.isEmpty()) {
            Word(out, (kAux << 10) | static_cast<unsigned>(text.size()));
            out.append(text);
            if (text.size() % 2) out.append('\0');
        }
    }
    Word(out, 0);  // end of file
    return out;
}

// A record text on one comment line: control characters become blanks.
QString OneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char(' ');
    return out.trimmed();
}

QString HeaderInfo(const ExamHeader& h, bool anonymize) {
    QStringList lines;
    lines << QStringLiteral("# ZORV88 exam %1").arg(OneLine(FieldText(h.ExameN)));
    if (!anonymize && !FieldText(h.Paciente).trimmed().isEmpty())
        lines << QStringLiteral("# patient: %1").arg(OneLine(FieldText(h.Paciente)));
    const QString age = OneLine(FieldText(h.Idade));
    if (!age.isEmpty()) lines << QStringLiteral("# age: %1").arg(age);
    const QString sex = FieldText(h.Sexo).trimmed();
    if (!sex.isEmpty()) lines << QStringLiteral("# sex: %1").arg(sex.startsWith(QLatin1Char('F'), Qt::CaseInsensitive) ? "F" : "M");
    const char* kind = h.Tipo == kExerciseTest ? "exercise test" : h.Tipo == kRestingEcg ? "resting ECG" : "other exam";
    lines << QStringLiteral("# exam: %1").arg(QLatin1String(kind));
    const QString protocol = OneLine(FieldText(h.Protocolo));
    if (h.Tipo == kExerciseTest && !protocol.isEmpty()) lines << QStringLiteral("# protocol: %1").arg(protocol);
    lines << QStringLiteral("# units: 0.0014129638 mV per sample unit; the zero line where the recording lost samples");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace

ExportResult ExportWfdb(ExamSource& source, const QString& folder, const QString& base, const ExportOptions& options) {
    ExportResult r;
    r.summary.format = QStringLiteral("wfdb");
    if (!IsRecordName(base)) {
        r.error = ExportError::BadName;
        r.detail = base;
        return r;
    }
    const TwoPassProgress progress(options, !source.GapsKnown());
    const auto gaps = ScanGaps(source, progress, r);
    if (!gaps) return r;
    const std::vector<Annotation> annotations = Annotations(source, *gaps);

    StagedFiles staged;
    const QString datTarget = QDir(folder).filePath(base + QStringLiteral(".dat"));
    const QString atrTarget = QDir(folder).filePath(base + QStringLiteral(".atr"));
    const QString heaTarget = QDir(folder).filePath(base + QStringLiteral(".hea"));
    const QString datPath = staged.Add(datTarget);
    const QString atrPath = datPath.isEmpty() ? QString() : staged.Add(atrTarget);
    const QString heaPath = atrPath.isEmpty() ? QString() : staged.Add(heaTarget);
    if (heaPath.isEmpty()) {
        r.error = ExportError::CannotWrite;
        r.detail = folder;
        return r;
    }

    // The signal file, and each signal's first value and checksum.
    QFile dat(datPath);
    if (!dat.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        r.error = ExportError::CannotWrite;
        r.detail = datTarget;
        return r;
    }
    const std::int64_t total = source.Samples();
    std::vector<std::int16_t> frames(static_cast<std::size_t>(kChunkFrames) * kSignals);
    std::array<std::int64_t, kSignals> sums{};
    std::array<std::int16_t, kSignals> first{};
    for (std::int64_t at = 0; at < total; at += kChunkFrames) {
        const int n = static_cast<int>(std::min<std::int64_t>(kChunkFrames, total - at));
        QString failed;
        if (!source.ReadFrames(at, n, frames.data(), &failed)) {
            r.error = ExportError::ReadFailed;
            r.detail = failed;
            return r;
        }
        if (at == 0)
            for (int i = 0; i < kSignals; ++i) first[i] = frames[i];
        const std::size_t values = static_cast<std::size_t>(n) * kSignals;
        for (std::size_t k = 0; k < values; ++k) {
            sums[k % kSignals] += frames[k];
            frames[k] = qToLittleEndian(frames[k]);
        }
        const qint64 bytes = static_cast<qint64>(values * 2);
        if (dat.write(reinterpret_cast<const char*>(frames.data()), bytes) != bytes) {
            r.error = ExportError::CannotWrite;
            r.detail = datTarget;
            return r;
        }
        if (!progress.Write(at + n, total)) {
            r.error = ExportError::Cancelled;
            return r;
        }
    }
    if (!dat.flush()) {
        r.error = ExportError::CannotWrite;
        r.detail = datTarget;
        return r;
    }
    dat.close();

    // The header.
    const ExamHeader h = ExportedHeader(source.Header(), options.anonymize);
    QString hea = QStringLiteral("%1 %2 %3 %4").arg(base).arg(kSignals).arg(kSamplesPerSecond).arg(total);
    const QDateTime start = ExamStart(h);
    if (start.isValid()) hea += start.toString(QStringLiteral(" HH:mm:ss dd/MM/yyyy"));
    hea += QLatin1Char('\n');
    const auto names = source.LeadNames(source.Deriv13(options.deriv13));
    char gain[32];
    std::snprintf(gain, sizeof gain, "%.4f", 1.0 / kMillivoltsPerUnit);
    for (int i = 0; i < kSignals; ++i) {
        const auto checksum = static_cast<std::int16_t>(static_cast<std::uint16_t>(sums[i] & 0xffff));
        hea += QStringLiteral("%1.dat 16 %2(0)/mV 16 0 %3 %4 0 %5\n")
                   .arg(base, QLatin1String(gain))
                   .arg(first[i])
                   .arg(checksum)
                   .arg(names[i]);
    }
    hea += HeaderInfo(h, options.anonymize);

    QFile atr(atrPath), heaFile(heaPath);
    const QByteArray atrBytes = AnnotationFile(annotations);
    const QByteArray heaBytes = hea.toUtf8();
    if (!atr.open(QIODevice::WriteOnly | QIODevice::Truncate) || atr.write(atrBytes) != atrBytes.size() || !atr.flush()) {
        r.error = ExportError::CannotWrite;
        r.detail = atrTarget;
        return r;
    }
    atr.close();
    if (!heaFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || heaFile.write(heaBytes) != heaBytes.size() ||
        !heaFile.flush()) {
        r.error = ExportError::CannotWrite;
        r.detail = heaTarget;
        return r;
    }
    heaFile.close();
    QString failed;
    if (!staged.Commit(&failed)) {
        r.error = ExportError::CannotWrite;
        r.detail = failed;
        return r;
    }
    r.summary.samples = total;
    r.summary.annotations = static_cast<int>(annotations.size());
    r.summary.gaps = static_cast<int>(gaps->size());
    r.summary.files = staged.Targets();
    return r;
}

}  // namespace zorv::exam_export
