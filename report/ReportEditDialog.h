#pragma once

#include "ReportData.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QThread;
class Ui_ReportEditDialog;

// The window in which the operator fills in one examination report and saves
// it as PDF or Word into "../Orvik_windows/report".
class ReportEditDialog : public QWidget
{
    Q_OBJECT

public:
    ReportEditDialog(const QString &imageFolder, QWidget *parent);
    ~ReportEditDialog() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    ReportData collectData();
    QString generateFileName(const QString &prefix, const QString &extension);

    // For the layers above: a widget of theirs beside the save buttons, and the
    // patient's fields filled from elsewhere (a worklist).
    void addTool(QWidget *tool);
    void setPatient(const QString &name, const QString &gender, const QString &age,
                    const QString &caseNo);

signals:
    // After a report was written: the data as saved and the file written.
    void reportSaved(const ReportData &data, const QString &path);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

public slots:
    void onSavePdfClicked();
    void onSaveWordClicked();
    void onImageClicked(int index);
    void onCloseClicked();

private:
    void updateImageLabel(int index);
    void setupImageSlots();
    void saveReport(bool pdf);
    void onWordWritten(const QString &error);
    // Tells the operator where the report went, or why it was not written.
    void showOutcome(bool pdf, const ReportData &data, const QString &path, const QString &error);

    static constexpr int SlotCount = 4;

    Ui_ReportEditDialog *ui;
    // Writes the Word report; its result comes back queued to onWordWritten().
    std::unique_ptr<QThread> wordThread;
    // Set by the destructor when the save outlives its wait.
    std::shared_ptr<std::atomic_bool> wordCancel;
    ReportData wordData;
    QString wordPath;
    bool wordSaving = false;
    QString imageFolder;
    // The title the form put in, in the language then in force.
    QString formTitle;
    QLabel *imageLabels[SlotCount] = {};
    QImage images[SlotCount];
    bool hasImage[SlotCount] = {};
};
