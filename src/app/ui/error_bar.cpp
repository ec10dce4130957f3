#include "app/ui/error_bar.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "app/ui/dialog_texts.h"
#include "common/ui_text.h"

namespace zorv {

ErrorBar::ErrorBar(QObject* parent, int closeAfterMs) : QObject(parent), closeAfterMs_(closeAfterMs) {}

template <typename F>
void ErrorBar::OnWindowThread(F f) {
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void ErrorBar::ShowErrorMessage(const QString& text) {
    OnWindowThread([this, text] { ShowNow(text); });
}

void ErrorBar::ShowNow(const QString& text) {
    QDialog bar(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    bar.setObjectName(QStringLiteral("frmMensErro"));
    bar.setModal(true);
    bar.setAutoFillBackground(true);
    QPalette p = bar.palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0, 0));
    bar.setPalette(p);
    auto* layout = new QHBoxLayout(&bar);
    layout->setContentsMargins(8, 2, 4, 2);
    auto* label = new QLabel(text, &bar);
    label->setObjectName(QStringLiteral("lbMensagem"));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(label, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), &bar);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &bar, &QDialog::accept);
    // 1021 x 28 at y 711 on a 1024 x 768 screen: scaled to the screen's width.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    const int width = screen.width() * 1021 / 1024;
    const int height = std::max(28, label->sizeHint().height() + 6);
    bar.setGeometry(screen.left() + (screen.width() - width) / 2, screen.top() + screen.height() * 711 / 768, width,
                    height);
    QApplication::beep();
    QTimer::singleShot(closeAfterMs_, &bar, &QDialog::accept);
    bar.exec();
}

int ErrorBar::RunBox(QMessageBox& box) {
    // Buttons speak the program's language, whatever the system's is.
    TranslateButtons(box, texts_ ? *texts_ : PortugueseTexts());
    if (inspectBox) inspectBox(box);
    return box.exec();
}

void ErrorBar::ShowMessage(const QString& caption, const QString& text) {
    OnWindowThread([this, caption, text] {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
        RunBox(box);
    });
}

Answer ErrorBar::Ask(const QString& caption, const QString& text, QuestionButtons buttons) {
    Answer answer = Answer::No;
    OnWindowThread([&] {
        const bool yesNo = buttons == QuestionButtons::YesNo;
        QMessageBox box(QMessageBox::Question, caption, text,
                        yesNo ? (QMessageBox::Yes | QMessageBox::No) : (QMessageBox::Ok | QMessageBox::Cancel));
        box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
        const int r = RunBox(box);
        answer = (r == QMessageBox::Yes || r == QMessageBox::Ok) ? Answer::Yes : Answer::No;
    });
    return answer;
}

SaveChoice ErrorBar::AskSaveDiscardCancel(const QString& caption, const QString& text, const QString& save,
                                          const QString& discard) {
    SaveChoice choice = SaveChoice::Cancel;
    OnWindowThread([&] {
        QMessageBox box(QMessageBox::Question, caption, text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.button(QMessageBox::Save)->setText(save);
        box.button(QMessageBox::Discard)->setText(discard);
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        RunBox(box);
        if (box.clickedButton() == box.button(QMessageBox::Save))
            choice = SaveChoice::Save;
        else if (box.clickedButton() == box.button(QMessageBox::Discard))
            choice = SaveChoice::Discard;
    });
    return choice;
}

QtSound::QtSound() {
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        bool any = false;
        for (SystemSound s : {SystemSound::Exclamation, SystemSound::Error, SystemSound::Information,
                              SystemSound::Question, SystemSound::DefaultBeep})
            any = TakePending(s) > 0 || any;
        if (any) QApplication::beep();
    });
    timer->start(20);
}

}  // namespace zorv
