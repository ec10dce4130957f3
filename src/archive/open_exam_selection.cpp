#include "archive/open_exam_selection.h"

#include <QDir>
#include <QFileInfo>

#include "archive/patient_records.h"

namespace zorv {

ExamFolderSelection MakeExamFolderSelection(const QString& examText, const QString& patientText) {
    ExamFolderSelection s;
    const QString exam = examText.toUpper();
    s.exam = exam.isEmpty() ? QStringLiteral("??????????")
                            : (exam.size() < 10 ? exam.rightJustified(10, QLatin1Char('0')) : exam.left(10));
    s.patient = patientText.toUpper().leftJustified(3, QLatin1Char('?'), true);
    return s;
}

QChar FoldToUnaccentedCapital(QChar c) {
    const char16_t u = c.toUpper().unicode();
    if (u >= 0xC0 && u <= 0xC4) return QLatin1Char('A');
    if (u == 0xC7) return QLatin1Char('C');
    if (u >= 0xC8 && u <= 0xCB) return QLatin1Char('E');
    if (u >= 0xCC && u <= 0xCF) return QLatin1Char('I');
    if (u == 0xD1) return QLatin1Char('N');
    if (u >= 0xD2 && u <= 0xD6) return QLatin1Char('O');
    if (u >= 0xD9 && u <= 0xDC) return QLatin1Char('U');
    if (u == 0xDD || u == 0x178) return QLatin1Char('Y');
    if (c.unicode() == 0xFF) return QLatin1Char('Y');  // ÿ upper-cases outside Latin-1
    return QChar(u);
}

bool MatchesExamFolderSelection(const QString& folderName, const ExamFolderSelection& s) {
    const QString name = folderName.toUpper();
    for (int i = 0; i < 10; ++i) {
        if (s.exam[i] == QLatin1Char('?')) continue;
        if (i >= name.size() || name[i] != s.exam[i]) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (s.patient[i] == QLatin1Char('?')) continue;
        const int at = 11 + i;
        if (at >= name.size() || FoldToUnaccentedCapital(name[at]) != FoldToUnaccentedCapital(s.patient[i]))
            return false;
    }
    return true;
}

QStringList FilterExamFolders(const QStringList& folderNames, const ExamFolderSelection& s) {
    QStringList out;
    for (const QString& n : folderNames)
        if (MatchesExamFolderSelection(n, s)) out << n;
    return out;
}

OpenDialogStart OpenDialogFolder(bool firstActivation, const QString& currentFolder, const QString& examRoot) {
    if (firstActivation || currentFolder.isEmpty()) return {examRoot, true, false};
    if (!QFileInfo(currentFolder).isDir()) return {examRoot, true, false};
    if (!FirstFileWithExtension(currentFolder, QStringLiteral("ROS")).isEmpty()) {
        QDir up(currentFolder);
        up.cdUp();
        return {up.absolutePath(), false, true};
    }
    return {currentFolder, false, false};
}

}  // namespace zorv
