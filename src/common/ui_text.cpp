#include "common/ui_text.h"

namespace zorv {

QString LinkUiTexts::Text(int number) const {
    switch (number) {
        case 30: return QStringLiteral("Erro na carga do DSP");
        case 35: return QStringLiteral("Esta função só pode ser executada com o DSP ativo");
        case 47: return QStringLiteral("AVISO");
        case 75: return QStringLiteral("Hardware de processamento de sinais inativo");
        case 77: return QStringLiteral("Erro na leitura do arquivo");
        case 82: return QStringLiteral("Programa do DSP");
        case 85: return QStringLiteral("Não conseguiu carreger o programa no DSP");
        case 88: return QStringLiteral("Não iniciou o programa no DSP");
        case 250: return QStringLiteral("VERIFICAR ELETRODO");
        case 258: return QStringLiteral("Filtro de Linha de Base abaixo de 72 BPM distorce o ECG!");
        case 557: return QStringLiteral("ZORV USB inacessível! Monitorização não disponível!");
        case 558: return QStringLiteral("ZORV USB desconectado");
        default: return QStringLiteral("UiText %1").arg(number);
    }
}

const LinkUiTexts& LinkUiTexts::Instance() {
    static const LinkUiTexts texts;
    return texts;
}

}  // namespace zorv
