#pragma once
// The exercise-test calculation: VO2max, METs, myocardial oxygen uptake,
// double product, cardiac output, pressure rise per MET, chronotropic and
// left-ventricular deficits, functional and myocardial aerobic impairment,
// functional class, cardiorespiratory aptitude and the Duke-type,
// Veterans-type and Raxwal scores, from the patient's data in ExamHeader
// and the test data in ExamResults. Also the distance walked on the
// treadmill and the texts the calculations form shows and stores.
//
// Arithmetic is done in long double; every parameter is kept as a float
// and later steps use the kept float. "trunc" converts toward zero. Every
// division by a value that may be zero gives 0 when it is.

#include <QString>
#include <cstdint>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

class UiTextTable;

// Computed parameters. One instance lives for the whole run and is not
// cleared between exams: a treadmill "Bruce" exam whose VO2 group is not
// 1-5, or an ergometer kind other than cycle or treadmill, leaves VO2max as
// the previous computation (or the operator's last stored value) left it.
struct ExerciseParameters {
    float VO2max = 0;               // ml/(kg.min)
    float METs = 0;                 // VO2max / 3.5
    float MVO2 = 0;                 // myocardial oxygen uptake estimate
    float DuploProduto = 0;         // bpm.mmHg
    float DebitoCardiaco = 0;       // l/min
    float VariacaoPA = 0;           // mmHg per MET
    float DeficitCronotropico = 0;  // %
    float DeficitFuncionalVE = 0;   // %
    float Tempo = 0;                // test duration, min
    float FCPrevista = 0;           // predicted maximal heart rate, bpm
    float DPPrevisto = 0;           // predicted double product
    float FAIValor = 0;             // functional aerobic impairment, %
    float MAIValor = 0;             // myocardial aerobic impairment, %
};

// The codes of the Raxwal score (unanswered items, -1, are coded too).
struct RaxwalCodes {
    int heartRate = 0;
    int st = 0;
    int age = 0;
    int estrogen = 0;  // women: +5 or -5; men 0
    int anginaHistory = 0;
    int exertionalAngina = 0;
    int hypercholesterolaemia = 0;
    int diabetes = 0;
    int smoking = 0;
};

// Intermediate values of one computation, for the form and for checks.
struct CalculationDetail {
    bool female = false;
    bool sedentary = false;
    bool bruce = false;              // protocol exactly "Bruce"
    int age = 0;                     // integer part of Idade
    int weightKg = 0;                // integer part of Peso
    long double stTerm = 0;          // s: ST depression in mm, 0 for elevation
    int pressureScore = 0;           // p: 0-5 from the systolic rise
    long double timeEquivalent = 0;  // e: Bruce-equivalent minutes
    long long duke = 0;              // the scores as numbers, whether or not their texts are written
    long long veterans = 0;
    long long raxwal = 0;
    RaxwalCodes codes;
    long double predictedVO2 = 0;
    long double predictedMVO2 = 0;
    int aptitudeClass = -1;  // 0 "Excelente" ... 4 "Muito Baixa"; -1 outside ages 20-69
};

// Computes every parameter in order and writes FreqMaxNum, PSmaxEsfNum,
// PSPreNum, GrupoFuncional, Aptidao, VO2max, METs, MVO2, DuploProduto,
// DebitoCardiaco, VariacaoPA, DeficitCronotropico, DeficitFuncionalVE, FAI,
// MAI, ScoreDuke, ScoreVA and ScoreRaxwal into `r`. `texts` is the current
// language's table: the sex, activity class and aptitude texts are its.
// Every text is fitted to its field (see field_format.h).
CalculationDetail ComputeExerciseParameters(const ExamHeader& h, ExamResults& r, ExerciseParameters& p,
                                            const UiTextTable& texts);

// The distance covered on the treadmill, in whole metres: the exercise
// points after any leading pre-exercise/recovery points, up to the next
// such point, point 32 or NumGraf; each point adds the time since the
// previous one (when it grew) at its stage's speed.
int DistanceCoveredMetres(const ExamResults& r, const UiTextTable& texts);

// The texts of the calculations form's value fields, in form order.
struct CalculationFormValues {
    QString vo2max, mets, mvo2, duploProduto, debitoCardiaco, variacaoPA, deficitCronotropico, deficitFuncionalVE, fai,
        mai;
    QString grupoFuncional, aptidao, scoreDuke, scoreVA, scoreRaxwal;
};

// The fields as the form fills them after the computation.
CalculationFormValues FormValuesAfterCompute(const ExamResults& r, const ExerciseParameters& p);

// Reads the form's numbers back into `p` and writes the record's texts
// (numbers in their stored formats, fitted to the fields; class, aptitude
// and scores copied as typed, cut to their fields).
void StoreFormValues(const CalculationFormValues& v, ExerciseParameters& p, ExamResults& r);

// The formula labels of the form.
QString VO2FormulaLabel(const ExamHeader& h, const ExamResults& r, const UiTextTable& texts);
QString CardiacOutputFormulaLabel(const ExamHeader& h, const ExamResults& r, const UiTextTable& texts);
bool IsFemale(const ExamHeader& h, const UiTextTable& texts);

}  // namespace zorv
