// The camera's own controls (V4L2): exposure, gain, white balance, brightness,
// contrast, focus and the power-line frequency, as far as the open camera offers
// them, remembered per camera identity and given back when that camera returns.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CameraControlStore;
class QTimer;

class CameraControls : public QObject
{
    Q_OBJECT

public:
    enum Control
    {
        ExposureAuto, // 1 automatic, 0 manual (whichever automatic mode the camera has)
        Exposure,
        Gain,
        WhiteBalanceAuto, // 1 automatic, 0 held
        WhiteBalanceTemperature,
        Brightness,
        Contrast,
        FocusAuto, // 1 automatic, 0 manual
        Focus,
        PowerLineFrequency, // V4L2 values: 0 off, 1 50 Hz, 2 60 Hz, 3 automatic
        ControlCount
    };
    Q_ENUM(Control)

    enum class Failure
    {
        None,
        NoCamera,   // no V4L2 camera open (none, or a virtual one)
        NotOffered, // the camera has no such control
        Refused,    // the camera turned the value down (EINVAL, ERANGE)
        Inactive,   // the control is off while its automatic twin is on (EBUSY, EACCES)
        Gone,       // the device went away (ENODEV, ENOENT, ENXIO)
        Failed      // anything else
    };
    Q_ENUM(Failure)

    struct Info
    {
        Control control = ControlCount;
        int minimum = 0;
        int maximum = 0;
        int step = 1;
        int defaultValue = 0;
        int value = 0;
        bool inactive = false; // V4L2_CTRL_FLAG_INACTIVE: shown, but disabled
        QList<int> choices;    // PowerLineFrequency: the values the camera offers
    };

    struct Result
    {
        Failure failure = Failure::None;
        int value = 0; // the value the camera holds afterwards
        bool ok() const { return failure == Failure::None; }
    };

    // `storeFile` keeps the values per camera identity; empty keeps none.
    explicit CameraControls(const QString &storeFile, QObject *parent = nullptr);
    ~CameraControls() override;

    // The camera whose controls these are, by device node and identity key; an
    // empty path means none (a virtual camera has no controls). A camera whose
    // identity has remembered values gets them back here.
    void setCamera(const QString &devicePath, const QString &identity);
    QString devicePath() const { return path; }
    QString identity() const { return identityKey; }

    // The controls the camera offers now, in Control order. Empty when there is
    // no camera or it cannot be reached (then lastFailure() says why).
    QList<Info> controls();
    Failure lastFailure() const { return listFailure; }

    Result value(Control control);
    // Writes the value, reads back what the camera made of it, and remembers it
    // for the camera's identity.
    Result setValue(Control control, int value);

    // Automatic white balance for settleMs, then held at the temperature it
    // found; with V4L2_CID_DO_WHITE_BALANCE the camera balances once by itself.
    // Ends with oneTouchFinished, never blocks.
    bool startOneTouchWhiteBalance();
    bool oneTouchRunning() const;
    void setOneTouchSettleMs(int ms) { settleMs = ms; }

    // Writes the remembered values now rather than when they rest.
    void saveNow();

    // The name a control is stored under.
    static QString keyOf(Control control);

signals:
    // The set of controls, their values or their active state may have changed.
    void controlsChanged();
    void failed(CameraControls::Control control, CameraControls::Failure failure);
    // temperature is -1 where the camera has no temperature control to report.
    void oneTouchFinished(bool ok, int temperature);

private:
    void restore();
    void finishOneTouch();
    void remember(Control control, int value);

    QString path;
    QString identityKey;
    CameraControlStore *store;
    QTimer *oneTouchTimer;
    QTimer *saveTimer;
    int settleMs = 2000;
    Failure listFailure = Failure::None;
};
