#include "DicomService.h"

#include "DicomAssociation.h"
#include "OutboxSender.h"
#include "PacsSettingsDialog.h"
#include "ReportDicomLink.h"
#include "ReportEditDialog.h"
#include "StoragePaths.h"
#include "VideoSender.h"

#include <QCoreApplication>
#include <QDate>
#include <QWidget>

DicomService::DicomService(QObject *parent)
    : DicomService(StationSettings::defaultPath(), StoragePaths::outboxDir(), parent)
{
}

DicomService::DicomService(const QString &settingsPath, const QString &outboxFolder,
                           QObject *parent)
    : QObject(parent), m_settings(settingsPath), m_sender(new OutboxSender(outboxFolder, this)),
      m_videos(new VideoSender(outboxFolder, m_sender, this)),
      // Photos of the day taken before the station started may belong to the first examination.
      m_lastExaminationEnd(QDate::currentDate().startOfDay())
{
    connect(m_sender, &OutboxSender::statusChanged, this, &DicomService::statusChanged,
            Qt::QueuedConnection);
    connect(m_settings.config(), &StationConfig::changed, this, [this](const QString &group) {
        if (group == QLatin1String("dicom"))
            applySettings();
    });
    m_sender->setTimeout(m_timeout);
    applySettings();
}

DicomService::~DicomService() = default;

DicomSettings DicomService::settings() const
{
    return m_settings.dicom();
}

bool DicomService::setSettings(const DicomSettings &settings)
{
    return m_settings.setDicom(settings);
}

void DicomService::applySettings()
{
    const DicomSettings s = settings();
    m_sender->setArchive(archive(), s.stationAeTitle);
    m_sender->sendNow();
    emit settingsChanged();
    emit statusChanged();
}

DicomPeer DicomService::archive() const
{
    const DicomSettings s = settings();
    return {s.archiveHost, s.archivePort, s.archiveAeTitle, DicomTls::from(s)};
}

DicomPeer DicomService::worklist() const
{
    const DicomSettings s = settings();
    return {s.worklistHost, s.worklistPort, s.worklistAeTitle, DicomTls::from(s)};
}

int DicomService::timeoutSeconds() const
{
    return m_timeout;
}

void DicomService::setTimeoutSeconds(int seconds)
{
    m_timeout = seconds;
    m_sender->setTimeout(seconds);
}

OutboxSender *DicomService::sender() const
{
    return m_sender;
}

VideoSender *DicomService::videos() const
{
    return m_videos;
}

QString DicomService::outboxText() const
{
    const OutboxSender::Status status = m_sender->status();
    if (status.waiting == 0 && settings().archiveHost.isEmpty())
        return tr("PACS: 未设置存档，报告不发送");
    if (status.waiting == 0)
        return tr("PACS: 没有待发送的对象");
    QString text = tr("PACS: %1 个对象等待发送").arg(status.waiting);
    if (status.lastError.isError())
        text += tr("，上次错误: %1").arg(status.lastError.text());
    return text;
}

QDateTime DicomService::lastExaminationEnd() const
{
    return m_lastExaminationEnd;
}

void DicomService::setLastExaminationEnd(const QDateTime &when)
{
    m_lastExaminationEnd = when;
}

ReportDicomLink *DicomService::attach(ReportEditDialog *editor, const QString &photoFolder)
{
    if (!editor)
        return nullptr;
    if (auto *link = editor->findChild<ReportDicomLink *>())
        return link;
    return new ReportDicomLink(this, editor, photoFolder);
}

void DicomService::showSettingsPage(QWidget *parent)
{
    auto *page = parent ? parent->findChild<PacsSettingsDialog *>() : nullptr;
    if (!page)
        page = new PacsSettingsDialog(this, parent);
    page->show();
    page->raise();
}
