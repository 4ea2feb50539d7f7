/*
 * Tests how PictureModel stores picture settings and when it emits changed. setValue clamps each
 * adjustment into its range and signals every time it is called. setSettings clamps a whole set
 * and signals only when the stored set actually changes, and resetAll restores the defaults with
 * one signal. The tests cover clamping, reset and setSettings in separate slots, each with a fresh
 * model.
 */
#include "PictureModel.h"

#include "PictureParams.h"

#include <QSignalSpy>
#include <QtTest>

class PictureModelTest : public QObject
{
    Q_OBJECT

private slots:
    void setValueClamps_data();
    void setValueClamps();
    void resetRestoresDefaultsWithOneSignal();
    void setSettingsClampsAndSignalsOnChange();
};

void PictureModelTest::setValueClamps_data()
{
    // The adjustment enum is passed as an int and converted back inside the test.
    QTest::addColumn<int>("adjustment");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");

    QTest::newRow("brightness above") << int(PictureSettings::Brightness) << 150 << 100;
    QTest::newRow("brightness below") << int(PictureSettings::Brightness) << -101 << -100;
    QTest::newRow("brightness inside") << int(PictureSettings::Brightness) << -37 << -37;
    QTest::newRow("contrast below") << int(PictureSettings::Contrast) << -5 << 0;
    QTest::newRow("contrast above") << int(PictureSettings::Contrast) << 201 << 200;
    QTest::newRow("saturation below") << int(PictureSettings::Saturation) << -1 << 0;
    QTest::newRow("saturation above") << int(PictureSettings::Saturation) << 1000 << 200;
    QTest::newRow("sharpness below") << int(PictureSettings::Sharpness) << -10 << 0;
    QTest::newRow("sharpness above") << int(PictureSettings::Sharpness) << 101 << 100;
    QTest::newRow("hue below") << int(PictureSettings::Hue) << -500 << -180;
    QTest::newRow("hue above") << int(PictureSettings::Hue) << 181 << 180;
    // Zero lies below gamma's lower end and is stored as 10.
    QTest::newRow("gamma zero") << int(PictureSettings::Gamma) << 0 << 10;
    QTest::newRow("gamma above") << int(PictureSettings::Gamma) << 301 << 300;
    QTest::newRow("gamma inside") << int(PictureSettings::Gamma) << 11 << 11;
}

void PictureModelTest::setValueClamps()
{
    QFETCH(int, adjustment);
    QFETCH(int, value);
    QFETCH(int, stored);
    const auto which = PictureSettings::Adjustment(adjustment);

    PictureModel model;
    QSignalSpy changed(&model, &PictureModel::changed);
    model.setValue(which, value);
    QCOMPARE(model.settings().value(which), stored);
    // Clamping does not suppress the signal.
    QCOMPARE(changed.count(), 1);
    // Storing the same value again still signals.
    model.setValue(which, value);
    QCOMPARE(model.settings().value(which), stored);
    QCOMPARE(changed.count(), 2);
    // Nothing else moved.
    PictureSettings expected;
    expected.setValue(which, stored);
    QVERIFY(model.settings() == expected);
}

void PictureModelTest::resetRestoresDefaultsWithOneSignal()
{
    PictureModel model;
    QSignalSpy changed(&model, &PictureModel::changed);
    int value = 10;
    // The values 10, 20, ... 60 follow the order of ranges. The adjusted literal then expects
    // brightness 10 up to gamma 60, so ranges is ordered like the struct's fields. Six values plus
    // three flags give nine signals.
    for (const PictureSettings::Range &range : PictureSettings::ranges) {
        model.setValue(range.adjustment, value);
        value += 10;
    }
    model.setGrayscale(true);
    model.setHorizontalFlip(true);
    model.setVerticalFlip(true);
    QCOMPARE(changed.count(), 9);
    // Field order: brightness, contrast, saturation, sharpness, hue, gamma, grayscale,
    // horizontalFlip, verticalFlip.
    const PictureSettings adjusted{10, 20, 30, 40, 50, 60, true, true, true};
    QVERIFY(model.settings() == adjusted);

    changed.clear();
    // Although nine values change, resetAll emits only one signal.
    model.resetAll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.settings().brightness, 0);
    QCOMPARE(model.settings().contrast, 100);
    QCOMPARE(model.settings().saturation, 100);
    QCOMPARE(model.settings().sharpness, 0);
    QCOMPARE(model.settings().hue, 0);
    QCOMPARE(model.settings().gamma, 100);
    QVERIFY(!model.settings().grayscale);
    QVERIFY(!model.settings().horizontalFlip);
    QVERIFY(!model.settings().verticalFlip);
}

void PictureModelTest::setSettingsClampsAndSignalsOnChange()
{
    PictureModel model;
    QSignalSpy changed(&model, &PictureModel::changed);
    // Traced clamping: -300 becomes -100, 500 becomes 200, -1 becomes 0, 101 becomes 100, 999
    // becomes 180, and gamma 5 becomes 10.
    const PictureSettings outside{-300, 500, -1, 101, 999, 5, false, true, false};
    model.setSettings(outside);
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.settings() == (PictureSettings{-100, 200, 0, 100, 180, 10, false, true, false}));

    // The same values, or values that clamp to them, change nothing.
    model.setSettings(outside);
    // Unlike setValue, setSettings emits nothing when the clamped result equals what is already
    // stored.
    model.setSettings(model.settings());
    QCOMPARE(changed.count(), 1);
    // Returning to the defaults is a real change and signals once.
    model.setSettings(PictureSettings());
    QCOMPARE(changed.count(), 2);
    QVERIFY(model.settings().isDefault());
}

// Entry point called by the test runner; it returns the result of qExec.
int runPictureModelTests(int argc, char **argv)
{
    PictureModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PictureModelTest.moc"
