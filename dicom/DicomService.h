#pragma once

#include "StationSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class MppsSender;
class OutboxSender;
class VideoSender;
struct DicomObjectId;
struct MppsStep;
class ReportDicomLink;
class ReportEditDialog;
class QWidget;
struct DicomPeer;

// The station's link to the clinic's archive and worklist: owns the outbox
// sender (started with the station, so objects left by an earlier run go out),
// follows the DICOM settings, and equips report editors with the worklist and export.
class DicomService : public QObject
{
    Q_OBJECT

public:
    explicit DicomService(QObject *parent = nullptr);
    DicomService(const QString &settingsPath, const QString &outboxFolder,
                 QObject *parent = nullptr);
    ~DicomService() override;

    DicomSettings settings() const;
    // Saves the values that changed; settingsChanged() follows when any did.
    bool setSettings(const DicomSettings &settings);
    DicomPeer archive() const;
    DicomPeer worklist() const;

    // Time limit of every network exchange, in seconds.
    int timeoutSeconds() const;
    void setTimeoutSeconds(int seconds);

    OutboxSender *sender() const;
    // Transcodes recordings into the outbox in the background.
    VideoSender *videos() const;
    MppsSender *mpps() const;
    // The open examination's performed procedure step: created when it opens, ended
    // (listing the objects the archive took meanwhile) when it ends or another opens.
    // Nothing when no peer is set. Survives a restart of the station.
    void examinationOpened(qint64 examinationId, const MppsStep &step);
    void examinationClosed(const QDateTime &when);
    // One line for the windows: what waits in the outbox and the last error.
    QString outboxText() const;

    // Photos taken after this belong to the next examination.
    QDateTime lastExaminationEnd() const;
    void setLastExaminationEnd(const QDateTime &when);

    // Gives the editor the worklist action, the extra-photo box and the outbox line,
    // and sends what it saves. `photoFolder` holds the photos in yyyyMMdd folders.
    ReportDicomLink *attach(ReportEditDialog *editor, const QString &photoFolder);
    // The PACS settings page, one per parent window.
    void showSettingsPage(QWidget *parent);

signals:
    void statusChanged();
    // The "[dicom]" settings changed, saved here or edited in the file.
    void settingsChanged();

private:
    void applySettings();
    void objectStored(const DicomObjectId &object);
    void saveOpenStep() const;
    void loadOpenStep();

    StationSettings m_settings;
    OutboxSender *m_sender;
    VideoSender *m_videos;
    MppsSender *m_mpps;
    // The step begun and not yet ended, kept in its folder.
    qint64 m_stepExamination = 0;
    QString m_stepUid;
    QList<DicomObjectId> m_stepObjects;
    int m_timeout = 15;
    QDateTime m_lastExaminationEnd;
};
