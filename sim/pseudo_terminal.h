#pragma once
// The device the simulated sensor serves: the master side of a pseudo-terminal, whose slave side
// the program opens as its serial port, and a wake-up that ends a wait from another thread.
// Pseudo-terminals are POSIX; Windows has none, and there open() fails and says so.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal(); // closes
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Creates the pseudo-terminal (raw, 8N1 at 19200 baud, so that a client that sets nothing
    // still gets bytes unchanged) and the wake-up. False with `error` set.
    bool open(std::string &error);
    // Closes the master side: the device disappears and its clients see a hang-up. Our own slave
    // descriptor stays open until close() or the next open(), so that the system does not give
    // the device's number to another process's pseudo-terminal while ours is away: a client
    // waiting for the name to come back must find this sensor under it, never a stranger.
    void hangUp();
    // Closes both sides and the wake-up.
    void close();
    const std::string &path() const { return devicePath; } // the slave side, e.g. /dev/pts/3

    // Never block: the bytes moved, or -1 with errno set (EAGAIN: nothing to read, no room).
    long read(uint8_t *buffer, size_t size);
    long write(const uint8_t *bytes, size_t size);

    struct Events {
        bool failed = false;   // the wait itself failed
        bool woken = false;    // wake() was called (taken: the next wait sleeps again)
        bool readable = false; // bytes from the line wait
    };
    // Waits for bytes from the line, for room on it as well with `forRoom`, or for wake(), at
    // most `seconds` (less than 0 counts as 0; none: no limit). Nothing set: the time passed, a
    // signal came, or there is room on the line.
    Events wait(bool forRoom, std::optional<double> seconds);
    // Ends the current or next wait; from any thread, and never lost.
    void wake();

private:
    int master = -1;
    int holder = -1; // our own slave descriptor: the master never sees a hang-up between clients
    int wakeUp = -1; // eventfd
    std::string devicePath;
};

} // namespace sim
