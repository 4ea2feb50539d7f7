#pragma once

#include "DicomError.h"
#include "DicomJob.h"
#include "StationSettings.h"

#include <QDialog>

class DicomService;
class Ui_PacsSettingsDialog;

// The "[dicom]" settings as a page: the station's AE title, the archive and the
// worklist, with a C-ECHO test of either using the values as they are typed.
class PacsSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    PacsSettingsDialog(DicomService *service, QWidget *parent);
    ~PacsSettingsDialog() override;

    DicomSettings typedSettings() const;
    // Empty when the typed values can be saved, else what is wrong.
    QString problem() const;
    bool isTesting() const { return m_testing; }

public slots:
    bool save();
    void testArchive();
    void testWorklist();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void test(bool archive);
    void showMessage(const QString &text, bool error);
    void showOutbox();

    Ui_PacsSettingsDialog *ui;
    DicomService *m_service;
    DicomSettings m_shown; // as loaded or saved: what the fields hold when nothing was typed
    bool m_testing = false;
    DicomJob m_echo{this}; // the C-ECHO of a connection test
};
