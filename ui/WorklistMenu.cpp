/*
 * Shows today's worklist as a menu that fills in while it is open. `openUnder` starts a query
 * unless one is already running, then rebuilds and pops up. `onFinished` stores the result and
 * rebuilds, so an open menu changes in place. `rebuild` shows one of four states and always ends
 * with the typed-patient entry.
 */
#include "WorklistMenu.h"

#include "DicomService.h"
#include "ExaminationText.h"

#include <QDate>
#include <QDebug>
#include <QEvent>

WorklistMenu::WorklistMenu(DicomService *dicom, QWidget *parent)
    : QMenu(parent), m_dicom(dicom), m_query(new WorklistQuery(this))
{
    setObjectName(QStringLiteral("worklistMenu"));
    connect(m_query, &WorklistQuery::finished, this, &WorklistMenu::onFinished);
    // Built once at construction, so the menu has its typed-patient entry before any query.
    rebuild();
}

void WorklistMenu::openUnder(QWidget *anchor)
{
    // Opening again while a query runs reuses that query; `m_waiting` is still true from the
    // earlier start.
    if (!m_query->isRunning()) {
        m_waiting = true;
        m_query->start(m_dicom->worklist(), m_dicom->settings().stationAeTitle,
                       QDate::currentDate(), m_dicom->timeoutSeconds());
    }
    rebuild();
    // With an anchor, the menu opens at the anchor's bottom-left corner; without one, at the
    // cursor.
    popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

void WorklistMenu::onFinished(const WorklistResult &result)
{
    m_waiting = false;
    m_result = result;
    if (result.error.isError())
        qWarning().noquote() << "[WorklistMenu] 工作列表查询失败:" << result.error.text();
    rebuild();
}

void WorklistMenu::rebuild()
{
    clear();
    // Waiting is checked first, so a new query hides the previous error or list until it finishes.
    if (m_waiting) {
        addAction(tr("正在查询工作列表..."))->setEnabled(false);
    } else if (m_result.error.isError()) {
        addAction(tr("工作列表不可用: %1").arg(m_result.error.text()))->setEnabled(false);
    } else if (m_result.items.isEmpty()) {
        addAction(tr("工作列表中今天没有患者"))->setEnabled(false);
    } else {
        for (const WorklistItem &item : m_result.items) {
            // The DICOM name is preferred; the patient name is used only when it is empty.
            QStringList parts = {ExaminationText::readableName(
                                     item.dicomName.isEmpty() ? item.patientName : item.dicomName),
                                 item.patientId};
            if (!item.scheduledTime.isEmpty())
                parts << item.scheduledTime;
            if (!item.procedure.isEmpty())
                parts << item.procedure;
            QAction *entry = addAction(parts.join(QStringLiteral(" · ")));
            entry->setObjectName(QStringLiteral("worklistPatient"));
            if (!item.problems.isEmpty())
                entry->setToolTip(
                    tr("缺少或有误: %1").arg(item.problems.join(QStringLiteral(", "))));
            // `item` is captured by value, so each entry emits its own patient even after
            // `m_result` is replaced.
            connect(entry, &QAction::triggered, this, [this, item] { emit patientPicked(item); });
        }
    }
    addSeparator();
    QAction *typed = addAction(tr("输入患者..."));
    typed->setObjectName(QStringLiteral("typedPatient"));
    connect(typed, &QAction::triggered, this, &WorklistMenu::typedPatientRequested);
}

void WorklistMenu::changeEvent(QEvent *event)
{
    QMenu::changeEvent(event);
    // `rebuild` runs `tr` again, which puts the fixed entries into the new language.
    if (event->type() == QEvent::LanguageChange)
        rebuild();
}
