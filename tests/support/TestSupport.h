// Small helpers shared by the test programs (header only).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// Runs a test inside a fresh working directory: ./station/ is the working
// directory, so the program's "../Orvik_windows" lands inside the scratch dir.
class ScopedWorkDir
{
public:
    ScopedWorkDir() : m_previous(QDir::currentPath())
    {
        QDir(m_root.path()).mkpath(QStringLiteral("station"));
        QDir::setCurrent(workDir());
    }
    ~ScopedWorkDir() { QDir::setCurrent(m_previous); }
    ScopedWorkDir(const ScopedWorkDir &) = delete;
    ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;

    QString root() const { return m_root.path(); }
    QString workDir() const { return m_root.path() + QStringLiteral("/station"); }
    QString storageDir() const { return m_root.path() + QStringLiteral("/Orvik_windows"); }

private:
    QTemporaryDir m_root;
    QString m_previous;
};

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
