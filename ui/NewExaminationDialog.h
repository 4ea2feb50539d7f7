#pragma once

#include "RecordTypes.h"
#include "Worklist.h"

#include <QDialog>

class DicomService;
class Ui_NewExaminationDialog;

// The patient of a new examination, typed or taken from the worklist. Accepting
// checks the fields and hands out an examination for
// StationDatabase::startExamination through `examinationReady`; it writes nothing.
class NewExaminationDialog : public QDialog
{
    Q_OBJECT

public:
    // `dicom` may be null; the worklist button shows only when a worklist is set up.
    explicit NewExaminationDialog(DicomService *dicom, QWidget *parent = nullptr);
    ~NewExaminationDialog() override;

    // What is wrong with the fields (empty when nothing is), in the window's language.
    QString problem() const;
    // The examination the fields describe; start time and study UID are left to the
    // database unless the worklist gave a study UID.
    records::Examination examination() const;

public slots:
    // Fills the fields from a worklist entry and keeps the entry as it came.
    void applyWorklistItem(const WorklistItem &item);
    // Empties the fields and forgets a worklist entry, for the next patient.
    void clear();
    bool hasWorklist() const;
    void accept() override;

signals:
    void examinationReady(const records::Examination &examination);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void openWorklist();
    QDate birthDate(bool *valid) const;

    Ui_NewExaminationDialog *ui;
    DicomService *m_dicom;
    bool m_fromWorklist = false;
    WorklistItem m_worklistItem;
};
