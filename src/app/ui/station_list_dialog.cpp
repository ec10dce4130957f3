/*
 * Edits the file of remote stations allowed to watch an exam. The constructor builds the widgets
 * and calls Activate, which sets the texts in Spanish or Portuguese and loads the file,
 * Windows-1252 decoded, into a plain-text editor. btOKClick checks each non-blank line, encodes
 * the kept lines with CRLF endings and writes them through QSaveFile, accepting only after the
 * commit succeeds. Say reports a refusal or failed write both beside the form and through
 * ErrorDisplay.
 */
#include "app/ui/station_list_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QVBoxLayout>

#include "common/ui/dialog_texts.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "remote/station_allow_list.h"

namespace zorv {

QString StationListButtonText(const UiTextTable& texts) {
    return IsSpanish(texts) ? QStringLiteral("Estaciones...") : QStringLiteral("Estações...");
}

TfrmEstacoes::TfrmEstacoes(const PathMap& paths, const UiTextTable& texts, ErrorDisplay& errors, QWidget* parent)
    : QDialog(parent), paths_(paths), texts_(texts), errors_(errors) {
    setObjectName(QStringLiteral("frmEstacoes"));
    setModal(true);
    setMinimumSize(460, 360);
    auto* top = new QVBoxLayout(this);
    lbExplica_ = new QLabel(this);
    lbExplica_->setObjectName(QStringLiteral("lbExplica"));
    lbExplica_->setWordWrap(true);
    top->addWidget(lbExplica_);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("mmEstacoes"));
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    top->addWidget(memo_, 1);
    lbMensagem_ = MakeInlineMessageLabel(this);
    top->addWidget(lbMensagem_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btOK_ = new QPushButton(QStringLiteral("OK"), this);
    btOK_->setObjectName(QStringLiteral("btOK"));
    btCancel_ = new QPushButton(this);
    btCancel_->setObjectName(QStringLiteral("btCancel"));
    buttons->addWidget(btOK_);
    buttons->addWidget(btCancel_);
    top->addLayout(buttons);
    // The click ignores btOKClick's result, because on false the dialog simply stays open with the
    // message shown; Cancel rejects without writing anything.
    connect(btOK_, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);
    Activate();
}

void TfrmEstacoes::Activate() {
    const bool es = IsSpanish(texts_);
    setWindowTitle(es ? QStringLiteral("ZORV88 - Estaciones de monitoreo remoto")
                      : QStringLiteral("ZORV88 - Estações de monitoração remota"));
    lbExplica_->setText(
        es ? QStringLiteral("Escriba 1 dirección (ej.: 192.168.0.20) o subred (ej.: 192.168.0.0/24) de estación por "
                            "línea. Sin ninguna, solo esta computadora puede seguir el examen.")
           : QStringLiteral("Digite 1 endereço (ex.: 192.168.0.20) ou sub-rede (ex.: 192.168.0.0/24) de estação por "
                            "linha. Sem nenhuma, só este computador pode acompanhar o exame."));
    // The Cancel caption comes from UI text 63, while "OK" is the same in both languages.
    btCancel_->setText(texts_.Text(63));
    // Hides any message left from an earlier check, so a reactivated dialog starts clean.
    lbMensagem_->hide();
    QFile file(paths_.ToHost(QString::fromLatin1(kStationListFile)));
    QString text;
    // A missing or unreadable file opens as an empty editor, without any message.
    if (file.open(QIODevice::ReadOnly)) {
        // Removing the CRs makes each Windows line one editor line; saving puts the CRLF back.
        text = Cp1252Decode(file.readAll());
        text.remove(QLatin1Char('\r'));
    }
    memo_->setPlainText(text);
}

void TfrmEstacoes::Say(const QString& message) {
    lbMensagem_->setText(message);
    lbMensagem_->show();
    errors_.ShowErrorMessage(message);
}

bool TfrmEstacoes::btOKClick() {
    const bool es = IsSpanish(texts_);
    QByteArray bytes;
    const QStringList lines = memo_->toPlainText().split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Blank lines, including lines of spaces, are dropped from the saved file.
        if (line.isEmpty()) continue;
        // Lines are trimmed first, so a comment indented before its '#' still counts as a comment
        // and skips the check.
        if (!line.startsWith(QLatin1Char('#')) && !IsStationEntry(line)) {
            Say((es ? QStringLiteral("Línea %1: \"%2\" no es una dirección ni una subred.")
                    : QStringLiteral("Linha %1: \"%2\" não é um endereço nem uma sub-rede."))
                    .arg(i + 1)
                    .arg(line));
            // The cursor starts at the block's beginning and keeps its anchor while moving to the
            // end, which selects the whole bad line.
            QTextCursor cursor(memo_->document()->findBlockByNumber(i));
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            memo_->setTextCursor(cursor);
            memo_->setFocus();
            return false;
        }
        // Addresses and comments are kept as typed, in Windows-1252 like the
        // other lists.
        bytes += Cp1252Encode(line) + "\r\n";
    }
    const QString path = paths_.ToHost(QString::fromLatin1(kStationListFile));
    // Creates the list's folder when it does not exist yet, so the first save can succeed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // A failed open, a short write or a failed commit all end here; an uncommitted QSaveFile
    // discards its temporary file, so the old list stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Say((es ? QStringLiteral("No se pudo grabar %1: %2") : QStringLiteral("Não foi possível gravar %1: %2"))
                .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    accept();
    return true;
}

}  // namespace zorv
