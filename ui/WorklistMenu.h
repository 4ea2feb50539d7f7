#pragma once

#include "Worklist.h"

#include <QMenu>

class DicomService;
class QAction;

// Today's scheduled patients as a menu under "New examination": one click on a
// patient starts the examination, with no window in between. The list is asked
// for each time the menu opens; "typed patient" is always there.
class WorklistMenu : public QMenu
{
    Q_OBJECT

public:
    WorklistMenu(DicomService *dicom, QWidget *parent);

    // Asks the worklist again and opens under `anchor`.
    void openUnder(QWidget *anchor);
    const WorklistResult &result() const { return m_result; }
    bool isWaiting() const { return m_waiting; }

signals:
    void patientPicked(const WorklistItem &item);
    void typedPatientRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void onFinished(const WorklistResult &result);
    void rebuild();

    DicomService *m_dicom;
    WorklistQuery *m_query;
    WorklistResult m_result;
    bool m_waiting = false;
};
