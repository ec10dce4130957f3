#pragma once
// ExamResults: the results record of the exam in memory (graph data points,
// snapshot labels and exclusion marks, exercise-test inputs, parameters and
// scores, resting-ECG intervals, report answers and report texts). One
// 4991-byte image, written whole as TMP\RES.001 and as the exam folder's
// <n>.RES. Integers and floats are little-endian like the host.
//
// Data points 0-31 live in the primary arrays (33 slots each, slot 32 never
// used) and points 32-39 in the extra arrays at the end of the record; use
// DataPoint(k) rather than the arrays.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/byte_record.h"
#include "exam/exam_header.h"

namespace zorv {

class UiTextTable;

#pragma pack(push, 1)
struct ExamResults {
    std::uint8_t TipoErgometro;
    std::uint8_t GrupoVO2;
    std::uint8_t GrupoDC;
    char FreqMax[4];
    char PSmaxEsf[4];
    char PSPre[4];
    char Preavaliacao[11];
    char CargaMax[4];
    char Durmin[3];
    char Durseg[3];
    char VelMax[5];
    char IncMax[5];
    char GrupoFuncional[6];
    char Aptidao[12];
    char TxtParCli[355];
    char TxtECGRep[355];
    char TxtEsforco[427];
    char TxtRecuperacao[355];
    char TxtConCom[710];
    char GrafFase[33][14];
    char GrafMin[33][3];
    char GrafSeg[33][3];
    char GrafFC[33][4];
    char GrafPS[33][4];
    char GrafPD[33][4];
    char STPre[6];
    char STEsf[6];
    char STApos[6];
    char STTempo[3];
    char STPreDeriv[5];
    char STEsfDeriv[5];
    char STAposDeriv[5];
    char Resultado[13];
    char SegmentoST[12];
    char Sintomas[14];
    char Arritmia[20];
    char PresencaDeDor[8];
    char Teste[11];
    char Reserved3436[28];
    char FAI[5];
    char MAI[5];
    char PAS[25];
    char PAD[21];
    char SegmentoPR[5];
    char SegmentoQRS[5];
    char SegmentoP[5];
    char SegmentoQT[5];
    char PemD2[12];
    char PRiemD2[12];
    char Duracao[12];
    char AmplitudeQ[12];
    char AmplitudeR[12];
    char AmplitudeS[12];
    char OndaU[9];
    std::uint8_t TipoRelatorio;
    char VO2max[6];
    char MVO2[6];
    char METs[6];
    char DuploProduto[6];
    char DebitoCardiaco[5];
    char VariacaoPA[5];
    char DeficitCronotropico[5];
    char DeficitFuncionalVE[7];
    float VelMaxNum;
    float IncMaxNum;
    std::int16_t FreqMaxNum;
    std::int16_t PSmaxEsfNum;
    std::int16_t PSPreNum;
    char Reserved3682[4];
    std::int16_t NumGraf;
    std::int16_t NumRegistros;
    std::int16_t GrafECG[33];
    char RotuloRegistro[40][21];
    char SAP[5];
    char SAQRS[5];
    std::int16_t Angina;
    std::int16_t HICCDig;
    char ScoreDuke[6];
    char ScoreVA[6];
    std::int16_t HistDor;
    std::int16_t Diabetes;
    std::int16_t Hipercol;
    std::int16_t Fumo;
    std::int16_t Estrogeno;
    char ScoreRaxwal[6];
    std::uint8_t GrafAlterado[33];
    std::uint8_t RegistroExcluido[40];
    char GrafFase2[8][14];
    char GrafMin2[8][3];
    char GrafSeg2[8][3];
    char GrafFC2[8][4];
    char GrafPS2[8][4];
    char GrafPD2[8][4];
    std::int16_t GrafECG2[8];
    std::uint8_t GrafAlterado2[8];
};
#pragma pack(pop)
ZORV_RECORD_SIZE(ExamResults, 4991);
ZORV_FIELD(ExamResults, TipoErgometro, 0, 1);
ZORV_FIELD(ExamResults, GrupoVO2, 1, 1);
ZORV_FIELD(ExamResults, GrupoDC, 2, 1);
ZORV_FIELD(ExamResults, FreqMax, 3, 4);
ZORV_FIELD(ExamResults, PSmaxEsf, 7, 4);
ZORV_FIELD(ExamResults, PSPre, 11, 4);
ZORV_FIELD(ExamResults, Preavaliacao, 15, 11);
ZORV_FIELD(ExamResults, CargaMax, 26, 4);
ZORV_FIELD(ExamResults, Durmin, 30, 3);
ZORV_FIELD(ExamResults, Durseg, 33, 3);
ZORV_FIELD(ExamResults, VelMax, 36, 5);
ZORV_FIELD(ExamResults, IncMax, 41, 5);
ZORV_FIELD(ExamResults, GrupoFuncional, 46, 6);
ZORV_FIELD(ExamResults, Aptidao, 52, 12);
ZORV_FIELD(ExamResults, TxtParCli, 64, 355);
ZORV_FIELD(ExamResults, TxtECGRep, 419, 355);
ZORV_FIELD(ExamResults, TxtEsforco, 774, 427);
ZORV_FIELD(ExamResults, TxtRecuperacao, 1201, 355);
ZORV_FIELD(ExamResults, TxtConCom, 1556, 710);
ZORV_FIELD(ExamResults, GrafFase, 2266, 14 * 33);
ZORV_FIELD(ExamResults, GrafMin, 2728, 3 * 33);
ZORV_FIELD(ExamResults, GrafSeg, 2827, 3 * 33);
ZORV_FIELD(ExamResults, GrafFC, 2926, 4 * 33);
ZORV_FIELD(ExamResults, GrafPS, 3058, 4 * 33);
ZORV_FIELD(ExamResults, GrafPD, 3190, 4 * 33);
ZORV_FIELD(ExamResults, STPre, 3322, 6);
ZORV_FIELD(ExamResults, STEsf, 3328, 6);
ZORV_FIELD(ExamResults, STApos, 3334, 6);
ZORV_FIELD(ExamResults, STTempo, 3340, 3);
ZORV_FIELD(ExamResults, STPreDeriv, 3343, 5);
ZORV_FIELD(ExamResults, STEsfDeriv, 3348, 5);
ZORV_FIELD(ExamResults, STAposDeriv, 3353, 5);
ZORV_FIELD(ExamResults, Resultado, 3358, 13);
ZORV_FIELD(ExamResults, SegmentoST, 3371, 12);
ZORV_FIELD(ExamResults, Sintomas, 3383, 14);
ZORV_FIELD(ExamResults, Arritmia, 3397, 20);
ZORV_FIELD(ExamResults, PresencaDeDor, 3417, 8);
ZORV_FIELD(ExamResults, Teste, 3425, 11);
ZORV_FIELD(ExamResults, Reserved3436, 3436, 28);
ZORV_FIELD(ExamResults, FAI, 3464, 5);
ZORV_FIELD(ExamResults, MAI, 3469, 5);
ZORV_FIELD(ExamResults, PAS, 3474, 25);
ZORV_FIELD(ExamResults, PAD, 3499, 21);
ZORV_FIELD(ExamResults, SegmentoPR, 3520, 5);
ZORV_FIELD(ExamResults, SegmentoQRS, 3525, 5);
ZORV_FIELD(ExamResults, SegmentoP, 3530, 5);
ZORV_FIELD(ExamResults, SegmentoQT, 3535, 5);
ZORV_FIELD(ExamResults, PemD2, 3540, 12);
ZORV_FIELD(ExamResults, PRiemD2, 3552, 12);
ZORV_FIELD(ExamResults, Duracao, 3564, 12);
ZORV_FIELD(ExamResults, AmplitudeQ, 3576, 12);
ZORV_FIELD(ExamResults, AmplitudeR, 3588, 12);
ZORV_FIELD(ExamResults, AmplitudeS, 3600, 12);
ZORV_FIELD(ExamResults, OndaU, 3612, 9);
ZORV_FIELD(ExamResults, TipoRelatorio, 3621, 1);
ZORV_FIELD(ExamResults, VO2max, 3622, 6);
ZORV_FIELD(ExamResults, MVO2, 3628, 6);
ZORV_FIELD(ExamResults, METs, 3634, 6);
ZORV_FIELD(ExamResults, DuploProduto, 3640, 6);
ZORV_FIELD(ExamResults, DebitoCardiaco, 3646, 5);
ZORV_FIELD(ExamResults, VariacaoPA, 3651, 5);
ZORV_FIELD(ExamResults, DeficitCronotropico, 3656, 5);
ZORV_FIELD(ExamResults, DeficitFuncionalVE, 3661, 7);
ZORV_FIELD(ExamResults, VelMaxNum, 3668, 4);
ZORV_FIELD(ExamResults, IncMaxNum, 3672, 4);
ZORV_FIELD(ExamResults, FreqMaxNum, 3676, 2);
ZORV_FIELD(ExamResults, PSmaxEsfNum, 3678, 2);
ZORV_FIELD(ExamResults, PSPreNum, 3680, 2);
ZORV_FIELD(ExamResults, Reserved3682, 3682, 4);
ZORV_FIELD(ExamResults, NumGraf, 3686, 2);
ZORV_FIELD(ExamResults, NumRegistros, 3688, 2);
ZORV_FIELD(ExamResults, GrafECG, 3690, 2 * 33);
ZORV_FIELD(ExamResults, RotuloRegistro, 3756, 21 * 40);
ZORV_FIELD(ExamResults, SAP, 4596, 5);
ZORV_FIELD(ExamResults, SAQRS, 4601, 5);
ZORV_FIELD(ExamResults, Angina, 4606, 2);
ZORV_FIELD(ExamResults, HICCDig, 4608, 2);
ZORV_FIELD(ExamResults, ScoreDuke, 4610, 6);
ZORV_FIELD(ExamResults, ScoreVA, 4616, 6);
ZORV_FIELD(ExamResults, HistDor, 4622, 2);
ZORV_FIELD(ExamResults, Diabetes, 4624, 2);
ZORV_FIELD(ExamResults, Hipercol, 4626, 2);
ZORV_FIELD(ExamResults, Fumo, 4628, 2);
ZORV_FIELD(ExamResults, Estrogeno, 4630, 2);
ZORV_FIELD(ExamResults, ScoreRaxwal, 4632, 6);
ZORV_FIELD(ExamResults, GrafAlterado, 4638, 33);
ZORV_FIELD(ExamResults, RegistroExcluido, 4671, 40);
ZORV_FIELD(ExamResults, GrafFase2, 4711, 14 * 8);
ZORV_FIELD(ExamResults, GrafMin2, 4823, 3 * 8);
ZORV_FIELD(ExamResults, GrafSeg2, 4847, 3 * 8);
ZORV_FIELD(ExamResults, GrafFC2, 4871, 4 * 8);
ZORV_FIELD(ExamResults, GrafPS2, 4903, 4 * 8);
ZORV_FIELD(ExamResults, GrafPD2, 4935, 4 * 8);
ZORV_FIELD(ExamResults, GrafECG2, 4967, 2 * 8);
ZORV_FIELD(ExamResults, GrafAlterado2, 4983, 8);

constexpr int kMaxDataPoints = 40;      // NumGraf never exceeds this
constexpr int kPrimaryDataPoints = 32;  // points 0-31 in the primary arrays
constexpr int kMaxLabelledSnapshots = 40;
constexpr std::uint8_t kMarkU = 'U';    // edited / excluded mark

// Exam phases as the exam window and the snapshot headers number them.
enum ExamPhaseCode : int { kPhaseRest = 0, kPhasePreExercise = 1, kPhaseExercise = 2, kPhaseRecovery = 3,
                           kPhaseFinished = 4, kPhaseOtherExam = 5 };

// Data point k of the record, in the primary arrays (k <= 31) or the extra
// arrays (32 <= k <= 39). Text fields are the raw cp1252 fields.
class DataPoint {
  public:
    DataPoint(ExamResults& r, int k);
    int Index() const { return k_; }
    bool InExtraArrays() const { return k_ >= kPrimaryDataPoints; }
    char (&Fase())[14];
    char (&Min())[3];
    char (&Seg())[3];
    char (&FC())[4];
    char (&PS())[4];
    char (&PD())[4];
    int Ecg() const;
    void SetEcg(int snapshot);
    std::uint8_t Alterado() const;
    void SetAlterado(std::uint8_t mark);
    // Copies every field of another point (possibly in the other arrays).
    void CopyFrom(DataPoint other);
    // Empties every field: texts zeroed, no linked snapshot (-1), no mark.
    void Clear();

  private:
    ExamResults* r_;
    int k_;
    int i_;  // index inside its arrays
};

// Values of the running exam that a data point copies.
struct ExamMoment {
    int phase = kPhaseRest;
    QString stageLabel;  // label the exam window gives the current stage
    int minutes = 0;     // exam clock
    int seconds = 0;
    int heartRate = 0;
    QString ps;          // current pressure texts (ExamHeader PS/PD)
    QString pd;
};

// Resets for a new exam of a kind (resting ECG, exercise test, other exam).
// freeFormatModel: the configuration's report model is the free format.
void ResetExamResults(ExamResults& r, ExamKind kind, bool freeFormatModel);

// Snapshot label of snapshot n (< 40) for the moment: stage label in
// pre-exercise, exercise and other exams, "REPOUSO" at rest, "RECUPERAÇÃO" in
// recovery (texts 292, 293 of `texts`). Snapshots from 40 on get no label:
// returns false and leaves the record unchanged.
bool SetSnapshotLabel(ExamResults& r, int n, const ExamMoment& m, const UiTextTable& texts);
// The label text itself ("%-13.13s- %02d:%02d" and the rest/recovery forms).
QString SnapshotLabelText(const ExamMoment& m, const UiTextTable& texts);
// The same label from the two-character minute and second texts stored in a
// snapshot header (the measurement window's register command):
// "%-13.13s- %-2.2s:%-2.2s" and the rest/recovery forms.
QString SnapshotLabelFromTexts(int phase, const QString& stageLabel, const QByteArray& minutes,
                               const QByteArray& seconds, const UiTextTable& texts);

// The newest snapshot's phase code and pressures, for points 32-39.
struct SnapshotPhase {
    int phase = kPhaseRest;
    QString ps;
    QString pd;
};

// Appends a data point as the exam window does after a print (linkEcg) or
// on the graph-point button. Acts only for exercise tests. `save` writes the
// exam records (called when the record changed). Returns true when the
// record changed.
bool AppendDataPoint(ExamResults& r, const ExamHeader& h, const ExamMoment& m, bool linkEcg,
                     const SnapshotPhase& newestSnapshot, const UiTextTable& texts, const std::function<void()>& save);

// Appends a data point from a stored snapshot's header (measurement window's
// register command): label from the header's phase, time, rate and
// pressures from the header, linked to the newest snapshot. Exercise tests
// only; rest snapshots add nothing; in pre-exercise only when no point
// exists. Does not save. Returns true when a point was appended.
struct SnapshotHeaderValues {
    int phase = kPhaseRest;
    QByteArray label, minutes, seconds, heartRate, ps, pd;  // raw cp1252 texts of the header
};
bool AppendDataPointFromSnapshot(ExamResults& r, const ExamHeader& h, const SnapshotHeaderValues& s,
                                 const UiTextTable& texts);

// Removes the points 0-31 whose phase label is blank (trailing blanks are
// stripped from every label examined), moving later points down across the
// primary/extra boundary. Returns the number removed.
int RemoveBlankDataPoints(ExamResults& r);

// Exclusion mark of snapshot n (hidden from lists and prints).
bool IsSnapshotExcluded(const ExamResults& r, int n);
void SetSnapshotExcluded(ExamResults& r, int n, bool excluded);
// The point was edited after its snapshot was stored.
void MarkDataPointEdited(ExamResults& r, int k);

// Whole-record file access. Reading refuses a file whose size is not the
// record's (nothing is read into `r` then). Writing replaces the file in one
// step (temporary file, flush to disk, rename).
bool ReadExamResults(const QString& path, ExamResults& r);
bool WriteExamResults(const QString& path, const ExamResults& r);

}  // namespace zorv
