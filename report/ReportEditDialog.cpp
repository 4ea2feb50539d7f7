#include "ReportEditDialog.h"
#include "StoragePaths.h"
#include "ui_ReportEditDialog.h"

#include "DocxWriter.h"
#include "FileUtils.h"
#include "PdfWriter.h"

#include "ButtonImage.h"
#include "ScreenPlacement.h"
#include "StationDialogs.h"
#include "ToolWindow.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDrag>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QThread>

namespace {

const char *const EmptySlotStyle =
    "QLabel {  border: 2px dashed rgb(100, 100, 100);  border-radius: 8px;  background-color: "
    "rgb(40, 40, 40);  color: rgb(150, 150, 150);  font-size: 12px;}QLabel:hover {  "
    "border-color: rgb(32, 74, 135);  background-color: rgb(50, 50, 60);}";

// A Word report takes a few seconds at most; a save still running after this
// is stuck on its disk.
constexpr unsigned long wordSaveWaitMs = 30000;
constexpr unsigned long wordCancelWaitMs = 5000;

const char *const FilledSlotStyle =
    "QLabel {  border: 2px solid rgb(32, 74, 135);  border-radius: 8px;  background-color: "
    "rgb(20, 20, 20);}QLabel:hover {  border-color: rgb(60, 120, 200);}";

// The picture, carrying its file's time: the photo's, which the archive is told.
QImage readPicture(const QString &path)
{
    QImage image(path);
    if (!image.isNull())
        image.setText(ReportData::captureTimeKey(),
                      QFileInfo(path).lastModified().toString(Qt::ISODateWithMs));
    return image;
}

} // namespace

ReportEditDialog::ReportEditDialog(const QString &imageFolder, QWidget *parent)
    : QWidget(parent), ui(new Ui_ReportEditDialog), imageFolder(imageFolder)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // A tool window: the capture keys and the pedal keep working while it is open.
    ToolWindow::makeTool(this);
    setWindowTitle(tr("报告编辑"));

    setMinimumSize(700, 500);
    ScreenPlacement::sizeAndCentre(this, QSizeF(0.75, 0.75));

    ui->examDateEdit->setText(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    formTitle = ui->titleEdit->text();

    ButtonImage::set(ui->closeBtn, QStringLiteral(":/exit.png"), 36);
    ButtonImage::set(ui->savePdfBtn, QStringLiteral(":/imgs/eyephoto.png"), 36);
    ButtonImage::set(ui->saveWordBtn, QStringLiteral(":/imgs/eyevideo.png"), 36);

    connect(ui->closeBtn, &QPushButton::clicked, this, &ReportEditDialog::onCloseClicked);
    connect(ui->savePdfBtn, &QPushButton::clicked, this, &ReportEditDialog::onSavePdfClicked);
    connect(ui->saveWordBtn, &QPushButton::clicked, this, &ReportEditDialog::onSaveWordClicked);

    setupImageSlots();
}

ReportEditDialog::~ReportEditDialog()
{
    // The worker writes into the report folder, not into this window: let it
    // end, and only a save stuck past the bound is called off.
    if (wordThread && !wordThread->wait(wordSaveWaitMs)) {
        *wordCancel = true;
        if (!wordThread->wait(wordCancelWaitMs)) {
            // Destroying a running QThread aborts the program; the worker
            // holds nothing of this window, so it is left to end on its own.
            qWarning() << "[ReportEditDialog] Word save did not end; left running";
            (void)wordThread.release();
        }
    }
    if (wordSaving)
        QApplication::restoreOverrideCursor();
    delete ui;
}

void ReportEditDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The form's texts come back; what the operator typed and picked stays. The
    // title follows the language only while it is the form's own.
    const QString title = ui->titleEdit->text();
    ui->retranslateUi(this);
    setWindowTitle(tr("报告编辑"));
    const QString newFormTitle = ui->titleEdit->text();
    if (title != formTitle)
        ui->titleEdit->setText(title);
    formTitle = newFormTitle;
    for (int i = 0; i < SlotCount; ++i)
        updateImageLabel(i);
    retranslateSlotMenu();
}

void ReportEditDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The date is the one field filled in for the operator: it must show whole
    // in the font the window's theme gives it, known only once shown.
    ui->examDateEdit->ensurePolished();
    const QFontMetrics metrics(ui->examDateEdit->font());
    ui->examDateEdit->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000-00-00")) +
                                      2 * metrics.averageCharWidth() + 12);
}

// On a row of its own above the save buttons: beside them it would squeeze
// them on a small screen.
void ReportEditDialog::addTool(QWidget *tool)
{
    ui->mainLayout->insertWidget(ui->mainLayout->count() - 1, tool);
}

void ReportEditDialog::setPatient(const QString &name, const QString &gender, const QString &age,
                                  const QString &caseNo)
{
    ui->nameEdit->setText(name);
    ui->genderEdit->setText(gender);
    ui->ageEdit->setText(age);
    ui->caseNoEdit->setText(caseNo);
}

void ReportEditDialog::setupImageSlots()
{
    imageLabels[0] = ui->imageLabel1;
    imageLabels[1] = ui->imageLabel2;
    imageLabels[2] = ui->imageLabel3;
    imageLabels[3] = ui->imageLabel4;
    for (int i = 0; i < SlotCount; ++i) {
        QLabel *label = imageLabels[i];
        label->setText(tr("点击添加图片 %1").arg(i + 1));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QString::fromLatin1(EmptySlotStyle));
        label->installEventFilter(this);
        label->setAcceptDrops(true);
    }

    slotMenu = new QMenu(this);
    QAction *other = slotMenu->addAction(QString(), this, [this] { onImageClicked(menuSlot); });
    other->setObjectName(QStringLiteral("otherPictureAction"));
    QAction *remove = slotMenu->addAction(QString(), this, [this] { removeImage(menuSlot); });
    remove->setObjectName(QStringLiteral("removePictureAction"));
    retranslateSlotMenu();
}

void ReportEditDialog::retranslateSlotMenu()
{
    slotMenu->actions().at(0)->setText(tr("其他图片..."));
    slotMenu->actions().at(1)->setText(tr("移除图片"));
}

bool ReportEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    for (int i = 0; i < SlotCount; ++i) {
        if (watched == imageLabels[i])
            return handleSlotEvent(i, event) || QWidget::eventFilter(watched, event);
    }
    return QWidget::eventFilter(watched, event);
}

// A click picks another picture, a right click offers removing it, and a drag
// moves a picture onto another slot.
bool ReportEditDialog::handleSlotEvent(int index, QEvent *event)
{
    static const char *const slotMime = "application/x-orvik-report-slot";
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            showSlotMenu(index, mouse->globalPos());
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            pressedSlot = index;
            pressPos = mouse->pos();
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (pressedSlot != index || !hasImage[index] || !(mouse->buttons() & Qt::LeftButton) ||
            (mouse->pos() - pressPos).manhattanLength() < QApplication::startDragDistance())
            return false;
        pressedSlot = -1;
        auto *drag = new QDrag(imageLabels[index]);
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(slotMime), QByteArray::number(index));
        drag->setMimeData(mime);
        drag->setPixmap(QPixmap::fromImage(
            images[index].scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        drag->exec(Qt::MoveAction);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (pressedSlot == index) {
            pressedSlot = -1;
            onImageClicked(index);
            return true;
        }
        return false;
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (drag->mimeData()->hasFormat(QLatin1String(slotMime))) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        bool ok = false;
        const int from = drop->mimeData()->data(QLatin1String(slotMime)).toInt(&ok);
        if (!ok)
            return false;
        moveImage(from, index);
        drop->acceptProposedAction();
        return true;
    }
    default:
        return false;
    }
}

void ReportEditDialog::showSlotMenu(int index, const QPoint &globalPos)
{
    menuSlot = index;
    slotMenu->actions().at(1)->setEnabled(hasImage[index]);
    slotMenu->popup(globalPos);
}

bool ReportEditDialog::slotHasImage(int index) const
{
    return index >= 0 && index < SlotCount && hasImage[index];
}

void ReportEditDialog::removeImage(int index)
{
    if (!slotHasImage(index))
        return;
    images[index] = QImage();
    hasImage[index] = false;
    updateImageLabel(index);
}

void ReportEditDialog::moveImage(int from, int to)
{
    if (from == to || !slotHasImage(from) || to < 0 || to >= SlotCount)
        return;
    const QImage moved = images[from];
    const int step = from < to ? 1 : -1;
    for (int i = from; i != to; i += step) {
        images[i] = images[i + step];
        hasImage[i] = hasImage[i + step];
    }
    images[to] = moved;
    hasImage[to] = true;
    for (int i = 0; i < SlotCount; ++i)
        updateImageLabel(i);
}

void ReportEditDialog::startReport(const ReportStart &start)
{
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        edit->clear();
    for (QPlainTextEdit *edit : findChildren<QPlainTextEdit *>())
        edit->clear();
    for (QTextEdit *edit : findChildren<QTextEdit *>())
        edit->clear();
    ui->titleEdit->setText(formTitle);
    setPatient(start.name, start.gender, start.age, start.caseNo);
    const QDate day = start.examDate.isValid() ? start.examDate : QDate::currentDate();
    ui->examDateEdit->setText(day.toString(QStringLiteral("yyyy-MM-dd")));

    int slot = 0;
    for (const QString &path : start.pictures) {
        if (slot == SlotCount)
            break;
        const QImage image = readPicture(path);
        if (image.isNull()) {
            qWarning() << "[ReportEditDialog] 图片无法读取:" << path;
            continue;
        }
        images[slot] = image;
        hasImage[slot++] = true;
    }
    for (; slot < SlotCount; ++slot) {
        images[slot] = QImage();
        hasImage[slot] = false;
    }
    for (int i = 0; i < SlotCount; ++i)
        updateImageLabel(i);
    // The patient is filled in: what is left to type are the findings.
    ui->findingsEdit->setFocus();
}

void ReportEditDialog::onImageClicked(int index)
{
    if (index < 0 || index >= SlotCount)
        return;

    const QString startFolder = QDir(imageFolder).exists() ? imageFolder : QDir::homePath();
    const QString file =
        StationDialogs::openFileName(this, tr("选择图片 %1").arg(index + 1), startFolder,
                                     tr("图片文件 (*.jpg *.jpeg *.png *.bmp)"));
    if (file.isEmpty())
        return;

    // The content decides the format, so a mislabelled file is still read or refused cleanly.
    const QImage image = readPicture(file);
    if (image.isNull()) {
        StationDialogs::warning(this, tr("错误"), tr("无法加载图片"));
        return;
    }

    images[index] = image;
    hasImage[index] = true;
    updateImageLabel(index);
}

void ReportEditDialog::updateImageLabel(int index)
{
    if (index < 0 || index >= SlotCount)
        return;

    QLabel *label = imageLabels[index];
    if (!hasImage[index]) {
        label->setPixmap(QPixmap());
        label->setText(tr("点击添加图片 %1").arg(index + 1));
        label->setStyleSheet(QString::fromLatin1(EmptySlotStyle));
        return;
    }

    const QPixmap scaled =
        QPixmap::fromImage(images[index])
            .scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setText(QString());
    label->setPixmap(scaled);
    label->setStyleSheet(QString::fromLatin1(FilledSlotStyle));
}

void ReportEditDialog::onCloseClicked()
{
    hide();
}

ReportData ReportEditDialog::collectData()
{
    ReportData data;
    const QString title = ui->titleEdit->text();
    data.title = title.isEmpty() ? tr("内窥镜检查报告单") : title;
    data.patientName = ui->nameEdit->text();
    data.gender = ui->genderEdit->text();
    data.age = ui->ageEdit->text();
    data.caseNo = ui->caseNoEdit->text();
    data.phone = ui->phoneEdit->text();
    data.dept = ui->deptEdit->text();
    data.bedNo = ui->bedNoEdit->text();
    data.examDate = ui->examDateEdit->text();
    data.doctor = ui->doctorEdit->text();
    data.device = ui->deviceEdit->text();
    data.findings = ui->findingsEdit->toPlainText();
    data.diagnosis = ui->diagnosisEdit->toPlainText();
    data.conclusion = ui->conclusionEdit->toPlainText();

    // Captions carry the slot number, not the running count.
    for (int n = 1; n <= SlotCount; ++n) {
        if (!hasImage[n - 1])
            continue;
        data.images.append(images[n - 1]);
        data.imageCaptions.append(
            QStringLiteral("%1-%2").arg(QString::number(n), ui->examDateEdit->text()));
    }
    return data;
}

QString ReportEditDialog::generateFileName(const QString &prefix, const QString &extension)
{
    const QString folder = StoragePaths::reportDir();
    QDir().mkpath(folder);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    // A second save within the same second must not replace the first report.
    return FileUtils::uniqueFilePath(
        QStringLiteral("%1/%2_%3.%4").arg(folder, prefix, stamp, extension));
}

void ReportEditDialog::onSavePdfClicked()
{
    saveReport(true);
}

void ReportEditDialog::onSaveWordClicked()
{
    saveReport(false);
}

void ReportEditDialog::saveReport(bool pdf)
{
    if (wordSaving || wordThread)
        return;
    const ReportData data = collectData();
    if (data.patientName.isEmpty()) {
        StationDialogs::warning(this, tr("提示"), tr("请输入患者姓名"));
        return;
    }

    // The prefix is part of the file name, not of the interface: it is never translated.
    const QString path = generateFileName(QStringLiteral("报告"),
                                          pdf ? QStringLiteral("pdf") : QStringLiteral("docx"));
    if (pdf) {
        PdfWriter writer;
        const bool written = writer.write(data, path);
        showOutcome(true, data, path, written ? QString() : writer.lastError());
        return;
    }

    // Encoding camera pictures as PNG takes about a second; the window keeps
    // painting meanwhile, with the save buttons off so no second save starts.
    // The worker has its own copy of the report and its own writer, so closing
    // the editor cannot pull either away from under it.
    ui->savePdfBtn->setEnabled(false);
    ui->saveWordBtn->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    wordData = data;
    wordPath = path;
    wordSaving = true;
    wordCancel = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> cancel = wordCancel;
    QPointer<ReportEditDialog> editor(this);
    wordThread.reset(QThread::create([data, path, cancel, editor]() {
        DocxWriter writer;
        QString error;
        if (!writer.write(data, path, cancel.get()))
            error = writer.lastError().isEmpty() ? QStringLiteral("?") : writer.lastError();
        // Queued to the editor's thread, and dropped there if it is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [editor, error]() {
                if (editor)
                    editor->onWordWritten(error);
            },
            Qt::QueuedConnection);
    }));
    wordThread->start();
}

void ReportEditDialog::onWordWritten(const QString &error)
{
    // The worker's last step was to send this; it is ending, if not gone.
    if (wordThread && wordThread->wait(wordSaveWaitMs))
        wordThread.reset();
    wordSaving = false;
    QApplication::restoreOverrideCursor();
    ui->savePdfBtn->setEnabled(true);
    ui->saveWordBtn->setEnabled(true);
    showOutcome(false, wordData, wordPath, error);
    wordData = ReportData();
}

void ReportEditDialog::showOutcome(bool pdf, const ReportData &data, const QString &path,
                                   const QString &error)
{
    if (error.isEmpty()) {
        emit reportSaved(data, path);
        const QString text = pdf ? tr("PDF 报告已保存至:\n%1") : tr("Word 报告已保存至:\n%1");
        StationDialogs::information(this, tr("成功"), text.arg(path));
        qDebug() << (pdf ? "[ReportEditDialog] PDF 已保存:" : "[ReportEditDialog] Word 已保存:")
                 << path;
    } else {
        const QString text = pdf ? tr("生成 PDF 失败: %1") : tr("生成 Word 失败: %1");
        StationDialogs::critical(this, tr("错误"), text.arg(error));
    }
}
