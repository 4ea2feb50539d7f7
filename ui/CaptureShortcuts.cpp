/*
 * Turns the configured key lists into window-wide shortcuts that each emit one of the class's
 * request signals, and describes them as text. The constructor binds every action's sequences,
 * plus a fixed Escape for leaving full screen. The shortcuts are children of the window, so they
 * live as long as it does. summary() walks the same keys in a fixed order and always ends with the
 * Escape line, since Escape is bound regardless of settings.
 */
#include "CaptureShortcuts.h"

#include <QShortcut>
#include <QStringList>
#include <QWidget>

CaptureShortcuts::CaptureShortcuts(const CaptureKeys &keys, QWidget *window)
    : QObject(window), keys(keys), window(window)
{
    bind(keys.photo, &CaptureShortcuts::photoRequested);
    bind(keys.record, &CaptureShortcuts::recordRequested);
    bind(keys.freeze, &CaptureShortcuts::freezeRequested);
    bind(keys.zoomIn, &CaptureShortcuts::zoomInRequested);
    bind(keys.zoomOut, &CaptureShortcuts::zoomOutRequested);
    bind(keys.zoomFit, &CaptureShortcuts::zoomFitRequested);
    bind(keys.fullScreen, &CaptureShortcuts::fullScreenRequested);
    bind({QKeySequence(Qt::Key_Escape)}, &CaptureShortcuts::leaveFullScreenRequested);
}

// Each sequence gets its own shortcut, and an empty list binds nothing. Turning off auto-repeat
// makes a held key or pedal fire once. Qt emits activatedAmbiguously instead of activated when two
// shortcuts share a sequence, so connecting both still fires the action.
void CaptureShortcuts::bind(const QList<QKeySequence> &sequences,
                            void (CaptureShortcuts::*signal)())
{
    for (const QKeySequence &sequence : sequences) {
        // Window-wide: a focused button, slider or list does not swallow the key.
        auto *shortcut = new QShortcut(sequence, window, nullptr, nullptr, Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, signal);
        connect(shortcut, &QShortcut::activatedAmbiguously, this, signal);
    }
}

QString CaptureShortcuts::summary() const
{
    // The rows hold references into the member keys, which outlive this function.
    const struct
    {
        const QList<QKeySequence> &sequences;
        QString action;
    } rows[] = {
        {keys.photo, tr("拍照")},      {keys.record, tr("录像")},  {keys.freeze, tr("冻结")},
        {keys.zoomIn, tr("放大")},     {keys.zoomOut, tr("缩小")}, {keys.zoomFit, tr("适应窗口")},
        {keys.fullScreen, tr("全屏")},
    };
    QStringList lines;
    for (const auto &row : rows) {
        // Actions with no keys get no line at all.
        if (row.sequences.isEmpty())
            continue;
        QStringList names;
        for (const QKeySequence &sequence : row.sequences)
            names << sequence.toString(QKeySequence::NativeText);
        lines << QStringLiteral("%1: %2").arg(names.join(QStringLiteral(" / ")), row.action);
    }
    lines << QStringLiteral("%1: %2").arg(
        QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText), tr("退出全屏"));
    return lines.join(QLatin1Char('\n'));
}
