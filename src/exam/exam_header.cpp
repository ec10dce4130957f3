#include "exam/exam_header.h"

#include <QFile>
#include <QSaveFile>

namespace zorv {

void ClearPatientFields(ExamHeader& h) {
    SetFieldBytes(h.Paciente, {});
    SetFieldBytes(h.Sobrenome, {});
    SetFieldBytes(h.RG, {});
    SetFieldBytes(h.CPF, {});
    SetFieldBytes(h.Ident1, {});
    SetFieldBytes(h.Ident2, {});
    SetFieldBytes(h.Ident3, {});
    SetFieldBytes(h.Sexo, {});
    SetFieldBytes(h.DataNascimento, {});
    SetFieldBytes(h.EstadoCivil, {});
    SetFieldBytes(h.Profissao, {});
    SetFieldBytes(h.Endereco, {});
    SetFieldBytes(h.Complemento, {});
    SetFieldBytes(h.Bairro, {});
    SetFieldBytes(h.Cidade, {});
    SetFieldBytes(h.UF, {});
    SetFieldBytes(h.CEP, {});
    SetFieldBytes(h.TelRes, {});
    SetFieldBytes(h.TelCom, {});
    SetFieldBytes(h.Email, {});
    SetFieldBytes(h.DataCadastro, {});
}

QString BuildExamId(const ExamHeader& h, const QString& hostName) {
    const QString data = FieldText(h.Data).leftJustified(6, QLatin1Char(' '), true);
    const QString hora = FieldText(h.Hora).leftJustified(5, QLatin1Char(' '), true);
    // Data is ddmmyy, Hora HH:MM.
    QString id = data.mid(4, 2) + data.mid(2, 2) + data.mid(0, 2) + hora.mid(0, 2) + hora.mid(3, 2);
    return id + hostName.left(10);
}

bool ReadExamHeader(const QString& path, ExamHeader& h) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    ExamHeader tmp;
    if (f.read(reinterpret_cast<char*>(&tmp), sizeof tmp) != static_cast<qint64>(sizeof tmp)) return false;
    h = tmp;
    return true;
}

bool WriteExamHeader(const QString& path, const ExamHeader& h) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(reinterpret_cast<const char*>(&h), sizeof h) != static_cast<qint64>(sizeof h)) return false;
    return f.commit();
}

}  // namespace zorv
