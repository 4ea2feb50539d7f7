/*
 * Wires the station's DICOM parts together: the constructor builds the outbox sender, the video
 * sender that feeds it and the procedure-step sender, then reapplies the "dicom" settings group
 * each time it changes. Objects the outbox reports stored are gathered into the open procedure
 * step. The step's examination id, step UID and object list are mirrored to open-step.txt in the
 * procedure-step folder, so a restarted station can still end the step it began. examinationOpened
 * ends any other open step before it begins a new one, and examinationClosed queues the end
 * message that lists the gathered objects.
 */
#include "DicomService.h"

#include "DicomAssociation.h"
#include "MppsSender.h"
#include "OutboxSender.h"
#include "PacsSettingsDialog.h"
#include "ReportDicomLink.h"
#include "ReportEditDialog.h"
#include "StoragePaths.h"
#include "VideoSender.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>

DicomService::DicomService(QObject *parent)
    : DicomService(StationSettings::defaultPath(), StoragePaths::outboxDir(), parent)
{
}

// m_videos is handed m_sender, which works because m_sender is declared, and so initialized,
// before it.
DicomService::DicomService(const QString &settingsPath, const QString &outboxFolder,
                           QObject *parent)
    : QObject(parent), m_settings(settingsPath), m_sender(new OutboxSender(outboxFolder, this)),
      m_videos(new VideoSender(outboxFolder, m_sender, this)),
      // Beside the outbox: messages to the procedure step peer wait there.
      m_mpps(new MppsSender(QDir::cleanPath(outboxFolder + QStringLiteral("/../mpps")), this)),
      // Photos of the day taken before the station started may belong to the first examination.
      m_lastExaminationEnd(QDate::currentDate().startOfDay())
{
    // Registering the type lets queued connections carry DicomObjectId, which objectStored passes.
    qRegisterMetaType<DicomObjectId>();
    // Queued, so the handlers run in this object's thread whichever thread the sender emits from.
    connect(m_sender, &OutboxSender::statusChanged, this, &DicomService::statusChanged,
            Qt::QueuedConnection);
    connect(m_sender, &OutboxSender::objectStored, this, &DicomService::objectStored,
            Qt::QueuedConnection);
    // Restores a step left open by an earlier run, so objects stored from now on join it and a
    // later close ends it.
    loadOpenStep();
    // Changes to other groups are ignored; only "dicom" reapplies.
    connect(m_settings.config(), &StationConfig::changed, this, [this](const QString &group) {
        if (group == QLatin1String("dicom"))
            applySettings();
    });
    // The timeout is pushed before applySettings wakes both senders, so their first exchanges
    // already use m_timeout (15 seconds unless changed).
    m_sender->setTimeout(m_timeout);
    m_mpps->setTimeout(m_timeout);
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
    // sendNow retries waiting objects against the new archive at once, and setPeer also wakes the
    // procedure-step thread.
    m_sender->setArchive(archive(), s.stationAeTitle);
    m_sender->setCommitment(s.storageCommitment, s.commitmentAddress, s.commitmentPort,
                            s.commitmentTimeout);
    m_sender->sendNow();
    m_mpps->setPeer({s.mppsHost, s.mppsPort, s.mppsAeTitle, DicomTls::from(s)}, s.stationAeTitle);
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

// Only the outbox and procedure-step senders are told here.
void DicomService::setTimeoutSeconds(int seconds)
{
    m_timeout = seconds;
    m_sender->setTimeout(seconds);
    m_mpps->setTimeout(seconds);
}

OutboxSender *DicomService::sender() const
{
    return m_sender;
}

VideoSender *DicomService::videos() const
{
    return m_videos;
}

MppsSender *DicomService::mpps() const
{
    return m_mpps;
}

// Opening the examination whose step is already open does nothing. Any other open step is ended as
// of now first. With no procedure-step host set, no step begins. If begin fails it returns an
// empty UID, m_stepExamination becomes 0, and saveOpenStep removes the file.
void DicomService::examinationOpened(qint64 examinationId, const MppsStep &step)
{
    if (examinationId == m_stepExamination && !m_stepUid.isEmpty())
        return;
    examinationClosed(QDateTime::currentDateTime());
    const DicomSettings s = settings();
    if (s.mppsHost.isEmpty())
        return;
    m_stepUid = m_mpps->begin(step, s.stationAeTitle, s.uidRoot);
    m_stepExamination = m_stepUid.isEmpty() ? 0 : examinationId;
    m_stepObjects.clear();
    saveOpenStep();
}

// Does nothing when no step is open. Otherwise it queues the end message, clears the state and
// saves it, which deletes open-step.txt.
void DicomService::examinationClosed(const QDateTime &when)
{
    if (m_stepUid.isEmpty())
        return;
    m_mpps->end(m_stepUid, when, m_stepObjects);
    m_stepUid.clear();
    m_stepExamination = 0;
    m_stepObjects.clear();
    saveOpenStep();
}

// Objects are matched by SOP instance UID, so an object the archive reports twice is listed once.
// The list is saved after each addition so a restart keeps it.
void DicomService::objectStored(const DicomObjectId &object)
{
    if (m_stepUid.isEmpty())
        return;
    for (const DicomObjectId &known : qAsConst(m_stepObjects)) {
        if (known.sopInstance == object.sopInstance)
            return;
    }
    m_stepObjects.append(object);
    saveOpenStep();
}

// Writes lines of tab-separated fields: "examination" id, "step" UID, then one "object" line per
// object (series, class, instance). QSaveFile replaces the file only on commit, so a crash leaves
// either the old or the new file whole.
void DicomService::saveOpenStep() const
{
    const QString path = m_mpps->folder() + QStringLiteral("/open-step.txt");
    if (m_stepUid.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(m_mpps->folder());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << "examination\t" << m_stepExamination << "\nstep\t" << m_stepUid << '\n';
    for (const DicomObjectId &o : m_stepObjects)
        out << "object\t" << o.seriesUid << '\t' << o.sopClass << '\t' << o.sopInstance << '\n';
    out.flush();
    if (!file.commit())
        qWarning() << "[DicomService] 无法保存进行中的检查步骤:" << path;
}

// Lines with another tag or field count are skipped. A file without a "step" line leaves m_stepUid
// empty, so no step counts as open.
void DicomService::loadOpenStep()
{
    QFile file(m_mpps->folder() + QStringLiteral("/open-step.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        if (f.size() == 2 && f[0] == QLatin1String("examination"))
            m_stepExamination = f[1].toLongLong();
        else if (f.size() == 2 && f[0] == QLatin1String("step"))
            m_stepUid = f[1];
        else if (f.size() == 4 && f[0] == QLatin1String("object"))
            m_stepObjects.append({f[1], f[2], f[3]});
    }
}

// The commitment notes are appended to whichever base line applies. For example, 3 waiting and 2
// awaiting confirmation gives the waiting count followed by the confirmation count, then the last
// error if there was one.
QString DicomService::outboxText() const
{
    const OutboxSender::Status status = m_sender->status();
    // Objects the archive has yet to confirm or has refused are said after the rest.
    QString commitment;
    if (status.awaitingCommitment > 0)
        commitment += tr("，%1 个等待存档确认").arg(status.awaitingCommitment);
    if (status.refused > 0)
        commitment += tr("，%1 个被存档拒绝").arg(status.refused);
    const QString listener = m_sender->listenerError();
    if (!listener.isEmpty())
        commitment += tr("，无法接收存档确认: %1").arg(listener);
    if (status.waiting == 0 && settings().archiveHost.isEmpty())
        return tr("PACS: 未设置存档，报告不发送") + commitment;
    if (status.waiting == 0)
        return tr("PACS: 没有待发送的对象") + commitment;
    QString text = tr("PACS: %1 个对象等待发送").arg(status.waiting) + commitment;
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

// An editor gets one link only: an existing ReportDicomLink child is returned rather than a second
// one being made. A null editor yields null.
ReportDicomLink *DicomService::attach(ReportEditDialog *editor, const QString &photoFolder)
{
    if (!editor)
        return nullptr;
    if (auto *link = editor->findChild<ReportDicomLink *>())
        return link;
    return new ReportDicomLink(this, editor, photoFolder);
}

// A page already under the parent is reused. With a null parent, each call makes a new page.
void DicomService::showSettingsPage(QWidget *parent)
{
    auto *page = parent ? parent->findChild<PacsSettingsDialog *>() : nullptr;
    if (!page)
        page = new PacsSettingsDialog(this, parent);
    page->show();
    page->raise();
}
