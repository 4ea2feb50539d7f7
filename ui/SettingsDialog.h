#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class CameraControls;
class AccountsWindow;
class DicomService;
class PictureModel;
class QLabel;
class QPushButton;
class ReportEditDialog;
class StationController;
class TcpServer;
class TcpSettingsDialog;
class Ui_SettingsDialog;
class VideoSettingsWidget;

namespace records {
class StationDatabase;
}

// The settings menu: storage format, language, notices, and the entries to the
// picture settings, the TCP window, the report editor and the report folder.
class SettingsDialog : public QWidget
{
    Q_OBJECT

public:
    SettingsDialog(PictureModel *pictureModel, TcpServer *tcpServer, QWidget *parent);
    ~SettingsDialog() override;

    void retranslate();
    // The station whose keys the about box lists and whose photos the editor offers.
    void setController(const StationController *station) { controller = station; }
    // What the picture panel must not cover, in global coordinates.
    void setKeepClear(std::function<QRect()> area) { keepClear = std::move(area); }
    // The archive link: the PACS page and the report editor's worklist and export.
    void setDicomService(DicomService *service);
    // The open camera's own controls, shown on the picture panel.
    void setCameraControls(CameraControls *controls) { cameraControls = controls; }
    // The accounts the administrators' page manages.
    void setDatabase(records::StationDatabase *database) { stationDatabase = database; }

protected:
    void changeEvent(QEvent *event) override;

signals:
    void languageChanged(int langIndex);
    // Photos and videos were deleted: whatever indexes them must look again.
    void storageFormatted();

private slots:
    void onExitClicked();
    void onFormatClicked();
    void onLanguageClicked();
    void onUpdateClicked();
    void onAboutClicked();
    void onVideoSettingsClicked();
    void onTcpSettingsClicked();
    void onReportClicked();
    void onViewReportClicked();
    void onPacsClicked();
    void onAccountsClicked();

private:
    void applyTexts();
    void fitToContents();

    Ui_SettingsDialog *ui;
    PictureModel *pictureModel;
    TcpServer *tcpServer;
    VideoSettingsWidget *videoSettingsWidget = nullptr;
    TcpSettingsDialog *tcpSettingsDialog = nullptr;
    ReportEditDialog *reportEditDialog = nullptr;
    const StationController *controller = nullptr;
    std::function<QRect()> keepClear;
    DicomService *dicomService = nullptr;
    CameraControls *cameraControls = nullptr;
    QPushButton *pacsButton = nullptr;
    QLabel *pacsLabel = nullptr;
    records::StationDatabase *stationDatabase = nullptr;
    AccountsWindow *accountsWindow = nullptr;
    QPushButton *accountsButton = nullptr;
    QLabel *accountsLabel = nullptr;
};
