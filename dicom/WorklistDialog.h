#pragma once

#include "Worklist.h"

#include <QDialog>

class DicomService;
class Ui_WorklistDialog;

// Today's procedures scheduled for this station, asked of the worklist off the
// window's thread; picking one hands it to whoever listens to `picked`.
class WorklistDialog : public QDialog
{
    Q_OBJECT

public:
    WorklistDialog(DicomService *service, QWidget *parent);
    ~WorklistDialog() override;

    void refresh();
    const WorklistResult &result() const { return m_result; }

signals:
    void picked(const WorklistItem &item);

protected:
    void changeEvent(QEvent *event) override;

private:
    void onFinished(const WorklistResult &result);
    void pickSelected();
    void showResult();
    void fitColumns();

    Ui_WorklistDialog *ui;
    DicomService *m_service;
    WorklistQuery *m_query;
    WorklistResult m_result;
    bool m_waiting = false;
};
