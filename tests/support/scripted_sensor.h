/*
 * A background thread reads bytes from the master side of a pseudo-terminal and cuts them into
 * FRAME_LEN-byte requests. It records each one under a mutex, then writes back whatever the test's
 * reply function returns for it. Requests() hands the test thread a copy of that record. The
 * destructor stops and joins the thread, so the PtyPair must outlive the sensor.
 */
#pragma once
// A scripted sensor on the master side of a pseudo-terminal: it collects the program's 36-byte
// requests and writes whatever the test's reply function returns for each.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "com232/link.h"
#include "tests/support/pty_pair.h"

struct Request {
    int order = 0;
    uint16_t words[PNUM] = {};
};

// Builds a reply in request layout: two sync bytes, two order bytes, then PNUM words, each high
// byte first. For example, order 0x0102 puts 0x01, 0x02 right after the sync.
inline std::vector<uint8_t> ReplyFrame(int order, const uint16_t *words, uint16_t sync = 0x00AA) {
    std::vector<uint8_t> f = {uint8_t(sync >> 8), uint8_t(sync), uint8_t(order >> 8),
                              uint8_t(order)};
    for (int i = 0; i < PNUM; ++i) {
        f.push_back(uint8_t(words[i] >> 8));
        f.push_back(uint8_t(words[i]));
    }
    return f;
}

class ScriptedSensor {
public:
    using Reply = std::function<std::vector<uint8_t>(const Request &, int index)>;
    // thread_ is declared last, so every other member is initialized before Serve() starts using
    // them.
    ScriptedSensor(const PtyPair &line, Reply reply) : line_(line), reply_(std::move(reply)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedSensor() {
        stop_ = true;
        thread_.join();
    }
    ScriptedSensor(const ScriptedSensor &) = delete;
    ScriptedSensor &operator=(const ScriptedSensor &) = delete;

    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<Request> Requests(int order) {
        std::vector<Request> out;
        for (const Request &r : Requests())
            if (r.order == order)
                out.push_back(r);
        return out;
    }

private:
    // Polls in 10 ms slices so a set stop_ is noticed soon. An incomplete frame stays in pending
    // until the rest of its bytes arrive. Bytes 0 and 1 of each frame are dropped unchecked.
    void Serve() {
        std::vector<uint8_t> pending;
        while (!stop_) {
            pollfd pfd{line_.masterFd(), POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = ::read(line_.masterFd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= size_t(FRAME_LEN)) {
                Request r;
                r.order = pending[2] << 8 | pending[3];
                for (int i = 0; i < PNUM; ++i)
                    r.words[i] = uint16_t(pending[4 + 2 * i] << 8 | pending[5 + 2 * i]);
                pending.erase(pending.begin(), pending.begin() + FRAME_LEN);
                int index;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    index = int(requests_.size());
                    requests_.push_back(r);
                }
                // The reply runs outside the lock, so it may call Requests() without deadlocking.
                // An empty reply writes nothing.
                const std::vector<uint8_t> answer = reply_(r, index);
                if (!answer.empty())
                    line_.write(answer);
            }
        }
    }

    const PtyPair &line_;
    Reply reply_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
