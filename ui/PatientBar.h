#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace records {
class StationDatabase;
}

// One row at the top of the main window saying who is being examined (or that
// nobody is, with the day's captures not yet given to an examination), and the
// buttons that start, end and look back at examinations. It only reads the
// database; what the buttons mean is decided by whoever listens.
class PatientBar : public QWidget
{
    Q_OBJECT

public:
    explicit PatientBar(records::StationDatabase *database, QWidget *parent = nullptr);

    // The open examination shown, 0 when none.
    qint64 examinationId() const { return m_examinationId; }
    // Everything the bar says, before a narrow window shortens it.
    QString text() const;

public slots:
    // Reads the open examination and the day's unassigned captures again.
    void refresh();

signals:
    void newExaminationRequested();
    void endExaminationRequested(qint64 examinationId);
    void reportRequested(qint64 examinationId);
    void examinationsRequested();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    void showText();

    records::StationDatabase *m_database;
    qint64 m_examinationId = 0;
    QString m_name;
    QString m_details;
    QLabel *m_patientLabel;
    QPushButton *m_newButton;
    QPushButton *m_endButton;
    QPushButton *m_reportButton;
    QPushButton *m_examinationsButton;
};
