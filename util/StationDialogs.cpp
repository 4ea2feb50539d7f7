/*
 * Builds the station's modal message boxes and file choosers on the stack, runs each with exec()
 * and returns the operator's answer. Every box goes through show(), which puts boxStyle() on the
 * box itself, so askYesNo() and permitted() share one look; the two choosers set up Qt's own
 * dialog the same way and differ only in choosing a file or a folder.
 */
#include "StationDialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QPushButton>

QString StationDialogs::boxStyle()
{
    // On the box itself: a sheet on an ancestor window (the dark theme's white
    // text) outranks the application's, so only the box's own sheet wins everywhere.
    return QStringLiteral("QLabel, QPushButton { color: orange; }");
}

QMessageBox::StandardButton StationDialogs::show(QWidget *parent, QMessageBox::Icon icon,
                                                 const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setStyleSheet(boxStyle());
    // NoButton leaves the default to Qt; askYesNo() passes No, so Enter answers No.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // For a box built from standard buttons, exec() returns the pressed button's value as an int,
    // so the cast gives that button back.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool StationDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No) == QMessageBox::Yes;
}

bool StationDialogs::permitted(QWidget *parent, Action action)
{
    if (Permissions::currentMay(action))
        return true;
    // The refusal is logged as well as shown, so a denied action leaves a trace after the box is
    // closed.
    qWarning().noquote() << "[Permissions]" << Permissions::refusal(action);
    warning(parent, QCoreApplication::translate("Permissions", "权限不足"),
            Permissions::refusal(action));
    return false;
}

QString StationDialogs::openFileName(QWidget *parent, const QString &title, const QString &folder,
                                     const QString &filter)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog, so its texts follow the station's language.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setStyleSheet(QStringLiteral("* { font-size: 14px; }"));
    // Each side only grows: the size hint is kept where it already exceeds 760 by 480.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 480)));
    // Cancel, or acceptance with nothing selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString StationDialogs::existingFolder(QWidget *parent, const QString &title, const QString &folder)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setStyleSheet(QStringLiteral("* { font-size: 14px; }"));
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 480)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
