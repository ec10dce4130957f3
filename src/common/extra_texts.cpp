#include "common/extra_texts.h"
#include "common/ramp_texts.h"

#include "common/ui_text.h"

namespace zorv {

bool IsSpanishTable(const UiTextTable& texts) {
    if (auto* current = dynamic_cast<const CurrentUiTexts*>(&texts)) return &current->Table() == &SpanishTexts();
    return &texts == &SpanishTexts();
}

namespace {
QString Pick(const UiTextTable& texts, const char* pt, const char* es) {
    return QString::fromUtf8(IsSpanishTable(texts) ? es : pt);
}
}  // namespace

QString MissingSnapshotsText(const UiTextTable& texts, const QStringList& numbers) {
    return Pick(texts,
                "Registros de ECG não encontrados e não salvos: %1.\n"
                "Os pontos do gráfico ligados a eles ficam sem ECG.",
                "Registros de ECG no encontrados y no guardados: %1.\n"
                "Los puntos del gráfico vinculados a ellos quedan sin ECG.")
        .arg(numbers.join(QStringLiteral(", ")));
}

QString ExamNumberTakenText(const UiTextTable& texts, const QString& taken, const QString& next) {
    return Pick(texts, "O número de exame %1 já pertence a outro exame do banco de dados. Este exame recebe o número %2.",
                "El número de examen %1 ya pertenece a otro examen de la base de datos. Este examen recibe el número %2.")
        .arg(taken, next);
}

QString LastNumberNotWrittenText(const UiTextTable& texts, const QString& path) {
    return Pick(texts, "Não conseguiu gravar o último número de exame em %1.",
                "No se pudo grabar el último número de examen en %1.")
        .arg(path);
}

QString LeftOutText(const UiTextTable& texts, const QStringList& reasons) {
    return Pick(texts, "Partes do exame deixadas de fora:\n%1", "Partes del examen dejadas de lado:\n%1")
        .arg(reasons.join(QLatin1Char('\n')));
}

QString SnapshotCountOutOfRangeText(const UiTextTable& texts, int stored, int used) {
    return Pick(texts, "número de registros %1 fora de 0 a 50; usados %2",
                "número de registros %1 fuera de 0 a 50; usados %2")
        .arg(stored)
        .arg(used);
}

QString PointCountOutOfRangeText(const UiTextTable& texts, int stored, int used) {
    return Pick(texts, "número de pontos do gráfico %1 fora de 0 a 40; usados %2",
                "número de puntos del gráfico %1 fuera de 0 a 40; usados %2")
        .arg(stored)
        .arg(used);
}

QString SnapshotUnreadableText(const UiTextTable& texts, const QString& file) {
    return Pick(texts, "%1: arquivo ausente ou de tamanho errado", "%1: archivo ausente o de tamaño incorrecto").arg(file);
}

QString SnapshotDamagedText(const UiTextTable& texts, const QString& file) {
    return Pick(texts, "%1: conteúdo danificado (não é um registro de ECG)",
                "%1: contenido dañado (no es un registro de ECG)")
        .arg(file);
}

QString RecordingOddLengthText(const UiTextTable& texts, const QString& file) {
    return Pick(texts, "%1: tamanho ímpar, o último byte incompleto não foi impresso",
                "%1: tamaño impar, el último byte incompleto no se imprimió")
        .arg(file);
}

QString UnsavedExamQuestionText(const UiTextTable& texts, const QString& number, const QString& patient) {
    return Pick(texts, "O exame %1 (%2) não foi salvo.\nDeseja salvá-lo?",
                "El examen %1 (%2) no fue guardado.\n¿Desea guardarlo?")
        .arg(number, patient);
}

QString ReplaceUnsavedExamQuestionText(const UiTextTable& texts, const QString& number, const QString& patient) {
    return Pick(texts,
                "O exame %1 (%2) não foi salvo e será substituído pelo exame escolhido.\nDeseja salvá-lo antes?",
                "El examen %1 (%2) no fue guardado y será reemplazado por el examen elegido.\n¿Desea guardarlo antes?")
        .arg(number, patient);
}

QString ReviewOrEditQuestionText(const UiTextTable& texts) {
    return Pick(texts, "Deseja apenas rever ou editar este exame?", "¿Desea solo revisar o editar este examen?");
}
QString ReviewButtonText(const UiTextTable& texts) { return Pick(texts, "Rever", "Revisar"); }
QString EditButtonText(const UiTextTable& texts) { return Pick(texts, "Editar", "Editar"); }
QString ReportButtonText(const UiTextTable& texts) { return Pick(texts, "Relatório", "Informe"); }
QString PrintButtonText(const UiTextTable& texts) { return Pick(texts, "Imprimir", "Imprimir"); }
QString PrintExamMenuText(const UiTextTable& texts) { return Pick(texts, "&Imprimir Exame", "&Imprimir Examen"); }
QString ExportButtonText(const UiTextTable& texts) { return Pick(texts, "Exportar…", "Exportar…"); }
QString PatientNameColumnText(const UiTextTable& texts) { return Pick(texts, "Nome", "Nombre"); }

QString SaveButtonText(const UiTextTable& texts) { return Pick(texts, "Salvar", "Guardar"); }
QString DiscardButtonText(const UiTextTable& texts) { return Pick(texts, "Descartar", "Descartar"); }

QString RecordingBehindText(const UiTextTable& texts) {
    return Pick(texts, "o disco não acompanhou; um trecho ficou em branco (linha de zero)",
                "el disco no acompañó; un tramo quedó en blanco (línea de cero)");
}

QString RampText(const UiTextTable& texts, RampWord word) {
    switch (word) {
        case RampWord::CaptionFixed: return Pick(texts, "ZORV - Protocolo de Rampa 2", "ZORV - Protocolo de Rampa 2");
        case RampWord::CaptionFree: return Pick(texts, "Protocolo de Rampa Livre", "Protocolo de Rampa Libre");
        case RampWord::GroupVo2: return Pick(texts, " VO2 máx. (ml/(kg.min) - METs) ", " VO2 máx. (ml/(kg.min) - METs) ");
        case RampWord::GroupVo2Predicted: return Pick(texts, " VO2 máximo previsto ", " VO2 máximo previsto ");
        case RampWord::GroupVo2Final: return Pick(texts, " VO2 máximo final ", " VO2 máximo final ");
        case RampWord::Predicted: return Pick(texts, "Previsto:", "Previsto:");
        case RampWord::Desired: return Pick(texts, "Desejado:", "Deseado:");
        case RampWord::Formula: return Pick(texts, "Fórmula:", "Fórmula:");
        case RampWord::GroupExercise: return Pick(texts, " Tipo de exercício ", " Tipo de ejercicio ");
        case RampWord::Walking: return Pick(texts, "Caminhada", "Caminata");
        case RampWord::Running: return Pick(texts, "Corrida", "Carrera");
        case RampWord::GroupSpeed: return Pick(texts, " Velocidade (MPH - km/h) ", " Velocidad (MPH - km/h) ");
        case RampWord::GroupGrade: return Pick(texts, " Inclinação (%) ", " Inclinación (%) ");
        case RampWord::Initial: return Pick(texts, "Inicial:", "Inicial:");
        case RampWord::Final: return Pick(texts, "Final:", "Final:");
        case RampWord::Duration: return Pick(texts, "Tempo desejado:", "Tiempo deseado:");
        case RampWord::GroupProgress: return Pick(texts, " Progresso ", " Progreso ");
        case RampWord::Minute: return Pick(texts, "Min.", "Min.");
        case RampWord::Restore: return Pick(texts, "Restaurar Previsto", "Restaurar Previsto");
        case RampWord::Update: return Pick(texts, "Atualizar", "Actualizar");
        case RampWord::StartTest: return Pick(texts, "Iniciar Teste", "Iniciar Prueba");
        case RampWord::InitialSpeedLow: return Pick(texts, "Use Vel. Inicial >= 1.0 MPH", "Use Vel. Inicial >= 1.0 MPH");
        case RampWord::FormulaMinors:
            return Pick(texts, "Esta fórmula não se aplica para menores", "Esta fórmula no se aplica a menores");
        case RampWord::FormulaAdults:
            return Pick(texts, "Esta fórmula não se aplica para adultos", "Esta fórmula no se aplica a adultos");
        case RampWord::Raise: return Pick(texts, "AUMENTAR", "AUMENTAR");
        case RampWord::Lower: return Pick(texts, "DIMINUIR", "DISMINUIR");
        case RampWord::Target: return Pick(texts, " ALVO ", " META ");
        case RampWord::Speed: return Pick(texts, "Vel.", "Vel.");
        case RampWord::Grade: return Pick(texts, "Incl.", "Incl.");
    }
    return QString();
}

}  // namespace zorv
