// The pseudo-terminal of the simulated sensor: posix_openpt, ppoll and an eventfd; on Windows,
// the plain statement that the simulated sensor needs a POSIX system.

#include "sim/pseudo_terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace sim {

// Wraps a POSIX pseudo-terminal for the simulated sensor: the master descriptor it reads and
// writes, a slave descriptor it holds itself, and an eventfd that lets another thread end a wait.
// open() creates all three in that order and closes whatever was already made if any step fails;
// wait() polls the master and the eventfd together, and wake() adds to the eventfd's counter. On
// Windows open() and wait() report failure, read() and write() fail with EBADF, and the rest do
// nothing; the destructor closes every descriptor.
PseudoTerminal::~PseudoTerminal() {
    close();
}

#ifndef _WIN32

namespace {

// A negative time counts as zero; 1.25 s becomes 1 s and 250000000 ns.
timespec toTimespec(double seconds) {
    seconds = std::max(0.0, seconds);
    timespec ts;
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
    return ts;
}

// Resets the descriptor to -1, so a second call on the same descriptor does nothing.
void CloseDescriptor(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

bool PseudoTerminal::open(std::string &error) {
    // Closes any earlier descriptors first, so open() can be called again to get a new device.
    close();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    devicePath = name;
    holder = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (holder < 0) {
        error = "cannot open " + devicePath + ": " + std::strerror(errno);
        close();
        return false;
    }
    // The raw 19200-baud setting goes on our own slave descriptor.
    termios t{};
    tcgetattr(holder, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(holder, TCSANOW, &t);
    // Non-blocking, so the read of the counter in wait() returns at once.
    wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUp < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

void PseudoTerminal::hangUp() {
    // Only the master closes; the slave and the eventfd stay for the next open().
    CloseDescriptor(master);
}

void PseudoTerminal::close() {
    for (int *fd : {&master, &holder, &wakeUp})
        CloseDescriptor(*fd);
}

long PseudoTerminal::read(uint8_t *buffer, size_t size) {
    return ::read(master, buffer, size);
}

long PseudoTerminal::write(const uint8_t *bytes, size_t size) {
    return ::write(master, bytes, size);
}

// POLLOUT is asked for only with forRoom, yet only readability and a wake-up are reported, so room
// on the line shows up as an empty Events. EINTR does not count as failure; reading the eventfd
// sets its counter back to zero, so several wake() calls end just one wait.
PseudoTerminal::Events PseudoTerminal::wait(bool forRoom, std::optional<double> seconds) {
    pollfd fds[2] = {{master, short(POLLIN | (forRoom ? POLLOUT : 0)), 0}, {wakeUp, POLLIN, 0}};
    const timespec ts = toTimespec(seconds.value_or(0));
    const int r = ppoll(fds, 2, seconds ? &ts : nullptr, nullptr);
    Events events;
    if (r < 0 && errno != EINTR) {
        events.failed = true;
        return events;
    }
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        if (::read(wakeUp, &count, sizeof count) < 0) {
            // a wake-up that was read already: nothing to clear
        }
        events.woken = true;
    }
    events.readable = fds[0].revents & POLLIN;
    return events;
}

void PseudoTerminal::wake() {
    const uint64_t one = 1;
    // Skipped when open() has not created the eventfd.
    if (wakeUp >= 0 && ::write(wakeUp, &one, sizeof one) < 0) {
        // the eventfd counts up to 2^64 - 2: a wake-up is never lost
    }
}

#else // Windows: no pseudo-terminals

// Always fails, since Windows offers no pseudo-terminal for the program to open.
bool PseudoTerminal::open(std::string &error) {
    error = "the simulated sensor needs a POSIX system such as Linux: it serves a "
            "pseudo-terminal, and Windows has none";
    return false;
}

void PseudoTerminal::hangUp() {}

void PseudoTerminal::close() {}

long PseudoTerminal::read(uint8_t *, size_t) {
    errno = EBADF;
    return -1;
}

long PseudoTerminal::write(const uint8_t *, size_t) {
    errno = EBADF;
    return -1;
}

PseudoTerminal::Events PseudoTerminal::wait(bool, std::optional<double>) {
    Events events;
    events.failed = true;
    return events;
}

void PseudoTerminal::wake() {}

#endif

} // namespace sim
