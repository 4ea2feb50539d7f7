// The camera controls section on the picture panel, offscreen, against cameras
// the preloaded double makes.
#include "CameraControlsWidget.h"
#include "PictureModel.h"
#include "V4l2Double.h"
#include "VideoSettingsWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

using v4l2test::Camera;
using v4l2test::V4l2Double;

namespace {

// Object names of the camera section's rows, in the order shownRows reports them; a test's
// expected list must follow this order, because the lists are compared as a whole.
const QStringList kRows = {
    "exposureAutoCheck",
    "exposureSlider",
    "gainSlider",
    "whiteBalanceAutoCheck",
    "whiteBalanceSlider",
    "oneTouchWhiteBalanceButton",
    "cameraBrightnessSlider",
    "cameraContrastSlider",
    "focusAutoCheck",
    "focusSlider",
    "powerLineCombo",
};

// The picture panel as the settings menu builds it, with the camera section.
struct Panel
{
    // The model member is declared before widget, so it is built first and is destroyed after the
    // widget that was given its address.
    explicit Panel(CameraControls *controls) : widget(&model, nullptr)
    {
        // The camera section is built on the same CameraControls the test drives, so later
        // setCamera calls on that object change what this panel shows.
        widget.addSection(new CameraControlsWidget(controls, nullptr));
        widget.show();
    }
    // Searches all descendants of the panel by object name and returns null when no child of type
    // T has that name.
    template <typename T> T *find(const QString &name) { return widget.findChild<T *>(name); }
    QStringList shownRows()
    {
        QStringList shown;
        for (const QString &name : kRows) {
            // A row missing from the panel counts as not shown rather than failing. isVisibleTo
            // judges visibility relative to the panel, so an offscreen window does not affect the
            // answer.
            QWidget *row = find<QWidget>(name);
            if (row && row->isVisibleTo(&widget))
                shown << name;
        }
        return shown;
    }
    // Dereferences without a check, so every panel is expected to contain the camera group even
    // when it is hidden.
    bool sectionShown() { return find<QGroupBox>("cameraControlsGroup")->isVisibleTo(&widget); }

    PictureModel model;
    VideoSettingsWidget widget;
};

} // namespace

class TestCameraControlsPanel : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and skips the test, giving the double's reason, when that
    // reason is non-empty.
    void init()
    {
        const QString why = V4l2Double::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void showsOnlyOfferedControls_data();
    void showsOnlyOfferedControls();
    void followsCameraChanges();
    void drivesCamera();
    void oneTouchButton();
    void switchesLanguage();
};

void TestCameraControlsPanel::showsOnlyOfferedControls_data()
{
    QTest::addColumn<QString>("offered"); // the double's control keys; "-": a virtual camera
    QTest::addColumn<QStringList>("shown");

    // With every control offered, every row in kRows is expected, in kRows order.
    QTest::newRow("all") << "all" << kRows;
    // Saturation is offered but has no row in kRows, so it adds nothing to the expected list.
    QTest::newRow("white balance and gain")
        << "gain,white_balance_auto,white_balance_temperature,saturation"
        << QStringList{"gainSlider", "whiteBalanceAutoCheck", "whiteBalanceSlider",
                       "oneTouchWhiteBalanceButton"};
    // A temperature offered without its automatic switch yields neither the check box nor the
    // one-touch button.
    QTest::newRow("a fixed temperature has no one-touch balance")
        << "white_balance_temperature,power_line_frequency"
        << QStringList{"whiteBalanceSlider", "powerLineCombo"};
    QTest::newRow("automatic balance without a temperature")
        << "white_balance_auto"
        << QStringList{"whiteBalanceAutoCheck", "oneTouchWhiteBalanceButton"};
    // An empty list offers no controls, so the section is expected to be hidden.
    QTest::newRow("nothing to control") << "" << QStringList{};
    QTest::newRow("virtual camera") << "-" << QStringList{};
}

void TestCameraControlsPanel::showsOnlyOfferedControls()
{
    QFETCH(QString, offered);
    QFETCH(QStringList, shown);
    V4l2Double v4l2;
    Camera camera;
    camera.controls = offered;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    // For "-" an empty path is passed, which stands for a virtual camera with no device node.
    controls.setCamera(offered == "-" ? QString() : v4l2.path(camera.node), "scope");
    Panel panel(&controls);

    // Each stored value goes to its own temporary file, so no two tests share remembered settings.
    QCOMPARE(panel.shownRows(), shown);
    QCOMPARE(panel.sectionShown(), !shown.isEmpty());
    // An automatic switch sits at the end of its manual value's row, named by it.
    if (shown.contains("whiteBalanceAutoCheck"))
        QVERIFY(panel.find<QLabel>("whiteBalanceLabel")->isVisibleTo(&panel.widget));
    // The picture's own rows stay whatever the camera offers.
    QVERIFY(panel.find<QSlider>("brightnessSlider")->isVisibleTo(&panel.widget));
    if (offered == "all") {
        // With no translator installed, the group title is expected in the source language.
        QCOMPARE(panel.find<QGroupBox>("cameraControlsGroup")->title(),
                 QStringLiteral("摄像头控制"));
        QComboBox *powerLine = panel.find<QComboBox>("powerLineCombo");
        QCOMPARE(powerLine->count(), 3);
        // The double's starting power-line value is expected to read as 50 Hz, one of three
        // entries.
        QCOMPARE(powerLine->currentText(), QStringLiteral("50 Hz"));
        // Manual values are disabled while their automatic twins run.
        QVERIFY(!panel.find<QSlider>("whiteBalanceSlider")->isEnabled());
        QVERIFY(!panel.find<QSlider>("exposureSlider")->isEnabled());
        QVERIFY(!panel.find<QSlider>("focusSlider")->isEnabled());
        // Gain has no automatic twin, so its slider stays enabled.
        QVERIFY(panel.find<QSlider>("gainSlider")->isEnabled());
        // Every row at once still fits a 1280x720 screen under a title bar.
        QVERIFY2(panel.widget.minimumSizeHint().height() <= 690,
                 qPrintable(QString::number(panel.widget.minimumSizeHint().height())));
    }
}

// The section follows the open camera: another camera's controls, none for a
// virtual camera, back again.
void TestCameraControlsPanel::followsCameraChanges()
{
    V4l2Double v4l2;
    Camera scope;
    scope.controls = QStringLiteral("gain");
    Camera other;
    // The second camera gets its own node, so both cameras can be plugged at the same time.
    other.node = QStringLiteral("video1");
    other.controls = QStringLiteral("focus_auto,focus_absolute");
    QVERIFY(v4l2.plug(scope));
    QVERIFY(v4l2.plug(other));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setCamera(v4l2.path(scope.node), "scope");
    Panel panel(&controls);
    QCOMPARE(panel.shownRows(), QStringList{"gainSlider"});

    // The panel is not rebuilt; it is expected to follow the camera switch in place.
    controls.setCamera(v4l2.path(other.node), "other");
    QCOMPARE(panel.shownRows(), (QStringList{"focusAutoCheck", "focusSlider"}));
    // An empty path and name act like a virtual camera, so the whole section hides.
    controls.setCamera(QString(), QString());
    QVERIFY(!panel.sectionShown());
    controls.setCamera(v4l2.path(scope.node), "scope");
    QVERIFY(panel.sectionShown());
    QCOMPARE(panel.shownRows(), QStringList{"gainSlider"});
}

// Each control writes to the camera; an automatic switch enables its manual
// value; a value the camera refuses is put back and said.
void TestCameraControlsPanel::drivesCamera()
{
    V4l2Double v4l2;
    Camera camera;
    // The test expects this range to give a maximum of 100 and a step of 5. Traced: 42 is
    // requested, the camera stores 40, and both the slider and its value label snap back to 40.
    camera.controlRanges.insert("gain", "0:100:5:0");
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setCamera(v4l2.path(camera.node), "scope");
    Panel panel(&controls);

    QSlider *gain = panel.find<QSlider>("gainSlider");
    QCOMPARE(gain->maximum(), 100);
    gain->setValue(42);
    // QTRY_COMPARE polls while processing events, so the write may happen after setValue returns.
    QTRY_COMPARE(v4l2.control(camera.node, "gain"), QStringLiteral("40"));
    QCOMPARE(gain->value(), 40); // the camera's step
    QCOMPARE(panel.find<QLabel>("gainValue")->text(), QStringLiteral("40"));

    QCheckBox *automatic = panel.find<QCheckBox>("whiteBalanceAutoCheck");
    QSlider *temperature = panel.find<QSlider>("whiteBalanceSlider");
    // Automatic white balance starts on, which is why the temperature slider begins disabled.
    QVERIFY(automatic->isChecked());
    automatic->click();
    QTRY_COMPARE(v4l2.control(camera.node, "white_balance_auto"), QStringLiteral("0"));
    QVERIFY(temperature->isEnabled());
    temperature->setValue(3100);
    QTRY_COMPARE(v4l2.control(camera.node, "white_balance_temperature"), QStringLiteral("3100"));

    QComboBox *powerLine = panel.find<QComboBox>("powerLineCombo");
    const int sixty = powerLine->findText(QStringLiteral("60 Hz"));
    QVERIFY(sixty >= 0);
    powerLine->setCurrentIndex(sixty);
    // setCurrentIndex does not emit activated, which Qt sends only for user picks, so the test
    // emits it by hand to reach the panel's handler.
    emit powerLine->activated(sixty);
    // V4L2's menu value for 60 Hz is 2.
    QTRY_COMPARE(v4l2.control(camera.node, "power_line_frequency"), QStringLiteral("2"));

    // Unplugged: the section says so instead of pretending to work.
    v4l2.unplug(camera.node);
    // The write after the unplug is expected to fail, and the section then hides itself.
    gain->setValue(80);
    QVERIFY(!panel.sectionShown());
}

// The button is disabled while the camera balances, and the section then
// shows automatic balance off and the held temperature.
void TestCameraControlsPanel::oneTouchButton()
{
    V4l2Double v4l2;
    Camera camera;
    // The temperature the double reports once a one-touch balance has settled.
    camera.sceneTemperature = 5600;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    // A short settle time keeps the one-touch run quick.
    controls.setOneTouchSettleMs(100);
    controls.setCamera(v4l2.path(camera.node), "scope");
    Panel panel(&controls);
    // The spy is attached before the click, so a finish that comes quickly is not missed.
    QSignalSpy finished(&controls, &CameraControls::oneTouchFinished);

    QPushButton *button = panel.find<QPushButton>("oneTouchWhiteBalanceButton");
    button->click();
    // The button must already be disabled right after the click, before any events run.
    QVERIFY(!button->isEnabled());
    // wait spins the event loop for up to five seconds until the signal arrives.
    QVERIFY(finished.wait(5000));
    QVERIFY(button->isEnabled());
    QVERIFY(!panel.find<QCheckBox>("whiteBalanceAutoCheck")->isChecked());
    QSlider *temperature = panel.find<QSlider>("whiteBalanceSlider");
    QVERIFY(temperature->isEnabled());
    QCOMPARE(temperature->value(), 5600);
    QVERIFY(panel.find<QLabel>("cameraControlsStatus")->text().contains("5600"));
}

// The section's texts follow the language, what it shows (values, the held
// temperature) stays.
void TestCameraControlsPanel::switchesLanguage()
{
    V4l2Double v4l2;
    Camera camera;
    camera.sceneTemperature = 4100;
    QVERIFY(v4l2.plug(camera));
    QTemporaryDir dir;
    CameraControls controls(dir.filePath("camera-controls.ini"));
    controls.setOneTouchSettleMs(20);
    controls.setCamera(v4l2.path(camera.node), "scope");
    Panel panel(&controls);
    // A value set before the language switch, checked afterwards to show that the switch only
    // replaces texts.
    panel.find<QSlider>("gainSlider")->setValue(30);
    QSignalSpy finished(&controls, &CameraControls::oneTouchFinished);
    // The one-touch run fills the status line with the held temperature, which must stay through
    // the switch.
    panel.find<QPushButton>("oneTouchWhiteBalanceButton")->click();
    QVERIFY(finished.wait(5000));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // Delivers the language-change events queued by installing the translator, so the texts are
    // updated before the checks.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(panel.find<QGroupBox>("cameraControlsGroup")->title(),
             QStringLiteral("Camera controls"));
    QCOMPARE(panel.find<QCheckBox>("whiteBalanceAutoCheck")->text(), QStringLiteral("Auto"));
    QCOMPARE(panel.find<QCheckBox>("whiteBalanceAutoCheck")->toolTip(),
             QStringLiteral("Auto white balance"));
    QCOMPARE(panel.find<QLabel>("whiteBalanceLabel")->text(), QStringLiteral("Colour temperature"));
    QCOMPARE(panel.find<QPushButton>("oneTouchWhiteBalanceButton")->text(),
             QStringLiteral("One-touch white balance"));
    QComboBox *powerLine = panel.find<QComboBox>("powerLineCombo");
    QCOMPARE(powerLine->itemText(0), QStringLiteral("Off"));
    QCOMPARE(powerLine->currentText(), QStringLiteral("50 Hz"));
    QCOMPARE(panel.find<QLabel>("cameraControlsStatus")->text(),
             QStringLiteral("White balance held at 4100 K"));
    QCOMPARE(panel.find<QSlider>("gainSlider")->value(), 30);

    QCoreApplication::removeTranslator(&english);
    // After the translator is removed and its events are delivered, the texts return to the source
    // language.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(panel.find<QGroupBox>("cameraControlsGroup")->title(), QStringLiteral("摄像头控制"));
    QCOMPARE(panel.find<QLabel>("cameraControlsStatus")->text(),
             QStringLiteral("白平衡已保持在 4100 K"));
}

// Entry point for a suite runner; returns the status from QTest::qExec.
int runCameraControlsPanelTests(int argc, char **argv)
{
    TestCameraControlsPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panel.moc"
