#pragma once
// The ramp planners' and the protocol panel's texts that the numbered
// table does not hold, in Portuguese and Spanish (picked like the other
// extra texts by the language of the table in use).

#include <QString>

namespace zorv {

class UiTextTable;

// The ramp planners' and the protocol panel's ramp texts.
enum class RampWord {
    CaptionFixed,        // "ZORV - Protocolo de Rampa 2"
    CaptionFree,         // "Protocolo de Rampa Livre"
    GroupVo2,            // " VO2 máx. (ml/(kg.min) - METs) "
    GroupVo2Predicted,   // " VO2 máximo previsto "
    GroupVo2Final,       // " VO2 máximo final "
    Predicted,           // "Previsto:"
    Desired,             // "Desejado:"
    Formula,             // "Fórmula:"
    GroupExercise,       // " Tipo de exercício "
    Walking,             // "Caminhada"
    Running,             // "Corrida"
    GroupSpeed,          // " Velocidade (MPH - km/h) "
    GroupGrade,          // " Inclinação (%) "
    Initial,             // "Inicial:"
    Final,               // "Final:"
    Duration,            // "Tempo desejado:"
    GroupProgress,       // " Progresso "
    Minute,              // "Min."
    Restore,             // "Restaurar Previsto"
    Update,              // "Atualizar"
    StartTest,           // "Iniciar Teste"
    InitialSpeedLow,     // "Use Vel. Inicial >= 1.0 MPH"
    FormulaMinors,       // "Esta fórmula não se aplica para menores"
    FormulaAdults,       // "Esta fórmula não se aplica para adultos"
    Raise,               // "AUMENTAR"
    Lower,               // "DIMINUIR"
    Target,              // " ALVO "
    Speed,               // "Vel."
    Grade,               // "Incl."
};
QString RampText(const UiTextTable& texts, RampWord word);

}  // namespace zorv
