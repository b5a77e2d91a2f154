// Serial ports of the run-time over Qt SerialPort.
//
// Everything runs on the user-interface thread. Qt reads the line into its own buffer when events
// are processed (or when one of the waits below pulls it in); the port notification is worked out
// from that buffer. A notification that is due while a serial operation or the port's own callback
// runs is put off to the next event processing through a wake-up descriptor, so the callback never
// runs inside another platform call and never recurses.

#include "platform/runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace {

constexpr double DEFAULT_TIMEOUT = 10.0; // seconds, until SetComTime sets the port's own
constexpr int MIN_QUEUE = 512;
constexpr int MAX_QUEUE = 1 << 20;
// Errors in a row on a device that did not hang up but keeps failing before the port is given up.
constexpr int MAX_ERROR_RUN = 16;
constexpr int KNOWN_EVENTS = COM_EVENT_CHAR | COM_EVENT_TX_EMPTY | COM_EVENT_NOTIFY_COUNT;

struct ComPort {
    QSerialPort *dev = nullptr; // made at the first opening and reused; owned by the application
    bool open = false;
    bool gone = false; // the device went away: the port is closed at the next safe point
    int errorRun = 0;
    double timeout = DEFAULT_TIMEOUT;
    qint64 queueSize = 4096; // most bytes Qt holds before it stops reading the device

    ComCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    int eventMask = 0;
    int notifyCount = 0;
    int eventChar = 0;
    int pendingEvents = 0; // character and transmit events seen but not reported yet
    qint64 scanned = 0;    // bytes at the front of the input queue already searched for eventChar
    std::vector<char> scratch; // room to look at the input queue, sized at opening
    bool deferred = false;     // a report is due at the next event processing
    bool inCallback = false;
    int wakeCount = 1;          // SetComWakeCount: the driver wakes the program at this count
    int minChars = -1;          // the terminal's MIN as last set here; -1: as the opening left it
    bool lowLatencySet = false; // the opening switched the driver's low-latency flag on
    std::string node;           // the device node opened (links resolved)

    std::string lastError;
};

ComPort ports[MAX_COM_PORT + 1];
int busyDepth = 0; // above 0 while a serial operation runs

struct Busy {
    Busy() { ++busyDepth; }
    ~Busy() { --busyDepth; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole milliseconds, rounded up so that a wait never ends before its time.
int Millis(double seconds) {
    if (!(seconds > 0))
        return 0;
    return int(std::min(std::ceil(seconds * 1000.0), double(INT_MAX)));
}

bool ValidPort(int port) {
    return port >= 1 && port <= MAX_COM_PORT;
}

// QSerialPort::clearError builds a translated text each time: only when there is an error.
void ClearError(QSerialPort *dev) {
    if (dev->error() != QSerialPort::NoError)
        dev->clearError();
}

// ---------------------------------------------------------------------------------------------
// Port numbers and devices
// ---------------------------------------------------------------------------------------------

std::mutex tableMutex;
bool tableBuilt = false;
ComPortInfo table[MAX_COM_PORT + 1]; // device empty: the number is free

// A serial device as the system lists it.
struct SystemDevice {
    ComPortInfo info; // port 0
    std::string name; // ttyUSB0, COM3
};

#ifndef Q_OS_WIN
// ttyS*, then ttyUSB*, then ttyACM*, then the rest; within each by name, numbers by value.
struct DeviceOrder {
    int group;
    std::string stem;
    long number;
    std::string name;
    bool operator<(const DeviceOrder &o) const {
        if (group != o.group)
            return group < o.group;
        if (stem != o.stem)
            return stem < o.stem;
        if (number != o.number)
            return number < o.number;
        return name < o.name;
    }
};

DeviceOrder OrderOf(const std::string &portName, const std::string &location) {
    size_t digits = portName.size();
    while (digits > 0 && portName[digits - 1] >= '0' && portName[digits - 1] <= '9')
        --digits;
    DeviceOrder o{3, portName.substr(0, digits), -1, location};
    if (digits < portName.size())
        o.number = std::strtol(portName.c_str() + digits, nullptr, 10);
    if (o.stem == "ttyS")
        o.group = 0;
    else if (o.stem == "ttyUSB")
        o.group = 1;
    else if (o.stem == "ttyACM")
        o.group = 2;
    return o;
}
#endif

// The path a device name leads to (links followed), or the name itself when it leads nowhere.
std::string Canonical(const std::string &device) {
    const QString path = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
    return path.isEmpty() ? device : path.toStdString();
}

bool DeviceExists(const std::string &device) {
#ifdef Q_OS_WIN
    return !device.empty(); // COMn names are not files: the system's list tells
#else
    return QFileInfo::exists(QString::fromStdString(device));
#endif
}

#ifdef Q_OS_LINUX
constexpr const char *BY_ID_DIR = "/dev/serial/by-id/";
#endif

// The system's serial devices, described, in the order their numbers are given.
std::vector<SystemDevice> ListSystemDevices() {
    // udev names each USB adapter (and each port of a multi-port one) under /dev/serial/by-id.
    std::vector<std::pair<std::string, std::string>> byId; // device, link
#ifdef Q_OS_LINUX
    const QFileInfoList links =
        QDir(QString::fromLatin1(BY_ID_DIR))
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links)
        byId.emplace_back(link.canonicalFilePath().toStdString(),
                          link.absoluteFilePath().toStdString());
#endif
    std::vector<SystemDevice> devices;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        SystemDevice d;
        d.name = port.portName().toStdString();
        ComPortInfo &info = d.info;
        info.device = port.systemLocation().toStdString();
#ifdef Q_OS_WIN
        info.device = d.name; // opened by its name
#endif
        info.description = port.description().toStdString();
        info.manufacturer = port.manufacturer().toStdString();
        info.serialNumber = port.serialNumber().toStdString();
        info.present = true;
        const std::string canonical = Canonical(info.device);
        for (const auto &[device, link] : byId)
            if (device == canonical && info.identity.empty())
                info.identity = link;
        if (info.identity.empty() && !info.serialNumber.empty()) {
            char ids[32];
            std::snprintf(ids, sizeof ids, "usb:%04x:%04x:", unsigned(port.vendorIdentifier()),
                          unsigned(port.productIdentifier()));
            info.identity = ids + info.serialNumber;
        }
        if (info.identity.empty())
            info.identity = info.device;
        devices.push_back(std::move(d));
    }
#ifndef Q_OS_WIN
    std::sort(devices.begin(), devices.end(), [](const SystemDevice &a, const SystemDevice &b) {
        return OrderOf(a.name, a.info.device) < OrderOf(b.name, b.info.device);
    });
#endif
    return devices;
}

// A device named by MapComPort: what the system tells of it when it lists the same device.
void DescribeMapped(ComPortInfo &entry, const std::vector<SystemDevice> &devices) {
    const int port = entry.port;
    const std::string device = entry.device;
    entry = ComPortInfo{};
    entry.port = port;
    entry.device = device;
    entry.mapped = true;
    entry.present = DeviceExists(device);
    const std::string canonical = Canonical(device);
    for (const SystemDevice &d : devices) {
        if (d.info.device == device || Canonical(d.info.device) == canonical) {
            entry.description = d.info.description;
            entry.manufacturer = d.info.manufacturer;
            entry.serialNumber = d.info.serialNumber;
            entry.identity = d.info.identity;
            entry.present = true;
        }
    }
#ifdef Q_OS_LINUX
    // A by-id path given as the device is already the stable name.
    if (device.rfind(BY_ID_DIR, 0) == 0)
        entry.identity = device;
#endif
    // Anything else (a link of one's own, a pseudo-terminal) is known by the name it was given.
    if (entry.identity.empty())
        entry.identity = device;
}

// The number a system device gets: the one it has, the one it had (same identity, gone since),
// the lowest free one, else the lowest held by a device that is gone. 0 when none is left.
int NumberFor(const SystemDevice &d) {
#ifdef Q_OS_WIN
    bool ok = false;
    const int n = QString::fromStdString(d.name).mid(3).toInt(&ok);
    return ok && ValidPort(n) ? n : 0;
#else
    const std::string canonical = Canonical(d.info.device);
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (!table[n].device.empty() &&
            (table[n].device == d.info.device || Canonical(table[n].device) == canonical))
            return n;
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (!table[n].mapped && !table[n].present && !table[n].device.empty() &&
            table[n].identity == d.info.identity)
            return n;
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (table[n].device.empty())
            return n;
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (!table[n].mapped && !table[n].present)
            return n;
    return 0;
#endif
}

void RefreshTableLocked() {
    tableBuilt = true;
    const std::vector<SystemDevice> devices = ListSystemDevices();
    for (int n = 1; n <= MAX_COM_PORT; ++n) {
        if (table[n].mapped)
            DescribeMapped(table[n], devices);
        else
            table[n].present = false; // until the system lists it again
    }
    for (const SystemDevice &d : devices) {
        const int n = NumberFor(d);
        if (n == 0 || table[n].mapped)
            continue; // a number of the user's own keeps its device
        table[n] = d.info;
        table[n].port = n;
    }
}

void BuildTableLocked() {
    if (!tableBuilt)
        RefreshTableLocked();
}

// ---------------------------------------------------------------------------------------------
// Putting reports off to the next event processing
// ---------------------------------------------------------------------------------------------

QSocketNotifier *wakeNotifier = nullptr;
bool wakeArmed = false;
#ifdef Q_OS_UNIX
int wakePipe[2] = {-1, -1};
#endif

void Deliver(int port);
void CloseDevice(int port);

void RunDeferred() {
#ifdef Q_OS_UNIX
    char drain[64];
    while (::read(wakePipe[0], drain, sizeof drain) > 0) {
    }
#endif
    wakeArmed = false;
    for (int n = 1; n <= MAX_COM_PORT; ++n) {
        ComPort &p = ports[n];
        // A port whose callback is running is looked at again when the callback returns.
        if (!p.deferred || p.inCallback)
            continue;
        p.deferred = false;
        if (p.gone)
            CloseDevice(n);
        else
            Deliver(n);
    }
}

// A byte in a pipe makes the next event processing run RunDeferred; no allocation, unlike a
// posted event or a restarted timer.
void Wake() {
    if (wakeArmed || !wakeNotifier)
        return;
    wakeArmed = true;
#ifdef Q_OS_UNIX
    const char one = 1;
    if (::write(wakePipe[1], &one, 1) != 1)
        wakeArmed = false;
#else
    QMetaObject::invokeMethod(wakeNotifier, &RunDeferred, Qt::QueuedConnection);
#endif
}

void Schedule(int port) {
    ports[port].deferred = true;
    Wake();
}

bool EnsureRuntime() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (wakeNotifier)
        return true;
#ifdef Q_OS_UNIX
    if (wakePipe[0] < 0) {
        if (::pipe(wakePipe) != 0)
            return false;
        for (int fd : wakePipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    wakeNotifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, app);
    QObject::connect(wakeNotifier, &QSocketNotifier::activated, [] { RunDeferred(); });
#else
    wakeNotifier = new QSocketNotifier(QSocketNotifier::Read, app);
#endif
    QObject::connect(wakeNotifier, &QObject::destroyed, [] {
        wakeNotifier = nullptr;
        wakeArmed = false;
    });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Device state
// ---------------------------------------------------------------------------------------------

#ifdef Q_OS_UNIX
// The terminal's MIN with TIME 0: the descriptor polls readable only once that many bytes wait
// in the driver (reads still return at once, the descriptor is non-blocking). 0 or 1: every byte.
void SetMinChars(ComPort &p, int count) {
    count = std::clamp(count, 1, 255);
    if (count == p.minChars || !p.open)
        return;
    termios t{};
    const int fd = int(p.dev->handle());
    if (::tcgetattr(fd, &t) != 0)
        return;
    t.c_cc[VMIN] = cc_t(count);
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) == 0)
        p.minChars = count;
}

// A paced line would wake the event loop for every byte; with a wake count the driver holds the
// bytes until that many wait in the queue (the bytes Qt has taken in count).
void UpdateMinChars(ComPort &p) {
    SetMinChars(p, p.open ? int(p.wakeCount - p.dev->bytesAvailable()) : 1);
}
#endif

void RemoveCallback(ComPort &p) {
    p.callback = nullptr;
    p.callbackData = nullptr;
    p.eventMask = 0;
    p.pendingEvents = 0;
    p.deferred = false;
}

// USB serial adapters hold received bytes for their latency timer (16 ms on the common chips)
// before passing them on, which costs a slow line's request-reply exchanges up to a third of
// their rate. Their drivers take the serial driver's low-latency flag as "1 ms". A device without
// the request (a pseudo-terminal) or that refuses it is left as it is, silently.
void RequestLowLatency(ComPort &p) {
    p.lowLatencySet = false;
#ifdef Q_OS_LINUX
    const int fd = int(p.dev->handle());
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    p.lowLatencySet = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#endif
}

// Puts the flag back as the opening found it, for the next program that opens the device.
void RestoreLatency(ComPort &p) {
    if (!p.lowLatencySet)
        return;
    p.lowLatencySet = false;
#ifdef Q_OS_LINUX
    const int fd = int(p.dev->handle());
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#endif
}

void CloseDevice(int port) {
    ComPort &p = ports[port];
    p.open = false;
    p.gone = false;
    RemoveCallback(p);
    if (p.dev && p.dev->isOpen()) {
        RestoreLatency(p);
#ifdef Q_OS_UNIX
        // Qt closes the device before it removes the lock file. Held open until the lock is gone,
        // the device keeps its name meanwhile: a pseudo-terminal whose last descriptor closes is
        // given to the next one asked for, whose opener must not find our lock on it.
        const int keep = ::fcntl(int(p.dev->handle()), F_DUPFD_CLOEXEC, 0);
#endif
        p.dev->close();
#ifdef Q_OS_UNIX
        if (keep >= 0)
            ::close(keep);
#endif
    }
}

#ifdef Q_OS_UNIX
short PollNow(ComPort &p) {
    pollfd pfd{int(p.dev->handle()), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 ? pfd.revents : 0;
}
#endif

// True when the other end hung up or the device was removed. A hung-up terminal also polls as
// readable (it reads end-of-file). Elsewhere than on Unix only Qt's errors tell, and every read
// or write error counts as that.
bool DeviceGone(ComPort &p, bool afterError) {
#ifdef Q_OS_UNIX
    (void)afterError;
    return (PollNow(p) & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    (void)p;
    return afterError;
#endif
}

// After a read error on a device that is still there: true when the error will come again on
// the next pass of the event loop (the device stays readable but reads nothing).
bool ErrorRepeats(ComPort &p) {
#ifdef Q_OS_UNIX
    return (PollNow(p) & POLLIN) != 0;
#else
    (void)p;
    return true;
#endif
}

void MarkGone(int port, std::string why) {
    ComPort &p = ports[port];
    p.gone = true;
    p.lastError = std::move(why);
    // Closed at the end of the running operation, or at the next event processing.
    Schedule(port);
}

// Qt reports a hang-up as a read error followed by resource errors on every pass of the event
// loop; a stale readiness (the bytes were flushed in between) reads nothing and looks the same.
void OnError(int port, QSerialPort::SerialPortError error) {
    ComPort &p = ports[port];
    if (!p.open || p.gone)
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError && error != QSerialPort::DeviceNotFoundError)
        return;
    const bool hungUp = DeviceGone(p, true);
    if (!hungUp && !ErrorRepeats(p))
        p.errorRun = 0; // the readiness was stale: nothing is left to read, nothing repeats
    if (!hungUp && ++p.errorRun < MAX_ERROR_RUN) {
        ClearError(p.dev);
        // Qt stops reading after a resource error; setting the buffer size starts it again.
        p.dev->setReadBufferSize(p.queueSize);
        return;
    }
    MarkGone(port, hungUp ? "device disconnected"
                          : "device error: " + p.dev->errorString().toStdString());
    if (busyDepth == 0)
        CloseDevice(port);
}

// Searches the bytes that came since the last look for the event character.
void ScanForEventChar(ComPort &p) {
    const qint64 avail = p.dev->bytesAvailable();
    const qint64 from = std::min(p.scanned, avail);
    const qint64 n = std::min<qint64>(avail, qint64(p.scratch.size()));
    if (n > from && p.dev->peek(p.scratch.data(), n) == n) {
        const char wanted = char(p.eventChar);
        if (std::find(p.scratch.begin() + from, p.scratch.begin() + n, wanted) !=
            p.scratch.begin() + n)
            p.pendingEvents |= COM_EVENT_CHAR;
    }
    p.scanned = avail;
}

bool NotifyDue(ComPort &p) {
    return p.open && p.callback && (p.eventMask & COM_EVENT_NOTIFY_COUNT) &&
           p.dev->bytesAvailable() >= p.notifyCount;
}

// Reports what is due to the port's callback, now if this is plain event processing, else at the
// next event processing.
void Deliver(int port) {
    ComPort &p = ports[port];
    if (!p.open || !p.callback) {
        p.pendingEvents = 0;
        return;
    }
    if (busyDepth > 0 || p.inCallback) {
        Schedule(port);
        return;
    }
    int events = p.pendingEvents & p.eventMask;
    p.pendingEvents = 0;
    if (NotifyDue(p))
        events |= COM_EVENT_NOTIFY_COUNT;
    if (!events)
        return;
    ComCallbackPtr callback = p.callback;
    void *data = p.callbackData;
    p.inCallback = true;
    callback(port, events, data);
    p.inCallback = false;
    // A queue left at the count reports again at the next event processing, as a full queue
    // would; so does anything that came while the callback ran.
    if (NotifyDue(p) || (p.open && p.pendingEvents))
        p.deferred = true;
    if (p.deferred)
        Wake();
}

void OnReadyRead(int port) {
    ComPort &p = ports[port];
    p.errorRun = 0;
    if (!p.open || !p.callback)
        return;
    if (p.eventMask & COM_EVENT_CHAR)
        ScanForEventChar(p);
    Deliver(port);
#ifdef Q_OS_UNIX
    UpdateMinChars(p);
#endif
}

void OnBytesWritten(int port) {
    ComPort &p = ports[port];
    p.errorRun = 0;
    if (p.open && p.callback && (p.eventMask & COM_EVENT_TX_EMPTY) && p.dev->bytesToWrite() == 0) {
        p.pendingEvents |= COM_EVENT_TX_EMPTY;
        Deliver(port);
    }
}

QSerialPort *DeviceFor(int port) {
    ComPort &p = ports[port];
    if (p.dev)
        return p.dev;
    p.dev = new QSerialPort(QCoreApplication::instance());
    QObject::connect(p.dev, &QSerialPort::readyRead, [port] { OnReadyRead(port); });
    QObject::connect(p.dev, &QSerialPort::bytesWritten, [port] { OnBytesWritten(port); });
    QObject::connect(p.dev, &QSerialPort::errorOccurred,
                     [port](QSerialPort::SerialPortError e) { OnError(port, e); });
    QObject::connect(p.dev, &QObject::destroyed, [port] {
        ComPort &q = ports[port];
        q.dev = nullptr;
        q.open = false;
        q.gone = false;
        RemoveCallback(q);
    });
    return p.dev;
}

// Looks up an open port, closing it first when its device went away. 0 or a ComError.
int Check(int port) {
    if (!ValidPort(port))
        return COM_INVALID_PORT_NUMBER;
    ComPort &p = ports[port];
    if (p.gone)
        CloseDevice(port);
    return p.open ? 0 : COM_PORT_NOT_OPEN;
}

// Checks the arguments of a read or a write: a ComError, 0 when there is nothing to move, 1 to go
// on.
int CheckTransfer(int port, const void *buffer, int count) {
    if (const int rc = Check(port))
        return rc;
    if (count < 0 || (count > 0 && !buffer))
        return COM_INVALID_PARAMETER;
    return count > 0 ? 1 : 0;
}

#ifdef Q_OS_WIN
// Qt's overlapped-I/O notifier (Qt 6.4) gives an I/O completion that comes while QSerialPort waits
// for another one (waitForReadyRead, waitForBytesWritten) to that wait only: what the wait does
// not take stays queued without the signal that delivers it, and the port reads nothing more
// (the completed read was its only one) until the reply's time is out. After each such wait the
// notifier is asked to deliver what it holds, at the next event processing.
void DeliverHeldCompletions(ComPort &p) {
    for (QObject *child : p.dev->children()) {
        if (std::strcmp(child->metaObject()->className(), "QWinOverlappedIoNotifier") == 0)
            QMetaObject::invokeMethod(child, "_q_notified", Qt::QueuedConnection);
    }
}
#endif

// Waits up to `ms` for input and takes what came into Qt's buffer, without dispatching events.
// False when the port is closed afterwards (the device went away).
bool Pull(int port, int ms) {
    ComPort &p = ports[port];
    if (p.dev->bytesAvailable() < p.queueSize) {
#ifdef Q_OS_UNIX
        const int fd = int(p.dev->handle());
        pollfd pfd{fd, POLLIN, 0};
        if (p.minChars > 1) {
            // Bytes held back by the terminal's MIN are wanted now.
            int held = 0;
            if (ms > 0 || (::ioctl(fd, FIONREAD, &held) == 0 && held > 0))
                SetMinChars(p, 1);
        }
        if (::poll(&pfd, 1, ms) > 0) {
            if (pfd.revents & POLLIN)
                p.dev->waitForReadyRead(0);
            else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
                MarkGone(port, "device disconnected");
        }
        if (!p.gone)
            UpdateMinChars(p);
#else
        p.dev->waitForReadyRead(ms);
        DeliverHeldCompletions(p);
#endif
    }
    if (p.gone)
        CloseDevice(port);
    return p.open;
}

#ifdef Q_OS_UNIX
// Hands the bytes to the driver, waiting for room up to the port's time limit. Straight to the
// descriptor: Qt's buffered write allocates a buffer and registers a notifier for every call.
int WriteOut(int port, const char *buffer, int count) {
    ComPort &p = ports[port];
    const int fd = int(p.dev->handle());
    const double end = Now() + p.timeout;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, buffer + done, size_t(count - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (DeviceGone(p, true))
                MarkGone(port, "device disconnected");
            return done > 0 ? done : COM_UNKNOWN_IO_ERROR;
        }
        const double left = end - Now();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, Millis(left)) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            MarkGone(port, "device disconnected");
            break;
        }
    }
    return done;
}
#else
int WriteOut(int port, const char *buffer, int count) {
    ComPort &p = ports[port];
    const qint64 queuedBefore = p.dev->bytesToWrite();
    if (p.dev->write(buffer, count) != count) {
        ClearError(p.dev);
        return COM_UNKNOWN_IO_ERROR;
    }
    const double end = Now() + p.timeout;
    while (p.open && !p.gone && p.dev->bytesToWrite() > 0) {
        const double left = end - Now();
        if (left <= 0 || (!p.dev->waitForBytesWritten(Millis(left)) &&
                          p.dev->error() != QSerialPort::TimeoutError))
            break;
    }
    DeliverHeldCompletions(p);
    ClearError(p.dev);
    // What is still queued goes out later, unless FlushOutQ discards it.
    const qint64 pending = std::max<qint64>(0, p.dev->bytesToWrite() - queuedBefore);
    return count - int(std::min<qint64>(pending, count));
}
#endif

// Qt stops reading the device while its buffer is full; reading from the buffer starts it again
// only through the buffer-size setter.
void Rearm(ComPort &p, qint64 before) {
    if (before >= p.queueSize)
        p.dev->setReadBufferSize(p.queueSize);
}

void Consumed(ComPort &p, qint64 count) {
    p.scanned = std::max<qint64>(0, p.scanned - count);
}

void DiscardInput(int port) {
    ComPort &p = ports[port];
    const qint64 before = p.dev->bytesAvailable();
    if (before > 0)
        p.dev->skip(before);
#ifdef Q_OS_UNIX
    ::tcflush(int(p.dev->handle()), TCIFLUSH);
#else
    p.dev->clear(QSerialPort::Input);
#endif
    // Bytes on their way from the driver.
    if (Pull(port, 0)) {
        const qint64 late = p.dev->bytesAvailable();
        if (late > 0)
            p.dev->skip(late);
    }
    p.scanned = 0;
    if (p.open) {
        Rearm(p, before);
#ifdef Q_OS_UNIX
        UpdateMinChars(p);
#endif
    }
}

// ---------------------------------------------------------------------------------------------
// Locks: one per device, whatever name opens it
// ---------------------------------------------------------------------------------------------

#ifdef Q_OS_UNIX
// The device node a name stands for, links resolved: Qt keys its lock file by the name it is
// given, so every name of a device must reach it as the same one.
std::string DeviceNode(const std::string &device) {
    char *real = ::realpath(device.c_str(), nullptr);
    if (!real)
        return device;
    std::string node = real;
    std::free(real);
    return node;
}

// Qt's lock file of a device node: "LCK.." and the name below /dev with '/' as '_', in the first
// of Qt's lock folders that can hold it (Qt's own order).
std::string LockFileOf(const std::string &node) {
    static const char *const FOLDERS[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                          "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                          "/var/lock/lockdev", "/run/lock"};
    std::string name = node.rfind("/dev/", 0) == 0 ? node.substr(5) : node;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char *folder : FOLDERS) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (::access(folder, R_OK) == 0 &&
            (::access(path.c_str(), F_OK) == 0 || ::access(folder, W_OK) == 0))
            return path;
    }
    return {};
}

// Whether the process `pid` has ended, also when it is not reaped yet (a zombie still answers to
// its number). Where /proc cannot tell, a process that answers runs.
bool ProcessEnded(long pid) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // "pid (name) state ...": the name may hold anything, the state follows its last ')'.
    const char *close = n > 0 ? std::strrchr(text, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// Whether one of this process's ports has the device node `node` open.
bool OpenHere(const std::string &node) {
    for (const ComPort &p : ports)
        if (p.open && p.node == node)
            return true;
    return false;
}

// The process that a lock file names while that process runs, or 0: no lock, or a stale one. A
// lock file holds the process id on its first line. Every lock of a running process is respected,
// whatever program wrote it and whether or not the device is open at that moment: programs lock
// first and open after. A lock is stale only when its process has ended, and a lock of this
// process is one only when none of its ports has the device open (left by a port it closed).
long LockHolder(const std::string &lockFile, const std::string &node) {
    const int fd = lockFile.empty() ? -1 : OpenFileByName(lockFile.c_str(), FILE_READ);
    if (fd < 0)
        return 0;
    char text[512] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    const long pid = std::strtol(text, nullptr, 10);
    if (pid <= 0 || ProcessEnded(pid))
        return 0;
    if (pid == long(::getpid()) && !OpenHere(node))
        return 0;
    return pid;
}
#endif

// Classifies a failed opening: the result code and a reason the user can act on.
int OpenFailure(ComPort &p, const std::string &device, const std::string &lockFile) {
    const QSerialPort::SerialPortError error = p.dev->error();
    const std::string detail = p.dev->errorString().toStdString();
    p.dev->clearError();
    auto fail = [&p](int code, std::string why) {
        p.lastError = std::move(why);
        return code;
    };
#ifndef Q_OS_WIN
    const QFileInfo info(QString::fromStdString(device));
    if (!info.exists())
        return fail(COM_NO_SERIAL_PORT, device + " does not exist (is the adapter plugged in?)");
    if (info.isDir())
        return fail(COM_CANNOT_OPEN_PORT, device + " is a folder, not a serial device");
    if (error == QSerialPort::PermissionError && (!info.isReadable() || !info.isWritable()))
        return fail(COM_CANNOT_OPEN_PORT, "no permission to open " + device +
                                              ": add the user to the dialout group and log in "
                                              "again");
    if (error == QSerialPort::UnsupportedOperationError)
        return fail(COM_CANNOT_OPEN_PORT, device + " is not a serial device");
    // Qt takes a stale lock over where it may remove the file; another user's it may not.
    if (error == QSerialPort::PermissionError && !lockFile.empty() &&
        ::access(lockFile.c_str(), F_OK) == 0 && LockHolder(lockFile, DeviceNode(device)) == 0)
        return fail(COM_CANNOT_OPEN_PORT,
                    "locked by a program that has ended: remove its lock file " + lockFile +
                        " as its owner or as root");
#else
    (void)lockFile;
#endif
    if (error == QSerialPort::DeviceNotFoundError)
        return fail(COM_NO_SERIAL_PORT, device + " does not exist");
    // Busy, or locked by another program.
    if (error == QSerialPort::PermissionError)
        return fail(COM_CANNOT_OPEN_PORT, device + " is in use by another program");
    return fail(COM_CANNOT_OPEN_PORT, "cannot open " + device + ": " + detail);
}

QSerialPort::Parity ParityOf(int parity) {
    switch (parity) {
    case 1:
        return QSerialPort::OddParity;
    case 2:
        return QSerialPort::EvenParity;
    case 3:
        return QSerialPort::MarkParity;
    case 4:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

void MapComPort(int port, const std::string &device) {
    if (!ValidPort(port))
        return;
    std::lock_guard<std::mutex> lock(tableMutex);
    BuildTableLocked();
    table[port] = ComPortInfo{};
    table[port].port = port;
    if (device.empty())
        return;
    table[port].device = device;
    DescribeMapped(table[port], ListSystemDevices());
}

std::string ComPortDevice(int port) {
    if (!ValidPort(port))
        return {};
    std::lock_guard<std::mutex> lock(tableMutex);
    BuildTableLocked();
    return table[port].device;
}

void RefreshComPorts() {
    std::lock_guard<std::mutex> lock(tableMutex);
    RefreshTableLocked();
}

std::vector<ComPortInfo> ListComPorts() {
    std::lock_guard<std::mutex> lock(tableMutex);
    BuildTableLocked();
    std::vector<ComPortInfo> list;
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (!table[n].device.empty())
            list.push_back(table[n]);
    return list;
}

ComPortInfo GetComPortInfo(int port) {
    if (!ValidPort(port))
        return {};
    std::lock_guard<std::mutex> lock(tableMutex);
    BuildTableLocked();
    return table[port].device.empty() ? ComPortInfo{} : table[port];
}

int FindComPortByIdentity(const std::string &identity) {
    if (identity.empty())
        return 0;
    std::lock_guard<std::mutex> lock(tableMutex);
    BuildTableLocked();
    for (int n = 1; n <= MAX_COM_PORT; ++n)
        if (table[n].present && table[n].identity == identity)
            return n;
    return 0;
}

bool ComIdentityPresent(const std::string &identity) {
    if (identity.empty())
        return false;
    // A path (a device, a by-id link, a link of one's own) is there when it leads to something.
    if (identity.find('/') != std::string::npos || identity.find('\\') != std::string::npos)
        return DeviceExists(identity);
    for (const SystemDevice &d : ListSystemDevices())
        if (d.info.identity == identity || d.info.device == identity)
            return true;
    return false;
}

std::string ComLastErrorText(int port) {
    if (!ValidPort(port))
        return "invalid port number " + std::to_string(port) + " (ports are 1 to " +
               std::to_string(MAX_COM_PORT) + ")";
    return ports[port].lastError;
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize) {
    (void)outputQueueSize; // Qt's output buffer grows as needed; ComWrt waits until it is empty
    if (!ValidPort(port))
        return COM_INVALID_PORT_NUMBER;
    ComPort &p = ports[port];
    if (baudRate <= 0 || baudRate > INT_MAX || parity < 0 || parity > 4 || dataBits < 5 ||
        dataBits > 8 || stopBits < 1 || stopBits > 2) {
        p.lastError = "invalid line settings";
        return COM_INVALID_PARAMETER;
    }
    if (p.open || p.gone)
        CloseDevice(port);
    const std::string device =
        deviceName && *deviceName ? std::string(deviceName) : ComPortDevice(port);
    if (device.empty()) {
        p.lastError = "no serial device is known as port " + std::to_string(port);
        return COM_NO_SERIAL_PORT;
    }
    if (!EnsureRuntime()) {
        p.lastError = "the run-time is not started";
        return COM_UNKNOWN_SYSTEM_ERROR;
    }

    Busy busy;
    QSerialPort *dev = DeviceFor(port);
#ifdef Q_OS_UNIX
    const std::string node = DeviceNode(device);
    const std::string lockFile = LockFileOf(node);
    // A lock of a process that still runs is never taken over, whatever program wrote it.
    const long holder = LockHolder(lockFile, node);
    if (holder > 0) {
        p.lastError = device + " is in use by " +
                      (holder == long(::getpid())
                           ? std::string("this program")
                           : "another program (process " + std::to_string(holder) + ")");
        return COM_CANNOT_OPEN_PORT;
    }
    // Qt counts a process that has ended but is not reaped yet as running; its lock is stale.
    if (!lockFile.empty() && ::access(lockFile.c_str(), F_OK) == 0)
        ::unlink(lockFile.c_str()); // where the user may not, Qt refuses and OpenFailure says why
    dev->setPortName(QString::fromStdString(node));
#else
    const std::string lockFile;
    dev->setPortName(QString::fromStdString(device));
#endif
    // Qt applies its stored settings while opening; plain ones that every device takes, so that a
    // pseudo-terminal is not refused. The real settings follow once the device is open.
    dev->setBaudRate(QSerialPort::Baud9600);
    dev->setDataBits(QSerialPort::Data8);
    dev->setParity(QSerialPort::NoParity);
    dev->setStopBits(QSerialPort::OneStop);
    dev->setFlowControl(QSerialPort::NoFlowControl);
    if (!dev->open(QIODevice::ReadWrite))
        return OpenFailure(p, device, lockFile);
#ifdef Q_OS_UNIX
    // The lock file is a convention between programs that root can simply delete; a lock on the
    // device itself holds for every opener that asks, root included, under any name, and the
    // kernel drops it with the descriptor, so it never goes stale.
    if (::flock(int(dev->handle()), LOCK_EX | LOCK_NB) != 0) {
        dev->close();
        p.lastError = device + " is in use by another program";
        return COM_CANNOT_OPEN_PORT;
    }
#endif

    p.open = true;
#ifdef Q_OS_UNIX
    p.node = node;
#endif
    p.gone = false;
    p.errorRun = 0;
    p.timeout = DEFAULT_TIMEOUT;
    p.queueSize = std::clamp(inputQueueSize, MIN_QUEUE, MAX_QUEUE);
    p.scratch.assign(size_t(p.queueSize), 0);
    p.scanned = 0;
    p.wakeCount = 1;
    p.minChars = -1;
    RemoveCallback(p);
    dev->setReadBufferSize(p.queueSize);

    // A device may refuse a setting (a pseudo-terminal has no line); that does not fail the
    // opening, but it is told.
    std::string refused;
    auto note = [&refused](bool ok, const char *what) {
        if (!ok)
            refused += refused.empty() ? what : std::string(", ") + what;
    };
    note(dev->setBaudRate(qint32(baudRate)), "baud rate");
    note(dev->setDataBits(QSerialPort::DataBits(dataBits)), "data bits");
    note(dev->setParity(ParityOf(parity)), "parity");
    note(dev->setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop),
         "stop bits");
    note(dev->setFlowControl(QSerialPort::NoFlowControl), "flow control");
    ClearError(dev);
    p.lastError = refused.empty() ? std::string() : device + " did not take the " + refused;

    RequestLowLatency(p);
    // Qt keeps bytes that waited before the opening.
    dev->clear(QSerialPort::AllDirections);
    DiscardInput(port);
    return p.open ? 0 : COM_UNKNOWN_IO_ERROR;
}

int SetComTime(int port, double timeoutSeconds) {
    if (const int rc = Check(port))
        return rc;
    if (!(timeoutSeconds >= 0) || std::isinf(timeoutSeconds))
        return COM_INVALID_PARAMETER;
    ports[port].timeout = timeoutSeconds; // 0: reads and writes do not wait
    return 0;
}

int SetCTSMode(int port, int mode) {
    if (const int rc = Check(port))
        return rc;
    if (mode != 0 && mode != 1)
        return COM_INVALID_PARAMETER;
    Busy busy;
    QSerialPort *dev = ports[port].dev;
    const bool ok =
        dev->setFlowControl(mode ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    ClearError(dev);
    ports[port].minChars = -1; // Qt wrote its own terminal settings
#ifdef Q_OS_UNIX
    UpdateMinChars(ports[port]);
#endif
    // Without handshake there is nothing to switch off on a device that has no lines.
    return ok || mode == 0 ? 0 : COM_UNKNOWN_SYSTEM_ERROR;
}

int InstallComCallback(int port, int eventMask, int notifyCount, int eventCharacter,
                       ComCallbackPtr callback, void *callbackData) {
    if (const int rc = Check(port))
        return rc;
    ComPort &p = ports[port];
    if (eventMask == 0 || !callback) {
        RemoveCallback(p);
        return 0;
    }
    if ((eventMask & ~KNOWN_EVENTS) != 0)
        return COM_INVALID_PARAMETER;
    if ((eventMask & COM_EVENT_NOTIFY_COUNT) && (notifyCount < 1 || notifyCount > p.queueSize))
        return COM_INVALID_PARAMETER;
    if ((eventMask & COM_EVENT_CHAR) && (eventCharacter < 0 || eventCharacter > 255))
        return COM_INVALID_PARAMETER;
    p.callback = callback;
    p.callbackData = callbackData;
    p.eventMask = eventMask;
    p.notifyCount = notifyCount;
    p.eventChar = eventCharacter;
    p.pendingEvents = 0;
    // Bytes that came while no notification was installed count towards the notify count but
    // are not searched for the event character.
    p.scanned = p.dev->bytesAvailable();
    if (NotifyDue(p))
        Schedule(port);
    return 0;
}

int SetComWakeCount(int port, int count) {
    if (const int rc = Check(port))
        return rc;
    ComPort &p = ports[port];
    if (count < 1 || count > p.queueSize)
        return COM_INVALID_PARAMETER;
    p.wakeCount = count;
#ifdef Q_OS_UNIX
    Busy busy;
    UpdateMinChars(p);
#endif
    return 0;
}

int ComWrt(int port, const char *buffer, int count) {
    if (const int rc = CheckTransfer(port, buffer, count); rc <= 0)
        return rc;
    ComPort &p = ports[port];
    Busy busy;
    // Found before writing: a write to a hung-up device may wait for room that never comes.
    if (DeviceGone(p, false)) {
        MarkGone(port, "device disconnected");
        CloseDevice(port);
        return COM_PORT_NOT_OPEN;
    }
    const int written = WriteOut(port, buffer, count);
    if (p.gone) {
        CloseDevice(port);
        return written > 0 ? written : COM_PORT_NOT_OPEN;
    }
    if (written == count && (p.eventMask & COM_EVENT_TX_EMPTY)) {
        p.pendingEvents |= COM_EVENT_TX_EMPTY;
        Deliver(port);
    }
    return written;
}

int ComRd(int port, char *buffer, int count) {
    if (const int rc = CheckTransfer(port, buffer, count); rc <= 0)
        return rc;
    ComPort &p = ports[port];
    Busy busy;
    if (p.dev->bytesAvailable() < count) {
        const double end = Now() + p.timeout;
        for (double left = p.timeout;; left = end - Now()) {
            if (!Pull(port, Millis(left)))
                return COM_PORT_NOT_OPEN;
            const qint64 avail = p.dev->bytesAvailable();
            if (avail >= count || avail >= p.queueSize || end - Now() <= 0)
                break;
        }
    }
    const qint64 before = p.dev->bytesAvailable();
    const qint64 got = p.dev->read(buffer, std::min<qint64>(count, before));
    if (got < 0) {
        ClearError(p.dev);
        return COM_UNKNOWN_IO_ERROR;
    }
    Consumed(p, got);
    Rearm(p, before);
#ifdef Q_OS_UNIX
    UpdateMinChars(p);
#endif
    return int(got);
}

int ComPeek(int port, char *buffer, int count) {
    if (const int rc = CheckTransfer(port, buffer, count); rc <= 0)
        return rc;
    Busy busy;
    QSerialPort *dev = ports[port].dev;
    const qint64 got = dev->peek(buffer, std::min<qint64>(count, dev->bytesAvailable()));
    if (got < 0) {
        ClearError(dev);
        return COM_UNKNOWN_IO_ERROR;
    }
    return int(got);
}

int GetOutQLen(int port) {
    if (const int rc = Check(port))
        return rc;
    QSerialPort *dev = ports[port].dev;
    qint64 queued = dev->bytesToWrite();
#ifdef Q_OS_UNIX
    int inDriver = 0;
    if (::ioctl(int(dev->handle()), TIOCOUTQ, &inDriver) == 0 && inDriver > 0)
        queued += inDriver;
#endif
    return int(std::min<qint64>(queued, INT_MAX));
}

int GetInQLen(int port) {
    if (const int rc = Check(port))
        return rc;
    Busy busy;
    if (!Pull(port, 0))
        return COM_PORT_NOT_OPEN;
    return int(ports[port].dev->bytesAvailable());
}

int WaitComInput(int port, int count, double deadline) {
    if (const int rc = Check(port))
        return rc;
    ComPort &p = ports[port];
    if (count > p.queueSize)
        return COM_INVALID_PARAMETER; // the queue never holds that many
    Busy busy;
    for (int ms = 0;;) {
        if (!Pull(port, ms))
            return COM_PORT_NOT_OPEN;
        const qint64 avail = p.dev->bytesAvailable();
        const double left = deadline - Timer();
        if (avail >= count || left <= 0)
            return int(avail);
        ms = Millis(left);
    }
}

int FlushInQ(int port) {
    if (const int rc = Check(port))
        return rc;
    Busy busy;
    DiscardInput(port);
    return ports[port].open ? 0 : COM_PORT_NOT_OPEN;
}

int FlushOutQ(int port) {
    if (const int rc = Check(port))
        return rc;
    Busy busy;
    QSerialPort *dev = ports[port].dev;
    // Clearing Qt's empty buffer would free it and cost an allocation at the next write.
    if (dev->bytesToWrite() > 0)
        dev->clear(QSerialPort::Output);
#ifdef Q_OS_UNIX
    ::tcflush(int(dev->handle()), TCOFLUSH);
#else
    dev->clear(QSerialPort::Output);
#endif
    ClearError(dev);
    return 0;
}

int CloseCom(int port) {
    if (const int rc = Check(port))
        return rc;
    Busy busy;
    CloseDevice(port);
    return 0;
}
