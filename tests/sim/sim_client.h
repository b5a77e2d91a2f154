/*
 * Builds request frames, decodes replies and blocks, and talks to the simulator's pseudo-terminal
 * from the test side. A request is the sync bytes 0x00 0x55, then the order and each word, all
 * big-endian. SimClient owns one non-blocking raw descriptor. It writes whole frames and gathers
 * replies against a deadline, and exchange and block pair one send with one read of known length.
 * Once a hang-up is seen, hungUp_ stays true. SimRig starts the simulator before it opens a client
 * on the simulator's device path.
 */
#pragma once
// The PC's side for the simulator tests: opens the slave of the simulator's pseudo-terminal in
// raw mode and exchanges frames and blocks with deadlines, never with fixed sleeps.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/sensor_sim.h"

using namespace std::chrono_literals;

// Seconds on the steady clock as a double, so read can compare deadlines and stamp arrivals in the
// same unit; only differences between values mean anything.
inline double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls `condition` until it holds or `timeout` passes.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 2000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The deadline is checked only after the condition fails, so a condition that already
        // holds returns true even with a timeout of 0.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Reply {
    uint16_t sync = 0;
    uint16_t echo = 0;
    sim::Words words{};
};

inline std::vector<uint8_t> requestBytes(uint16_t order, const sim::Words &words = {}) {
    // Example: order 0x0102 with words {0x0304} gives 00 55 01 02 03 04.
    std::vector<uint8_t> b{0x00, 0x55, uint8_t(order >> 8), uint8_t(order)};
    for (uint16_t w : words) {
        b.push_back(uint8_t(w >> 8));
        b.push_back(uint8_t(w));
    }
    return b;
}

inline Reply decodeReply(const std::vector<uint8_t> &b) {
    Reply r;
    // Needs at least 4 + 2 x WORDS bytes; exchange calls it only when exactly FRAME_BYTES arrived.
    r.sync = uint16_t(b[0] << 8 | b[1]);
    r.echo = uint16_t(b[2] << 8 | b[3]);
    for (int i = 0; i < sim::WORDS; ++i)
        r.words[size_t(i)] = uint16_t(b[size_t(4 + 2 * i)] << 8 | b[size_t(5 + 2 * i)]);
    return r;
}

inline std::vector<uint16_t> decodeBlock(const std::vector<uint8_t> &b) {
    std::vector<uint16_t> w;
    // The test i + 1 < size drops an odd trailing byte: 5 bytes give 2 words.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        w.push_back(uint16_t(b[i] << 8 | b[i + 1]));
    return w;
}

class SimClient {
public:
    explicit SimClient(const std::string &path) {
        // With O_NONBLOCK, write can return EAGAIN; O_NOCTTY keeps the terminal from becoming this
        // process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode passes every byte unchanged and unbuffered by line.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        // Drops whatever was queued before the client existed, so reads start with the next reply.
        tcflush(fd_, TCIOFLUSH);
    }
    ~SimClient() { ::close(fd_); }
    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;

    void sendBytes(const std::vector<uint8_t> &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                throw std::runtime_error("write failed");
        }
    }
    void send(uint16_t order, const sim::Words &words = {}) {
        sendBytes(requestBytes(order, words));
    }

    // Reads until `count` bytes came or `timeout` passed; `times` gets each byte's arrival.
    std::vector<uint8_t> read(size_t count, std::chrono::milliseconds timeout = 2000ms,
                              std::vector<double> *times = nullptr) {
        std::vector<uint8_t> out;
        const double until = secondsNow() + std::chrono::duration<double>(timeout).count();
        while (out.size() < count) {
            const double left = until - secondsNow();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // The +1 ms keeps a remainder below 1 ms from becoming a zero timeout. A timeout or an
            // interrupted poll goes back to the deadline check.
            if (poll(&p, 1, int(left * 1000) + 1) <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp_ = true;
                break;
            }
            uint8_t buf[1024];
            // Asks only for the bytes still missing, so bytes of a later frame stay queued.
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
            // Other failures, such as EAGAIN, add nothing and the loop goes on.
            if (n < 0 && errno == EIO) {
                hungUp_ = true;
                break;
            }
            // One timestamp is shared by every byte of the same chunk.
            const double t = secondsNow();
            for (ssize_t i = 0; i < n; ++i) {
                out.push_back(buf[i]);
                if (times)
                    times->push_back(t);
            }
        }
        return out;
    }

    // Bytes already waiting, read without waiting for more.
    size_t waiting() {
        size_t total = 0;
        pollfd p{fd_, POLLIN, 0};
        // Reads and discards everything already queued and returns how many bytes that was; 0 when
        // nothing waits.
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            uint8_t buf[1024];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            total += size_t(n);
        }
        return total;
    }

    std::optional<Reply> exchange(uint16_t order, const sim::Words &words = {}) {
        send(order, words);
        const std::vector<uint8_t> b = read(sim::FRAME_BYTES);
        // A short read, from a timeout or a hang-up, gives nullopt instead of decoding partial
        // bytes.
        if (b.size() != size_t(sim::FRAME_BYTES))
            return std::nullopt;
        return decodeReply(b);
    }

    std::vector<uint16_t> block(uint16_t order, const sim::Words &words, size_t bytes) {
        send(order, words);
        // `bytes` counts bytes, not words; an odd count loses its last byte.
        return decodeBlock(read(bytes));
    }

    // The device went away: poll reports a hang-up or a read fails with EIO.
    bool hungUp() {
        if (!hungUp_) {
            pollfd p{fd_, POLLIN, 0};
            // A hang-up that only this poll sees is also latched.
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
                hungUp_ = true;
        }
        return hungUp_;
    }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// A started simulator on an unpaced line, with a client on its device.
struct SimRig {
    explicit SimRig(sim::Options options = {}) : sensor(std::move(options)) {
        if (!sensor.start())
            throw std::runtime_error("simulator did not start: " + sensor.lastError());
        client.emplace(sensor.devicePath());
    }
    explicit SimRig(const std::string &profile) : SimRig(optionsFor(profile)) {}

    static sim::Options optionsFor(const std::string &profile) {
        sim::Options o;
        o.profile = profile;
        return o;
    }
    // Writes `params` into RAM (order 1) and checks the echo.
    void writeRam(const sim::Words &params) {
        auto r = client->exchange(1, params);
        // The reply to order 1 must carry back exactly the words written.
        if (!r || r->words != params)
            throw std::runtime_error("order 1 not echoed");
    }
    // Waits until the simulator has taken `n` requests of `order` and has nothing left to send.
    bool settled(int order, uint64_t n) {
        return waitUntil([&] {
            sim::Stats s = sensor.stats();
            auto it = s.requests.find(order);
            // The request count alone is not enough: pendingBytes must also be 0, so the simulator
            // has nothing left to send.
            return it != s.requests.end() && it->second >= n && s.pendingBytes == 0;
        });
    }

    sim::SensorSim sensor;
    std::optional<SimClient> client;
};
