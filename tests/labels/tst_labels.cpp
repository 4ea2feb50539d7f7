#include "CaptureLabel.h"
#include "MessageLabel.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

class LabelsTest : public QObject
{
    Q_OBJECT

private slots:
    void secondMessageGetsItsFullTime()
    {
        QWidget window;
        auto *label = new MessageLabel(&window);
        window.show();
        QVERIFY(!label->isVisible());

        label->showMessage(QStringLiteral("图片已保存"), 300);
        QVERIFY(label->isVisible());
        QTest::qWait(150);
        label->showMessage(QStringLiteral("摄像头已断开"), 300);
        QElapsedTimer sinceSecond;
        sinceSecond.start();

        QTRY_VERIFY_WITH_TIMEOUT(!label->isVisible(), 3000);
        // The first message's time ran out 150 ms after the second arrived; the second
        // must not go with it. Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(sinceSecond.elapsed() >= 280, qPrintable(QString::number(sinceSecond.elapsed())));
        QCOMPARE(label->text(), QStringLiteral("摄像头已断开"));
    }

    // A notice longer than the bar widens it around the same centre, never past
    // the window; a short one keeps the bar's width.
    void longNoticeIsShownWhole()
    {
        QWidget window;
        window.resize(1200, 600);
        auto *label = new MessageLabel(&window);
        label->move(350, 100);
        window.show();
        const int centre = label->geometry().center().x();
        const QString text = QStringLiteral("Camera in use by another program, retrying and a "
                                            "good deal more text than the bar is wide");
        label->showMessage(text, 1000);
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
        QVERIFY(qAbs(label->geometry().center().x() - centre) <= 1);

        label->showMessage(QString(400, QLatin1Char('x')), 1000);
        QCOMPARE(label->width(), window.width());

        label->showMessage(QStringLiteral("图片已保存"), 1000);
        QCOMPARE(label->width(), 500);
    }

    void recordingClock_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("text");

        QTest::newRow("first second") << 1 << "正在录像: 00:00:01";
        QTest::newRow("minute") << 60 << "正在录像: 00:01:00";
        QTest::newRow("hour") << 3600 << "正在录像: 01:00:00";
        QTest::newRow("1 h 1 min 5 s") << 3665 << "正在录像: 01:01:05";
        QTest::newRow("100 hours") << 100 * 3600 << "正在录像: 100:00:00";
        QTest::newRow("100 hours and a bit") << 100 * 3600 + 59 * 60 + 59 << "正在录像: 100:59:59";
    }

    void recordingClock()
    {
        QFETCH(int, ticks);
        QFETCH(QString, text);

        CaptureLabel label;
        QVERIFY(label.text().isEmpty());
        for (int i = 0; i < ticks; ++i)
            label.tick();
        QCOMPARE(label.text(), text);

        // After a reset the next recording starts as an empty bar, then counts from 1.
        label.reset();
        QVERIFY(label.text().isEmpty());
        label.tick();
        QCOMPARE(label.text(), QStringLiteral("正在录像: 00:00:01"));
    }

    void recordingClockRunsOnItsTimer()
    {
        CaptureLabel label;
        label.start(5);
        QVERIFY(label.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(label.text() >= QStringLiteral("正在录像: 00:00:03"), 3000);

        label.stop();
        QVERIFY(!label.isRunning());
        const QString stopped = label.text();
        QTest::qWait(30);
        QCOMPARE(label.text(), stopped);
    }
};

QTEST_MAIN(LabelsTest)
#include "tst_labels.moc"
