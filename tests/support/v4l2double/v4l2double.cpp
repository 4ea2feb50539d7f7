// A V4L2 camera at the system-call boundary, for tests: preloaded into a
// program, it makes the device nodes named in a configuration file behave like
// UVC webcams (capabilities, formats, frame sizes and intervals, controls,
// mmap streaming paced by a timer fd that select/poll wait on). Everything else
// passes through to the C library. See README.md for the file formats.
#include <linux/videodev2.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void *, size_t);

// Looks up the definition that comes after this library in symbol lookup order (RTLD_NEXT), which
// is the C library's own function that the wrappers below shadow, and casts the untyped pointer to
// the wrapper's function type.
template <typename T> T next(const char *name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// Each real* getter resolves its symbol once, on first use, through a function-local static, so
// every later call reuses the same pointer and the wrappers can reach the C library even before
// this file's other globals exist.
OpenFn realOpen()
{
    static OpenFn fn = next<OpenFn>("open");
    return fn;
}
OpenFn realOpen64()
{
    static OpenFn fn = next<OpenFn>("open64");
    return fn;
}
OpenatFn realOpenat()
{
    static OpenatFn fn = next<OpenatFn>("openat");
    return fn;
}
OpenatFn realOpenat64()
{
    static OpenatFn fn = next<OpenatFn>("openat64");
    return fn;
}
// readFile and writeStateLocked close through this rather than through close(), because the close
// wrapper takes the lock that those callers already hold and the mutex is not recursive.
CloseFn realClose()
{
    static CloseFn fn = next<CloseFn>("close");
    return fn;
}
IoctlFn realIoctl()
{
    static IoctlFn fn = next<IoctlFn>("ioctl");
    return fn;
}
// The mmap wrapper gets the anonymous memory it gives a reader's buffer from here, so that
// allocation does not re-enter the wrapper.
MmapFn realMmap()
{
    static MmapFn fn = next<MmapFn>("mmap");
    return fn;
}
MunmapFn realMunmap()
{
    static MunmapFn fn = next<MunmapFn>("munmap");
    return fn;
}

// ---- controls ----

struct ControlInfo
{
    // Matches the entries of a camera's "controls" list and its "control.<key>" overrides, and
    // names the "control.<key>" lines of the state file.
    const char *key; // the name used in the configuration and state files
    // The V4L2 control id. A device's controls are kept sorted by it, and NEXT_CTRL enumeration
    // walks the ids in ascending order.
    uint32_t id;
    uint32_t type;
    const char *name; // as the kernel names it
    // These limits are what QUERYCTRL reports and what checkValue clamps a value into. A
    // "min:max:step:default" override in the configuration may replace all four for one camera.
    int32_t min, max, step, def;
    // Such a control is left out when the camera lists "all" controls (an empty key list) and is
    // offered only when its key is named.
    bool onlyWhenListed = false; // not part of "all"
};

// The controls a camera can offer, with built-in limits and defaults. resetControls copies the
// wanted rows into each Device, so a change to a row reaches every camera that does not override
// that control.
const ControlInfo kControls[] = {
    {"brightness", V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0},
    {"contrast", V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 64, 1, 32},
    {"saturation", V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 128, 1, 64},
    {"white_balance_auto", V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN,
     "White Balance, Automatic", 0, 1, 1, 1},
    {"gain", V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 0},
    {"power_line_frequency", V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU,
     "Power Line Frequency", 0, 2, 1, 1},
    {"white_balance_temperature", V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER,
     "White Balance Temperature", 2800, 6500, 1, 4600},
    {"sharpness", V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 6, 1, 3},
    {"exposure_auto", V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3},
    {"exposure_absolute", V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER,
     "Exposure Time, Absolute", 1, 5000, 1, 157},
    {"focus_absolute", V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Focus, Absolute", 0, 1023,
     1, 0},
    {"focus_auto", V4L2_CID_FOCUS_AUTO, V4L2_CTRL_TYPE_BOOLEAN, "Focus, Automatic Continuous", 0, 1,
     1, 1},
    // A camera head's one-shot balance button; few UVC cameras have it.
    {"white_balance_once", V4L2_CID_DO_WHITE_BALANCE, V4L2_CTRL_TYPE_BUTTON, "Do White Balance", 0,
     0, 0, 0, true},
};

// Gives the name of a menu entry, or nullptr for an index the menu does not have. checkValue and
// QUERYMENU both reject a value on that nullptr.
const char *menuItem(uint32_t id, int32_t index)
{
    if (id == V4L2_CID_POWER_LINE_FREQUENCY) {
        static const char *const items[] = {"Disabled", "50 Hz", "60 Hz"};
        // Indexes 0 to 2 cover the three items. Anything else, negative included, gets nullptr.
        return index >= 0 && index <= 2 ? items[index] : nullptr;
    }
    // Only the manual and aperture-priority indexes get names. Every other index, including the
    // automatic and shutter-priority modes, falls through to nullptr, so setting one fails with
    // EINVAL.
    if (id == V4L2_CID_EXPOSURE_AUTO) {
        // As UVC cameras offer it: manual and aperture priority only.
        if (index == V4L2_EXPOSURE_MANUAL)
            return "Manual Mode";
        if (index == V4L2_EXPOSURE_APERTURE_PRIORITY)
            return "Aperture Priority Mode";
    }
    return nullptr;
}

// The class headings a driver lists before its controls.
struct ClassInfo
{
    uint32_t id;
    const char *name;
};
// A heading is listed only when the device has at least one control of that class (hasClass). Its
// id sorts below the class's control ids, so NEXT_CTRL enumeration meets the heading first and
// then the controls under it.
const ClassInfo kClasses[] = {{V4L2_CID_USER_CLASS, "User Controls"},
                              {V4L2_CID_CAMERA_CLASS, "Camera Controls"}};

// ---- configuration ----

struct Mode
{
    // A packed four-character code, as fourccOf builds it.
    uint32_t fourcc;
    uint32_t width, height;
    // parseModes sorts these. Code that needs a default rate takes rates[0], the fastest, and
    // every mode has at least one rate.
    std::vector<uint32_t> rates; // frames per second, fastest first
};

struct Control
{
    // A copy of the table row, so the overrides for one camera change its limits without touching
    // kControls.
    ControlInfo info;
    int32_t value;
};

// Unplugged makes open fail with ENOENT and every ioctl fail with ENODEV. Stalled stops the timer
// while streaming, so no frames come. Busy makes S_FMT, S_PARM, REQBUFS and STREAMON fail with
// EBUSY.
enum class State
{
    Present,
    Unplugged,
    Stalled,
    Busy
};

// One Device exists per section path of the configuration, and a new Device is built on every
// reload. The fields down to rdev come from the file, and the live fields below are copied over
// only while the camera stays plugged in.
struct Device
{
    std::string path;
    std::string card = "USB Camera";
    std::string driver = "uvcvideo";
    std::string busInfo = "usb-0000:00:14.0-1";
    std::string serial;
    std::string usbId;
    bool metadata = false;
    // A reload compares this with the previous device's value. A different value means the camera
    // was replugged, so the format, counters and control values start over.
    std::string plug; // changes with every replug
    State state = State::Present;
    int damageEvery = 0;
    int32_t sceneTemperature = 0; // what automatic white balance settles on; 0: no change
    std::vector<Mode> modes;
    // The file named by the "jpeg" key. It is sent when jpegDir has no picture for the current
    // frame size.
    std::string jpegDefault;
    std::string jpegDir;
    std::vector<Control> controls; // sorted by id
    // The node's device number, taken by stat on each reload. isSysfsFile matches
    // /sys/dev/char/MAJ:MIN against it, and it stays 0 when the node could not be stat'ed.
    dev_t rdev = 0;

    // Live state, kept across configuration reloads while present.
    uint32_t fourcc = 0, width = 0, height = 0, fps = 0;
    // The Handle that last allocated buffers through REQBUFS. Other handles see the device as busy
    // until that handle frees its buffers (REQBUFS with count 0) or closes.
    void *owner = nullptr; // the open file that holds the buffers
    // Grows by one on every timer tick, whether the frame was delivered or missed. It is copied
    // into each buffer and into the frame's JPEG comment.
    uint64_t sequence = 0;
    uint64_t delivered = 0, missed = 0, damaged = 0;
    // opens counts every open since the camera was plugged in, and openNow counts the files still
    // open.
    unsigned opens = 0, openNow = 0;
    bool streaming = false;
    // Set whenever something the state file shows changes. writeStateLocked clears it when it
    // writes.
    bool dirty = true;
    bool stale = false; // from an earlier configuration file: no state written
    // Keyed by "WxH" and filled lazily by jpegFor, empty results included. It is not copied across
    // reloads, so a picture replaced on disk is picked up after the next configuration change.
    std::map<std::string, std::string> jpegCache;
};

struct Buffer
{
    // The same length for every buffer of a handle, rounded to whole pages by REQBUFS. Buffer i
    // sits at mmap offset i * length.
    size_t length = 0;
    // Null until the reader maps the buffer, and cleared again by munmap. dequeue then fills a
    // scratch copy instead, so the sequence and bytesused still advance.
    void *addr = nullptr; // the reader's mapping
    bool queued = false;
    // Of a filled buffer waiting to be dequeued:
    size_t used = 0;
    uint32_t sequence = 0;
    struct timeval timestamp = {0, 0};
};

struct Handle
{
    int fd;
    std::string path;
    bool nonblocking;
    std::vector<Buffer> buffers;
    // In FIFO order: each timer tick fills the front entry.
    std::vector<uint32_t> queue;  // queued by the reader, empty
    std::vector<uint32_t> filled; // holding frames, oldest first
    bool streaming = false;
    // The timer's mode: 0 gone, 1 not streaming, 2 stalled, 3+fps streaming. armTimer compares
    // against it so that a reload that changes nothing does not reset a running timer's phase.
    int armedFor = -1; // the state the timer was last set for
};

// Guards every global below. Each wrapper takes it, and the functions ending in "Locked", and
// deviceAt, expect it to be held.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Never destroyed: the watcher thread and calls made while the program ends
// (a close in another library's destructor) may still use them.
std::map<std::string, std::unique_ptr<Device>> &devices =
    *new std::map<std::string, std::unique_ptr<Device>>();
// Keyed by the timerfd number that open hands to the program, which is the descriptor the program
// then passes to ioctl, mmap, poll and close.
std::map<int, std::unique_ptr<Handle>> &handles = *new std::map<int, std::unique_ptr<Handle>>();
std::string &configPath = *new std::string();
std::string &stateDir = *new std::string();
// Other libraries' constructors may open and close files before the above
// exist; until then everything passes through.
bool ready = false;
// Its constructor runs during this file's static initialization, after the globals defined above
// it, so ready turns true only once they exist.
struct MarkReady
{
    MarkReady() { ready = true; }
} markReady;
// The mtime and size of the configuration last parsed. A reload is skipped only when both still
// match.
struct timespec configStamp = {0, 0};
off_t configSize = -1;
// Set by the first successful open of a device node, which starts the watcher thread exactly once.
bool watcherStarted = false;

// A string made only of whitespace yields an empty string.
std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Every part is trimmed and empty parts are dropped, so "a;; b ;" gives {"a","b"} and a string of
// only separators gives an empty list.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        // When no separator is left, the length passed is npos, which takes the rest of the
        // string.
        const std::string part = trim(s.substr(start, at == std::string::npos ? at : at - start));
        if (!part.empty())
            out.push_back(part);
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Pads with spaces so that a code shorter than four characters still fills four bytes: "Y8"
// becomes "Y8  ". Characters past the fourth are ignored.
uint32_t fourccOf(const std::string &text)
{
    std::string t = text + "    ";
    return v4l2_fourcc(t[0], t[1], t[2], t[3]);
}

// The reverse of fourccOf. trim drops the padding, so fourccText(fourccOf("Y8")) is "Y8" again.
std::string fourccText(uint32_t f)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((f >> (8 * i)) & 0xff);
    return trim(s);
}

// "MJPG 1920x1080@60,30; YUYV 640x480@30"
std::vector<Mode> parseModes(const std::string &text)
{
    // Example: "MJPG 1920x1080@30,15" gives fourcc MJPG, size 1920x1080 and rates {30,15}. An
    // entry without a space, or without a nonzero WxH after it, is skipped.
    std::vector<Mode> modes;
    for (const std::string &entry : split(text, ';')) {
        const size_t space = entry.find(' ');
        if (space == std::string::npos)
            continue;
        Mode mode;
        mode.fourcc = fourccOf(entry.substr(0, space));
        unsigned w = 0, h = 0;
        const std::string rest = trim(entry.substr(space + 1));
        if (sscanf(rest.c_str(), "%ux%u", &w, &h) != 2 || !w || !h)
            continue;
        mode.width = w;
        mode.height = h;
        const size_t at = rest.find('@');
        // The rates follow '@', separated by commas. A rate that atoi reads as 0, such as an empty
        // or non-numeric part, is dropped.
        if (at != std::string::npos)
            for (const std::string &r : split(rest.substr(at + 1), ','))
                if (unsigned v = unsigned(atoi(r.c_str())))
                    mode.rates.push_back(v);
        // A mode written without any rate streams at 30 fps.
        if (mode.rates.empty())
            mode.rates.push_back(30);
        // Sorting through reverse iterators gives descending order, so "@15,60,30" becomes
        // {60,30,15} and rates[0] is the fastest.
        std::sort(mode.rates.rbegin(), mode.rates.rend());
        modes.push_back(mode);
    }
    return modes;
}

// An empty key list means "all", that is every row except the onlyWhenListed ones. A non-empty
// list takes exactly the rows it names. A reload turns an empty "controls=" into {"none"}, which
// names no row, so the camera then has no controls.
void resetControls(Device &d, const std::vector<std::string> &keys,
                   const std::map<std::string, std::string> &overrides)
{
    d.controls.clear();
    for (const ControlInfo &info : kControls) {
        const bool wanted = (keys.empty() && !info.onlyWhenListed) ||
                            std::find(keys.begin(), keys.end(), info.key) != keys.end();
        if (!wanted)
            continue;
        Control c{info, info.def};
        const auto o = overrides.find(info.key);
        if (o != overrides.end()) {
            int mn, mx, st, df;
            // An override applies only when all four numbers parse, min <= max and step > 0.
            // Otherwise the table row stands. The current value starts at the default either way.
            if (sscanf(o->second.c_str(), "%d:%d:%d:%d", &mn, &mx, &st, &df) == 4 && mn <= mx &&
                st > 0) {
                c.info.min = mn;
                c.info.max = mx;
                c.info.step = st;
                c.info.def = df;
                c.value = df;
            }
        }
        d.controls.push_back(c);
    }
    // kControls mixes user-class and camera-class ids out of order. Sorting by id gives the state
    // file a stable order and lets listedIds and NEXT_CTRL enumeration walk the ids ascending.
    std::sort(d.controls.begin(), d.controls.end(),
              [](const Control &a, const Control &b) { return a.info.id < b.info.id; });
}

std::string readFile(const std::string &path)
{
    // Opens through realOpen, because the open wrapper would take the lock already held by every
    // caller. A missing file returns an empty string, the same as an empty file.
    const int fd = realOpen()(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string data;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, size_t(n));
    realClose()(fd);
    return data;
}

void armTimer(Handle &h, const Device *d);

// Re-reads the configuration when it changed. A device that is gone or
// unplugged and comes back starts afresh, as a replugged camera does.
void reloadConfigLocked()
{
    if (configPath.empty())
        return;
    struct stat st;
    if (::stat(configPath.c_str(), &st) != 0)
        return;
    // The test side makes each configuration it writes differ in size too, so two writes within
    // one mtime tick are still told apart by the size check.
    if (st.st_mtim.tv_sec == configStamp.tv_sec && st.st_mtim.tv_nsec == configStamp.tv_nsec &&
        st.st_size == configSize)
        return;
    configStamp = st.st_mtim;
    configSize = st.st_size;

    // The new device set is built apart from the current one and replaces it only after the whole
    // file has been parsed.
    std::map<std::string, std::unique_ptr<Device>> fresh;
    Device *current = nullptr;
    std::vector<std::string> controlKeys;
    std::map<std::string, std::string> overrides;
    // A section's controls are resolved only when the section ends, because its "controls" and
    // "control.*" lines may come in any order.
    auto finish = [&] {
        if (current)
            resetControls(*current, controlKeys, overrides);
        controlKeys.clear();
        overrides.clear();
    };
    for (const std::string &raw : split(readFile(configPath), '\n')) {
        if (raw.empty() || raw[0] == '#')
            continue;
        // A "[path]" line starts a new device section. A repeated heading replaces the device
        // built for the earlier section with that path.
        if (raw.front() == '[' && raw.back() == ']') {
            finish();
            auto d = std::make_unique<Device>();
            d->path = trim(raw.substr(1, raw.size() - 2));
            current = d.get();
            fresh[d->path] = std::move(d);
            continue;
        }
        const size_t eq = raw.find('=');
        // Lines before the first heading, and lines without '=', are ignored.
        if (!current || eq == std::string::npos)
            continue;
        const std::string key = trim(raw.substr(0, eq));
        const std::string value = trim(raw.substr(eq + 1));
        // Unknown keys are ignored. A state other than unplugged, stalled or busy counts as
        // present. "controls=all" maps to the empty key list, an empty value to {"none"}, and
        // anything else to its comma-separated keys.
        if (key == "card")
            current->card = value;
        else if (key == "driver")
            current->driver = value;
        else if (key == "bus_info")
            current->busInfo = value;
        else if (key == "serial")
            current->serial = value;
        else if (key == "usb_id")
            current->usbId = value;
        else if (key == "plug")
            current->plug = value;
        else if (key == "metadata")
            current->metadata = value == "1";
        else if (key == "state")
            current->state = value == "unplugged" ? State::Unplugged
                             : value == "stalled" ? State::Stalled
                             : value == "busy"    ? State::Busy
                                                  : State::Present;
        else if (key == "damage")
            current->damageEvery = atoi(value.c_str());
        else if (key == "scene_temperature")
            current->sceneTemperature = atoi(value.c_str());
        else if (key == "formats")
            current->modes = parseModes(value);
        else if (key == "jpeg")
            current->jpegDefault = value;
        else if (key == "jpegdir")
            current->jpegDir = value;
        else if (key == "controls")
            controlKeys = value == "all"  ? std::vector<std::string>()
                          : value.empty() ? std::vector<std::string>{"none"}
                                          : split(value, ',');
        else if (key.compare(0, 8, "control.") == 0)
            overrides[key.substr(8)] = value;
    }
    // Resolves the controls of the last section, which no later heading closes.
    finish();
    for (auto &entry : fresh) {
        Device &d = *entry.second;
        struct stat node;
        if (::stat(d.path.c_str(), &node) == 0)
            d.rdev = node.st_rdev;
        // Live state carries over only when the path was already known, neither the old nor the
        // new entry is unplugged, and the plug value is unchanged. In every other case the device
        // starts afresh with its first mode and default control values.
        const auto old = devices.find(d.path);
        if (old == devices.end() || old->second->state == State::Unplugged ||
            d.state == State::Unplugged || old->second->plug != d.plug)
            continue;
        // Still plugged in: the running state and control values stay.
        Device &o = *old->second;
        d.fourcc = o.fourcc;
        d.width = o.width;
        d.height = o.height;
        d.fps = o.fps;
        d.owner = o.owner;
        d.sequence = o.sequence;
        d.delivered = o.delivered;
        d.missed = o.missed;
        d.damaged = o.damaged;
        d.opens = o.opens;
        d.openNow = o.openNow;
        d.streaming = o.streaming;
        // Control values carry over, clamped into the possibly new range: an old brightness of 50
        // under a new range of -10:10 becomes 10. A control the old device lacked keeps its
        // default.
        for (Control &c : d.controls)
            for (const Control &oc : o.controls)
                if (oc.info.id == c.info.id)
                    c.value = std::min(std::max(oc.value, c.info.min), c.info.max);
    }
    // Open files of a device that left the file behave as unplugged; keep
    // their counters so the state file still tells.
    for (auto &entry : devices) {
        // A path that left the file stays known as Unplugged, counters included, so its open files
        // fail with ENODEV and its state file keeps its last figures.
        if (!fresh.count(entry.first)) {
            entry.second->state = State::Unplugged;
            fresh[entry.first] = std::move(entry.second);
        }
    }
    devices = std::move(fresh);
    for (auto &entry : devices) {
        Device &d = *entry.second;
        d.dirty = true;
        // A video node configured without any usable format gets the default modes. A metadata
        // node is left with none.
        if (d.modes.empty() && !d.metadata)
            d.modes = parseModes("MJPG 1920x1080@30; YUYV 640x480@30");
        // A fourcc of 0 marks a device whose live state did not carry over, so it starts in its
        // first mode at that mode's fastest rate.
        if (!d.fourcc && !d.modes.empty()) {
            d.fourcc = d.modes[0].fourcc;
            d.width = d.modes[0].width;
            d.height = d.modes[0].height;
            d.fps = d.modes[0].rates[0];
        }
    }
    // Every open handle's timer is rearmed, because its device may now be unplugged, stalled or
    // running at another rate. armTimer does nothing when the mode is unchanged.
    for (auto &entry : handles) {
        const auto d = devices.find(entry.second->path);
        armTimer(*entry.second, d == devices.end() ? nullptr : d->second.get());
    }
}

// Only ever called with the lock held.
Device *deviceAt(const std::string &path)
{
    const auto it = devices.find(path);
    return it == devices.end() ? nullptr : it->second.get();
}

void writeStateLocked(Device &d)
{
    // Nothing is written without a state folder, when nothing has changed since the last write, or
    // for a device left over from an earlier configuration file.
    if (stateDir.empty() || !d.dirty || d.stale)
        return;
    d.dirty = false;
    std::string text;
    auto line = [&](const std::string &k, const std::string &v) { text += k + "=" + v + "\n"; };
    line("opens", std::to_string(d.opens));
    line("open_now", std::to_string(d.openNow));
    line("streaming", d.streaming ? "1" : "0");
    // For example "format=MJPG 1920x1080". The test side reads these lines back as key=value
    // pairs.
    line("format",
         fourccText(d.fourcc) + " " + std::to_string(d.width) + "x" + std::to_string(d.height));
    line("fps", std::to_string(d.fps));
    line("frames", std::to_string(d.delivered));
    line("missed", std::to_string(d.missed));
    line("damaged", std::to_string(d.damaged));
    for (const Control &c : d.controls)
        line(std::string("control.") + c.info.key, std::to_string(c.value));
    // The file is named after the last path component, so "/tmp/x/dev/video0" writes
    // "video0.state", the name V4l2Double::state reads.
    const size_t slash = d.path.rfind('/');
    const std::string base = stateDir + "/" + d.path.substr(slash + 1) + ".state";
    const std::string temp = base + ".tmp";
    // The text is written to a temporary file and then renamed over the old one, so a reader sees
    // either the old state or the new one in full.
    const int fd = realOpen()(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    realClose()(fd);
    if (written == ssize_t(text.size()))
        ::rename(temp.c_str(), base.c_str());
}

void armTimer(Handle &h, const Device *d)
{
    // For example, a streaming handle of a present camera at 30 fps wants 33. A handle that is not
    // streaming (1) or is stalled (2) gets the zeroed spec, which disarms the timer.
    const int want = !d || d->state == State::Unplugged ? 0
                     : !h.streaming                     ? 1
                     : d->state == State::Stalled       ? 2
                                                        : 3 + int(d->fps);
    if (want == h.armedFor)
        return;
    h.armedFor = want;
    struct itimerspec spec = {};
    if (want == 0) {
        // Gone: the file turns readable at once and stays so, and every call
        // then fails with ENODEV.
        spec.it_value.tv_nsec = 1;
    } else if (want >= 3) {
        // At 30 fps the period is 33333333 ns. An fps of 0 is treated as 1.
        const long period = 1000000000L / long(std::max<uint32_t>(d->fps, 1));
        spec.it_value.tv_nsec = period;
        spec.it_interval.tv_nsec = period;
        // At 1 fps the period is a full second, which tv_nsec cannot hold, so it is written as one
        // second instead.
        if (period >= 1000000000L) {
            spec.it_value = {1, 0};
            spec.it_interval = {1, 0};
        }
    }
    // h.fd is the descriptor the program holds, so this timer's expiries are what its select or
    // poll wait on.
    timerfd_settime(h.fd, 0, &spec, nullptr);
}

// Runs detached for the rest of the process. Every 50 ms it picks up configuration changes and
// writes the state of each device marked dirty, so the test side sees counters change without any
// call from the program.
void *watch(void *)
{
    while (true) {
        usleep(50000);
        pthread_mutex_lock(&lock);
        reloadConfigLocked();
        for (auto &entry : devices)
            writeStateLocked(*entry.second);
        pthread_mutex_unlock(&lock);
    }
    return nullptr;
}

// The variables are read on every open: a test may point them elsewhere.
void readEnvironmentLocked()
{
    const char *c = getenv("V4L2DOUBLE_CONFIG");
    const char *s = getenv("V4L2DOUBLE_STATE");
    const std::string config = c ? c : "";
    // A new configuration path forces a reread, since a configSize of -1 matches no real file. It
    // also marks every known device unplugged and stale, so their open files fail and their state
    // files are no longer written.
    if (config != configPath) {
        configPath = config;
        configSize = -1;
        // The nodes of the earlier file are gone for this one; files still
        // open on them fail as unplugged.
        for (auto &entry : devices) {
            entry.second->state = State::Unplugged;
            entry.second->stale = true;
        }
    }
    // The state folder is taken anew on every open. An unset variable turns state writing off.
    stateDir = s ? s : "";
}

// Only an exact format and size match counts, so ENUM_FRAMEINTERVALS rejects any size the camera
// does not list.
const Mode *findMode(const Device &d, uint32_t fourcc, uint32_t w, uint32_t h)
{
    for (const Mode &m : d.modes)
        if (m.fourcc == fourcc && m.width == w && m.height == h)
            return &m;
    return nullptr;
}

// As UVC does: an unknown format becomes the first one, and the nearest frame
// size of that format is taken.
void negotiate(const Device &d, v4l2_pix_format &pix)
{
    // A reload gives every video node at least one mode, and metadata nodes return ENOTTY before
    // reaching this, so modes[0] and best below always exist.
    bool known = false;
    for (const Mode &m : d.modes)
        known = known || m.fourcc == pix.pixelformat;
    if (!known)
        pix.pixelformat = d.modes[0].fourcc;
    const Mode *best = nullptr;
    uint64_t bestDistance = UINT64_MAX;
    for (const Mode &m : d.modes) {
        if (m.fourcc != pix.pixelformat)
            continue;
        const uint64_t common =
            uint64_t(std::min(m.width, pix.width)) * std::min(m.height, pix.height);
        // The distance is the area the two sizes do not share: A + B - 2 * overlap. Asking for
        // 1280x720 against 1920x1080 gives 2073600 + 921600 - 1843200 = 1152000, and against
        // 640x480 gives 307200 + 921600 - 614400 = 614400, so 640x480 wins. On a tie the earlier
        // mode stays.
        const uint64_t distance =
            uint64_t(m.width) * m.height + uint64_t(pix.width) * pix.height - 2 * common;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &m;
        }
    }
    pix.width = best->width;
    pix.height = best->height;
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    const bool yuyv = pix.pixelformat == V4L2_PIX_FMT_YUYV;
    // Compressed formats report 0 bytes per line. sizeimage is width*height*2 for every format,
    // the same size REQBUFS gives each buffer before rounding it to pages.
    pix.bytesperline = yuyv ? pix.width * 2 : 0;
    pix.sizeimage = pix.width * pix.height * 2;
}

// Rates run fastest first and only a strictly smaller distance wins, so a tie goes to the faster
// rate. With {30,15}, asking 22 gives 15 and asking 23 gives 30.
uint32_t nearestRate(const Mode &m, uint32_t fps)
{
    uint32_t best = m.rates[0];
    for (uint32_t r : m.rates)
        if (std::abs(int(r) - int(fps)) < std::abs(int(best) - int(fps)))
            best = r;
    return best;
}

// The picture comes from jpegDir/WxH.jpg, otherwise from the "jpeg" file, otherwise it is empty,
// and the result is cached in every case. The returned reference stays valid because std::map
// nodes do not move.
const std::string &jpegFor(Device &d)
{
    const std::string key = std::to_string(d.width) + "x" + std::to_string(d.height);
    auto it = d.jpegCache.find(key);
    if (it != d.jpegCache.end())
        return it->second;
    std::string data;
    if (!d.jpegDir.empty())
        data = readFile(d.jpegDir + "/" + key + ".jpg");
    if (data.empty() && !d.jpegDefault.empty())
        data = readFile(d.jpegDefault);
    return d.jpegCache[key] = data;
}

// The camera's JPEG with a comment after its start marker naming the frame,
// so a reader can tell which frames it got; every damage-th one is cut short.
size_t fillFrame(Device &d, uint8_t *out, size_t room)
{
    // The YUYV frame is a luma ramp of x+y, wrapping at 256, with neutral chroma 128. It moves by
    // 4 per sequence number, so consecutive frames differ.
    if (d.fourcc == V4L2_PIX_FMT_YUYV) {
        const size_t size = size_t(d.width) * d.height * 2;
        if (size > room)
            return 0;
        const uint8_t shift = uint8_t(d.sequence * 4);
        for (uint32_t y = 0; y < d.height; ++y) {
            uint8_t *row = out + size_t(y) * d.width * 2;
            for (uint32_t x = 0; x < d.width; ++x) {
                row[2 * x] = uint8_t(x + y + shift);
                row[2 * x + 1] = 128;
            }
        }
        return size;
    }
    const std::string &jpeg = jpegFor(d);
    // A JPEG under 4 bytes, the empty result for a missing picture included, fills nothing and the
    // buffer reports 0 bytes used.
    if (jpeg.size() < 4)
        return 0;
    char comment[64];
    const int textLength =
        snprintf(comment, sizeof comment, "v4l2double frame %llu", (unsigned long long)d.sequence);
    // The JPEG plus the COM marker (2 bytes), its length field (2 bytes) and the text. At sequence
    // 7 the text "v4l2double frame 7" has 18 characters, the length field holds 20, and the frame
    // is 22 bytes longer than the picture.
    const size_t total = jpeg.size() + 4 + size_t(textLength);
    if (total > room)
        return 0;
    // The layout is the picture's first two bytes (its start marker), then FF FE, then the
    // big-endian length that counts itself plus the text, then the text, then the rest of the
    // picture. V4l2Double::withoutFrameComment takes it apart the same way.
    memcpy(out, jpeg.data(), 2);
    out[2] = 0xFF;
    out[3] = 0xFE;
    out[4] = uint8_t((textLength + 2) >> 8);
    out[5] = uint8_t((textLength + 2) & 0xff);
    memcpy(out + 6, comment, size_t(textLength));
    memcpy(out + 6 + textLength, jpeg.data() + 2, jpeg.size() - 2);
    // dequeue raises the sequence before filling, so the first frame is 1. With damage=5, frames
    // 5, 10 and so on keep only their first half, which cuts the picture short.
    if (d.damageEvery > 0 && d.sequence % uint64_t(d.damageEvery) == 0) {
        ++d.damaged;
        return total / 2;
    }
    return total;
}

Control *controlById(Device &d, uint32_t id)
{
    for (Control &c : d.controls)
        if (c.info.id == id)
            return &c;
    return nullptr;
}

// Stands in for a control the device does not offer.
int32_t valueOf(Device &d, uint32_t id, int32_t fallback)
{
    const Control *c = controlById(d, id);
    return c ? c->value : fallback;
}

// A manual control is flagged inactive while its automatic counterpart is on. When the counterpart
// is absent, the fallbacks (manual exposure, automatic white balance and focus off) keep it
// active.
bool inactive(Device &d, uint32_t id)
{
    if (id == V4L2_CID_EXPOSURE_ABSOLUTE)
        return valueOf(d, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL) != V4L2_EXPOSURE_MANUAL;
    if (id == V4L2_CID_WHITE_BALANCE_TEMPERATURE)
        return valueOf(d, V4L2_CID_AUTO_WHITE_BALANCE, 0) != 0;
    if (id == V4L2_CID_FOCUS_ABSOLUTE)
        return valueOf(d, V4L2_CID_FOCUS_AUTO, 0) != 0;
    return false;
}

// Compares only the class bits of the ids, so any control of the user class counts for the user
// heading.
bool hasClass(Device &d, uint32_t classId)
{
    for (const Control &c : d.controls)
        if (V4L2_CTRL_ID2CLASS(c.info.id) == V4L2_CTRL_ID2CLASS(classId))
            return true;
    return false;
}

// Every id the device lists, class headings included, in order.
std::vector<uint32_t> listedIds(Device &d)
{
    std::vector<uint32_t> ids;
    for (const ClassInfo &k : kClasses)
        if (hasClass(d, k.id))
            ids.push_back(k.id);
    for (const Control &c : d.controls)
        ids.push_back(c.info.id);
    // Sorting puts each class heading right before its class's controls. The user class sorts
    // before the camera class.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Fills the common fields of QUERYCTRL and QUERY_EXT_CTRL.
template <typename Q> int queryControl(Device &d, Q &q)
{
    // Strips the enumeration flags. With NEXT_CTRL the result is the first listed id strictly
    // above the one given, so asking with id 0 | NEXT_CTRL yields the user heading when the device
    // has user controls.
    uint32_t id = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    if (q.id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        const std::vector<uint32_t> ids = listedIds(d);
        const auto it = std::upper_bound(ids.begin(), ids.end(), id);
        if (it == ids.end())
            return EINVAL;
        id = *it;
    }
    const uint32_t wanted = q.id;
    // Zeroing clears the flags and reserved fields before they are filled, so only the flags set
    // below are reported.
    memset(&q, 0, sizeof q);
    q.id = id;
    for (const ClassInfo &k : kClasses) {
        // A heading reports only its type, name and flags: both read-only and write-only, so it
        // can be neither read nor set as a value.
        if (k.id == id && hasClass(d, id)) {
            q.type = V4L2_CTRL_TYPE_CTRL_CLASS;
            snprintf(reinterpret_cast<char *>(q.name), sizeof q.name, "%s", k.name);
            q.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
            return 0;
        }
    }
    (void)wanted;
    Control *c = controlById(d, id);
    if (!c)
        return EINVAL;
    q.type = c->info.type;
    snprintf(reinterpret_cast<char *>(q.name), sizeof q.name, "%s", c->info.name);
    q.minimum = c->info.min;
    q.maximum = c->info.max;
    q.step = uint32_t(c->info.step);
    q.default_value = c->info.def;
    if (inactive(d, id))
        q.flags |= V4L2_CTRL_FLAG_INACTIVE;
    // These automatic controls change other controls when set: the inactive flag of their manual
    // partners and, for white balance, the temperature through followScene.
    if (id == V4L2_CID_EXPOSURE_AUTO || id == V4L2_CID_AUTO_WHITE_BALANCE ||
        id == V4L2_CID_FOCUS_AUTO)
        q.flags |= V4L2_CTRL_FLAG_UPDATE;
    return 0;
}

// Checks (and clamps, as UVC does for integers) a value to set.
int checkValue(Device &d, uint32_t id, int32_t &value)
{
    // Booleans become 0 or 1. A menu value must have a name and is never clamped. Integers and
    // buttons are clamped into min..max, and integers then snap down onto the step grid: with min
    // 0 and step 5, 12 becomes 10. A button's range of 0..0 turns any value into 0.
    Control *c = controlById(d, id);
    if (!c)
        return EINVAL;
    switch (c->info.type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
        value = value ? 1 : 0;
        return 0;
    case V4L2_CTRL_TYPE_MENU:
        return menuItem(id, value) ? 0 : EINVAL;
    default:
        value = std::min(std::max(value, c->info.min), c->info.max);
        if (c->info.step > 1)
            value = c->info.min + (value - c->info.min) / c->info.step * c->info.step;
        return 0;
    }
}

// Automatic white balance, and the balance button once, settle the temperature
// on the scene's where one is configured.
void followScene(Device &d, uint32_t setId = 0)
{
    Control *temperature = controlById(d, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    // Without a scene temperature, or without a temperature control, the temperature is never
    // moved.
    if (d.sceneTemperature <= 0 || !temperature)
        return;
    // Applies while automatic white balance is on (an absent one counts as off), or once when the
    // call is setting the balance button. The scene value is clamped: a scene of 9000 under
    // 2800..6500 gives 6500.
    if (valueOf(d, V4L2_CID_AUTO_WHITE_BALANCE, 0) != 0 || setId == V4L2_CID_DO_WHITE_BALANCE)
        temperature->value =
            std::min(std::max(d.sceneTemperature, temperature->info.min), temperature->info.max);
}

int extControls(Device &d, unsigned long request, v4l2_ext_controls &ec)
{
    // Run before any read, so a temperature that automatic balance has settled is what G_EXT_CTRLS
    // returns.
    followScene(d);
    if (ec.which != V4L2_CTRL_WHICH_CUR_VAL && ec.which != V4L2_CTRL_WHICH_DEF_VAL &&
        ec.which != V4L2_CTRL_CLASS_USER && ec.which != V4L2_CTRL_CLASS_CAMERA)
        return EINVAL;
    // Each id must exist, and the first unknown one sets error_idx to its index. DEF_VAL returns
    // the defaults instead of the current values.
    if (request == VIDIOC_G_EXT_CTRLS) {
        for (uint32_t i = 0; i < ec.count; ++i) {
            Control *c = controlById(d, ec.controls[i].id);
            if (!c) {
                ec.error_idx = i;
                return EINVAL;
            }
            ec.controls[i].value = ec.which == V4L2_CTRL_WHICH_DEF_VAL ? c->info.def : c->value;
        }
        return 0;
    }
    // Set and try requests cannot be made with DEF_VAL.
    if (ec.which == V4L2_CTRL_WHICH_DEF_VAL)
        return EINVAL;
    // Every value is checked into a copy before any is stored, so a failing entry leaves all
    // controls unchanged. For S_EXT_CTRLS, error_idx is set to count, and for TRY_EXT_CTRLS to the
    // failing index.
    std::vector<int32_t> values(ec.count);
    for (uint32_t i = 0; i < ec.count; ++i) {
        values[i] = ec.controls[i].value;
        if (const int err = checkValue(d, ec.controls[i].id, values[i])) {
            ec.error_idx = request == VIDIOC_S_EXT_CTRLS ? ec.count : i;
            return err;
        }
    }
    // Both try and set hand the clamped values back to the caller, and only set stores them.
    // followScene runs after each stored value, so a later balance setting sees the earlier ones.
    for (uint32_t i = 0; i < ec.count; ++i) {
        ec.controls[i].value = values[i];
        if (request == VIDIOC_S_EXT_CTRLS) {
            controlById(d, ec.controls[i].id)->value = values[i];
            followScene(d, ec.controls[i].id);
        }
    }
    d.dirty = true;
    return 0;
}

void fillCap(const Device &d, v4l2_capability &cap)
{
    memset(&cap, 0, sizeof cap);
    snprintf(reinterpret_cast<char *>(cap.driver), sizeof cap.driver, "%s", d.driver.c_str());
    snprintf(reinterpret_cast<char *>(cap.card), sizeof cap.card, "%s", d.card.c_str());
    snprintf(reinterpret_cast<char *>(cap.bus_info), sizeof cap.bus_info, "%s", d.busInfo.c_str());
    cap.version = 0x060100;
    // device_caps describe this node alone, either video capture or metadata, while capabilities
    // carry the flags of both node kinds plus DEVICE_CAPS.
    cap.device_caps = d.metadata ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                 : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    cap.capabilities =
        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
}

void releaseBuffers(Handle &h, Device *d)
{
    h.buffers.clear();
    h.queue.clear();
    h.filled.clear();
    h.streaming = false;
    // Ownership and the device's streaming flag are dropped only when this handle holds the
    // buffers, so another handle closing leaves the owner untouched. The reader's mappings are not
    // unmapped here. munmap still unmaps them for real.
    if (d && d->owner == &h) {
        d->owner = nullptr;
        d->streaming = false;
        d->dirty = true;
    }
}

// Every timer tick is a frame: it fills the next queued buffer, or is lost
// when the reader has none queued (all are full or being read), as on a driver.
int dequeue(Handle &h, Device &d, v4l2_buffer &buf)
{
    if (!h.streaming)
        return EINVAL;
    uint64_t ticks = 0;
    // A read of the nonblocking timerfd returns the number of expiries since the last read, or
    // fails when there are none, which leaves ticks at 0. A stalled device reads nothing.
    if (d.state == State::Stalled || ::read(h.fd, &ticks, sizeof ticks) != sizeof ticks)
        ticks = 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Every tick uses one sequence number. Without a queued buffer it only counts as missed.
    for (uint64_t t = 0; t < ticks; ++t) {
        ++d.sequence;
        if (h.queue.empty()) {
            ++d.missed;
            continue;
        }
        const uint32_t index = h.queue.front();
        h.queue.erase(h.queue.begin());
        Buffer &b = h.buffers[index];
        b.queued = false;
        std::vector<uint8_t> scratch;
        uint8_t *target = static_cast<uint8_t *>(b.addr);
        // Filling into scratch keeps bytesused right for a buffer the reader never mapped.
        if (!target) {
            scratch.resize(b.length);
            target = scratch.data();
        }
        b.used = fillFrame(d, target, b.length);
        b.sequence = uint32_t(d.sequence);
        // Stamped when its tick came, not when the reader asked.
        const int64_t at = int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec -
                           int64_t(ticks - 1 - t) * (1000000000LL / std::max<uint32_t>(d.fps, 1));
        b.timestamp.tv_sec = at / 1000000000LL;
        b.timestamp.tv_usec = (at % 1000000000LL) / 1000;
        h.filled.push_back(index);
    }
    // EAGAIN when no frame is ready. The ioctl wrapper turns this into a wait for handles opened
    // without O_NONBLOCK.
    if (h.filled.empty())
        return EAGAIN;
    const uint32_t index = h.filled.front();
    h.filled.erase(h.filled.begin());
    const Buffer &b = h.buffers[index];
    ++d.delivered;
    // The state file is marked dirty only every tenth delivery, so its frames count may trail by
    // up to nine frames.
    if (d.delivered % 10 == 0)
        d.dirty = true;
    memset(&buf, 0, sizeof buf);
    buf.index = index;
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.bytesused = uint32_t(b.used);
    buf.length = uint32_t(b.length);
    // The same offset rule as QUERYBUF and the lookup in the mmap wrapper.
    buf.m.offset = index * uint32_t(b.length);
    buf.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    buf.sequence = b.sequence;
    buf.field = V4L2_FIELD_NONE;
    buf.timestamp = b.timestamp;
    return 0;
}

int deviceIoctl(Handle &h, Device *d, unsigned long request, void *arg)
{
    // A node gone from the configuration, or unplugged, fails every request with ENODEV.
    if (!d || d->state == State::Unplugged)
        return ENODEV;
    // Busy means the device is configured busy or another handle holds its buffers. Only S_FMT,
    // S_PARM and REQBUFS look at it.
    const bool busy = d->state == State::Busy || (d->owner && d->owner != &h);
    // The input requests are answered before the metadata check so that both node kinds can be
    // told apart. A metadata node gets EINVAL, or ENOTTY from G_INPUT, which still writes 0 first.
    switch (request) {
    case VIDIOC_QUERYCAP:
        fillCap(*d, *static_cast<v4l2_capability *>(arg));
        return 0;
    case VIDIOC_ENUMINPUT: {
        auto &in = *static_cast<v4l2_input *>(arg);
        if (in.index != 0 || d->metadata)
            return EINVAL;
        const uint32_t index = in.index;
        memset(&in, 0, sizeof in);
        in.index = index;
        snprintf(reinterpret_cast<char *>(in.name), sizeof in.name, "Camera 1");
        in.type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int *>(arg) = 0;
        return d->metadata ? ENOTTY : 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int *>(arg) == 0 && !d->metadata ? 0 : EINVAL;
    }
    // A metadata node answers nothing but the requests above.
    if (d->metadata)
        return ENOTTY;
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto &f = *static_cast<v4l2_fmtdesc *>(arg);
        if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // Formats are listed once each, in the order they first appear among the modes.
        std::vector<uint32_t> seen;
        for (const Mode &m : d->modes)
            if (std::find(seen.begin(), seen.end(), m.fourcc) == seen.end())
                seen.push_back(m.fourcc);
        if (f.index >= seen.size())
            return EINVAL;
        const uint32_t index = f.index;
        memset(&f, 0, sizeof f);
        f.index = index;
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.pixelformat = seen[index];
        const bool mjpg = f.pixelformat == V4L2_PIX_FMT_MJPEG;
        f.flags = mjpg ? V4L2_FMT_FLAG_COMPRESSED : 0;
        snprintf(reinterpret_cast<char *>(f.description), sizeof f.description, "%s",
                 mjpg                                 ? "Motion-JPEG"
                 : f.pixelformat == V4L2_PIX_FMT_YUYV ? "YUYV 4:2:2"
                                                      : fourccText(f.pixelformat).c_str());
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto &s = *static_cast<v4l2_frmsizeenum *>(arg);
        // The index counts only the modes of the requested format, in configuration order. With
        // "MJPG 1920x1080; YUYV 640x480; MJPG 1280x720", MJPG index 1 is 1280x720. An index past
        // the end gives EINVAL, which ends the enumeration.
        uint32_t n = 0;
        for (const Mode &m : d->modes) {
            if (m.fourcc != s.pixel_format)
                continue;
            if (n++ == s.index) {
                s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s.discrete.width = m.width;
                s.discrete.height = m.height;
                return 0;
            }
        }
        return EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto &iv = *static_cast<v4l2_frmivalenum *>(arg);
        // Only an exact mode has intervals. Index 0 is the fastest rate, reported as 1/rate.
        const Mode *m = findMode(*d, iv.pixel_format, iv.width, iv.height);
        if (!m || iv.index >= m->rates.size())
            return EINVAL;
        iv.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv.discrete.numerator = 1;
        iv.discrete.denominator = m->rates[iv.index];
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto &f = *static_cast<v4l2_format *>(arg);
        if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // The current mode goes through negotiate only to fill the derived fields. Since it is a
        // listed mode, its format and size come back unchanged.
        memset(&f.fmt.pix, 0, sizeof f.fmt.pix);
        f.fmt.pix.pixelformat = d->fourcc;
        f.fmt.pix.width = d->width;
        f.fmt.pix.height = d->height;
        negotiate(*d, f.fmt.pix);
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto &f = *static_cast<v4l2_format *>(arg);
        if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // S_FMT is refused while another handle owns the buffers, while the device is busy, or
        // while this handle streams. TRY_FMT only reports what would be chosen.
        if (request == VIDIOC_S_FMT && (busy || h.streaming))
            return EBUSY;
        negotiate(*d, f.fmt.pix);
        if (request == VIDIOC_S_FMT) {
            const bool changed = f.fmt.pix.pixelformat != d->fourcc ||
                                 f.fmt.pix.width != d->width || f.fmt.pix.height != d->height;
            d->fourcc = f.fmt.pix.pixelformat;
            d->width = f.fmt.pix.width;
            d->height = f.fmt.pix.height;
            const Mode *m = findMode(*d, d->fourcc, d->width, d->height);
            // The current rate is kept only when the mode is unchanged and still offers it.
            // Otherwise the new mode's fastest rate is taken. negotiate returned a listed mode, so
            // m exists.
            if (changed || std::find(m->rates.begin(), m->rates.end(), d->fps) == m->rates.end())
                d->fps = m->rates[0];
            d->dirty = true;
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto &p = *static_cast<v4l2_streamparm *>(arg);
        if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        const Mode *m = findMode(*d, d->fourcc, d->width, d->height);
        if (request == VIDIOC_S_PARM) {
            if (busy || h.streaming)
                return EBUSY;
            const auto &tpf = p.parm.capture.timeperframe;
            // The rate asked is denominator/numerator rounded to nearest: 1/30 gives 30, and
            // 1001/30000 gives (30000 + 500) / 1001 = 30. A zero numerator asks for the fastest
            // rate.
            const uint32_t asked =
                tpf.numerator ? (tpf.denominator + tpf.numerator / 2) / tpf.numerator : 0;
            d->fps = asked ? nearestRate(*m, asked) : m->rates[0];
            d->dirty = true;
        }
        memset(&p.parm, 0, sizeof p.parm);
        p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p.parm.capture.timeperframe.numerator = 1;
        p.parm.capture.timeperframe.denominator = d->fps;
        p.parm.capture.readbuffers = 0;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto &r = *static_cast<v4l2_requestbuffers *>(arg);
        if (r.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r.memory != V4L2_MEMORY_MMAP)
            return EINVAL;
        if (busy || h.streaming)
            return EBUSY;
        // Earlier buffers of this handle are freed first, so a count of 0 only frees them and
        // gives up ownership.
        releaseBuffers(h, d);
        if (r.count == 0)
            return 0;
        // At most 32 buffers. The count actually granted is written back.
        r.count = std::min<uint32_t>(r.count, 32);
        // Every buffer holds width*height*2 bytes rounded up to 4096, whatever the format:
        // 1920x1080 gives 4147200, rounded to 4149248.
        size_t length = size_t(d->width) * d->height * 2;
        length = (length + 4095) & ~size_t(4095);
        h.buffers.assign(r.count, Buffer());
        for (Buffer &b : h.buffers)
            b.length = length;
        d->owner = &h;
        r.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto &b = *static_cast<v4l2_buffer *>(arg);
        if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= h.buffers.size())
            return EINVAL;
        Buffer &mine = h.buffers[b.index];
        // A buffer already queued cannot be queued again. Otherwise it joins the back of the FIFO
        // that ticks fill. QUERYBUF only reports.
        if (request == VIDIOC_QBUF) {
            if (mine.queued)
                return EINVAL;
            mine.queued = true;
            h.queue.push_back(b.index);
        }
        b.memory = V4L2_MEMORY_MMAP;
        b.length = uint32_t(mine.length);
        b.m.offset = b.index * uint32_t(mine.length);
        b.flags = (mine.addr ? V4L2_BUF_FLAG_MAPPED : 0) | (mine.queued ? V4L2_BUF_FLAG_QUEUED : 0);
        return 0;
    }
    case VIDIOC_DQBUF:
        return dequeue(h, *d, *static_cast<v4l2_buffer *>(arg));
    case VIDIOC_STREAMON:
        // Streaming needs buffers on this handle. Arming the timer starts ticks at the current
        // rate, or keeps it stopped when the device is stalled.
        if (d->state == State::Busy)
            return EBUSY;
        if (h.buffers.empty())
            return EINVAL;
        h.streaming = true;
        d->streaming = true;
        d->dirty = true;
        armTimer(h, d);
        return 0;
    case VIDIOC_STREAMOFF:
        // All buffers go back to the reader unqueued, frames not yet dequeued are dropped, and the
        // timer is disarmed.
        h.streaming = false;
        d->streaming = false;
        d->dirty = true;
        for (Buffer &b : h.buffers)
            b.queued = false;
        h.queue.clear();
        h.filled.clear();
        armTimer(h, d);
        return 0;
    case VIDIOC_QUERYCTRL:
        return queryControl(*d, *static_cast<v4l2_queryctrl *>(arg));
    case VIDIOC_QUERY_EXT_CTRL: {
        auto &q = *static_cast<v4l2_query_ext_ctrl *>(arg);
        const int err = queryControl(*d, q);
        // Class headings carry no element size or count.
        if (!err && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            q.elem_size = 4;
            q.elems = 1;
        }
        return err;
    }
    case VIDIOC_QUERYMENU: {
        auto &m = *static_cast<v4l2_querymenu *>(arg);
        Control *c = controlById(*d, m.id);
        // The index must have a name and lie within the control's range, so an override that
        // narrows the range also hides menu items.
        if (!c || c->info.type != V4L2_CTRL_TYPE_MENU)
            return EINVAL;
        const char *item = menuItem(m.id, int32_t(m.index));
        if (!item || int32_t(m.index) < c->info.min || int32_t(m.index) > c->info.max)
            return EINVAL;
        snprintf(reinterpret_cast<char *>(m.name), sizeof m.name, "%s", item);
        return 0;
    }
    case VIDIOC_G_CTRL: {
        auto &c = *static_cast<v4l2_control *>(arg);
        // The scene runs first, so reading the temperature under automatic balance returns the
        // settled value.
        followScene(*d);
        Control *mine = controlById(*d, c.id);
        if (!mine)
            return EINVAL;
        c.value = mine->value;
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto &c = *static_cast<v4l2_control *>(arg);
        int32_t value = c.value;
        if (const int err = checkValue(*d, c.id, value))
            return err;
        // The checked value is stored and echoed back to the caller, and followScene then applies
        // automatic balance or the balance button.
        controlById(*d, c.id)->value = value;
        c.value = value;
        followScene(*d, c.id);
        d->dirty = true;
        return 0;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
        return extControls(*d, request, *static_cast<v4l2_ext_controls *>(arg));
    }
    // Every request not handled above fails with ENOTTY.
    return ENOTTY;
}

bool isSysfsFile(const char *path, std::string *contents)
{
    // /sys/dev/char/MAJ:MIN/device/../serial and friends, as UVC exposes them.
    unsigned major = 0, minor = 0;
    int consumed = 0;
    // %n records how many characters the prefix used and is not counted in the return value, so 2
    // means both numbers were read.
    if (sscanf(path, "/sys/dev/char/%u:%u%n", &major, &minor, &consumed) != 2)
        return false;
    const std::string rest = path + consumed;
    const std::string file = rest.substr(rest.rfind('/') + 1);
    for (auto &entry : devices) {
        Device &d = *entry.second;
        // Only a present device whose node was stat'ed is matched. The last path component picks
        // the answer: with usb_id "abcd:1234", idVendor reads "abcd\n" and idProduct reads
        // "1234\n". Any other file of a matched device is read from the real path.
        if (d.state == State::Unplugged || !d.rdev || ::major(d.rdev) != major ||
            ::minor(d.rdev) != minor)
            continue;
        const size_t colon = d.usbId.find(':');
        if (file == "serial" && !d.serial.empty())
            *contents = d.serial + "\n";
        else if (file == "idVendor" && colon != std::string::npos)
            *contents = d.usbId.substr(0, colon) + "\n";
        else if (file == "idProduct" && colon != std::string::npos)
            *contents = d.usbId.substr(colon + 1) + "\n";
        else
            return false;
        return true;
    }
    return false;
}

// -1 with errno when the path is not ours to answer (errno 0) or fails.
int openDouble(const char *path, int flags)
{
    // -2 means the call goes to the real open. -1 is a failure with errno set, and any other value
    // is the descriptor to return.
    if (!path || !ready)
        return -2;
    pthread_mutex_lock(&lock);
    readEnvironmentLocked();
    if (configPath.empty()) {
        pthread_mutex_unlock(&lock);
        return -2;
    }
    // Reloading here makes a configuration written just before the open take effect.
    reloadConfigLocked();
    std::string sysfs;
    if (isSysfsFile(path, &sysfs)) {
        pthread_mutex_unlock(&lock);
        // A sysfs answer is an anonymous memfd holding the text, rewound so the caller reads from
        // the start. It is not in handles, so its close and ioctl calls pass through.
        const int fd = memfd_create("v4l2double-sysfs", MFD_CLOEXEC);
        if (fd >= 0) {
            if (::write(fd, sysfs.data(), sysfs.size()) != ssize_t(sysfs.size()))
                sysfs.clear();
            lseek(fd, 0, SEEK_SET);
        }
        return fd;
    }
    // The path must equal a section heading exactly. A path spelled another way is opened for
    // real.
    Device *d = deviceAt(path);
    if (!d) {
        pthread_mutex_unlock(&lock);
        return -2;
    }
    // An unplugged camera's node looks absent.
    if (d->state == State::Unplugged) {
        pthread_mutex_unlock(&lock);
        errno = ENOENT;
        return -1;
    }
    // The program's descriptor is a timerfd, which is why select and poll on it wake when frames
    // are due. It is always nonblocking so that dequeue's read never waits, while the caller's own
    // O_NONBLOCK is kept in the handle for the ioctl wrapper.
    const int fd =
        timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0));
    if (fd < 0) {
        pthread_mutex_unlock(&lock);
        return -1;
    }
    auto h = std::make_unique<Handle>();
    h->fd = fd;
    h->path = path;
    h->nonblocking = flags & O_NONBLOCK;
    ++d->opens;
    ++d->openNow;
    d->dirty = true;
    handles[fd] = std::move(h);
    // The watcher starts on the first device open, and never in a process that opens no camera.
    if (!watcherStarted) {
        watcherStarted = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &watch, nullptr) == 0)
            pthread_detach(thread);
    }
    pthread_mutex_unlock(&lock);
    return fd;
}

} // namespace

extern "C" {

// The mode argument is read only when the flags mean one was passed (O_CREAT or O_TMPFILE).
// Otherwise no variadic argument is read.
#define OPEN_MODE(flags)                                                                           \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = va_arg(args, mode_t);                                                               \
        va_end(args);                                                                              \
    }

int open(const char *path, int flags, ...)
{
    OPEN_MODE(flags)
    const int fd = openDouble(path, flags);
    // Paths that are not the double's, and every open before ready, reach the C library with the
    // original arguments.
    return fd != -2 ? fd : realOpen()(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    OPEN_MODE(flags)
    const int fd = openDouble(path, flags);
    return fd != -2 ? fd : realOpen64()(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    // Only absolute paths are checked against the double. Relative paths, whatever dirfd is, go to
    // the real call.
    OPEN_MODE(flags)
    const int fd = path[0] == '/' ? openDouble(path, flags) : -2;
    return fd != -2 ? fd : realOpenat()(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags)
    const int fd = path[0] == '/' ? openDouble(path, flags) : -2;
    return fd != -2 ? fd : realOpenat64()(dirfd, path, flags, mode);
}

// These entry points are used by programs built with glibc's fortified open, and they are routed
// through the wrappers so that such opens reach the double too.
int __open_2(const char *path, int flags)
{
    return open(path, flags);
}

int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}

// For a handle, its buffers and ownership are released and openNow drops before the descriptor is
// closed for real, whether it is the double's timerfd or any other file.
int close(int fd)
{
    if (!ready)
        return realClose()(fd);
    pthread_mutex_lock(&lock);
    const auto it = handles.find(fd);
    if (it != handles.end()) {
        Device *d = deviceAt(it->second->path);
        releaseBuffers(*it->second, d);
        if (d && d->openNow > 0) {
            --d->openNow;
            d->dirty = true;
        }
        handles.erase(it);
    }
    pthread_mutex_unlock(&lock);
    return realClose()(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    // One pointer-sized argument is read for every request. Each request the double answers takes
    // a pointer.
    void *arg = va_arg(args, void *);
    va_end(args);
    if (!ready)
        return realIoctl()(fd, request, arg);

    pthread_mutex_lock(&lock);
    auto it = handles.find(fd);
    // Descriptors the double did not open go to the real ioctl.
    if (it == handles.end()) {
        pthread_mutex_unlock(&lock);
        return realIoctl()(fd, request, arg);
    }
    while (true) {
        Handle &h = *it->second;
        Device *d = deviceAt(h.path);
        const int err = deviceIoctl(h, d, request, arg);
        // A blocking DQBUF waits for the timerfd with the lock released, for at most 50 ms, and
        // then tries again. The timeout lets a stall ending or an unplug (ENODEV on the retry) be
        // noticed even when no tick comes.
        if (err == EAGAIN && request == VIDIOC_DQBUF && !h.nonblocking) {
            // A blocking reader waits for the next frame like on a driver.
            const int waitFd = h.fd;
            pthread_mutex_unlock(&lock);
            struct pollfd p = {waitFd, POLLIN, 0};
            poll(&p, 1, 50);
            pthread_mutex_lock(&lock);
            // Another thread may have closed the descriptor while this one waited, in which case
            // the call ends with EBADF.
            it = handles.find(fd);
            if (it == handles.end()) {
                pthread_mutex_unlock(&lock);
                errno = EBADF;
                return -1;
            }
            continue;
        }
        pthread_mutex_unlock(&lock);
        if (err) {
            errno = err;
            return -1;
        }
        return 0;
    }
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    // For a handle, the offset must be index*length of one of its buffers and the length must not
    // exceed the buffer. Otherwise the call fails with EINVAL. Other descriptors pass through.
    if (fd >= 0 && ready) {
        pthread_mutex_lock(&lock);
        const auto it = handles.find(fd);
        if (it != handles.end()) {
            Handle &h = *it->second;
            for (Buffer &b : h.buffers) {
                const size_t index = size_t(&b - h.buffers.data());
                if (off_t(index * b.length) != offset)
                    continue;
                if (length > b.length)
                    break;
                // addr, prot and flags are ignored: the reader gets fresh shared anonymous memory
                // of the buffer's length, and dequeue writes frames into it through b.addr.
                void *mapped = realMmap()(nullptr, b.length, PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (mapped != MAP_FAILED)
                    b.addr = mapped;
                pthread_mutex_unlock(&lock);
                return mapped;
            }
            pthread_mutex_unlock(&lock);
            errno = EINVAL;
            return MAP_FAILED;
        }
        pthread_mutex_unlock(&lock);
    }
    return realMmap()(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    // Routes to the same lookup, so a reader using the 64-bit name maps buffers the same way.
    return mmap(addr, length, prot, flags, fd, offset);
}

int munmap(void *addr, size_t length)
{
    if (!ready)
        return realMunmap()(addr, length);
    pthread_mutex_lock(&lock);
    // Any buffer mapped at addr forgets its mapping, so later frames go to scratch memory, and the
    // memory is then unmapped for real.
    for (auto &entry : handles)
        for (Buffer &b : entry.second->buffers)
            if (b.addr == addr)
                b.addr = nullptr;
    pthread_mutex_unlock(&lock);
    return realMunmap()(addr, length);
}

} // extern "C"
