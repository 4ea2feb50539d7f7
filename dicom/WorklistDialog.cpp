/*
 * Shows today's worklist entries for this station in a table and lets the operator pick one.
 * refresh starts the query on the dialog's own WorklistQuery, whose finished signal lands in
 * onFinished; onFinished stores the result, refills the table and re-enables refresh. showResult
 * derives the status text and the pick button's state from m_waiting and m_result, so it runs
 * after every change to either. Picking by button or double-click emits picked with the selected
 * row's item, then accepts the dialog.
 */
#include "WorklistDialog.h"
#include "ui_WorklistDialog.h"

#include "DicomService.h"

#include <QDate>
#include <QDebug>
#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidgetItem>

// m_query is parented to the dialog and goes with it; ui is a plain pointer and is deleted in the
// destructor.
WorklistDialog::WorklistDialog(DicomService *service, QWidget *parent)
    : QDialog(parent), ui(new Ui_WorklistDialog), m_service(service),
      m_query(new WorklistQuery(this))
{
    ui->setupUi(this);
    setWindowModality(Qt::WindowModal);
    ui->table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // On the still empty table this sizes the columns to their headers alone.
    fitColumns();

    connect(ui->refreshButton, &QPushButton::clicked, this, &WorklistDialog::refresh);
    connect(ui->pickButton, &QPushButton::clicked, this, &WorklistDialog::pickSelected);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->table, &QTableWidget::cellDoubleClicked, this, &WorklistDialog::pickSelected);
    connect(m_query, &WorklistQuery::finished, this, &WorklistDialog::onFinished);
    // Sets the label and disables the pick button before any query has run.
    showResult();
}

WorklistDialog::~WorklistDialog()
{
    delete ui;
}

void WorklistDialog::refresh()
{
    // A click while a query is under way is ignored rather than starting a second one.
    if (m_query->isRunning())
        return;
    // Set before showResult below, so the label reads as waiting and picking stays disabled until
    // onFinished.
    m_waiting = true;
    ui->refreshButton->setEnabled(false);
    const DicomSettings settings = m_service->settings();
    // The date is taken at the moment of the click, so a dialog left open past midnight asks for
    // the new day.
    m_query->start(m_service->worklist(), settings.stationAeTitle, QDate::currentDate(),
                   m_service->timeoutSeconds());
    showResult();
}

void WorklistDialog::onFinished(const WorklistResult &result)
{
    m_waiting = false;
    // Stored before the table is filled, so a table row's index is always the index of its item in
    // m_result, which pickSelected relies on.
    m_result = result;
    ui->refreshButton->setEnabled(true);
    if (result.error.isError())
        qWarning() << "[WorklistDialog] 工作列表查询失败:" << result.error.text();
    else
        qDebug() << "[WorklistDialog] 工作列表条目:" << result.items.size()
                 << "有问题:" << result.malformed;

    // Holds back repainting while every cell is replaced.
    ui->table->setUpdatesEnabled(false);
    ui->table->clearContents();
    // An empty item list leaves zero rows.
    ui->table->setRowCount(result.items.size());
    for (int row = 0; row < result.items.size(); ++row) {
        const WorklistItem &item = result.items[row];
        const QStringList cells = {item.patientName, item.patientId, item.accessionNumber,
                                   item.scheduledTime, item.procedure};
        for (int column = 0; column < cells.size(); ++column) {
            auto *cell = new QTableWidgetItem(cells[column]);
            // Every cell of a row with problems is coloured and carries the same tooltip, so the
            // whole row stands out.
            if (!item.problems.isEmpty()) {
                cell->setForeground(QColor(200, 120, 0));
                cell->setToolTip(
                    tr("缺失或有误的字段: %1").arg(item.problems.join(QLatin1String(", "))));
            }
            ui->table->setItem(row, column, cell);
        }
    }
    fitColumns();
    ui->table->setUpdatesEnabled(true);
    // With a current row, Pick works without first clicking a row.
    if (!result.items.isEmpty())
        ui->table->selectRow(0);
    showResult();
}

void WorklistDialog::showResult()
{
    QString text;
    QString style;
    // Waiting outranks an error, an error outranks an empty list, and only a non-empty list shows
    // a count.
    if (m_waiting) {
        text = tr("正在查询工作列表...");
    } else if (m_result.error.isError()) {
        text = tr("无法获取工作列表: %1\n可以继续手动填写患者信息。").arg(m_result.error.text());
        style = QStringLiteral("color: rgb(220, 60, 60);");
    } else if (m_result.items.isEmpty()) {
        text = tr("今天没有为本机安排的检查");
    } else {
        text = tr("今天为本机安排的检查: %1 项").arg(m_result.items.size());
        if (m_result.malformed > 0)
            text += QLatin1Char('\n') +
                    tr("其中 %1 项的字段缺失或有误 (橙色，提示中列出)，选择前请核对")
                        .arg(m_result.malformed);
    }
    ui->statusLabel->setText(text);
    // The empty style after an error puts the label back to its normal colour.
    ui->statusLabel->setStyleSheet(style);
    ui->pickButton->setEnabled(!m_waiting && !m_result.items.isEmpty());
}

// Every header and value whole: each column as wide as its widest text, the
// window widened to hold them all as far as the screen allows; the last column
// takes what is left over.
void WorklistDialog::fitColumns()
{
    QHeaderView *header = ui->table->horizontalHeader();
    // Stretching is off while measuring, or the last section's stretched width would be counted as
    // its need.
    header->setStretchLastSection(false);
    ui->table->resizeColumnsToContents();
    // Both frame edges and a vertical scroll bar, so the columns still fit once rows overflow.
    int needed = 2 * ui->table->frameWidth() + ui->table->verticalScrollBar()->sizeHint().width();
    // A little air between one column's text and the next.
    constexpr int kGap = 12;
    for (int column = 0; column < ui->table->columnCount(); ++column) {
        header->resizeSection(column, header->sectionSize(column) + kGap);
        needed += header->sectionSize(column);
    }
    header->setStretchLastSection(true);
    const QScreen *screen = this->screen();
    // Example: columns needing 1500 pixels on a screen 1280 wide give a minimum width of 1240;
    // with no screen the full need is used.
    const int room = screen ? screen->availableGeometry().width() - 40 : needed;
    ui->table->setMinimumWidth(qMin(needed, room));
}

void WorklistDialog::pickSelected()
{
    const int row = ui->table->currentRow();
    // currentRow is -1 with no current row; the bound also covers a table left out of step with
    // m_result.
    if (row < 0 || row >= m_result.items.size())
        return;
    // Emitted before accept, so listeners get the item while the dialog is still open.
    emit picked(m_result.items[row]);
    accept();
}

void WorklistDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi rewrites the header texts, so the widths are refitted; the status text
        // comes from tr in showResult and is rebuilt there.
        ui->retranslateUi(this);
        fitColumns();
        showResult();
    }
    QDialog::changeEvent(event);
}
