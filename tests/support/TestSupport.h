// Small helpers shared by the test programs (header only).
#pragma once

#include "WorkDirSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// Calls `handler` with the active modal widget as soon as one is shown
// (polling every 20 ms, giving up after `timeoutMs`). Use it before an action
// that opens a message box or file dialog, so no person is needed.
inline void whenModalShown(std::function<void(QWidget *)> handler, int timeoutMs = 10000,
                           std::function<bool(QWidget *)> accept = nullptr)
{
    auto *timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, handler, elapsed, timeoutMs, accept]() {
        *elapsed += 20;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && (!accept || accept(modal))) {
            timer->stop();
            timer->deleteLater();
            handler(modal);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Answers the next message box with `button` and reports its text. Other
// modal windows (a modal editor busy saving) are left alone.
inline void answerNextMessageBox(QMessageBox::StandardButton button, QString *text = nullptr,
                                 QString *title = nullptr)
{
    whenModalShown(
        [button, text, title](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            if (text)
                *text = box->text();
            if (title)
                *title = box->windowTitle();
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->done(button);
        },
        10000, [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; });
}

} // namespace testsupport
