/*
 * Checks the video settings panel against a real PictureModel by looking up its child widgets by
 * object name and reading or moving them as a user would. Helper functions read slider positions,
 * value labels and check boxes back into a PictureSettings, so one comparison covers the whole
 * panel. Each test builds a fresh model and panel, then uses QSignalSpy to count model changed
 * signals and panel settingsChanged signals. Spies are created after any setup, so only the step
 * under test is counted. Other tests cover reset, closing with the close button, and
 * retranslation.
 */
#include "VideoSettingsWidget.h"

#include "PictureModel.h"
#include "PictureParams.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTranslator>
#include <QtTest>

namespace {

// Finds the slider named row + "Slider", so "hue" finds "hueSlider". Returns null if it is
// missing, and callers such as shown dereference the result directly.
QSlider *slider(QWidget &panel, const QString &row)
{
    return panel.findChild<QSlider *>(row + QStringLiteral("Slider"));
}

// Returns "<missing>" instead of crashing when the label is absent, so a QCOMPARE fails with a
// readable value.
QString valueText(QWidget &panel, const QString &row)
{
    const QLabel *label = panel.findChild<QLabel *>(row + QStringLiteral("Value"));
    return label ? label->text() : QStringLiteral("<missing>");
}

QCheckBox *check(QWidget &panel, const QString &name)
{
    return panel.findChild<QCheckBox *>(name);
}

// What the panel shows, in the model's terms.
PictureSettings shown(QWidget &panel)
{
    PictureSettings p;
    p.brightness = slider(panel, "brightness")->value();
    p.contrast = slider(panel, "contrast")->value();
    p.saturation = slider(panel, "saturation")->value();
    p.sharpness = slider(panel, "sharpness")->value();
    p.hue = slider(panel, "hue")->value();
    p.gamma = slider(panel, "gamma")->value();
    // The check boxes have their own names instead of following the row pattern used for sliders.
    p.grayscale = check(panel, "grayscaleCheck")->isChecked();
    p.horizontalFlip = check(panel, "hFlipCheck")->isChecked();
    p.verticalFlip = check(panel, "vFlipCheck")->isChecked();
    return p;
}

// The rows are in the same order as the expected text lists in the data rows: brightness,
// contrast, saturation, sharpness, hue, gamma.
QStringList valueTexts(QWidget &panel)
{
    QStringList texts;
    for (const char *row : {"brightness", "contrast", "saturation", "sharpness", "hue", "gamma"})
        texts << valueText(panel, row);
    return texts;
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows that the slot
// of the same name fetches.
class VideoSettingsWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void showsModelValues_data();
    void showsModelValues();
    void sliderDrivesModel_data();
    void sliderDrivesModel();
    void checkBoxesDriveModel();
    void reset_data();
    void reset();
    void closeHidesAndKeepsState();
    void retranslateKeepsValues();
};

void VideoSettingsWidgetTest::showsModelValues_data()
{
    QTest::addColumn<PictureSettings>("params");
    QTest::addColumn<QStringList>("texts");

    // The default texts follow from PictureSettings defaults; for example contrast and gamma start
    // at 100, and the others start at 0.
    QTest::newRow("defaults") << PictureSettings()
                              << QStringList{"0", "100", "100", "0", "0", "100"};
    PictureSettings p;
    p.brightness = -30;
    p.contrast = 150;
    p.saturation = 20;
    p.sharpness = 70;
    p.hue = -45;
    p.gamma = 250;
    p.grayscale = true;
    p.verticalFlip = true;
    // Grayscale and vertical flip are set too, so shown also compares the check boxes.
    QTest::newRow("adjusted") << p << QStringList{"-30", "150", "20", "70", "-45", "250"};
}

void VideoSettingsWidgetTest::showsModelValues()
{
    QFETCH(PictureSettings, params);
    QFETCH(QStringList, texts);

    PictureModel model;
    model.setSettings(params);
    // The spy is made after setSettings, so it counts only writes made while the panel is built.
    QSignalSpy modelChanged(&model, &PictureModel::changed);
    QWidget parent;
    // A parent is given, yet the panel is still expected to be its own window.
    VideoSettingsWidget panel(&model, &parent);
    panel.show();

    QVERIFY(panel.isWindow());
    QVERIFY(shown(panel) == params);
    QCOMPARE(valueTexts(panel), texts);
    // Building the panel must not write back to the model.
    QCOMPARE(modelChanged.count(), 0);
}

void VideoSettingsWidgetTest::sliderDrivesModel_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("value");

    QTest::newRow("brightness left end") << "brightness" << -100;
    QTest::newRow("brightness right end") << "brightness" << 100;
    QTest::newRow("contrast left end") << "contrast" << 0;
    QTest::newRow("contrast right end") << "contrast" << 200;
    QTest::newRow("saturation left end") << "saturation" << 0;
    QTest::newRow("saturation right end") << "saturation" << 200;
    QTest::newRow("sharpness right end") << "sharpness" << 100;
    QTest::newRow("hue left end") << "hue" << -180;
    QTest::newRow("hue right end") << "hue" << 180;
    QTest::newRow("gamma left end") << "gamma" << 10;
    QTest::newRow("gamma right end") << "gamma" << 300;
}

void VideoSettingsWidgetTest::sliderDrivesModel()
{
    QFETCH(QString, row);
    QFETCH(int, value);

    PictureModel model;
    VideoSettingsWidget panel(&model, nullptr);
    QSignalSpy settingsChanged(&panel, &VideoSettingsWidget::settingsChanged);
    QSignalSpy modelChanged(&model, &PictureModel::changed);

    QSlider *s = slider(panel, row);
    QVERIFY(s);
    // Pushing past the end stops at the end: slider and model ranges agree.
    s->setValue(value == s->minimum() ? value - 1000 : value + 1000);
    QCOMPARE(s->value(), value);

    QCOMPARE(valueText(panel, row), QString::number(value));
    // Exactly one signal is expected, because every row's value differs from its default; QSlider
    // emits nothing when the value does not change.
    QCOMPARE(settingsChanged.count(), 1);
    QCOMPARE(modelChanged.count(), 1);
    QVERIFY(model.settings() == shown(panel));
}

void VideoSettingsWidgetTest::checkBoxesDriveModel()
{
    PictureModel model;
    VideoSettingsWidget panel(&model, nullptr);
    panel.show();
    QSignalSpy settingsChanged(&panel, &VideoSettingsWidget::settingsChanged);

    // Each click toggles the box and writes once, so four clicks give four settingsChanged
    // signals.
    check(panel, "grayscaleCheck")->click();
    QVERIFY(model.settings().grayscale);
    check(panel, "hFlipCheck")->click();
    QVERIFY(model.settings().horizontalFlip);
    check(panel, "vFlipCheck")->click();
    QVERIFY(model.settings().verticalFlip);
    // The second click on hFlipCheck clears it again.
    check(panel, "hFlipCheck")->click();
    QVERIFY(!model.settings().horizontalFlip);
    QCOMPARE(settingsChanged.count(), 4);
}

void VideoSettingsWidgetTest::reset_data()
{
    QTest::addColumn<PictureSettings>("changes");
    QTest::addColumn<int>("settingsSignals");

    // settingsSignals is the number of controls that reset moves back, plus one. "hue changed"
    // gives 1 + 1 = 2, and "three controls changed" (grayscale, gamma 10, vertical flip) gives 3 +
    // 1 = 4.
    PictureSettings p;
    QTest::newRow("nothing changed") << p << 1;
    p.hue = 90;
    QTest::newRow("hue changed") << p << 2;
    p = {};
    p.grayscale = true;
    QTest::newRow("grey-scale changed") << p << 2;
    p.gamma = 10;
    p.verticalFlip = true;
    QTest::newRow("three controls changed") << p << 4;
}

// Each control that moves back runs its slot (one setter call and one settingsChanged),
// then the panel signals once more.
void VideoSettingsWidgetTest::reset()
{
    QFETCH(PictureSettings, changes);
    QFETCH(int, settingsSignals);

    PictureModel model;
    VideoSettingsWidget panel(&model, nullptr);
    panel.show();
    // Setting a control to its default emits nothing, so only the fields set in changes reach the
    // model.
    slider(panel, "hue")->setValue(changes.hue);
    slider(panel, "gamma")->setValue(changes.gamma);
    check(panel, "grayscaleCheck")->setChecked(changes.grayscale);
    check(panel, "vFlipCheck")->setChecked(changes.verticalFlip);
    QVERIFY(model.settings() == changes);

    // Spies start after setup, so they count only what the reset button causes.
    QSignalSpy settingsChanged(&panel, &VideoSettingsWidget::settingsChanged);
    QSignalSpy modelChanged(&model, &PictureModel::changed);
    panel.findChild<QPushButton *>("resetBtn")->click();

    QCOMPARE(settingsChanged.count(), settingsSignals);
    // The model sees exactly as many changes as the panel signals, including the final one.
    QCOMPARE(modelChanged.count(), settingsSignals);
    QVERIFY(model.settings() == PictureSettings());
    QVERIFY(shown(panel) == PictureSettings());
    QCOMPARE(valueTexts(panel), (QStringList{"0", "100", "100", "0", "0", "100"}));
}

void VideoSettingsWidgetTest::closeHidesAndKeepsState()
{
    PictureModel model;
    QWidget parent;
    // The panel is made on the heap with a parent, and the QPointer becomes null if anything
    // deletes it.
    auto *panel = new VideoSettingsWidget(&model, &parent);
    QPointer<VideoSettingsWidget> guard(panel);
    panel->show();
    slider(*panel, "contrast")->setValue(170);
    check(*panel, "hFlipCheck")->setChecked(true);

    panel->findChild<QPushButton *>("closeBtn")->click();
    QVERIFY(panel->isHidden());
    panel->show();
    // close() must report success. processEvents runs any deferred deletion, and the guard must
    // still be set afterwards.
    QVERIFY(panel->close());
    QCoreApplication::processEvents();
    QVERIFY(guard);
    QVERIFY(panel->isHidden());

    panel->show();
    // The values set before closing remain when the panel is shown again.
    QCOMPARE(slider(*panel, "contrast")->value(), 170);
    QCOMPARE(valueText(*panel, "contrast"), QStringLiteral("170"));
    QVERIFY(check(*panel, "hFlipCheck")->isChecked());
    QCOMPARE(model.settings().contrast, 170);
}

void VideoSettingsWidgetTest::retranslateKeepsValues()
{
    PictureModel model;
    VideoSettingsWidget panel(&model, nullptr);
    // The panel is never shown; retranslate is expected to work on a hidden panel.
    slider(panel, "hue")->setValue(-45);
    slider(panel, "gamma")->setValue(250);
    const QStringList texts{"0", "100", "100", "0", "-45", "250"};

    QTranslator english;
    // The translation comes from a Qt resource, and the test fails if it cannot be loaded.
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // Installing a translator alone is not relied on; retranslate is called explicitly.
    panel.retranslate();
    QCOMPARE(panel.windowTitle(), QStringLiteral("Video Settings"));
    QCOMPARE(panel.findChild<QLabel *>("titleLabel")->text(), QStringLiteral("Video Settings"));
    QCOMPARE(panel.findChild<QLabel *>("brightnessLabel")->text(), QStringLiteral("Brightness"));
    QCOMPARE(panel.findChild<QLabel *>("gammaLabel")->text(), QStringLiteral("Gamma"));
    QCOMPARE(check(panel, "hFlipCheck")->text(), QStringLiteral("H-Flip"));
    QCOMPARE(panel.findChild<QPushButton *>("resetBtn")->text(), QStringLiteral("Reset"));
    // The numeric value labels are unaffected by the translation.
    QCOMPARE(valueTexts(panel), texts);

    // With the translator removed, the texts return to the untranslated strings in the source,
    // which are Chinese.
    QCoreApplication::removeTranslator(&english);
    panel.retranslate();
    QCOMPARE(panel.windowTitle(), QStringLiteral("画面设置"));
    QCOMPARE(panel.findChild<QLabel *>("brightnessLabel")->text(), QStringLiteral("亮度"));
    QCOMPARE(valueTexts(panel), texts);
    QCOMPARE(slider(panel, "hue")->value(), -45);
}

// Called from main. It returns the result of qExec, which is non-zero when a test fails.
int runVideoSettingsWidgetTests(int argc, char **argv)
{
    VideoSettingsWidgetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "VideoSettingsWidgetTest.moc"
