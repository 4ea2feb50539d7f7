#pragma once

#include "ReportData.h"

#include <QDate>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QThread;
class Ui_ReportEditDialog;

// What a new report starts from: the examination's patient, its day and the
// photos marked for it (at most four are taken).
struct ReportStart
{
    QString name;
    QString gender;
    QString age;
    QString caseNo;
    QDate examDate;
    QStringList pictures;
};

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
    // An empty form for a new report: nothing typed or picked for another
    // patient survives. Pictures that do not load are left out and logged.
    void startReport(const ReportStart &start);
    // The picture of a slot goes; a picture moved onto another slot takes its
    // place and the ones between close up.
    void removeImage(int index);
    void moveImage(int from, int to);
    bool slotHasImage(int index) const;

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
    bool handleSlotEvent(int index, QEvent *event);
    void showSlotMenu(int index, const QPoint &globalPos);
    void retranslateSlotMenu();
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
    QMenu *slotMenu = nullptr;
    int menuSlot = -1;
    int pressedSlot = -1;
    QPoint pressPos;
};
