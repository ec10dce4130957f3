#include "common/ui/dialog_texts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <memory>

#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"

namespace zorv {

namespace {
Q_LOGGING_CATEGORY(zorvUi, "zorv.ui")
}

bool IsSpanish(const UiTextTable& texts) { return IsSpanishTable(texts); }

QString NotYetAvailableText(const UiTextTable& texts) {
    return IsSpanish(texts) ? QStringLiteral("Esta función aún no está disponible en esta versión de ZORV88.")
                            : QStringLiteral("Esta função ainda não está disponível nesta versão do ZORV88.");
}

QString NoPrinterText(const UiTextTable& texts) {
    return IsSpanish(texts) ? QStringLiteral(
                                  "Ninguna impresora disponible: los registros no se imprimen durante el examen "
                                  "(al final se pueden guardar en PDF)")
                            : QStringLiteral(
                                  "Nenhuma impressora disponível: os registros não são impressos durante o exame "
                                  "(no fim podem ser salvos em PDF)");
}

QString UnprintedRegistersQuestionText(const UiTextTable& texts, int count) {
    return IsSpanish(texts)
               ? QStringLiteral("%1 registro(s) no se imprimieron durante el examen (ninguna impresora).\n"
                                "¿Guardarlos como PDF?")
                     .arg(count)
               : QStringLiteral("%1 registro(s) não foram impressos durante o exame (nenhuma impressora).\n"
                                "Salvá-los como PDF?")
                     .arg(count);
}

QString UnstorableCharactersText(const UiTextTable& texts, const QString& caption, const QString& characters) {
    QString c = caption;
    c.remove(QLatin1Char('&'));
    while (c.endsWith(QLatin1Char(':'))) c.chop(1);
    return IsSpanish(texts)
               ? QStringLiteral("'%1' contiene caracteres que no se pueden grabar: %2").arg(c.trimmed(), characters)
               : QStringLiteral("'%1' contém caracteres que não podem ser gravados: %2").arg(c.trimmed(), characters);
}

QString FolderOutsideDataRootText(const UiTextTable& texts, const QString& folder) {
    return IsSpanish(texts)
               ? QStringLiteral("La carpeta %1 está fuera de las carpetas de datos de ZORV88 y no se puede usar.")
                     .arg(folder)
               : QStringLiteral("A pasta %1 está fora das pastas de dados do ZORV88 e não pode ser usada.").arg(folder);
}

QString DataRootNotWritableText(bool spanish, const QString& folder) {
    return spanish ? QStringLiteral(
                         "ZORV88 no puede escribir en la carpeta de datos %1.\n"
                         "Verifique los permisos de la carpeta.")
                         .arg(folder)
                   : QStringLiteral(
                         "O ZORV88 não consegue gravar na pasta de dados %1.\n"
                         "Verifique as permissões da pasta.")
                         .arg(folder);
}

QString NoTableForNewPatientText(const UiTextTable& texts) {
    return IsSpanish(texts) ? QStringLiteral(
                                  "No existe la Base de Datos de Pacientes: el paciente no se podrá "
                                  "registrar. Cree la base en Configuración Avanzada (\"Crear BD\").")
                            : QStringLiteral(
                                  "O Banco de Dados de Pacientes não existe: o paciente não poderá ser "
                                  "cadastrado. Crie o banco em Configurações Avançadas (\"Criar BD\").");
}

QString EmptyExamRootQuestionText(const UiTextTable& texts, const QString& root) {
    return IsSpanish(texts) ? QStringLiteral(
                                  "La carpeta de exámenes %1 no existe o no contiene exámenes.\n"
                                  "La base de datos quedará vacía. ¿Desea continuar?")
                                  .arg(root)
                            : QStringLiteral(
                                  "A pasta de exames %1 não existe ou não contém exames.\n"
                                  "O banco de dados ficará vazio. Deseja continuar?")
                                  .arg(root);
}

QString RebuildRunningText(const UiTextTable& texts) {
    return IsSpanish(texts) ? QStringLiteral("Otra estación está recreando esta base de datos. Intente más tarde.")
                            : QStringLiteral("Outra estação está recriando este banco de dados. Tente mais tarde.");
}

QString CreateDatabaseHintText(const UiTextTable& texts) {
    return IsSpanish(texts)
               ? QStringLiteral("Primer uso: verifique las carpetas y pulse \"Crear BD\" para crear la base de datos.")
               : QStringLiteral("Primeiro uso: confira as pastas e acione \"Criar BD\" para criar o banco de dados.");
}

bool CheckStorableText(const std::vector<std::pair<QLineEdit*, QString>>& boxes, ErrorDisplay& errors,
                       const UiTextTable& texts, QLabel* inlineMessage) {
    for (const auto& [box, caption] : boxes) {
        if (!box) continue;
        const QString bad = Cp1252Unrepresentable(box->text());
        if (bad.isEmpty()) continue;
        const QString message = UnstorableCharactersText(texts, caption, bad);
        if (inlineMessage) {
            inlineMessage->setText(message);
            inlineMessage->show();
        }
        errors.ShowErrorMessage(message);
        box->setFocus();
        return false;
    }
    return true;
}

bool SelectQtTranslations(int idioma) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const bool spanish = idioma == 1;
    // Dates, month names and numbers the standard dialogs and widgets format.
    QLocale::setDefault(spanish ? QLocale(QLocale::Spanish, QLocale::Spain)
                                : QLocale(QLocale::Portuguese, QLocale::Brazil));
    const QString file = spanish ? QStringLiteral("qtbase_es") : QStringLiteral("qtbase_pt_BR");
    // Qt 6's own catalogues only: the Qt 5 ones lack the texts Qt 6 added
    // ("Folder", …) and would leave them in English.
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QStringLiteral("/usr/share/qt6/translations")};
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(file, folder)) {
            QCoreApplication::installTranslator(translator.get());
            installed = std::move(translator);
            return true;
        }
    }
    qCWarning(zorvUi) << "no Qt 6 translations" << file << "in" << folders << "(Debian: qt6-translations-l10n)";
    return false;
}

namespace {

// The file dialog's model with the size, type and date columns in the
// default locale and language. Qt 6 names file types in a context its
// translations do not cover yet; the file dialog's own texts are used.
class LocaleColumnsProxy final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (files && role == Qt::DisplayRole && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            switch (index.column()) {
                case 1:
                    if (!files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
                    break;
                case 2: {
                    const QFileInfo info = files->fileInfo(source);
                    if (info.isDir()) return QCoreApplication::translate("QFileDialog", "Folder");
                    if (info.suffix().isEmpty()) return QCoreApplication::translate("QFileDialog", "File");
                    return QCoreApplication::translate("QFileDialog", "%1 File").arg(info.suffix());
                }
                case 3: return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                default: break;
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

void LocalizeFileDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLocale(QLocale());
    dialog.setProxyModel(new LocaleColumnsProxy(&dialog));
}

QString ChooseExistingFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    LocalizeFileDialog(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filters) {
    QFileDialog dialog(parent, title, start, filters);
    LocalizeFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void TranslateButtons(QMessageBox& box, const UiTextTable& texts) {
    const std::pair<QMessageBox::StandardButton, QString> names[] = {
        {QMessageBox::Yes, texts.Text(148)},
        {QMessageBox::No, texts.Text(142)},
        {QMessageBox::Ok, QStringLiteral("OK")},
        {QMessageBox::Cancel, texts.Text(63)},
    };
    for (const auto& [which, text] : names)
        if (QAbstractButton* b = box.button(which)) b->setText(text);
}

QLabel* MakeInlineMessageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lbMensagem"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    label->hide();
    return label;
}

}  // namespace zorv
