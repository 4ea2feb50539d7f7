#pragma once

#include <QWidget>

class QPushButton;
class ReportEditDialog;
class TcpServer;
class TcpSettingsDialog;
class Ui_SettingsDialog;
class VideoProcessor;
class VideoSettingsWidget;

// The settings menu: storage format, language, notices, and the entries to the
// picture settings, the TCP window, the report editor and the report folder.
class SettingsDialog : public QWidget
{
    Q_OBJECT

public:
    SettingsDialog(VideoProcessor *videoProcessor, TcpServer *tcpServer, QWidget *parent);
    ~SettingsDialog() override;

    void retranslate();

signals:
    void languageChanged(int langIndex);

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

private:
    void setButtonImage(QPushButton *button, const QString &path);
    void applyTexts();
    void fitToContents();

    Ui_SettingsDialog *ui;
    VideoProcessor *videoProcessor;
    TcpServer *tcpServer;
    VideoSettingsWidget *videoSettingsWidget = nullptr;
    TcpSettingsDialog *tcpSettingsDialog = nullptr;
    ReportEditDialog *reportEditDialog = nullptr;
    int screenWidth = 0;
    int screenHeight = 0;
};
