/*
 * Writes a full exam folder for the export tests. MakeExamFolder value-initialises each record
 * struct and fills its text fields through Text, which encodes to CP1252 and always leaves a
 * closing NUL. It then writes the struct's raw bytes to files named after exam "12": .ROS, .RES,
 * .MCA, 12_000.ZRV and 12_01.GCA to 12_13.GCA. FixtureOptions sets the patient, exam number, kind,
 * mode and thirteenth lead name, and how many bytes each recording file gets, including none.
 * Sample is the only source of the recording values, so checks that recompute it match what was
 * written.
 */
#pragma once
// A small exam folder for the export tests, written byte by byte from the
// record layouts: header, results, marks, one snapshot and the 13 recording
// files, whose samples follow a formula the checks recompute.

#include <QDir>
#include <QFile>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/snapshot_record.h"

namespace zorv::export_test {

// Samples per recording file; at two bytes each, a full file is 10000 bytes.
constexpr int kFrames = 5000;
// Frames 1500 to 1619 are zero in every lead, and Sample returns 0 nowhere else.
constexpr int kGapStart = 1500, kGapFrames = 120;

// Sample i of recording file `lead` (1..13): never 0 outside the gap, the
// extremes once each.
inline std::int16_t Sample(int lead, int i) {
    if (i >= kGapStart && i < kGapStart + kGapFrames) return 0;
    // Frame 10 of leads 1 and 2 carries the int16 limits, which the formula below (bounded to
    // -2000..2000) never reaches.
    if (i == 10 && lead == 1) return 32767;
    if (i == 10 && lead == 2) return -32768;
    // With non-negative i and lead the remainder lies in 0..4000, so v is in -2000..2000; e.g.
    // lead 3, frame 0: 3003 % 4001 = 3003, v = 1003.
    const int v = (i * 37 + lead * 1001) % 4001 - 2000;
    // A formula result of 0 becomes 7, so zeros occur only in the gap.
    return static_cast<std::int16_t>(v == 0 ? 7 : v);
}

struct FixtureOptions {
    QString patient = QStringLiteral("JOSÉ DA SILVA");
    QString examNumber = QStringLiteral("0000000012");
    std::uint8_t kind = kExerciseTest;
    std::uint8_t modop = 0;
    QString lead13 = QStringLiteral("MV5m");
    // Bytes of each recording file D01..D13; -1 leaves the file out.
    std::array<qint64, 13> bytes{};
    // Every file defaults to full length; a smaller count writes only the first bytes of the
    // samples, and a negative one writes no file.
    FixtureOptions() { bytes.fill(2 * kFrames); }
};

// Creates or truncates the file; if it cannot be opened nothing is written and the caller is not
// told.
inline void WriteBytes(const QString& path, const void* data, qint64 size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(static_cast<const char*>(data), size);
}

// The whole field is zeroed before at most width - 1 encoded bytes are copied, so longer text is
// cut and a NUL always follows; a 5-byte field takes "MV5m" plus one NUL.
inline void Text(char* field, std::size_t width, const QString& text) {
    const QByteArray b = Cp1252Encode(text);
    std::memset(field, 0, width);
    std::memcpy(field, b.constData(), std::min<std::size_t>(width - 1, static_cast<std::size_t>(b.size())));
}
// sizeof field gives the width only when field is an array, not a pointer.
#define ZORV_TEXT(field, text) Text(field, sizeof field, text)

// Every file name uses the base "12" whatever o.examNumber holds; the exam number goes only into
// the header.
inline void MakeExamFolder(const QString& folder, const FixtureOptions& o = {}) {
    QDir().mkpath(folder);
    const QString n = QStringLiteral("12");
    // Value-initialised, so every field not set below stays zero.
    ExamHeader h{};
    ZORV_TEXT(h.ExameN, o.examNumber);
    ZORV_TEXT(h.Data, QStringLiteral("140326"));
    ZORV_TEXT(h.Hora, QStringLiteral("09:30"));
    ZORV_TEXT(h.Paciente, o.patient);
    ZORV_TEXT(h.Idade, QStringLiteral("52"));
    ZORV_TEXT(h.Peso, QStringLiteral("80"));
    ZORV_TEXT(h.Sexo, QStringLiteral("Masculino"));
    ZORV_TEXT(h.Individuo, QStringLiteral("Ativo"));
    ZORV_TEXT(h.Estatura, QStringLiteral("1.75"));
    ZORV_TEXT(h.Protocolo, QStringLiteral("Bruce"));
    ZORV_TEXT(h.Ergometro, QStringLiteral("Esteira"));
    ZORV_TEXT(h.DataNascimento, QStringLiteral("02/05/1973"));
    ZORV_TEXT(h.RG, QStringLiteral("12345678"));
    ZORV_TEXT(h.CPF, QStringLiteral("98765432100"));
    ZORV_TEXT(h.Ident1, QStringLiteral("PRONT4711"));
    ZORV_TEXT(h.Email, QStringLiteral("jose@example.org"));
    ZORV_TEXT(h.Responsavel, QStringLiteral("Ana Souza"));
    h.Tipo = o.kind;
    h.Modop = o.modop;
    h.IdPaciente = 7;
    WriteBytes(folder + QStringLiteral("/") + n + QStringLiteral(".ROS"), &h, sizeof h);

    ExamResults r{};
    r.TipoErgometro = 2;
    // NumGraf matches the two points filled below, and NumRegistros the single label in
    // RotuloRegistro[0].
    r.NumGraf = 2;
    r.NumRegistros = 1;
    for (int k = 0; k < 2; ++k) {
        DataPoint p(r, k);
        Text(p.Fase(), sizeof p.Fase(), k ? QStringLiteral("ESTÁGIO 1") : QStringLiteral("PRÉ ESFORÇO"));
        Text(p.Min(), sizeof p.Min(), k ? QStringLiteral("03") : QStringLiteral("00"));
        Text(p.Seg(), sizeof p.Seg(), QStringLiteral("00"));
        Text(p.FC(), sizeof p.FC(), k ? QStringLiteral("120") : QStringLiteral("80"));
        Text(p.PS(), sizeof p.PS(), QStringLiteral("140"));
        Text(p.PD(), sizeof p.PD(), QStringLiteral("80"));
        p.SetEcg(k ? 0 : -1);
    }
    ZORV_TEXT(r.RotuloRegistro[0], QStringLiteral("ESTÁGIO 1 - 03:00"));
    WriteBytes(folder + QStringLiteral("/") + n + QStringLiteral(".RES"), &r, sizeof r);

    // Marks at samples 0, 1200 and 4100 (stored as byte positions).
    MarkTable marks{};
    // Posicao takes a byte offset, twice the sample index: sample 1200 is byte 2400 and sample
    // 4100 is byte 8200. Labels are read as UTF-8 because of their accented letters; the digit
    // fields are plain ASCII.
    auto mark = [&](int i, const char* label, const char* mm, const char* ss, const char* fc, std::int32_t bytes) {
        MarkEntry& e = marks.entries[i];
        Text(e.Rotulo, sizeof e.Rotulo, QString::fromUtf8(label));
        Text(e.Min, sizeof e.Min, QString::fromLatin1(mm));
        Text(e.Seg, sizeof e.Seg, QString::fromLatin1(ss));
        Text(e.FC, sizeof e.FC, QString::fromLatin1(fc));
        Text(e.PS, sizeof e.PS, QStringLiteral("140"));
        Text(e.PD, sizeof e.PD, QStringLiteral("80"));
        e.Posicao = bytes;
    };
    mark(0, "REPOUSO", "00", "01", " 80", 0);
    mark(1, "PRÉ ESFORÇO", "00", "08", " 85", 2400);
    mark(2, "ESTÁGIO 1", "00", "17", "120", 8200);
    WriteBytes(folder + QStringLiteral("/") + n + QStringLiteral(".MCA"), &marks, sizeof marks);

    // make_unique value-initialises the struct, so unset snapshot fields stay zero; the struct
    // lives on the heap.
    auto snapshot = std::make_unique<SnapshotFile>();
    const char* names[13] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ", " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 ", ""};
    // The twelve standard names are copied as exactly four bytes with no NUL. The empty thirteenth
    // entry of names is never read, because that name comes from o.lead13 through Text with width
    // 5.
    for (int k = 0; k < 12; ++k) std::memcpy(snapshot->header.Display.NomesDeriv[k], names[k], 4);
    Text(snapshot->header.Display.NomesDeriv[12], 5, o.lead13);
    ZORV_TEXT(snapshot->header.Rotulo, QStringLiteral("ESTÁGIO 1"));
    ZORV_TEXT(snapshot->header.FC, QStringLiteral("120"));
    snapshot->header.Marcador = kSnapshotMarker;
    snapshot->header.Fase = 2;
    snapshot->header.Tipo = 3;
    WriteBytes(folder + QStringLiteral("/12_000.ZRV"), snapshot.get(), sizeof *snapshot);

    for (int lead = 1; lead <= 13; ++lead) {
        // A negative byte count leaves this lead's file absent.
        if (o.bytes[lead - 1] < 0) continue;
        std::vector<std::int16_t> v(kFrames);
        for (int i = 0; i < kFrames; ++i) v[i] = Sample(lead, i);  // the host is little-endian like the files
        // The lead number is padded to two digits, so lead 1 gives 12_01.GCA; only o.bytes[lead -
        // 1] bytes of the vector are written.
        WriteBytes(folder + QStringLiteral("/12_%1.GCA").arg(lead, 2, 10, QLatin1Char('0')), v.data(), o.bytes[lead - 1]);
    }
}

}  // namespace zorv::export_test
