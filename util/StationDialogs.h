#pragma once

#include "Permissions.h"

#include <QMessageBox>
#include <QString>

class QWidget;

// The station's message boxes and file chooser. Every box has the same look
// (orange text and buttons) whichever window's theme it opens under, and the
// chooser keeps a normal font size instead of the dark theme's large one.
namespace StationDialogs {

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                 const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

inline void information(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Information, title, text);
}
inline void warning(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Warning, title, text);
}
inline void critical(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Critical, title, text);
}
// True when the operator answers Yes; No is the default.
bool askYesNo(QWidget *parent, const QString &title, const QString &text);

// True when the logged-in user may do `action`; otherwise a box says why and false.
bool permitted(QWidget *parent, Action action);

// The style sheet each box gets; the layout test checks boxes built with it.
QString boxStyle();

// One existing file chosen by the operator, or an empty string.
QString openFileName(QWidget *parent, const QString &title, const QString &folder,
                     const QString &filter);
// One existing folder chosen by the operator (a USB stick), or an empty string.
QString existingFolder(QWidget *parent, const QString &title, const QString &folder);

} // namespace StationDialogs
