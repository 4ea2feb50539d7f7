/*
 * Drives a V4L2 camera's controls through short second opens of its device node, maps them to
 * Control values, and remembers what the operator sets. Each call that reaches the camera opens
 * its own Device, uses describe to learn whether and how a control is offered, and turns errno
 * into a Failure through failureOf. setCamera flushes pending values, switches path and identity,
 * and calls restore, which writes that identity's stored values back. setValue reads back what the
 * camera kept and passes it to remember, which updates the store and restarts a 500 ms save timer.
 * One-touch white balance runs in two steps: startOneTouchWhiteBalance starts balancing and arms a
 * timer whose timeout runs finishOneTouch.
 */
#include "CameraControls.h"

#include "CameraControlStore.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Control = CameraControls::Control;
using Failure = CameraControls::Failure;

// Indexed by Control: entry n is the V4L2 id of Control n, so this list must follow the enum's
// order.
constexpr quint32 kControlIds[CameraControls::ControlCount] = {
    V4L2_CID_EXPOSURE_AUTO,
    V4L2_CID_EXPOSURE_ABSOLUTE,
    V4L2_CID_GAIN,
    V4L2_CID_AUTO_WHITE_BALANCE,
    V4L2_CID_WHITE_BALANCE_TEMPERATURE,
    V4L2_CID_BRIGHTNESS,
    V4L2_CID_CONTRAST,
    V4L2_CID_FOCUS_AUTO,
    V4L2_CID_FOCUS_ABSOLUTE,
    V4L2_CID_POWER_LINE_FREQUENCY,
};

// The names stored in the file, also indexed by Control; renaming one orphans the values already
// stored under the old name.
const char *const kKeys[CameraControls::ControlCount] = {
    "exposure_auto",
    "exposure",
    "gain",
    "white_balance_auto",
    "white_balance_temperature",
    "brightness",
    "contrast",
    "focus_auto",
    "focus",
    "power_line_frequency",
};

// The automatic exposure modes, most automatic first: UVC cameras usually
// offer only aperture priority besides manual.
constexpr int kAutoExposureModes[] = {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
                                      V4L2_EXPOSURE_SHUTTER_PRIORITY};

// The manual control an automatic one switches off.
Control autoTwinOf(Control control)
{
    // ControlCount stands for "no automatic twin", which restore checks before it looks one up.
    switch (control) {
    case CameraControls::Exposure:
        return CameraControls::ExposureAuto;
    case CameraControls::WhiteBalanceTemperature:
        return CameraControls::WhiteBalanceAuto;
    case CameraControls::Focus:
        return CameraControls::FocusAuto;
    default:
        return CameraControls::ControlCount;
    }
}

bool isSwitch(Control control)
{
    return control == CameraControls::ExposureAuto || control == CameraControls::WhiteBalanceAuto ||
           control == CameraControls::FocusAuto;
}

Failure failureOf(int error)
{
    // Callers split the result: Gone and Failed stop the work, while the other failures are
    // treated as a control that is not offered.
    switch (error) {
    case 0:
        return Failure::None;
    case EINVAL:
    case ERANGE:
        return Failure::Refused;
    case EBUSY:
    case EACCES:
        return Failure::Inactive;
    case ENODEV:
    case ENOENT:
    case ENXIO:
        return Failure::Gone;
    default:
        return Failure::Failed;
    }
}

// A node that cannot be opened is gone or out of reach; never "inactive"
// (EACCES from open() is a permission, not a control state).
Failure openFailureOf(int error)
{
    // Only ENODEV, ENOENT and ENXIO keep Gone; an EINVAL, EBUSY or EACCES from open() all become
    // Failed.
    return failureOf(error) == Failure::Gone ? Failure::Gone : Failure::Failed;
}

// One short use of the device node beside the capture's own: V4L2 allows a
// second open for controls, and these calls return at once.
class Device
{
public:
    explicit Device(const QString &path)
    {
        // An empty path records ENOENT without touching the file system, which openFailureOf turns
        // into Gone.
        if (path.isEmpty()) {
            error = ENOENT;
            return;
        }
        // O_CLOEXEC keeps the descriptor out of any child process started later.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            error = errno;
    }
    ~Device()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool isOpen() const { return fd >= 0; }

    // 0 or the errno of the call.
    int call(unsigned long request, void *arg)
    {
        int result;
        // An ioctl interrupted by a signal is retried. error keeps this call's errno, or 0, so
        // callers can read device.error afterwards.
        do
            result = ::ioctl(fd, request, arg);
        while (result < 0 && errno == EINTR);
        error = result < 0 ? errno : 0;
        return error;
    }

    int query(quint32 id, v4l2_queryctrl &out)
    {
        // Zeroed so that every field except id goes to the driver clean.
        std::memset(&out, 0, sizeof out);
        out.id = id;
        if (call(VIDIOC_QUERYCTRL, &out) != 0)
            return error;
        // A driver may answer with its next control instead of failing.
        if (out.id != id || (out.flags & V4L2_CTRL_FLAG_DISABLED))
            return error = EINVAL;
        return 0;
    }

    QList<int> menuItems(const v4l2_queryctrl &query)
    {
        QList<int> items;
        // Tries each index from minimum to maximum, capped below 64, and keeps those the driver
        // answers. For example, a menu 0..3 that lacks item 2 yields {0, 1, 3}.
        for (int index = query.minimum; index <= query.maximum && index < 64; ++index) {
            v4l2_querymenu item;
            std::memset(&item, 0, sizeof item);
            item.id = query.id;
            item.index = quint32(index);
            if (call(VIDIOC_QUERYMENU, &item) == 0)
                items << index;
        }
        // Missing items are the menu's gaps, not a failure of the device.
        if (error == EINVAL)
            error = 0;
        return items;
    }

    int get(quint32 id, int *value)
    {
        v4l2_control control{id, 0};
        if (call(VIDIOC_G_CTRL, &control) == 0)
            *value = control.value;
        return error;
    }

    int set(quint32 id, int value)
    {
        v4l2_control control{id, value};
        return call(VIDIOC_S_CTRL, &control);
    }

    int fd = -1;
    int error = 0;
};

// The camera's value for ExposureAuto on (1) or off (0).
int exposureModeFor(Device &device, int on)
{
    // Off is always manual. On picks the first mode of kAutoExposureModes that the camera's menu
    // has. For example, a camera offering manual and aperture priority gets
    // V4L2_EXPOSURE_APERTURE_PRIORITY. With no match it falls back to V4L2_EXPOSURE_AUTO.
    if (!on)
        return V4L2_EXPOSURE_MANUAL;
    v4l2_queryctrl query;
    device.query(V4L2_CID_EXPOSURE_AUTO, query);
    const QList<int> modes = device.menuItems(query);
    for (int mode : kAutoExposureModes) {
        if (modes.contains(mode))
            return mode;
    }
    return V4L2_EXPOSURE_AUTO;
}

// Reads one control as the station shows it (see Control). False when the
// camera does not offer it in a form the station can drive.
bool describe(Device &device, Control control, CameraControls::Info *info)
{
    v4l2_queryctrl query;
    // On failure device.error keeps the query's errno, which callers classify. A read-only control
    // returns false with error 0, which callers count as not offered.
    if (device.query(kControlIds[control], query) != 0)
        return false;
    if (query.flags & V4L2_CTRL_FLAG_READ_ONLY)
        return false;
    info->control = control;
    info->minimum = query.minimum;
    info->maximum = query.maximum;
    // Clamped to at least 1, since the panel's sliders need a positive step.
    info->step = qMax(1, query.step);
    info->defaultValue = query.default_value;
    info->inactive = query.flags & V4L2_CTRL_FLAG_INACTIVE;
    int raw = query.default_value;
    // An inactive control may refuse to be read; its default stands in.
    device.get(query.id, &raw);
    // Clears the read's error so a refused read is not taken for a failing device.
    device.error = 0;

    // Offered only with manual plus at least one automatic mode, then reduced to a 0/1 switch. For
    // example, raw V4L2_EXPOSURE_APERTURE_PRIORITY becomes value 1.
    if (control == CameraControls::ExposureAuto) {
        const QList<int> modes = device.menuItems(query);
        bool hasAuto = false;
        for (int mode : kAutoExposureModes)
            hasAuto = hasAuto || modes.contains(mode);
        if (!modes.contains(V4L2_EXPOSURE_MANUAL) || !hasAuto)
            return false;
        info->minimum = 0;
        info->maximum = 1;
        info->defaultValue = query.default_value == V4L2_EXPOSURE_MANUAL ? 0 : 1;
        info->value = raw == V4L2_EXPOSURE_MANUAL ? 0 : 1;
    } else if (control == CameraControls::PowerLineFrequency) {
        // Only a menu works here; choices are the items the driver answers, and an empty menu
        // counts as not offered.
        if (query.type != V4L2_CTRL_TYPE_MENU)
            return false;
        info->choices = device.menuItems(query);
        if (info->choices.isEmpty())
            return false;
        info->value = raw;
    } else if (isSwitch(control)) {
        // A switch must admit both 0 and 1; any nonzero raw value reads as 1.
        if (query.minimum > 0 || query.maximum < 1)
            return false;
        info->minimum = 0;
        info->maximum = 1;
        info->value = raw ? 1 : 0;
    } else {
        // An integer whose minimum equals its maximum gives nothing to adjust, so it counts as not
        // offered.
        if (query.type != V4L2_CTRL_TYPE_INTEGER || query.minimum >= query.maximum)
            return false;
        info->value = raw;
    }
    return true;
}

} // namespace

CameraControls::CameraControls(const QString &storeFile, QObject *parent)
    : QObject(parent), store(new CameraControlStore(storeFile)), oneTouchTimer(new QTimer(this)),
      saveTimer(new QTimer(this))
{
    saveTimer->setSingleShot(true);
    // Single-shot and restarted by each remember, so a burst of changes is written once, 500 ms
    // after the last.
    saveTimer->setInterval(500);
    connect(saveTimer, &QTimer::timeout, this, [this] { store->save(); });
    // Registered so that failed can carry these enums across queued connections.
    qRegisterMetaType<CameraControls::Control>();
    qRegisterMetaType<CameraControls::Failure>();
    oneTouchTimer->setSingleShot(true);
    connect(oneTouchTimer, &QTimer::timeout, this, &CameraControls::finishOneTouch);
}

CameraControls::~CameraControls()
{
    // Flushes any pending values before the store is deleted; the timers are children of this
    // object and go with it.
    saveNow();
    delete store;
}

QString CameraControls::keyOf(Control control)
{
    // Out-of-range values give an empty key.
    return control >= 0 && control < ControlCount ? QString::fromLatin1(kKeys[control]) : QString();
}

void CameraControls::setCamera(const QString &devicePath, const QString &identity)
{
    // A running one-touch would otherwise finish against the new camera's path, so it is ended as
    // failed.
    if (oneTouchTimer->isActive()) {
        oneTouchTimer->stop();
        emit oneTouchFinished(false, -1);
    }
    saveNow();
    path = devicePath;
    // With no device node the identity is cleared, so remember stores nothing for a virtual
    // camera.
    identityKey = devicePath.isEmpty() ? QString() : identity;
    listFailure = path.isEmpty() ? Failure::NoCamera : Failure::None;
    // Restoring before controlsChanged lets listeners read the restored values.
    restore();
    emit controlsChanged();
}

QList<CameraControls::Info> CameraControls::controls()
{
    QList<Info> offered;
    if (path.isEmpty()) {
        listFailure = Failure::NoCamera;
        return offered;
    }
    Device device(path);
    if (!device.isOpen()) {
        listFailure = openFailureOf(device.error);
        qWarning().noquote() << "[CameraControls] 无法打开" << path << std::strerror(device.error);
        return offered;
    }
    listFailure = Failure::None;
    // Controls the camera lacks, refuses to describe, or offers in an unusable form are skipped,
    // and the rest keep Control order.
    for (int control = 0; control < ControlCount; ++control) {
        Info info;
        if (describe(device, Control(control), &info)) {
            offered << info;
            continue;
        }
        // EINVAL is a control the camera lacks; anything else is the device
        // failing (gone, or no V4L2 device at all).
        const Failure failure = failureOf(device.error);
        if (failure == Failure::Gone || failure == Failure::Failed) {
            qWarning().noquote() << "[CameraControls] 无法读取摄像头控制:" << path
                                 << std::strerror(device.error);
            listFailure = failure;
            // A single device-level failure empties the whole list, with listFailure saying why.
            return {};
        }
    }
    return offered;
}

CameraControls::Result CameraControls::value(Control control)
{
    Result result;
    if (control < 0 || control >= ControlCount) {
        result.failure = Failure::NotOffered;
        return result;
    }
    if (path.isEmpty()) {
        result.failure = Failure::NoCamera;
        return result;
    }
    Device device(path);
    Info info;
    if (!device.isOpen()) {
        result.failure = openFailureOf(device.error);
        return result;
    }
    if (!describe(device, control, &info)) {
        const Failure failure = failureOf(device.error);
        // Refused, Inactive and a plain false describe all report NotOffered.
        result.failure =
            failure == Failure::Gone || failure == Failure::Failed ? failure : Failure::NotOffered;
        return result;
    }
    result.value = info.value;
    return result;
}

CameraControls::Result CameraControls::setValue(Control control, int value)
{
    Result result;
    // Logs the failure, emits failed, and returns result with value 0.
    const auto fail = [&](Failure failure, int error = 0) {
        result.failure = failure;
        qWarning().noquote() << "[CameraControls]" << keyOf(control) << "=" << value
                             << "失败:" << failure << (error ? std::strerror(error) : "");
        emit failed(control, failure);
        return result;
    };
    if (control < 0 || control >= ControlCount)
        return fail(Failure::NotOffered);
    if (path.isEmpty())
        return fail(Failure::NoCamera);
    Device device(path);
    if (!device.isOpen())
        return fail(openFailureOf(device.error), device.error);
    Info info;
    if (!describe(device, control, &info)) {
        const Failure failure = failureOf(device.error);
        return fail(failure == Failure::Gone || failure == Failure::Failed ? failure
                                                                           : Failure::NotOffered,
                    device.error);
    }

    // Checked here before the camera sees anything: for example, a switch given 2 is refused.
    if (isSwitch(control) && value != 0 && value != 1)
        return fail(Failure::Refused);
    // Drivers store a value for an inactive control without using it; the
    // operator would see it taken and nothing change.
    if (info.inactive && !isSwitch(control))
        return fail(Failure::Inactive);
    // The switch's 1 becomes whichever automatic mode the camera's menu has.
    const int raw = control == ExposureAuto ? exposureModeFor(device, value) : value;
    if (device.set(kControlIds[control], raw) != 0)
        return fail(failureOf(device.error), device.error);
    // Ranges and menu items are the camera's to judge: it rounds to its step,
    // clamps or refuses, and the value read back says which.
    Info after;
    // If the read-back fails, the requested value stands in; either way result.value is what gets
    // remembered.
    result.value = describe(device, control, &after) ? after.value : value;
    remember(control, result.value);
    // Switching an automatic control on or off changes which controls are active.
    if (isSwitch(control))
        emit controlsChanged();
    return result;
}

void CameraControls::remember(Control control, int value)
{
    // Without an identity nothing is stored, so values set on an unidentified camera are not
    // restored later.
    if (identityKey.isEmpty())
        return;
    store->setValue(identityKey, keyOf(control), value);
    // A dragged slider sets many values; the file is written once it rests.
    saveTimer->start();
}

// In Control order, so each automatic switch is set before the manual value it
// lets through; a manual value whose switch is remembered on stays untouched.
void CameraControls::restore()
{
    if (path.isEmpty() || identityKey.isEmpty())
        return;
    const CameraControlStore::Values values = store->values(identityKey);
    if (values.isEmpty())
        return;
    Device device(path);
    if (!device.isOpen()) {
        qWarning().noquote() << "[CameraControls] 无法恢复摄像头控制:" << path
                             << std::strerror(device.error);
        return;
    }
    int restored = 0;
    for (int index = 0; index < ControlCount; ++index) {
        const Control control = Control(index);
        const auto stored = values.constFind(keyOf(control));
        if (stored == values.cend())
            continue;
        const Control twin = autoTwinOf(control);
        // A switch missing from the store counts as 0, so the manual value is still written.
        if (twin != ControlCount && values.value(keyOf(twin), 0) == 1)
            continue;
        Info info;
        // describe only confirms the control is offered; the stored value is sent unclamped, and
        // the camera judges it.
        if (!describe(device, control, &info))
            continue;
        const int raw = control == ExposureAuto ? exposureModeFor(device, *stored) : *stored;
        // A failed write is logged but does not emit failed, and the loop goes on with the
        // remaining controls.
        if (device.set(kControlIds[control], raw) == 0)
            ++restored;
        else
            qWarning().noquote() << "[CameraControls] 恢复失败:" << keyOf(control) << *stored
                                 << std::strerror(device.error);
    }
    qDebug().noquote() << "[CameraControls] 已恢复" << restored << "项摄像头控制:" << identityKey;
}

bool CameraControls::oneTouchRunning() const
{
    return oneTouchTimer->isActive();
}

bool CameraControls::startOneTouchWhiteBalance()
{
    // Returns false without a signal when a balance is already running or there is no camera.
    if (oneTouchTimer->isActive() || path.isEmpty())
        return false;
    Device device(path);
    if (!device.isOpen()) {
        emit failed(WhiteBalanceAuto, openFailureOf(device.error));
        return false;
    }
    v4l2_queryctrl query;
    const bool hasAuto = device.query(V4L2_CID_AUTO_WHITE_BALANCE, query) == 0;
    // The same query struct is reused; hasButton also requires the button type.
    const bool hasButton =
        device.query(V4L2_CID_DO_WHITE_BALANCE, query) == 0 && query.type == V4L2_CTRL_TYPE_BUTTON;
    int error = 0;
    if (hasButton) {
        // The button balances once where automatic balance is off.
        if (hasAuto)
            device.set(V4L2_CID_AUTO_WHITE_BALANCE, 0);
        // Only the press's error counts; the result of switching automatic balance off before it
        // is ignored.
        error = device.set(V4L2_CID_DO_WHITE_BALANCE, 1);
    } else if (hasAuto) {
        error = device.set(V4L2_CID_AUTO_WHITE_BALANCE, 1);
    } else {
        emit failed(WhiteBalanceAuto, Failure::NotOffered);
        return false;
    }
    if (error != 0) {
        qWarning().noquote() << "[CameraControls] 一键白平衡失败:" << std::strerror(error);
        emit failed(WhiteBalanceAuto, failureOf(error));
        return false;
    }
    qDebug().noquote() << "[CameraControls] 一键白平衡开始:" << path;
    oneTouchTimer->start(settleMs);
    // controlsChanged lets the panel see the automatic switch and the now-disabled button.
    emit controlsChanged();
    return true;
}

// The temperature is read while automatic balance still runs, then held: some
// cameras fall back to their last manual temperature when auto goes off.
void CameraControls::finishOneTouch()
{
    Device device(path);
    if (!device.isOpen()) {
        emit failed(WhiteBalanceAuto, openFailureOf(device.error));
        emit oneTouchFinished(false, -1);
        emit controlsChanged();
        return;
    }
    v4l2_queryctrl query;
    const bool hasTemperature = device.query(V4L2_CID_WHITE_BALANCE_TEMPERATURE, query) == 0;
    // -1 means no temperature was read; it is also what oneTouchFinished reports when none could
    // be read.
    int temperature = -1;
    if (hasTemperature && device.get(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &temperature) != 0)
        temperature = -1;
    const bool hasAuto = device.query(V4L2_CID_AUTO_WHITE_BALANCE, query) == 0;
    // With no automatic control there is nothing to switch off, and error stays 0.
    int error = hasAuto ? device.set(V4L2_CID_AUTO_WHITE_BALANCE, 0) : 0;
    if (error == 0 && hasTemperature) {
        if (temperature < 0)
            device.get(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &temperature);
        if (temperature >= 0)
            error = device.set(V4L2_CID_WHITE_BALANCE_TEMPERATURE, temperature);
    }
    if (error != 0) {
        qWarning().noquote() << "[CameraControls] 一键白平衡未能保持:" << std::strerror(error);
        emit failed(WhiteBalanceAuto, failureOf(error));
        emit oneTouchFinished(false, -1);
        emit controlsChanged();
        return;
    }
    // Only a hold that succeeded is remembered: automatic balance off, plus the temperature where
    // one was read.
    if (hasAuto)
        remember(WhiteBalanceAuto, 0);
    if (hasTemperature && temperature >= 0)
        remember(WhiteBalanceTemperature, temperature);
    qDebug().noquote() << "[CameraControls] 一键白平衡完成, 色温:" << temperature;
    emit oneTouchFinished(true, temperature);
    emit controlsChanged();
}

void CameraControls::saveNow()
{
    // Stopping the timer keeps a pending timeout from saving again; save itself does nothing when
    // nothing changed.
    saveTimer->stop();
    store->save();
}
