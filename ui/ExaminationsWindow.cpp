/*
 * Shows past examinations in a table filled from the station database, and acts on the one
 * selected row: open its report, ask for a resend, give it a day's unassigned captures, or export
 * it. search() fills m_results from the query fields, buildTable() turns m_results into rows whose
 * cells all carry the examination id in Qt::UserRole, and selectionChanged() reads that id back to
 * drive the capture strip, the captures label and which buttons are enabled. An export runs
 * records::exportExamination on a QThread of its own and shares an ExportLink with it. The link's
 * owner pointer, cleared under its mutex by the destructor, decides whether the result is queued
 * back to exportDone(). exportTo() refuses to start while m_exportThread is set, so one export
 * runs at a time.
 */
#include "ExaminationsWindow.h"

#include "CaptureStrip.h"
#include "DicomObjects.h"
#include "DicomUid.h"
#include "ExaminationText.h"
#include "FileManager.h"
#include "RecordsReader.h"
#include "ScreenPlacement.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "ToolWindow.h"

#include <QDateEdit>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

// An export checks its stop flag between files and between pieces of a file.
constexpr int exportWaitMs = 10000;
// Days before today that the From field starts at; the To field starts at today.
constexpr int searchDays = 30;

// Table column order; ColumnCount sizes both the table and the cells array in buildTable(), so a
// new column goes before it and needs a matching header label in retranslate().
enum Column
{
    StartColumn,
    NameColumn,
    PatientIdColumn,
    SexColumn,
    AgeColumn,
    AccessionColumn,
    StatusColumn,
    ColumnCount
};

// Builds a date field owned by parent, with a calendar popup and shown as yyyy-MM-dd.
QDateEdit *dateEdit(const QString &name, const QDate &date, QWidget *parent)
{
    auto *edit = new QDateEdit(date, parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return edit;
}

// Joins at most three paths for the status line and adds an ellipsis when there are more: five
// paths give "a, b, c, …".
QString shownPaths(const QStringList &paths)
{
    const int shown = 3;
    QString text = paths.mid(0, shown).join(QStringLiteral(", "));
    if (paths.size() > shown)
        text += QStringLiteral(", …");
    return text;
}

// The anonymised export's photos as DICOM VL Endoscopic Images under DICOM/, in a
// study and series of their own: the examination's UIDs would lead back to it.
QStringList anonymisedObjects(const QString &folder, const records::Examination &exam,
                              const QStringList &photos, const QAtomicInt *stop, QString *error)
{
    // Patient fields are taken from exam as given; only the study, series and instance UIDs are
    // made fresh here.
    ExamInfo info;
    info.patientName = exam.patient.name;
    info.patientId = exam.patient.patientId;
    info.studyUid = DicomUid::make(QString());
    info.studyDate = exam.start.date();
    info.studyTime = exam.start.time();
    DicomObjects::Instance instance;
    instance.seriesUid = DicomUid::make(QString());
    // The DICOM folder is made only when there are photos, so an export without photos leaves no
    // empty folder.
    if (!photos.isEmpty() && !QDir(folder).mkpath(QStringLiteral("DICOM"))) {
        *error = QStringLiteral("cannot create %1/DICOM").arg(folder);
        return {};
    }
    QStringList names;
    for (const QString &photo : photos) {
        // Checked before each photo; a stop returns an empty list with "stopped" as the error,
        // even when some files are already written.
        if (stop && stop->loadRelaxed() != 0) {
            *error = QStringLiteral("stopped");
            return {};
        }
        const QImage picture(photo);
        if (picture.isNull())
            continue; // copied as it is; not a picture to convert
        // Each converted picture gets a fresh SOP instance UID and the next file name; the number
        // comes from names.size() + 1, so skipped non-pictures leave no gaps: the third picture
        // converted becomes DICOM/IMG00003.dcm.
        instance.sopInstanceUid = DicomUid::make(QString());
        const QString name =
            QStringLiteral("DICOM/IMG%1.dcm").arg(names.size() + 1, 5, 10, QLatin1Char('0'));
        const DicomError written = DicomObjects::writeEndoscopicImage(
            info, instance, picture, folder + QLatin1Char('/') + name);
        // One failed write ends the whole conversion with the DICOM error text and no names.
        if (written.isError()) {
            *error = written.text();
            return {};
        }
        names << name;
        // Instance numbers rise with each file actually written, in step with the file names.
        ++instance.instanceNumber;
    }
    return names;
}

} // namespace

// Every child widget is made in the initialiser list with this window as parent, so Qt deletes
// them with it. The database pointer may be null; the methods that use it check it first, except
// openReport, which runs only on a row that a search found.
ExaminationsWindow::ExaminationsWindow(records::StationDatabase *database, QWidget *parent)
    : QWidget(parent), m_database(database), m_nameLabel(new QLabel(this)),
      m_nameEdit(new QLineEdit(this)), m_patientIdLabel(new QLabel(this)),
      m_patientIdEdit(new QLineEdit(this)), m_fromLabel(new QLabel(this)),
      m_fromEdit(
          dateEdit(QStringLiteral("fromEdit"), QDate::currentDate().addDays(-searchDays), this)),
      m_toLabel(new QLabel(this)),
      m_toEdit(dateEdit(QStringLiteral("toEdit"), QDate::currentDate(), this)),
      m_searchButton(new QPushButton(this)), m_table(new QTableWidget(this)),
      m_capturesLabel(new QLabel(this)), m_strip(new CaptureStrip(database, this)),
      m_reportButton(new QPushButton(this)), m_sendButton(new QPushButton(this)),
      m_exportButton(new QPushButton(this)), m_anonymisedExportButton(new QPushButton(this)),
      m_assignDayEdit(dateEdit(QStringLiteral("assignDayEdit"), QDate::currentDate(), this)),
      m_assignButton(new QPushButton(this)), m_statusLabel(new QLabel(this)),
      m_closeButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("examinationsWindow"));
    // Qt::Window makes it a top-level window even though it has a parent.
    setWindowFlags(Qt::Window);
    ToolWindow::equip(this);
    // Appends to the style sheet that ToolWindow::equip set, so equip has to run first or these
    // rules would be lost.
    setStyleSheet(styleSheet() + QStringLiteral(" QTableWidget { gridline-color: #32435E;"
                                                " selection-background-color: #204A87; }"
                                                " QHeaderView::section { background: #1F2B3C;"
                                                " border: 1px solid #32435E; padding: 2px; }"));
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_patientIdEdit->setObjectName(QStringLiteral("patientIdEdit"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_table->setObjectName(QStringLiteral("resultsTable"));
    m_reportButton->setObjectName(QStringLiteral("reportButton"));
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_anonymisedExportButton->setObjectName(QStringLiteral("anonymisedExportButton"));
    m_assignButton->setObjectName(QStringLiteral("assignButton"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_capturesLabel->setObjectName(QStringLiteral("capturesLabel"));
    m_nameEdit->setClearButtonEnabled(true);
    m_patientIdEdit->setClearButtonEnabled(true);
    // Enter anywhere in the window presses Search.
    m_searchButton->setDefault(true);
    m_statusLabel->setWordWrap(true);
    // Selectable so an error or a list of paths can be copied out of the status line.
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_table->setColumnCount(ColumnCount);
    // Read-only, whole-row, single selection: selectedExamination() reads the first selected item,
    // and every item of a row holds the same id.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The name column takes the spare width; the others keep the widths below until the user drags
    // them.
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(StartColumn, 170);
    m_table->setColumnWidth(PatientIdColumn, 140);
    m_table->setColumnWidth(SexColumn, 70);
    m_table->setColumnWidth(AgeColumn, 90);
    m_table->setColumnWidth(AccessionColumn, 150);
    m_table->setColumnWidth(StatusColumn, 110);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(m_nameLabel);
    searchRow->addWidget(m_nameEdit, 2);
    searchRow->addWidget(m_patientIdLabel);
    searchRow->addWidget(m_patientIdEdit, 1);
    searchRow->addWidget(m_fromLabel);
    searchRow->addWidget(m_fromEdit);
    searchRow->addWidget(m_toLabel);
    searchRow->addWidget(m_toEdit);
    searchRow->addWidget(m_searchButton);

    auto *actionRow = new QHBoxLayout;
    actionRow->addWidget(m_reportButton);
    actionRow->addWidget(m_sendButton);
    actionRow->addWidget(m_exportButton);
    actionRow->addWidget(m_anonymisedExportButton);
    actionRow->addStretch(1);
    actionRow->addWidget(m_assignDayEdit);
    actionRow->addWidget(m_assignButton);

    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(m_statusLabel, 1);
    bottomRow->addWidget(m_closeButton, 0, Qt::AlignBottom);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(searchRow);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_capturesLabel);
    layout->addWidget(m_strip);
    layout->addLayout(actionRow);
    layout->addLayout(bottomRow);

    // Search runs from the button or from Enter in either text field.
    connect(m_searchButton, &QPushButton::clicked, this, &ExaminationsWindow::search);
    connect(m_nameEdit, &QLineEdit::returnPressed, this, &ExaminationsWindow::search);
    connect(m_patientIdEdit, &QLineEdit::returnPressed, this, &ExaminationsWindow::search);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &ExaminationsWindow::selectionChanged);
    connect(m_reportButton, &QPushButton::clicked, this, &ExaminationsWindow::openReport);
    // Only emits the request; the id is 0 when nothing is selected, and then nothing is sent.
    connect(m_sendButton, &QPushButton::clicked, this, [this] {
        if (const qint64 id = selectedExamination())
            emit sendToArchiveRequested(id);
    });
    connect(m_exportButton, &QPushButton::clicked, this,
            [this] { chooseExportFolder(ExportKind::Complete); });
    connect(m_anonymisedExportButton, &QPushButton::clicked, this,
            [this] { chooseExportFolder(ExportKind::Anonymised); });
    // The day is read from the assign date field when the button is clicked.
    connect(m_assignButton, &QPushButton::clicked, this,
            [this] { assignUnassigned(m_assignDayEdit->date()); });
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    // Sets every text and builds the still-empty table.
    retranslate();
    // The strip starts with no examination, and selectionChanged() then disables every action
    // button, since nothing is chosen.
    m_strip->showExamination(0);
    selectionChanged();
    setMinimumSize(640, 420);
    // Sized to 85% of the screen in each direction and centred, but never below 640×420.
    ScreenPlacement::sizeAndCentre(this, QSizeF(0.85, 0.85));
}

ExaminationsWindow::~ExaminationsWindow()
{
    // With no export thread there is nothing to stop or wait for.
    if (!m_exportThread)
        return;
    {
        // Clearing owner under the same mutex the thread takes before answering means the thread
        // has either queued its result already or will find no window to call; the stop flag asks
        // the export to end early.
        QMutexLocker lock(&m_export->mutex);
        m_export->owner = nullptr;
        m_export->stop.storeRelaxed(1);
    }
    // Waits up to exportWaitMs (ten seconds). The thread holds its own shared_ptr to the link, so
    // the link stays valid after the window is gone.
    if (m_exportThread->wait(exportWaitMs))
        delete m_exportThread;
    else
        qWarning() << "[Examinations] export did not stop in time";
}

void ExaminationsWindow::search()
{
    // Taken before m_results is replaced, so the same examination can be reselected if the new
    // search finds it.
    const qint64 selected = selectedExamination();
    records::ExaminationQuery query;
    query.name = m_nameEdit->text().trimmed();
    query.patientId = m_patientIdEdit->text().trimmed();
    query.from = m_fromEdit->date();
    query.to = m_toEdit->date();
    // A null database gives an empty result list.
    m_results = m_database ? m_database->findExaminations(query) : QList<records::Examination>();
    buildTable();
    // Keeps the previous selection when it is found again, otherwise selects the first row, or
    // nothing when there are no results.
    if (!selectExamination(selected) && !m_results.isEmpty())
        m_table->selectRow(0);
    // Called directly because buildTable() blocks the table's signals and selectRow may leave the
    // selection unchanged.
    selectionChanged();
}

void ExaminationsWindow::buildTable()
{
    // Blocks the table's signals so clearing and refilling rows does not call selectionChanged()
    // for each change; every caller calls it once afterwards.
    const QSignalBlocker quiet(m_table);
    m_table->clearContents();
    m_table->setRowCount(m_results.size());
    for (int row = 0; row < m_results.size(); ++row) {
        const records::Examination &examination = m_results[row];
        const records::Patient &patient = examination.patient;
        // An open examination shows as in progress even if it is also reported; an examination
        // that is neither gets an empty status.
        QString status = examination.reported ? tr("已报告") : QString();
        if (examination.isOpen())
            status = tr("进行中");
        // Filled in Column order; the age is worked out for the day the examination started.
        const QString cells[ColumnCount] = {
            examination.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
            ExaminationText::readableName(patient.name),
            patient.patientId,
            ExaminationText::sex(patient.sex),
            ExaminationText::age(patient, examination.start.date()),
            examination.accessionNumber,
            status};
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Every cell carries the examination id, so selectedExamination() can read it from
            // whichever selected item comes first.
            item->setData(Qt::UserRole, examination.id);
            // The cell shows the readable form of the name; the tooltip keeps the stored name.
            if (column == NameColumn)
                item->setToolTip(patient.name);
            m_table->setItem(row, column, item);
        }
    }
}

// Returns 0 when nothing is selected; every caller in this window treats 0 as no examination.
qint64 ExaminationsWindow::selectedExamination() const
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(Qt::UserRole).toLongLong();
}

bool ExaminationsWindow::selectExamination(qint64 examinationId)
{
    // The loop condition makes an id of 0 never match, so it returns false without touching the
    // selection.
    for (int row = 0; examinationId != 0 && row < m_results.size(); ++row) {
        if (m_results[row].id == examinationId) {
            m_table->selectRow(row);
            return true;
        }
    }
    return false;
}

void ExaminationsWindow::selectionChanged()
{
    // An id of 0, or an id no longer in m_results, leaves chosen false and every action disabled.
    const qint64 id = selectedExamination();
    // The strip is updated first, because the captures label below counts the strip's captures.
    m_strip->showExamination(id);
    const auto found = std::find_if(m_results.cbegin(), m_results.cend(),
                                    [id](const records::Examination &e) { return e.id == id; });
    const bool chosen = found != m_results.cend();
    // Report needs stored report paths, resend needs a closed examination, and both export buttons
    // also stay off while an export thread exists.
    m_reportButton->setEnabled(chosen && !found->reportPaths.isEmpty());
    m_sendButton->setEnabled(chosen && !found->isOpen());
    m_exportButton->setEnabled(chosen && !m_exportThread);
    m_anonymisedExportButton->setEnabled(chosen && !m_exportThread);
    m_assignButton->setEnabled(chosen);
    m_capturesLabel->setText(chosen ? tr("%1 的拍摄: %2")
                                          .arg(ExaminationText::readableName(found->patient.name))
                                          .arg(m_strip->captures().size())
                                    : tr("选择一项检查查看它的拍摄"));
}

void ExaminationsWindow::refreshSelected()
{
    // Nothing to refresh without a selection or a database.
    const qint64 id = selectedExamination();
    if (id == 0 || !m_database)
        return;
    // Re-reads only the selected examination and replaces its copy in m_results; if the database
    // returns nothing, the old copy stays.
    if (const auto fresh = m_database->examination(id)) {
        for (records::Examination &examination : m_results) {
            if (examination.id == id)
                examination = *fresh;
        }
    }
    // Rebuilding the table drops the selection, so the same row is selected again before the
    // buttons and strip are updated.
    buildTable();
    selectExamination(id);
    selectionChanged();
}

void ExaminationsWindow::openReport()
{
    const qint64 id = selectedExamination();
    const auto found = std::find_if(m_results.cbegin(), m_results.cend(),
                                    [id](const records::Examination &e) { return e.id == id; });
    if (found == m_results.cend() || found->reportPaths.isEmpty())
        return;
    // The PDF is what the operator reads; a DOCX only when there is no PDF.
    QString chosen = found->reportPaths.constLast();
    for (const QString &path : found->reportPaths) {
        if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            chosen = path;
    }
    // The stored path is resolved by the database before the file is checked, so a missing file
    // and a failed open give different warnings.
    const QString path = m_database->absolutePath(chosen);
    if (!QFileInfo::exists(path)) {
        StationDialogs::warning(this, tr("报告"), tr("报告文件不在: %1").arg(path));
        return;
    }
    if (!FileManager::open(path))
        StationDialogs::warning(this, tr("报告"), tr("无法打开报告: %1").arg(path));
}

void ExaminationsWindow::assignUnassigned(const QDate &day)
{
    // Assigns to the selected examination only; without one, or without a database, nothing
    // happens.
    const qint64 id = selectedExamination();
    if (id == 0 || !m_database)
        return;
    const QList<records::Capture> unassigned = m_database->unassignedCaptures(day);
    // An empty day only sets the status line and asks nothing.
    if (unassigned.isEmpty()) {
        m_statusLabel->setText(tr("%1 没有未归档的拍摄").arg(day.toString(Qt::ISODate)));
        return;
    }
    // Read fresh for the question; if the database returns no examination, the name in the
    // question is left empty.
    const auto examination = m_database->examination(id);
    const QString who =
        examination ? ExaminationText::readableName(examination->patient.name) : QString();
    if (!StationDialogs::askYesNo(this, tr("归入检查"),
                                  tr("把 %1 的 %2 个未归档拍摄归入 %3 的检查?")
                                      .arg(day.toString(Qt::ISODate))
                                      .arg(unassigned.size())
                                      .arg(who)))
        return;
    // Captures are assigned one by one and successes counted: with 3 of 5 assigned, the status
    // line shows 3 / 5 and the database's last error.
    int assigned = 0;
    for (const records::Capture &capture : unassigned) {
        if (m_database->assignCapture(capture.id, id))
            ++assigned;
    }
    if (assigned < unassigned.size())
        m_statusLabel->setText(tr("只归入了 %1 / %2 个拍摄: %3")
                                   .arg(assigned)
                                   .arg(unassigned.size())
                                   .arg(m_database->lastError()));
    else
        m_statusLabel->setText(tr("已归入 %1 个拍摄").arg(assigned));
    // Refreshed before the signal, so the strip and the captures label already show the new
    // captures.
    refreshSelected();
    emit capturesAssigned(id, assigned);
}

void ExaminationsWindow::chooseExportFolder(ExportKind kind)
{
    // Sticks are mounted under /media on the station.
    const QString start =
        QFileInfo(QStringLiteral("/media")).isDir() ? QStringLiteral("/media") : QDir::homePath();
    const QString folder = StationDialogs::existingFolder(this, tr("导出到文件夹"), start);
    // An empty folder from the dialog starts no export.
    if (!folder.isEmpty())
        exportTo(folder, kind);
}

void ExaminationsWindow::exportTo(const QString &folder, ExportKind kind)
{
    const qint64 id = selectedExamination();
    // A second export is refused while one is running.
    if (id == 0 || m_exportThread || !m_database)
        return;
    // The storage root, id, folder and options are copied into the thread's lambda, so the thread
    // reads nothing from the window while it runs.
    const QString root = m_database->storageRoot();
    m_statusLabel->setText(tr("正在导出到 %1 ...").arg(QDir::toNativeSeparators(folder)));
    // A fresh link for each export, so a thread left behind by an earlier window keeps a link of
    // its own.
    m_export = std::make_shared<ExportLink>();
    m_export->owner = this;
    records::ExportOptions options;
    if (kind == ExportKind::Anonymised) {
        options.anonymise = true;
        // The anonymised export gets anonymisedObjects through options.addFiles, which adds the
        // DICOM copies of its photos.
        options.addFiles = anonymisedObjects;
    }
    // After the export the thread takes the link's mutex and, if the window is still the owner,
    // queues exportDone() onto the window's thread; the queued call uses the window as its
    // context, so Qt drops it if the window is deleted before it runs.
    m_exportThread = QThread::create([link = m_export, root, id, folder, options] {
        const records::ExportResult result =
            records::exportExamination(root, id, folder, &link->stop, options);
        QMutexLocker lock(&link->mutex);
        if (ExaminationsWindow *owner = link->owner)
            QMetaObject::invokeMethod(
                owner, [owner, result] { owner->exportDone(result); }, Qt::QueuedConnection);
    });
    m_exportThread->setObjectName(QStringLiteral("export"));
    m_exportThread->start();
    // Disables both export buttons now that m_exportThread is set.
    selectionChanged();
}

void ExaminationsWindow::exportDone(const records::ExportResult &result)
{
    // The thread ends right after handing the result over.
    if (m_exportThread && m_exportThread->wait(exportWaitMs))
        delete m_exportThread;
    m_exportThread = nullptr;
    m_lastExport = result;
    // Marks that a result exists, so showExportResult() and retranslate() show it from now on.
    m_exported = true;
    showExportResult();
    selectionChanged();
    // Sent after the buttons are enabled again, with only whether the export succeeded.
    emit exportFinished(result.ok);
}

void ExaminationsWindow::showExportResult()
{
    // Nothing is shown before the first export has finished.
    if (!m_exported)
        return;
    const records::ExportResult &result = m_lastExport;
    // A failed export shows only its error, in red.
    if (!result.ok) {
        m_statusLabel->setText(tr("导出失败: %1").arg(result.error));
        m_statusLabel->setStyleSheet(QStringLiteral("color: rgb(255, 90, 90);"));
        return;
    }
    // Lines follow: files and folder, then missing files, anonymisation with the pseudonym and the
    // number of reports left out, then files whose checksum differed.
    QStringList lines = {tr("已导出 %1 个文件到 %2")
                             .arg(result.files.size())
                             .arg(QDir::toNativeSeparators(result.folder))};
    if (!result.missing.isEmpty())
        lines << tr("缺失 %1 个: %2").arg(result.missing.size()).arg(shownPaths(result.missing));
    if (result.anonymised)
        lines << tr("已匿名: 患者记为 %1, 未包含报告 %2 个")
                     .arg(result.pseudonym)
                     .arg(result.leftOut.size());
    if (!result.changed.isEmpty())
        lines << tr("校验和不符 %1 个 (仍已复制): %2")
                     .arg(result.changed.size())
                     .arg(shownPaths(result.changed));
    m_statusLabel->setText(lines.join(QLatin1Char('\n')));
    // Orange when files were missing or changed; otherwise an empty style sheet, which also clears
    // the red left by an earlier failure.
    m_statusLabel->setStyleSheet(result.missing.isEmpty() && result.changed.isEmpty()
                                     ? QString()
                                     : QStringLiteral("color: orange;"));
}

void ExaminationsWindow::retranslate()
{
    // Also runs from the constructor, so every text is set here and only here.
    setWindowTitle(tr("检查记录"));
    m_nameLabel->setText(tr("姓名"));
    m_patientIdLabel->setText(tr("患者 ID"));
    m_fromLabel->setText(tr("从"));
    m_toLabel->setText(tr("到"));
    m_searchButton->setText(tr("搜索"));
    // Labels follow Column order.
    m_table->setHorizontalHeaderLabels({tr("开始时间"), tr("姓名"), tr("患者 ID"), tr("性别"),
                                        tr("年龄"), tr("检查号"), tr("状态")});
    m_reportButton->setText(tr("打开报告"));
    m_sendButton->setText(tr("重新发送到归档"));
    m_exportButton->setText(tr("导出..."));
    m_anonymisedExportButton->setText(tr("匿名导出..."));
    m_anonymisedExportButton->setToolTip(
        tr("姓名和患者 ID 换成化名, 不含报告; 只有本工作站能对应回患者"));
    m_assignButton->setText(tr("归入当天未归档的拍摄"));
    m_assignDayEdit->setToolTip(tr("未归档拍摄的日期"));
    m_closeButton->setText(tr("关闭"));
    // Rebuilding the table renders the translated status words, and the selection is restored
    // around it.
    const qint64 selected = selectedExamination();
    buildTable();
    selectExamination(selected);
    selectionChanged();
    // Shows the last export's result again in the new language.
    showExportResult();
}

void ExaminationsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opened again later, it shows what happened meanwhile.
    if (!event->spontaneous())
        search();
}

void ExaminationsWindow::changeEvent(QEvent *event)
{
    // Texts are reset before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}
