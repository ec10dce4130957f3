#pragma once
// The header of an ECG snapshot file TMP\EXM.nnn (the first 8084 bytes of
// its 47 084) and an entry of the mark table TMP\MARCA.001 (50 x 36 bytes).

#include <QString>
#include <cstdint>

#include "common/byte_record.h"

namespace zorv {

#pragma pack(push, 1)
// Display settings at the moment of the snapshot.
struct SnapshotDisplayBlock {
    char NomesDeriv[13][5];       // lead names, 4 characters and NUL
    char Livre65[15];
    std::uint8_t DerivVisivel[16];
    char Deslocamento[16][4];     // vertical offsets, "%3d"
    char Sensibilidade[13][4];    // "N/2", " N ", "2N "
    char Livre212[12];
    std::uint8_t FiltroRede;
    std::uint8_t FiltroLinhaBase;
    std::uint8_t FiltroMuscular;
    char VelocidadePapel[8];      // "25" or "50"
    std::uint8_t PontoIso;
    char Livre236[15];
    std::uint8_t PontoJ;
    char Livre252[15];
    std::uint8_t PontoY;
};

struct SnapshotRecord {
    SnapshotDisplayBlock Display;
    char Rotulo[14];
    char Min[4];
    char Seg[4];
    char FC[4];
    char PS[4];
    char PD[4];
    std::int16_t Marcador;  // always 775
    std::int16_t Fase;      // exam phase at the snapshot
    std::int16_t Tipo;      // snapshot kind 2, 3, 5, 6
    std::int16_t Complexos[16][240];
    std::int16_t Valor1[16];
    std::int16_t Valor2[16];
    std::int16_t Valor3[16];
};

struct MarkEntry {
    char Rotulo[14];
    char Min[3];
    char Seg[3];
    char FC[4];
    char PS[4];
    char PD[4];
    std::int32_t Posicao;  // byte position in GRAVA.D01 less 2250, or 0
};

// A whole snapshot file: the header, then the last 1500 samples of each of
// the 13 leads in display order, lead after lead.
struct SnapshotFile {
    SnapshotRecord header{};
    std::int16_t samples[13][1500]{};
};

// The whole mark table file.
struct MarkTable {
    MarkEntry entries[50]{};
};
#pragma pack(pop)

ZORV_RECORD_SIZE(SnapshotDisplayBlock, 268);
ZORV_FIELD(SnapshotDisplayBlock, NomesDeriv, 0, 65);
ZORV_FIELD(SnapshotDisplayBlock, Livre65, 65, 15);
ZORV_FIELD(SnapshotDisplayBlock, DerivVisivel, 80, 16);
ZORV_FIELD(SnapshotDisplayBlock, Deslocamento, 96, 64);
ZORV_FIELD(SnapshotDisplayBlock, Sensibilidade, 160, 52);
ZORV_FIELD(SnapshotDisplayBlock, Livre212, 212, 12);
ZORV_FIELD(SnapshotDisplayBlock, FiltroRede, 224, 1);
ZORV_FIELD(SnapshotDisplayBlock, FiltroLinhaBase, 225, 1);
ZORV_FIELD(SnapshotDisplayBlock, FiltroMuscular, 226, 1);
ZORV_FIELD(SnapshotDisplayBlock, VelocidadePapel, 227, 8);
ZORV_FIELD(SnapshotDisplayBlock, PontoIso, 235, 1);
ZORV_FIELD(SnapshotDisplayBlock, Livre236, 236, 15);
ZORV_FIELD(SnapshotDisplayBlock, PontoJ, 251, 1);
ZORV_FIELD(SnapshotDisplayBlock, Livre252, 252, 15);
ZORV_FIELD(SnapshotDisplayBlock, PontoY, 267, 1);

ZORV_RECORD_SIZE(SnapshotRecord, 8084);
ZORV_FIELD(SnapshotRecord, Display, 0, 268);
ZORV_FIELD(SnapshotRecord, Rotulo, 268, 14);
ZORV_FIELD(SnapshotRecord, Min, 282, 4);
ZORV_FIELD(SnapshotRecord, Seg, 286, 4);
ZORV_FIELD(SnapshotRecord, FC, 290, 4);
ZORV_FIELD(SnapshotRecord, PS, 294, 4);
ZORV_FIELD(SnapshotRecord, PD, 298, 4);
ZORV_FIELD(SnapshotRecord, Marcador, 302, 2);
ZORV_FIELD(SnapshotRecord, Fase, 304, 2);
ZORV_FIELD(SnapshotRecord, Tipo, 306, 2);
ZORV_FIELD(SnapshotRecord, Complexos, 308, 16 * 240 * 2);
ZORV_FIELD(SnapshotRecord, Valor1, 7988, 32);
ZORV_FIELD(SnapshotRecord, Valor2, 8020, 32);
ZORV_FIELD(SnapshotRecord, Valor3, 8052, 32);

ZORV_RECORD_SIZE(MarkEntry, 36);
ZORV_FIELD(MarkEntry, Rotulo, 0, 14);
ZORV_FIELD(MarkEntry, Min, 14, 3);
ZORV_FIELD(MarkEntry, Seg, 17, 3);
ZORV_FIELD(MarkEntry, FC, 20, 4);
ZORV_FIELD(MarkEntry, PS, 24, 4);
ZORV_FIELD(MarkEntry, PD, 28, 4);
ZORV_FIELD(MarkEntry, Posicao, 32, 4);

ZORV_RECORD_SIZE(SnapshotFile, 47084);
ZORV_FIELD(SnapshotFile, header, 0, 8084);
ZORV_FIELD(SnapshotFile, samples, 8084, 13 * 1500 * 2);
ZORV_RECORD_SIZE(MarkTable, 1800);

// What a snapshot holds and how it is printed: quick or long, 13 or 3 leads.
enum class SnapshotKind : std::int16_t { Quick13 = 2, Long13 = 3, Quick3 = 5, Long3 = 6 };
constexpr SnapshotKind SnapshotKindFor(bool longRegister, bool threeLeadMode) {
    return threeLeadMode ? (longRegister ? SnapshotKind::Long3 : SnapshotKind::Quick3)
                         : (longRegister ? SnapshotKind::Long13 : SnapshotKind::Quick13);
}
constexpr bool IsLongSnapshot(SnapshotKind kind) { return kind == SnapshotKind::Long13 || kind == SnapshotKind::Long3; }
constexpr std::int16_t kSnapshotMarker = 775;  // the constant word at offset 302

constexpr int kSnapshotFileSize = 47084;  // header + 13 x 1500 samples
constexpr int kSnapshotSamples = 1500;
constexpr int kMarkCount = 50;
constexpr int kMarkTableSize = kMarkCount * static_cast<int>(sizeof(MarkEntry));

// Reads the header (first 8084 bytes) of a snapshot file; false when the
// file cannot be opened or is shorter than a snapshot file.
bool ReadSnapshotHeader(const QString& path, SnapshotRecord& header);

}  // namespace zorv
