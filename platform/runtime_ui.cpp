// Start of the run-time, the event loop and the waits, the timer.

#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef PDUX_RESOURCE_DIR
#define PDUX_RESOURCE_DIR ""
#endif

namespace pdux {

namespace {

// The application keeps a reference to argc and the argv array: both live here for the whole
// run.
int storedArgc = 0;
char *storedArgv[64] = {};
// A QApplication for a program with windows, a QCoreApplication for one with none.
QCoreApplication *application = nullptr;

// The wake-up of ProcessEventsUntil, made once and reused by every wait.
QTimer *waitTimer = nullptr;
double armedDeadline = std::numeric_limits<double>::infinity();
int waitDepth = 0; // ProcessEventsUntil calls under way, nested in each other's callbacks
bool spinningWaits = false;

QEventLoop *runLoop = nullptr;
bool quitPending = false;
int quitCode = 0;

// Windows repaint at most at display rate. Qt repaints a window in the first pass of the event
// loop after a change; a loop that changes values thousands of times a second would repaint as
// often. A repaint asked for sooner than a display period after the last one is held back and
// done when the period is over, with everything that changed in between.
constexpr int DISPLAY_PERIOD_MS = 16;
// A loop that draws at its own moments (ProcessDrawEvents, called when the line is busy with a
// request's reply) draws at most this often, and the repaints and layouts (a label whose text
// changed) asked for between its calls wait for the next call. They go by their own timer again
// once the loop has not called for a while (it ended, or the line is silent).
constexpr int LOOP_DRAW_PERIOD_MS = 25;
constexpr int LOOP_DRAW_HOLD_MS = 250;
QElapsedTimer lastLoopCall; // the last ProcessDrawEvents
QElapsedTimer lastLoopDraw; // the last one that drew

class RepaintThrottle : public QObject {
public:
    explicit RepaintThrottle(QObject *parent) : QObject(parent) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { Release(); });
    }

    // Lays out and repaints now whatever waits: what was held and what was asked for meanwhile.
    void Release() {
        timer_.stop();
        lastSync_.start();
        releasing_ = true;
        for (const QEvent::Type type : {QEvent::LayoutRequest, QEvent::UpdateRequest}) {
            QCoreApplication::sendPostedEvents(nullptr, type);
            for (Held &h : held_) {
                if (h.type != type || !h.widget)
                    continue;
                QWidget *widget = h.widget.data();
                h.widget = nullptr;
                QEvent request(type);
                QCoreApplication::sendEvent(widget, &request);
            }
        }
        releasing_ = false;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::UpdateRequest && type != QEvent::LayoutRequest) || releasing_ ||
            !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        qint64 wait = DrawHeldForLoopMs();
        if (wait == 0) {
            // A label whose text changed lays its window out again at once, as always; a window
            // repaints at once unless it did less than a display period ago.
            if (type == QEvent::LayoutRequest || !widget->isWindow())
                return false;
            const qint64 since = lastSync_.isValid() ? lastSync_.elapsed() : DISPLAY_PERIOD_MS;
            if (since >= DISPLAY_PERIOD_MS) {
                lastSync_.start();
                return false;
            }
            wait = DISPLAY_PERIOD_MS - since;
        } else if (type == QEvent::UpdateRequest && !widget->isWindow()) {
            return false;
        }
        if (!Hold(widget, type))
            return false; // more than there are places: done now
        if (!timer_.isActive())
            timer_.start(int(wait));
        return true;
    }

private:
    // A layout or a repaint that waits, for the widget it was posted to.
    struct Held {
        QPointer<QWidget> widget;
        QEvent::Type type = QEvent::None;
    };

    bool Hold(QWidget *widget, QEvent::Type type) {
        for (const Held &h : held_)
            if (h.widget == widget && h.type == type)
                return true;
        for (Held &h : held_)
            if (!h.widget) {
                h = {widget, type};
                return true;
            }
        return false;
    }

    QTimer timer_;
    QElapsedTimer lastSync_;
    Held held_[16];
    bool releasing_ = false;
};

RepaintThrottle *throttle = nullptr;

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
bool EnvSet(const char *name) {
    const char *v = std::getenv(name);
    return v && *v;
}
#endif

// Arms the wake-up timer for `deadline` (infinite: stops it).
void ArmWaitTimer(double deadline) {
    armedDeadline = deadline;
    if (!std::isfinite(deadline)) {
        waitTimer->stop();
        return;
    }
    // Whole milliseconds, rounded up, so the wait never ends before the deadline.
    const double ms = std::ceil((deadline - Timer()) * 1000.0);
    waitTimer->start(int(std::clamp(ms, 0.0, 1e9)));
}

#ifdef Q_OS_UNIX
// Termination signals reach the event loop through a pipe: the handler only writes the signal's
// number into it (all a handler may safely do); the rest runs in event processing.
constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};
QSocketNotifier *signalNotifier = nullptr;
SignalCallbackPtr terminationCallback = nullptr;

extern "C" void NoteSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void OnSignalNoted() {
    unsigned char bytes[16];
    int last = 0;
    for (ssize_t n; (n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;)
        last = bytes[n - 1];
    if (!last || !terminationCallback)
        return;
    // A modal popup runs a loop of its own, which would keep the program waiting for an answer:
    // it is cancelled and returns as soon as the callback is done.
    const bool windows = qobject_cast<QApplication *>(application) != nullptr;
    for (int guard = 0; windows && guard < 16; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
    terminationCallback(last);
}
#endif

} // namespace

qint64 DrawHeldForLoopMs() {
    if (!lastLoopCall.isValid())
        return 0;
    return std::max<qint64>(0, LOOP_DRAW_HOLD_MS - lastLoopCall.elapsed());
}

void CopyText(const QString &text, char *buffer, int size) {
    if (!buffer || size <= 0)
        return;
    const QByteArray bytes = text.toUtf8();
    const int n = std::min<int>(int(bytes.size()), size - 1);
    std::memcpy(buffer, bytes.constData(), size_t(n));
    buffer[n] = '\0';
}

QString FindResourceFile(const char *fileName) {
    const QString name = QString::fromUtf8(fileName ? fileName : "");
    if (name.isEmpty() || QFileInfo(name).isAbsolute() || QFileInfo::exists(name))
        return name;
    QStringList dirs;
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        dirs << appDir << appDir + "/resources" << appDir + "/../resources"
             << appDir + "/../../resources";
    }
    if (*PDUX_RESOURCE_DIR)
        dirs << QString::fromUtf8(PDUX_RESOURCE_DIR);
    for (const QString &dir : dirs) {
        const QString candidate = QDir(dir).filePath(name);
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    return name;
}

} // namespace pdux

using namespace pdux;

namespace {

void StoreArguments(int argc, char **argv) {
    storedArgc = std::clamp(argc, 0, int(std::size(storedArgv)) - 1);
    for (int i = 0; i < storedArgc; ++i)
        storedArgv[i] = argv[i];
    storedArgv[storedArgc] = nullptr;
    QCoreApplication::setOrganizationName("Davaz Sensortechnik");
    QCoreApplication::setApplicationName("pdux-ka");
}

// Qt takes its own options out of argv; the caller sees what is left.
void GiveBackArguments(int &argc, char **argv) {
    argc = storedArgc;
    for (int i = 0; i <= storedArgc; ++i)
        argv[i] = storedArgv[i];
}

void MakeWaitTimer() {
    waitTimer = new QTimer(application);
    waitTimer->setSingleShot(true);
    waitTimer->setTimerType(Qt::PreciseTimer);
}

} // namespace

int InitConsoleRunTime(int &argc, char **argv) {
    if (application)
        return 1;
    StoreArguments(argc, argv);
    application = new QCoreApplication(storedArgc, storedArgv);
    GiveBackArguments(argc, argv);
    MakeWaitTimer();
    return 1;
}

int InitRunTime(int &argc, char **argv, bool allowOffscreen) {
    if (application)
        return 1;
    if (QCoreApplication::instance()) {
        // An application object made before us (a test harness): drive that one.
        application = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (!application)
            return 0;
        MakeWaitTimer();
        throttle = new RepaintThrottle(application);
        application->installEventFilter(throttle);
        return 1;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("QT_QPA_PLATFORM")) {
        if (!allowOffscreen) {
            std::fprintf(stderr, "No display: set DISPLAY, or run under a virtual display.\n");
            return 0;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#else
    (void)allowOffscreen;
#endif
    StoreArguments(argc, argv);
    // Ties the windows to the installed pdux-ka.desktop (task bar grouping, icon on Wayland).
    QGuiApplication::setDesktopFileName("pdux-ka");
    application = new QApplication(storedArgc, storedArgv);
    if (!QCoreApplication::instance()) {
        application = nullptr;
        return 0;
    }
    // The installed icon theme's pdux-ka icon; none when running from the build tree.
    QApplication::setWindowIcon(QIcon::fromTheme("pdux-ka"));
    // The program decides what a closed window means; Qt must not end the loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    GiveBackArguments(argc, argv);
    MakeWaitTimer();
    throttle = new RepaintThrottle(application);
    application->installEventFilter(throttle);
    return 1;
}

int InstallTerminationCallback(SignalCallbackPtr callback) {
    if (!application)
        return UIE_NO_RUNTIME;
#ifdef Q_OS_UNIX
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (!callback) {
        terminationCallback = nullptr;
        action.sa_handler = SIG_DFL;
        for (int signalNumber : TERMINATION_SIGNALS)
            ::sigaction(signalNumber, &action, nullptr);
        return 0;
    }
    if (!signalNotifier) {
        if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
            return UIE_NO_RUNTIME;
        signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, application);
        QObject::connect(signalNotifier, &QSocketNotifier::activated, [] { OnSignalNoted(); });
    }
    terminationCallback = callback;
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART; // system calls under way go on, they are not failed with EINTR
    for (int signalNumber : TERMINATION_SIGNALS)
        ::sigaction(signalNumber, &action, nullptr);
    return 0;
#else
    // A windowed program on Windows gets no such signals: it ends through its window.
    (void)callback;
    return 0;
#endif
}

int RunUserInterface() {
    if (!application)
        return UIE_NO_RUNTIME;
    if (quitPending) { // asked for while a wait ran before the loop started
        quitPending = false;
        return quitCode;
    }
    QEventLoop loop;
    QEventLoop *outer = runLoop;
    runLoop = &loop;
    const int code = loop.exec();
    runLoop = outer;
    quitPending = false;
    return code;
}

int QuitUserInterface(int code) {
    quitCode = code;
    if (runLoop) {
        // The loop sees this once control comes back to it, also from inside a nested wait.
        runLoop->exit(code);
    } else {
        quitPending = true;
    }
    return 0;
}

int ProcessSystemEvents() {
    if (!application)
        return UIE_NO_RUNTIME;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

int ProcessEventsUntil(double deadline) {
    if (!application) {
        const double left = deadline - Timer();
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(left));
        return UIE_NO_RUNTIME;
    }
    if (spinningWaits || Timer() >= deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return 0;
    }
    // Waits nest (a callback run by this wait may wait itself): the inner wait arms the timer
    // for its own deadline and gives the outer one back on return.
    const double outer = armedDeadline;
    // A loop waits for the same deadline pass after pass: the timer stays armed for it rather
    // than being set up and torn down on every wake-up (each is an allocation and two calls).
    if (deadline != armedDeadline || !waitTimer->isActive())
        ArmWaitTimer(deadline);
    // Runs what is pending; when nothing is, sleeps until an event or the timer wakes it.
    ++waitDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    --waitDepth;
    // Only an enclosing wait needs its own deadline back; at the outermost level the timer is
    // left to run out, which wakes the event loop once for nothing.
    if (waitDepth > 0 && outer != armedDeadline)
        ArmWaitTimer(outer);
    return 0;
}

int ProcessDrawEvents() {
    if (!application)
        return UIE_NO_RUNTIME;
    lastLoopCall.start();
    if (lastLoopDraw.isValid() && lastLoopDraw.elapsed() < LOOP_DRAW_PERIOD_MS)
        return 0; // the next call draws, with what changes meanwhile
    lastLoopDraw.start();
    if (!throttle)
        return 0;
    PduxChartBase::FlushAll();
    throttle->Release();
    return 0;
}

void EndLoopDrawing() {
    if (!application || !lastLoopCall.isValid())
        return;
    lastLoopCall.invalidate();
    lastLoopDraw.invalidate();
    if (!throttle)
        return;
    PduxChartBase::FlushAll();
    throttle->Release();
}

void SetSpinningWaits(bool on) {
    spinningWaits = on;
}

double Timer() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

void Delay(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int GetDocumentsDir(char *directory) {
    if (!directory)
        return UIE_BAD_ARGUMENT;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    const QByteArray bytes = QDir::toNativeSeparators(dir).toUtf8();
    if (bytes.size() >= PATH_BUFFER_SIZE) {
        directory[0] = '\0';
        return UIE_PATH_TOO_LONG;
    }
    std::memcpy(directory, bytes.constData(), size_t(bytes.size()) + 1);
    return 0;
}

int GetProjectDir(char *directory) {
    if (!directory)
        return UIE_BAD_ARGUMENT;
    std::string dir;
    if (QCoreApplication::instance()) {
        dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString();
    } else {
        std::error_code ec;
        dir = std::filesystem::current_path(ec).string();
    }
    if (dir.size() >= size_t(PATH_BUFFER_SIZE)) {
        directory[0] = '\0';
        return UIE_PATH_TOO_LONG;
    }
    std::memcpy(directory, dir.c_str(), dir.size() + 1);
    return 0;
}
