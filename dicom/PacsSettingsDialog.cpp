/*
 * Shows the service's DICOM settings in a window, checks and saves what the operator typed, and
 * runs a C-ECHO against the archive or worklist peer built from the typed values. m_shown holds
 * the settings as last loaded or saved. typedSettings starts from it, so keys without a field
 * survive. Comparing the typed values with it tells whether the operator has edited anything, and
 * that decides whether a change saved elsewhere may reload the fields. While a test runs,
 * m_testing blocks reloads and a second test until the echo's result callback clears it.
 */
#include "PacsSettingsDialog.h"
#include "ui_PacsSettingsDialog.h"

#include "DicomAssociation.h"
#include "DicomService.h"
#include "DicomUid.h"
#include "ToolWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

PacsSettingsDialog::PacsSettingsDialog(DicomService *service, QWidget *parent)
    : QDialog(parent), ui(new Ui_PacsSettingsDialog), m_service(service)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);
    // A tool window: the capture keys and the pedal keep working while it is open.
    ToolWindow::makeTool(this);
    // The file's ranges, so the page cannot save what the file would not take back.
    const struct
    {
        QLineEdit *edit;
        StationKey key;
    } texts[] = {
        {ui->stationAeEdit, StationKey::DicomStationAeTitle},
        {ui->archiveHostEdit, StationKey::DicomArchiveHost},
        {ui->archiveAeEdit, StationKey::DicomArchiveAeTitle},
        {ui->worklistHostEdit, StationKey::DicomWorklistHost},
        {ui->worklistAeEdit, StationKey::DicomWorklistAeTitle},
        {ui->institutionEdit, StationKey::DicomInstitution},
        {ui->mppsHostEdit, StationKey::DicomMppsHost},
        {ui->mppsAeEdit, StationKey::DicomMppsAeTitle},
    };
    // Each text field refuses input beyond the maximum the station config declares for its key, so
    // a saved value always fits what the file accepts back.
    for (const auto &text : texts)
        text.edit->setMaxLength(int(StationConfig::key(text.key).maximum));
    for (const auto &port :
         {std::make_pair(ui->archivePortSpin, StationKey::DicomArchivePort),
          std::make_pair(ui->worklistPortSpin, StationKey::DicomWorklistPort),
          std::make_pair(ui->commitmentPortSpin, StationKey::DicomCommitmentPort),
          std::make_pair(ui->mppsPortSpin, StationKey::DicomMppsPort)}) {
        const SettingKey &key = StationConfig::key(port.second);
        // The spin box clamps any value set later into this range, so a loaded port outside the
        // key's range shows clamped.
        port.first->setRange(int(key.minimum), int(key.maximum));
    }

    connect(ui->saveButton, &QPushButton::clicked, this, &PacsSettingsDialog::save);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->testArchiveButton, &QPushButton::clicked, this, &PacsSettingsDialog::testArchive);
    connect(ui->testWorklistButton, &QPushButton::clicked, this, &PacsSettingsDialog::testWorklist);
    // The outbox line follows the service's status while the window is open.
    connect(service, &DicomService::statusChanged, this, &PacsSettingsDialog::showOutbox);
    // Values saved elsewhere show here, unless the operator is typing over them.
    connect(service, &DicomService::settingsChanged, this, [this] {
        // typedSettings() equal to m_shown means the fields still hold what was loaded, so
        // reloading loses no typing. During a test the reload waits, because load() would clear
        // the "testing" message.
        if (!m_testing && typedSettings() == m_shown)
            load();
    });
    // Fills the fields once at construction; showEvent fills them again on every showing.
    load();
}

PacsSettingsDialog::~PacsSettingsDialog()
{
    delete ui;
}

void PacsSettingsDialog::load()
{
    const DicomSettings s = m_service->settings();
    // Recorded before the fields are filled: this is the baseline that typedSettings and the
    // settingsChanged handler compare against.
    m_shown = s;
    ui->stationAeEdit->setText(s.stationAeTitle);
    ui->archiveHostEdit->setText(s.archiveHost);
    ui->archivePortSpin->setValue(s.archivePort);
    ui->archiveAeEdit->setText(s.archiveAeTitle);
    ui->worklistHostEdit->setText(s.worklistHost);
    ui->worklistPortSpin->setValue(s.worklistPort);
    ui->worklistAeEdit->setText(s.worklistAeTitle);
    ui->institutionEdit->setText(s.institution);
    ui->uidRootEdit->setText(s.uidRoot);
    ui->storageCommitmentCheck->setChecked(s.storageCommitment);
    ui->commitmentPortSpin->setValue(s.commitmentPort);
    ui->mppsHostEdit->setText(s.mppsHost);
    ui->mppsPortSpin->setValue(s.mppsPort);
    ui->mppsAeEdit->setText(s.mppsAeTitle);
    ui->tlsCheck->setChecked(s.tls);
    ui->tlsCertificateEdit->setText(s.tlsCertificate);
    ui->tlsPrivateKeyEdit->setText(s.tlsPrivateKey);
    ui->tlsTrustedEdit->setText(s.tlsTrustedCertificates);
    ui->sendVideosCheck->setChecked(s.sendVideos);
    // Clears any earlier result, since it described values that may no longer be shown.
    showMessage(QString(), false);
    showOutbox();
}

void PacsSettingsDialog::showEvent(QShowEvent *event)
{
    // Another page or the file may have changed the values since.
    if (!m_testing)
        load();
    QDialog::showEvent(event);
}

DicomSettings PacsSettingsDialog::typedSettings() const
{
    // Keys the page does not show (the listening address, the time-out) stay as they are.
    DicomSettings s = m_shown;
    // Every text is trimmed, so " ARCHIVE " compares and saves as "ARCHIVE".
    s.stationAeTitle = ui->stationAeEdit->text().trimmed();
    s.archiveHost = ui->archiveHostEdit->text().trimmed();
    s.archivePort = ui->archivePortSpin->value();
    s.archiveAeTitle = ui->archiveAeEdit->text().trimmed();
    s.worklistHost = ui->worklistHostEdit->text().trimmed();
    s.worklistPort = ui->worklistPortSpin->value();
    s.worklistAeTitle = ui->worklistAeEdit->text().trimmed();
    s.institution = ui->institutionEdit->text().trimmed();
    s.uidRoot = ui->uidRootEdit->text().trimmed();
    s.storageCommitment = ui->storageCommitmentCheck->isChecked();
    s.commitmentPort = ui->commitmentPortSpin->value();
    s.mppsHost = ui->mppsHostEdit->text().trimmed();
    s.mppsPort = ui->mppsPortSpin->value();
    s.mppsAeTitle = ui->mppsAeEdit->text().trimmed();
    s.tls = ui->tlsCheck->isChecked();
    s.tlsCertificate = ui->tlsCertificateEdit->text().trimmed();
    s.tlsPrivateKey = ui->tlsPrivateKeyEdit->text().trimmed();
    s.tlsTrustedCertificates = ui->tlsTrustedEdit->text().trimmed();
    s.sendVideos = ui->sendVideosCheck->isChecked();
    return s;
}

QString PacsSettingsDialog::problem() const
{
    // Checks run in a fixed order and the first problem found is returned: AE titles (station,
    // archive, worklist, MPPS), then TLS trust, then the certificate/key pair, then the UID root.
    const DicomSettings s = typedSettings();
    for (const QString &ae :
         {s.stationAeTitle, s.archiveAeTitle, s.worklistAeTitle, s.mppsAeTitle}) {
        const QString problem = DicomAssociation::aeTitleProblem(ae);
        // The first AE title that fails wins; the titles after it are not checked.
        if (!problem.isEmpty())
            return problem;
    }
    if (s.tls && s.tlsTrustedCertificates.isEmpty())
        return tr("TLS 需要受信任的证书 (对方的 CA 证书)");
    // Compares emptiness, so both empty or both set passes. A certificate with no key gives false
    // != true and is refused.
    if (s.tlsCertificate.isEmpty() != s.tlsPrivateKey.isEmpty())
        return tr("本机证书与本机私钥须同时设置");
    const int uidRootLength = int(StationConfig::key(StationKey::DicomUidRoot).maximum);
    // An empty UID root passes; a non-empty one must be valid and fit the key's maximum length.
    if (!s.uidRoot.isEmpty() && (!DicomUid::isValid(s.uidRoot) || s.uidRoot.size() > uidRootLength))
        return tr("UID 根 \"%1\" 无效: 只能由数字和点组成，最多 30 个字符").arg(s.uidRoot);
    return QString();
}

bool PacsSettingsDialog::save()
{
    // Nothing is written while problem() reports anything.
    const QString wrong = problem();
    if (!wrong.isEmpty()) {
        showMessage(wrong, true);
        return false;
    }
    const DicomSettings typed = typedSettings();
    // On a failed write m_shown stays as before, so the typed values still count as edits and an
    // outside change will not overwrite them.
    if (!m_service->setSettings(typed)) {
        showMessage(tr("设置无法写入 station.ini"), true);
        return false;
    }
    // The saved values become the baseline, so the fields now count as untyped and later outside
    // changes reload them again.
    m_shown = typed;
    qDebug() << "[PacsSettingsDialog] PACS 设置已保存";
    showMessage(tr("设置已保存"), false);
    return true;
}

void PacsSettingsDialog::testArchive()
{
    test(true);
}

void PacsSettingsDialog::testWorklist()
{
    test(false);
}

void PacsSettingsDialog::test(bool archive)
{
    // Only one echo at a time; m_testing is cleared only by the result callback below.
    if (m_testing)
        return;
    const DicomSettings s = typedSettings();
    // The peer comes from the typed values, not the saved ones, so an address can be tested before
    // saving. Both peers take TLS from the same typed settings.
    const DicomPeer peer =
        archive ? DicomPeer{s.archiveHost, s.archivePort, s.archiveAeTitle, DicomTls::from(s)}
                : DicomPeer{s.worklistHost, s.worklistPort, s.worklistAeTitle, DicomTls::from(s)};
    const QString callingAe = s.stationAeTitle;
    const int timeout = m_service->timeoutSeconds();
    // Both test buttons stay disabled until the echo's result arrives.
    m_testing = true;
    ui->testArchiveButton->setEnabled(false);
    ui->testWorklistButton->setEnabled(false);
    showMessage(tr("正在测试 %1 ...").arg(peer.address()), false);

    // The job body captures only copied values plus the cancel token and reads no widget. It
    // returns a second function carrying the result, and that function resets m_testing and the
    // buttons and shows the outcome.
    m_echo.start([this, peer, callingAe, timeout](DicomCancel &cancel) {
        const DicomError error = DicomAssociation::echo(peer, callingAe, timeout, &cancel);
        return std::function<void()>([this, peer, error] {
            m_testing = false;
            ui->testArchiveButton->setEnabled(true);
            ui->testWorklistButton->setEnabled(true);
            if (error.isError())
                showMessage(tr("连接失败: %1").arg(error.text()), true);
            else
                showMessage(tr("连接成功: %1 (%2) 已应答").arg(peer.aeTitle, peer.address()),
                            false);
        });
    });
}

void PacsSettingsDialog::showMessage(const QString &text, bool error)
{
    ui->resultLabel->setText(text);
    // Red for an error, green for anything else, including the empty message that load() sets.
    ui->resultLabel->setStyleSheet(error ? QStringLiteral("color: rgb(220, 60, 60);")
                                         : QStringLiteral("color: rgb(60, 170, 60);"));
}

void PacsSettingsDialog::showOutbox()
{
    ui->outboxLabel->setText(m_service->outboxText());
}

void PacsSettingsDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi resets only the form's own texts; the outbox line is set by code, so it is
        // read again here.
        ui->retranslateUi(this);
        showOutbox();
    }
    QDialog::changeEvent(event);
}
