// The exam records: byte layout against the record tables, the resets, the
// data-point table with its primary and extra arrays, snapshot labels, and
// the whole-record files (atomic writes, wrong sizes refused).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstring>

#include "common/record_file.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/snapshot_record.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

struct FieldRow {
    const char* name;
    std::size_t actualOffset, actualWidth;
    std::size_t offset, width;
};
#define ROW(T, f, off, w) FieldRow{#T "::" #f, offsetof(T, f), sizeof(T::f), off, w}

// Offsets and widths as the record tables give them.
const FieldRow kFields[] = {
    ROW(ExamHeader, ExameN, 0, 11),
    ROW(ExamHeader, Data, 11, 7),
    ROW(ExamHeader, Paciente, 18, 41),
    ROW(ExamHeader, Indicacao, 59, 41),
    ROW(ExamHeader, Idade, 100, 4),
    ROW(ExamHeader, Peso, 104, 4),
    ROW(ExamHeader, Individuo, 108, 11),
    ROW(ExamHeader, Sexo, 119, 10),
    ROW(ExamHeader, Estatura, 129, 5),
    ROW(ExamHeader, Hora, 134, 6),
    ROW(ExamHeader, Temperatura, 140, 3),
    ROW(ExamHeader, Marcapasso, 143, 4),
    ROW(ExamHeader, FCMaxima, 147, 4),
    ROW(ExamHeader, Ergometro, 151, 10),
    ROW(ExamHeader, Protocolo, 161, 25),
    ROW(ExamHeader, FCSubmaxima, 186, 4),
    ROW(ExamHeader, Frequencia, 190, 4),
    ROW(ExamHeader, PS, 194, 4),
    ROW(ExamHeader, PD, 198, 4),
    ROW(ExamHeader, Finalidade, 202, 71),
    ROW(ExamHeader, Responsavel, 273, 36),
    ROW(ExamHeader, Ritmo, 309, 21),
    ROW(ExamHeader, DadosClinicos, 330, 284),
    ROW(ExamHeader, Medicamentos, 614, 213),
    ROW(ExamHeader, ConCom, 827, 426),
    ROW(ExamHeader, Tipo, 1253, 1),
    ROW(ExamHeader, Titulo, 1254, 41),
    ROW(ExamHeader, Modop, 1295, 1),
    ROW(ExamHeader, Convenio, 1296, 16),
    ROW(ExamHeader, Reserved1312, 1312, 5),
    ROW(ExamHeader, RampaVf, 1317, 8),
    ROW(ExamHeader, RampaIf, 1325, 8),
    ROW(ExamHeader, RampaTempo, 1333, 1),
    ROW(ExamHeader, RampaExercicio, 1334, 1),
    ROW(ExamHeader, RampaVO2, 1335, 6),
    ROW(ExamHeader, Ident1, 1341, 17),
    ROW(ExamHeader, Ident2, 1358, 17),
    ROW(ExamHeader, Ident3, 1375, 17),
    ROW(ExamHeader, RG, 1392, 21),
    ROW(ExamHeader, CPF, 1413, 21),
    ROW(ExamHeader, Sobrenome, 1434, 26),
    ROW(ExamHeader, DataNascimento, 1460, 11),
    ROW(ExamHeader, EstadoCivil, 1471, 2),
    ROW(ExamHeader, Profissao, 1473, 21),
    ROW(ExamHeader, Endereco, 1494, 41),
    ROW(ExamHeader, Complemento, 1535, 21),
    ROW(ExamHeader, Bairro, 1556, 31),
    ROW(ExamHeader, Cidade, 1587, 31),
    ROW(ExamHeader, UF, 1618, 3),
    ROW(ExamHeader, CEP, 1621, 10),
    ROW(ExamHeader, TelRes, 1631, 15),
    ROW(ExamHeader, TelCom, 1646, 15),
    ROW(ExamHeader, Email, 1661, 41),
    ROW(ExamHeader, DataCadastro, 1702, 11),
    ROW(ExamHeader, IdPaciente, 1713, 4),
    ROW(ExamHeader, IdExame, 1717, 21),
    ROW(ExamHeader, Conclusoes, 1738, 4),
    ROW(ExamHeader, RampaVi, 1742, 8),
    ROW(ExamHeader, Reserved1750, 1750, 9),
    ROW(ExamHeader, RampaIi, 1759, 8),
    ROW(ExamResults, TipoErgometro, 0, 1),
    ROW(ExamResults, GrupoVO2, 1, 1),
    ROW(ExamResults, GrupoDC, 2, 1),
    ROW(ExamResults, FreqMax, 3, 4),
    ROW(ExamResults, PSmaxEsf, 7, 4),
    ROW(ExamResults, PSPre, 11, 4),
    ROW(ExamResults, Preavaliacao, 15, 11),
    ROW(ExamResults, CargaMax, 26, 4),
    ROW(ExamResults, Durmin, 30, 3),
    ROW(ExamResults, Durseg, 33, 3),
    ROW(ExamResults, VelMax, 36, 5),
    ROW(ExamResults, IncMax, 41, 5),
    ROW(ExamResults, GrupoFuncional, 46, 6),
    ROW(ExamResults, Aptidao, 52, 12),
    ROW(ExamResults, TxtParCli, 64, 355),
    ROW(ExamResults, TxtECGRep, 419, 355),
    ROW(ExamResults, TxtEsforco, 774, 427),
    ROW(ExamResults, TxtRecuperacao, 1201, 355),
    ROW(ExamResults, TxtConCom, 1556, 710),
    ROW(ExamResults, GrafFase, 2266, 14 * 33),
    ROW(ExamResults, GrafMin, 2728, 3 * 33),
    ROW(ExamResults, GrafSeg, 2827, 3 * 33),
    ROW(ExamResults, GrafFC, 2926, 4 * 33),
    ROW(ExamResults, GrafPS, 3058, 4 * 33),
    ROW(ExamResults, GrafPD, 3190, 4 * 33),
    ROW(ExamResults, STPre, 3322, 6),
    ROW(ExamResults, STEsf, 3328, 6),
    ROW(ExamResults, STApos, 3334, 6),
    ROW(ExamResults, STTempo, 3340, 3),
    ROW(ExamResults, STPreDeriv, 3343, 5),
    ROW(ExamResults, STEsfDeriv, 3348, 5),
    ROW(ExamResults, STAposDeriv, 3353, 5),
    ROW(ExamResults, Resultado, 3358, 13),
    ROW(ExamResults, SegmentoST, 3371, 12),
    ROW(ExamResults, Sintomas, 3383, 14),
    ROW(ExamResults, Arritmia, 3397, 20),
    ROW(ExamResults, PresencaDeDor, 3417, 8),
    ROW(ExamResults, Teste, 3425, 11),
    ROW(ExamResults, Reserved3436, 3436, 28),
    ROW(ExamResults, FAI, 3464, 5),
    ROW(ExamResults, MAI, 3469, 5),
    ROW(ExamResults, PAS, 3474, 25),
    ROW(ExamResults, PAD, 3499, 21),
    ROW(ExamResults, SegmentoPR, 3520, 5),
    ROW(ExamResults, SegmentoQRS, 3525, 5),
    ROW(ExamResults, SegmentoP, 3530, 5),
    ROW(ExamResults, SegmentoQT, 3535, 5),
    ROW(ExamResults, PemD2, 3540, 12),
    ROW(ExamResults, PRiemD2, 3552, 12),
    ROW(ExamResults, Duracao, 3564, 12),
    ROW(ExamResults, AmplitudeQ, 3576, 12),
    ROW(ExamResults, AmplitudeR, 3588, 12),
    ROW(ExamResults, AmplitudeS, 3600, 12),
    ROW(ExamResults, OndaU, 3612, 9),
    ROW(ExamResults, TipoRelatorio, 3621, 1),
    ROW(ExamResults, VO2max, 3622, 6),
    ROW(ExamResults, MVO2, 3628, 6),
    ROW(ExamResults, METs, 3634, 6),
    ROW(ExamResults, DuploProduto, 3640, 6),
    ROW(ExamResults, DebitoCardiaco, 3646, 5),
    ROW(ExamResults, VariacaoPA, 3651, 5),
    ROW(ExamResults, DeficitCronotropico, 3656, 5),
    ROW(ExamResults, DeficitFuncionalVE, 3661, 7),
    ROW(ExamResults, VelMaxNum, 3668, 4),
    ROW(ExamResults, IncMaxNum, 3672, 4),
    ROW(ExamResults, FreqMaxNum, 3676, 2),
    ROW(ExamResults, PSmaxEsfNum, 3678, 2),
    ROW(ExamResults, PSPreNum, 3680, 2),
    ROW(ExamResults, Reserved3682, 3682, 4),
    ROW(ExamResults, NumGraf, 3686, 2),
    ROW(ExamResults, NumRegistros, 3688, 2),
    ROW(ExamResults, GrafECG, 3690, 2 * 33),
    ROW(ExamResults, RotuloRegistro, 3756, 21 * 40),
    ROW(ExamResults, SAP, 4596, 5),
    ROW(ExamResults, SAQRS, 4601, 5),
    ROW(ExamResults, Angina, 4606, 2),
    ROW(ExamResults, HICCDig, 4608, 2),
    ROW(ExamResults, ScoreDuke, 4610, 6),
    ROW(ExamResults, ScoreVA, 4616, 6),
    ROW(ExamResults, HistDor, 4622, 2),
    ROW(ExamResults, Diabetes, 4624, 2),
    ROW(ExamResults, Hipercol, 4626, 2),
    ROW(ExamResults, Fumo, 4628, 2),
    ROW(ExamResults, Estrogeno, 4630, 2),
    ROW(ExamResults, ScoreRaxwal, 4632, 6),
    ROW(ExamResults, GrafAlterado, 4638, 33),
    ROW(ExamResults, RegistroExcluido, 4671, 40),
    ROW(ExamResults, GrafFase2, 4711, 14 * 8),
    ROW(ExamResults, GrafMin2, 4823, 3 * 8),
    ROW(ExamResults, GrafSeg2, 4847, 3 * 8),
    ROW(ExamResults, GrafFC2, 4871, 4 * 8),
    ROW(ExamResults, GrafPS2, 4903, 4 * 8),
    ROW(ExamResults, GrafPD2, 4935, 4 * 8),
    ROW(ExamResults, GrafECG2, 4967, 2 * 8),
    ROW(ExamResults, GrafAlterado2, 4983, 8),};
#undef ROW

// Each row is checked on its own first. The second loop then walks the rows in table order and
// requires every field to start exactly where the previous field of the same record ended, so any
// padding the compiler inserts shows up as a gap. For example, Idade ends at 100 + 4 = 104, so
// Peso must start at 104.
TEST(ExamRecords_Layout, EveryFieldAtItsTableOffset) {
    for (const FieldRow& f : kFields) {
        EXPECT_EQ(f.actualOffset, f.offset) << f.name;
        EXPECT_EQ(f.actualWidth, f.width) << f.name;
    }
    // The table covers each record without gaps.
    std::size_t headerEnd = 0, resultsEnd = 0;
    for (const FieldRow& f : kFields) {
        // The name prefix picks which running end the row advances: header rows advance headerEnd
        // and all other rows advance resultsEnd. This works because the strings built by ROW begin
        // with the struct name. Rows of one struct must stay in ascending offset order or the gap
        // check fails.
        std::size_t& end = std::strncmp(f.name, "ExamHeader", 10) == 0 ? headerEnd : resultsEnd;
        EXPECT_EQ(f.offset, end) << "gap before " << f.name;
        end = f.offset + f.width;
    }
    // The last field's end must equal sizeof, so the structs have no trailing padding either. The
    // fixed sizes that follow are also the exact file lengths the read and write functions expect.
    EXPECT_EQ(headerEnd, sizeof(ExamHeader));
    EXPECT_EQ(resultsEnd, sizeof(ExamResults));
    EXPECT_EQ(sizeof(ExamHeader), 1767u);
    EXPECT_EQ(sizeof(ExamResults), 4991u);
    EXPECT_EQ(sizeof(SnapshotRecord), 8084u);
    EXPECT_EQ(sizeof(MarkEntry), 36u);
}

// The Portuguese text table supplies the phase labels the data-point code writes. The expectations
// here use entry 293 for recovery points and entry 294 for pre-exercise points.
const UiTextTable& Pt() { return PortugueseTexts(); }

// Turns a fixed-width byte field into a std::string so it can be compared with plain literals. The
// template overload takes the width from the array type, so callers pass only the field. The tests
// expect an unused field to come back as the empty string.
std::string Field(const char* f, std::size_t n) { return std::string(FieldBytes(f, n)); }
template <std::size_t N>
std::string Field(const char (&f)[N]) { return Field(f, N); }

// Gives a zeroed header whose only set field marks an exercise test. AppendDataPoint refuses the
// other exam kinds, as OnlyExerciseTestsGetPoints shows.
ExamHeader ExerciseHeader() {
    ExamHeader h{};
    h.Tipo = kExerciseTest;
    return h;
}

// Builds one sample with the stage label "ESTAGIO 1" and pressures 140 and 080. The heart rate
// defaults to 120, so any field that differs from these values must have come from somewhere else,
// such as the newest snapshot.
ExamMoment Moment(int phase, int minutes, int seconds, int rate = 120) {
    ExamMoment m;
    m.phase = phase;
    m.stageLabel = QStringLiteral("ESTAGIO 1");
    m.minutes = minutes;
    m.seconds = seconds;
    m.heartRate = rate;
    m.ps = QStringLiteral("140");
    m.pd = QStringLiteral("080");
    return m;
}

// ---- data points -------------------------------------------------------------

TEST(ExamResults_DataPoints, PointsGoToPrimaryThenExtraArraysAndThe41stIsRefused) {
    // All counters start at zero, so the first append lands at point 0.
    ExamResults r{};
    const ExamHeader h = ExerciseHeader();
    // The newest snapshot is in the recovery phase with pressures 150 and 090, while every moment
    // is in the exercise phase with 140 and 080. This lets the extra-array checks show which
    // source each value comes from.
    SnapshotPhase newest{kPhaseRecovery, QStringLiteral("150"), QStringLiteral("090")};
    int saves = 0;
    for (int k = 0; k < 40; ++k) {
        // The snapshot count is raised before each append, and a linked point records the newest
        // snapshot index, NumRegistros - 1. For point k this makes the ECG link equal to k; for
        // example, k = 31 gives NumRegistros 32 and GrafECG[31] = 31.
        r.NumRegistros = static_cast<std::int16_t>(k + 1);
        // The callback is called once for each accepted point, so 40 accepted points must give 40
        // saves.
        ASSERT_TRUE(AppendDataPoint(r, h, Moment(kPhaseExercise, k, 5), true, newest, Pt(), [&] { ++saves; }));
    }
    EXPECT_EQ(Unpacked(r.NumGraf), 40);
    EXPECT_EQ(saves, 40);
    // Point 31 in the primary arrays, slot 32 never used.
    EXPECT_EQ(Field(r.GrafMin[31]), "31");
    EXPECT_EQ(Field(r.GrafFase[31]), "ESTAGIO 1");
    EXPECT_EQ(Field(r.GrafMin[32]), "");
    EXPECT_EQ(Unpacked(r.GrafECG[31]), 31);
    // Point 32 at extra index 0, 39 at index 7, with the newest snapshot's phase and pressures.
    EXPECT_EQ(Field(r.GrafMin2[0]), "32");
    // Extra-array points take their phase label and pressures from the newest snapshot rather than
    // from the moment. The heart rate still comes from the moment, which is why GrafFC2 holds 120.
    EXPECT_EQ(Field(r.GrafFase2[0]), Cp1252Encode(Pt().Text(293)).toStdString());
    EXPECT_EQ(Field(r.GrafPS2[0]), "150");
    EXPECT_EQ(Field(r.GrafPD2[7]), "090");
    EXPECT_EQ(Field(r.GrafMin2[7]), "39");
    EXPECT_EQ(Unpacked(r.GrafECG2[7]), 39);
    EXPECT_EQ(Field(r.GrafFC2[7]), "120");
    // The 41st changes nothing.
    const ExamResults before = r;
    EXPECT_FALSE(AppendDataPoint(r, h, Moment(kPhaseExercise, 50, 0), true, newest, Pt(), [&] { ++saves; }));
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    EXPECT_EQ(saves, 40);
}

TEST(ExamResults_DataPoints, FormatsAndLinks) {
    ExamResults r{};
    r.NumRegistros = 3;
    const ExamHeader h = ExerciseHeader();
    // The results of an unlinked point: minutes and seconds are zero-padded to two digits, the
    // rate is right-aligned in three columns (95 becomes " 95"), and the ECG link is -1. An empty
    // snapshot and an empty callback are accepted.
    ASSERT_TRUE(AppendDataPoint(r, h, Moment(kPhaseRecovery, 4, 7, 95), false, {}, Pt(), {}));
    EXPECT_EQ(Field(r.GrafMin[0]), "04");
    EXPECT_EQ(Field(r.GrafSeg[0]), "07");
    EXPECT_EQ(Field(r.GrafFC[0]), " 95");
    EXPECT_EQ(Unpacked(r.GrafECG[0]), -1);
    // In the recovery phase the moment's stage label is ignored and entry 293 of the text table is
    // stored instead.
    EXPECT_EQ(Field(r.GrafFase[0]), Cp1252Encode(Pt().Text(293)).toStdString());
    ASSERT_TRUE(AppendDataPoint(r, h, Moment(kPhaseRecovery, 5, 0), true, {}, Pt(), {}));
    // NumRegistros is 3, so the newest snapshot is index 2.
    EXPECT_EQ(Unpacked(r.GrafECG[1]), 2);  // the newest snapshot
}

TEST(ExamResults_DataPoints, OnlyExerciseTestsGetPoints) {
    // Both non-exercise kinds are refused and the point count stays at zero.
    for (ExamKind kind : {kRestingEcg, kOtherExam}) {
        ExamResults r{};
        ExamHeader h{};
        h.Tipo = kind;
        EXPECT_FALSE(AppendDataPoint(r, h, Moment(kPhaseExercise, 1, 0), false, {}, Pt(), {}));
        EXPECT_EQ(Unpacked(r.NumGraf), 0);
    }
}

TEST(ExamResults_DataPoints, PreExerciseKeepsOnePointRefreshedByPrints) {
    ExamResults r{};
    const ExamHeader h = ExerciseHeader();
    r.NumRegistros = 1;
    // The first pre-exercise point is labelled with text entry 294, not with the moment's stage.
    ASSERT_TRUE(AppendDataPoint(r, h, Moment(kPhasePreExercise, 0, 10, 80), true, {}, Pt(), {}));
    EXPECT_EQ(Unpacked(r.NumGraf), 1);
    EXPECT_EQ(Field(r.GrafFase[0]), Cp1252Encode(Pt().Text(294)).toStdString());
    // An edited mark is placed on point 0 so the refresh below can be seen to clear it.
    r.GrafAlterado[0] = kMarkU;

    struct Case {
        const char* what;
        bool linkEcg;
        bool changes;
    } cases[] = {{"a second print refreshes point 0", true, true}, {"a graph point changes nothing", false, false}};
    for (const Case& c : cases) {
        r.NumRegistros = 2;
        int saves = 0;
        const ExamResults before = r;
        const bool changed =
            AppendDataPoint(r, h, Moment(kPhasePreExercise, 1, 30, 85), c.linkEcg, {}, Pt(), [&] { ++saves; });
        EXPECT_EQ(changed, c.changes) << c.what;
        EXPECT_EQ(Unpacked(r.NumGraf), 1) << c.what;
        if (c.changes) {
            EXPECT_EQ(Field(r.GrafMin[0]), "01");
            EXPECT_EQ(Field(r.GrafSeg[0]), "30");
            EXPECT_EQ(Field(r.GrafFC[0]), " 85");
            EXPECT_EQ(Unpacked(r.GrafECG[0]), 1);
            EXPECT_EQ(r.GrafAlterado[0], 0);
            EXPECT_EQ(saves, 1);
        } else {
            EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << c.what;
            EXPECT_EQ(saves, 0);
        }
    }
}

// Fills n points whose minutes field is the point's own number.
ExamResults WithPoints(int n) {
    // NumGraf is set directly, without AppendDataPoint, so any count up to 40 can be built,
    // including counts that spill into the extra arrays.
    ExamResults r{};
    r.NumGraf = static_cast<std::int16_t>(n);
    for (int k = 0; k < n; ++k) {
        // DataPoint maps index k to a primary slot or to an extra-array slot, so this loop fills
        // both ranges. Each phase label is "E" followed by k and is never blank, so only the
        // labels a test later overwrites count as empty.
        DataPoint p(r, k);
        SetFieldBytes(p.Fase(), "E" + std::to_string(k));
        SetFieldBytes(p.Min(), std::to_string(k));
        p.SetEcg(k);
    }
    return r;
}

TEST(ExamResults_DataPoints, RemovingBlankPointsMovesLaterPointsAcrossTheBoundary) {
    // With 35 points, points 0 to 31 sit in the primary arrays and points 32 to 34 sit at extra
    // indices 0 to 2.
    ExamResults r = WithPoints(35);
    SetFieldBytes(r.GrafFase[5], "   ");  // blanks only count as empty
    // The blank point is removed and every later point moves down one place. The result is 34
    // points: primary slots 0 to 31 are full and extra slots 0 and 1 are used.
    EXPECT_EQ(RemoveBlankDataPoints(r), 1);
    EXPECT_EQ(Unpacked(r.NumGraf), 34);
    EXPECT_EQ(Field(r.GrafMin[5]), "6");
    EXPECT_EQ(Field(r.GrafMin[31]), "32");  // old point 32 now at primary slot 31
    EXPECT_EQ(Unpacked(r.GrafECG[31]), 32);
    EXPECT_EQ(Field(r.GrafMin2[0]), "33");  // old point 33 at extra index 0
    EXPECT_EQ(Field(r.GrafMin2[1]), "34");
    EXPECT_EQ(Field(r.GrafMin2[2]), "");    // the freed slot is cleared
    EXPECT_EQ(Field(r.GrafFase2[2]), "");
}

// The cases show that a blank phase label removes a point only in the primary range 0 to 31. For
// example, a blank point 33 out of 36 stays, while a blank point 31 out of 34 is removed and point
// 32 moves into its slot.
TEST(ExamResults_DataPoints, BlankLabelCases) {
    struct Case {
        const char* what;
        int points;
        std::vector<std::pair<int, const char*>> labels;  // point, label
        int removed;
        int left;
    } cases[] = {
        {"trailing blanks are stripped, text kept", 3, {{1, "ESTAGIO 2  "}}, 0, 3},
        {"two blank points in a row", 4, {{1, ""}, {2, " "}}, 2, 2},
        {"last point blank", 3, {{2, ""}}, 1, 2},
        {"a blank point among 32-39 stays", 36, {{33, ""}}, 0, 36},
        {"blank point 31 takes point 32", 34, {{31, ""}}, 1, 33},
    };
    for (const Case& c : cases) {
        ExamResults r = WithPoints(c.points);
        // Labels are written through DataPoint, so a case can blank a point in either array
        // without knowing where it lives.
        for (auto [k, label] : c.labels) SetFieldBytes(DataPoint(r, k).Fase(), label);
        EXPECT_EQ(RemoveBlankDataPoints(r), c.removed) << c.what;
        EXPECT_EQ(Unpacked(r.NumGraf), c.left) << c.what;
    }
    // The count check does not show the trimming, so it is checked separately: trailing blanks are
    // dropped from a kept label. The second record checks the slot contents after point 31 is
    // removed, the case that crosses between the two arrays.
    ExamResults r = WithPoints(3);
    SetFieldBytes(r.GrafFase[1], "ESTAGIO 2  ");
    RemoveBlankDataPoints(r);
    EXPECT_EQ(Field(r.GrafFase[1]), "ESTAGIO 2");
    ExamResults b = WithPoints(34);
    SetFieldBytes(b.GrafFase[31], "");
    RemoveBlankDataPoints(b);
    EXPECT_EQ(Field(b.GrafMin[31]), "32");
    EXPECT_EQ(Field(b.GrafMin2[0]), "33");
}

TEST(ExamResults_DataPoints, AppendFromSnapshotHeader) {
    const ExamHeader h = ExerciseHeader();
    // The snapshot carries its values as ready-made texts, which are copied as they are.
    SnapshotHeaderValues s{kPhaseExercise, "ESTAGIO 3", "07", "15", "150", "170", "085"};
    ExamResults r{};
    r.NumRegistros = 4;
    // NumRegistros is 4, so the new point links to snapshot 3.
    ASSERT_TRUE(AppendDataPointFromSnapshot(r, h, s, Pt()));
    EXPECT_EQ(Field(r.GrafFase[0]), "ESTAGIO 3");
    EXPECT_EQ(Field(r.GrafMin[0]), "07");
    EXPECT_EQ(Field(r.GrafPS[0]), "170");
    EXPECT_EQ(Unpacked(r.GrafECG[0]), 3);
    // Rest snapshots add nothing; pre-exercise only as the first point.
    s.phase = kPhaseRest;
    EXPECT_FALSE(AppendDataPointFromSnapshot(r, h, s, Pt()));
    s.phase = kPhasePreExercise;
    // The record already holds a point, so a pre-exercise snapshot is refused. On the empty record
    // below, the same snapshot is accepted as point 0, labelled with text entry 294.
    EXPECT_FALSE(AppendDataPointFromSnapshot(r, h, s, Pt()));
    ExamResults empty{};
    EXPECT_TRUE(AppendDataPointFromSnapshot(empty, h, s, Pt()));
    EXPECT_EQ(Field(empty.GrafFase[0]), Cp1252Encode(Pt().Text(294)).toStdString());
}

// ---- labels and marks ----------------------------------------------------------

TEST(ExamResults_Labels, SnapshotLabelForms) {
    // The expected strings put the stage in 13 columns, cut or padded with spaces, followed by "-
    // " and the time. For example, "UM ROTULO LONGO DEMAIS" becomes "UM ROTULO LON". The rest and
    // recovery labels come from the text table in 12 columns, and the stage is ignored.
    struct Case {
        int phase;
        const char* stage;
        const char* label;
    } cases[] = {
        {kPhaseExercise, "ESTAGIO 1", "ESTAGIO 1    - 03:09"},
        {kPhasePreExercise, "DEITADO", "DEITADO      - 03:09"},
        {kPhaseOtherExam, "UM ROTULO LONGO DEMAIS", "UM ROTULO LON- 03:09"},
        {kPhaseExercise, "", "             - 03:09"},
        {kPhaseRest, "x", "REPOUSO     - 03:09"},
        {kPhaseRecovery, "x", "RECUPERAÇÃO - 03:09"},
    };
    for (const Case& c : cases) {
        ExamMoment m = Moment(c.phase, 3, 9);
        m.stageLabel = QString::fromUtf8(c.stage);
        ExamResults r{};
        // Index 39 is the last of the 40 label slots and is accepted.
        ASSERT_TRUE(SetSnapshotLabel(r, 39, m, Pt()));
        EXPECT_EQ(FieldText(r.RotuloRegistro[39]), QString::fromUtf8(c.label)) << c.stage;
    }
    // From the texts a snapshot header stores (measurement window).
    EXPECT_EQ(SnapshotLabelFromTexts(kPhaseExercise, QStringLiteral("ESTAGIO 2"), "7", "05", Pt()),
              QStringLiteral("ESTAGIO 2    - 7 :05"));
    EXPECT_EQ(SnapshotLabelFromTexts(kPhaseRecovery, {}, "12", "30", Pt()), QString::fromUtf8("RECUPERAÇÃO - 12:30"));
    EXPECT_EQ(SnapshotLabelFromTexts(kPhaseRest, {}, "00", "10", Pt()), QStringLiteral("REPOUSO     - 00:10"));
    ExamResults r{};
    const ExamResults before = r;
    // Index 40 lies past the 40-slot label table, so the call returns false and no byte changes.
    EXPECT_FALSE(SetSnapshotLabel(r, 40, Moment(kPhaseExercise, 1, 1), Pt()));
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
}

TEST(ExamResults_Labels, ExclusionAndEditedMarks) {
    ExamResults r = WithPoints(34);
    // An excluded snapshot is marked with 'U' at its own index; clearing the exclusion makes
    // IsSnapshotExcluded false again.
    SetSnapshotExcluded(r, 3, true);
    EXPECT_TRUE(IsSnapshotExcluded(r, 3));
    EXPECT_EQ(r.RegistroExcluido[3], 'U');
    SetSnapshotExcluded(r, 3, false);
    EXPECT_FALSE(IsSnapshotExcluded(r, 3));
    SetSnapshotExcluded(r, 40, true);  // out of the table: nothing written
    // Edit marks follow the same split as the data points. Point 33 goes to GrafAlterado2[1],
    // while point 34 is at or beyond NumGraf (34) and is ignored.
    MarkDataPointEdited(r, 33);
    EXPECT_EQ(r.GrafAlterado2[1], 'U');
    MarkDataPointEdited(r, 2);
    EXPECT_EQ(r.GrafAlterado[2], 'U');
    MarkDataPointEdited(r, 34);  // beyond NumGraf
    EXPECT_EQ(r.GrafAlterado2[2], 0);
}

// ---- resets ---------------------------------------------------------------------

TEST(ExamResults_Reset, PerExamKind) {
    // Filling every byte with 'x' shows which fields a reset clears and which it keeps from the
    // previous exam.
    ExamResults dirty;
    std::memset(&dirty, 'x', sizeof dirty);
    // The counts are given small known values so the kept count in the other-exam case can be read
    // back as 7.
    dirty.NumGraf = 7;
    dirty.NumRegistros = 9;

    ExamResults r = dirty;
    // For an exercise test the reset sets both counts to zero and clears the ECG measurements, the
    // texts and the exclusion marks. It sets Angina and Estrogeno to -1 and sets the report type
    // to 2 when the last argument is true, or to 0 when it is false.
    ResetExamResults(r, kExerciseTest, true);
    EXPECT_EQ(Unpacked(r.NumGraf), 0);
    EXPECT_EQ(Unpacked(r.NumRegistros), 0);
    EXPECT_EQ(r.SegmentoPR[0], 0);
    EXPECT_EQ(r.TxtConCom[0], 0);
    EXPECT_EQ(Unpacked(r.Angina), -1);
    EXPECT_EQ(Unpacked(r.Estrogeno), -1);
    EXPECT_EQ(r.RegistroExcluido[39], 0);
    EXPECT_EQ(r.TipoRelatorio, 2);
    EXPECT_EQ(r.Resultado[0], 'x');  // untouched answers keep the previous exam's
    ResetExamResults(r, kExerciseTest, false);
    EXPECT_EQ(r.TipoRelatorio, 0);

    r = dirty;
    // A resting ECG reset clears the counts and the ECG segments but keeps the clinical text. The
    // report type becomes 2 even though the last argument is false.
    ResetExamResults(r, kRestingEcg, false);
    EXPECT_EQ(Unpacked(r.NumGraf), 0);
    EXPECT_EQ(r.SegmentoQT[0], 0);
    EXPECT_EQ(r.TxtParCli[0], 'x');
    EXPECT_EQ(r.TipoRelatorio, 2);

    r = dirty;
    // An other-exam reset keeps the graph count and the ECG segments, clears the exercise text and
    // also sets the report type to 2.
    ResetExamResults(r, kOtherExam, false);
    EXPECT_EQ(Unpacked(r.NumGraf), 7);
    EXPECT_EQ(r.TxtEsforco[0], 0);
    EXPECT_EQ(r.SegmentoP[0], 'x');
    EXPECT_EQ(r.TipoRelatorio, 2);
}

TEST(ExamHeader_Reset, PerExamKindAndClearPatient) {
    ExamHeader dirty;
    std::memset(&dirty, 'x', sizeof dirty);
    ExamHeader h = dirty;
    // The patient id and exam kind are stored, and the last argument goes into Modop. The exam id
    // is cleared and Conclusoes becomes 0.
    ResetExamHeader(h, kExerciseTest, 12, 1);
    EXPECT_EQ(Unpacked(h.IdPaciente), 12);
    EXPECT_EQ(Unpacked(h.Tipo), kExerciseTest);
    EXPECT_EQ(h.Modop, 1);
    EXPECT_EQ(Field(h.IdExame), "");
    EXPECT_EQ(Unpacked(h.Conclusoes), 0);
    // Only the first byte of each field is checked, and zero there means the field reads as empty.
    for (const char* f : {h.Idade, h.Peso, h.Estatura, h.DadosClinicos, h.Medicamentos, h.RampaVO2}) EXPECT_EQ(f[0], 0);
    EXPECT_EQ(h.ConCom[0], 'x');
    EXPECT_EQ(h.Paciente[0], 'x');  // the defaults of the set-up windows stay

    h = dirty;
    // For a resting ECG the comment text is cleared, while the ramp VO2 field that the exercise
    // reset clears is kept.
    ResetExamHeader(h, kRestingEcg, 0, 0);
    EXPECT_EQ(h.ConCom[0], 0);
    EXPECT_EQ(h.RampaVO2[0], 'x');

    h = dirty;
    // Clearing the patient empties the identity and clinical fields, but Sexo and Responsavel keep
    // their values.
    ClearExamPatient(h);
    for (const char* f : {h.ExameN, h.Paciente, h.Indicacao, h.Idade, h.Peso, h.Estatura, h.Ritmo, h.Convenio,
                          h.Temperatura, h.Finalidade, h.DadosClinicos, h.Medicamentos})
        EXPECT_EQ(f[0], 0);
    EXPECT_EQ(h.Sexo[0], 'x');
    EXPECT_EQ(h.Responsavel[0], 'x');
}

TEST(ExamHeader_Algorithms, AgeFromBirthDate) {
    struct Case {
        const char* birth;
        QDate today;
        std::optional<int> age;
    } cases[] = {
        {"15/06/1970", QDate(2026, 6, 15), 56},  // birthday today
        {"15/06/1970", QDate(2026, 6, 14), 55},  // the day before
        {"15/06/1970", QDate(2026, 5, 30), 55},  // earlier month
        {"15/06/1970", QDate(2026, 7, 1), 56},
        {"29/02/2000", QDate(2026, 2, 28), 25},
        {"", QDate(2026, 1, 1), std::nullopt},
        {"ab/cd/efgh", QDate(2026, 1, 1), std::nullopt},
    };
    // Age counts completed years: a birthday that falls on the given day counts, and the day
    // before it does not. A leap-day birth still has the lower age on the last day of February in
    // a common year. An empty or non-numeric date gives no age.
    for (const Case& c : cases) EXPECT_EQ(AgeFromBirthDate(QString::fromLatin1(c.birth), c.today), c.age) << c.birth;

    ExamHeader h{};
    SetFieldBytes(h.DataNascimento, "15/06/1970");
    // Idade is empty, so it is filled from the birth date.
    EXPECT_TRUE(FillAgeFromBirthDate(h, QDate(2026, 6, 15)));
    EXPECT_EQ(Field(h.Idade), "56");
    SetFieldBytes(h.DataNascimento, "15/06/1980");
    // Idade is already set, so the call returns false and keeps "56", even though the new birth
    // date would give 46.
    EXPECT_FALSE(FillAgeFromBirthDate(h, QDate(2026, 6, 15)));  // a typed age stays
    EXPECT_EQ(Field(h.Idade), "56");
}

TEST(ExamHeader_Algorithms, DefaultHeartRateTargetsAndExamId) {
    struct Case {
        int age;
        const char* max;
        const char* sub;
    } cases[] = {// 85 % of the maximum is the double 0.85 (just below 0.85) times it,
                 // truncated: whole products fall just short of the integer.
                 {50, "170", "144"}, {20, "200", "169"}, {140, "080", "067"}, {215, "005", "004"},
                 {40, "180", "152"}, {45, "175", "148"}, {60, "160", "135"}, {100, "120", "101"}};
    // The maximum is 220 minus the age, written zero-padded in three digits, so age 140 gives
    // "080". The submaximum is 85 % of that maximum, truncated. For age 60, 160 × 0.85 gives 135
    // rather than 136.
    for (const Case& c : cases) {
        ExamHeader h{};
        SetDefaultHeartRateTargets(h, c.age);
        EXPECT_EQ(Field(h.FCMaxima), c.max) << c.age;
        EXPECT_EQ(Field(h.FCSubmaxima), c.sub) << c.age;
    }
    ExamHeader h{};
    SetFieldBytes(h.Data, "250312");
    SetFieldBytes(h.Hora, "09:41");
    // The exam id puts the three two-digit groups of Data in reverse order, appends the time
    // digits without the colon and then the station name cut to 10 characters, for 20 characters
    // in all.
    EXPECT_EQ(BuildExamId(h, QStringLiteral("CONSULTORIO-2")), QStringLiteral("1203250941CONSULTORI"));
}

// ---- files ----------------------------------------------------------------------

TEST(ExamRecords_Files, RoundTripAndWrongSizesRefused) {
    QTemporaryDir dir;
    ExamResults r = WithPoints(3);
    const QString res = dir.filePath(QStringLiteral("RES.001"));
    // The written file is exactly one record long and reads back byte for byte.
    ASSERT_TRUE(WriteExamResults(res, r));
    EXPECT_EQ(QFileInfo(res).size(), 4991);
    ExamResults back{};
    ASSERT_TRUE(ReadExamResults(res, back));
    EXPECT_EQ(std::memcmp(&r, &back, sizeof r), 0);

    ExamHeader h{};
    SetFieldBytes(h.Paciente, "ANA");
    // Each loop pass overwrites the same file with a wrong length: shorter, one byte short, one
    // byte long or empty. Both readers must refuse it, because a header needs 1767 bytes and a
    // results record needs 4991.
    for (int size : {1700, 1766, 1768, 0}) {
        const QString p = dir.filePath(QStringLiteral("wrong.ROS"));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'Z'));
        f.close();
        ExamHeader kept = h;
        EXPECT_FALSE(ReadExamHeader(p, kept)) << size;
        EXPECT_EQ(std::memcmp(&kept, &h, sizeof h), 0) << "a refused file leaves the record untouched, size " << size;
        ExamResults keptR = r;
        EXPECT_FALSE(ReadExamResults(p, keptR)) << size;
        EXPECT_EQ(std::memcmp(&keptR, &r, sizeof r), 0) << size;
    }
}

TEST(ExamRecords_Files, CrashBetweenWriteAndRenameKeepsTheOldRecord) {
    QTemporaryDir dir;
    const QString ros = dir.filePath(QStringLiteral("ROS.001"));
    ExamHeader oldH{};
    SetFieldBytes(oldH.Paciente, "OLD");
    ASSERT_TRUE(WriteExamHeader(ros, oldH));

    ExamHeader newH{};
    SetFieldBytes(newH.Paciente, "NEW");
    QString temp;
    AtomicWriteHooks crash;
    // The hook runs after the temporary file is fully written and before the rename. It keeps the
    // temporary path and returns false, which stops the write at that point.
    crash.beforeRename = [&](const QString& t) {
        temp = t;
        return false;
    };
    // This overload takes a raw pointer and a length; the overload used further down takes a
    // QByteArray.
    EXPECT_FALSE(WriteFileAtomically(ros, reinterpret_cast<const char*>(&newH), sizeof newH, &crash));
    ExamHeader back{};
    ASSERT_TRUE(ReadExamHeader(ros, back));
    EXPECT_EQ(Field(back.Paciente), "OLD");
    // The abandoned temporary file sits beside it, whole, under a name the
    // working-set clearing recognises.
    EXPECT_EQ(QFileInfo(temp).absolutePath(), QFileInfo(ros).absolutePath());
    EXPECT_EQ(QFileInfo(temp).size(), 1767);
    EXPECT_TRUE(IsPartialWriteName(QFileInfo(temp).fileName()));

    // A replaced file keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(ros).constData(), 0640), 0);
    ASSERT_TRUE(WriteExamHeader(ros, newH));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ros).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A write into a folder that does not exist fails and leaves nothing.
    EXPECT_FALSE(WriteExamHeader(dir.filePath(QStringLiteral("missing/ROS.001")), newH));
}

TEST(ExamRecords_Files, FailedCopyLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("RES.001"));
    // This write gives the target a known content of three bytes.
    ASSERT_TRUE(WriteFileAtomically(target, QByteArray("old")));
    // The source does not exist, so the copy fails before it replaces anything.
    EXPECT_FALSE(CopyFileAtomically(dir.filePath(QStringLiteral("no-such-file")), target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    // Hidden files are listed too, so a leftover temporary file with a dot name would raise the
    // count above one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

}  // namespace
}  // namespace zorv
