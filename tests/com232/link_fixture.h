#pragma once
// Shared pieces of the link tests: frames as byte vectors, a scripted sensor on a pseudo-terminal
// and the fixtures that open a Sensor's link on it, with no panels.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"
#include "tests/com232/frames.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait_for.h"

// Plays the sensor on the master side of a pseudo-terminal: every 36-byte request it reads is
// recorded and answered with what the script returns for it (nothing for an empty answer).
class ScriptedPeer {
public:
    using Script = std::function<Bytes(const Bytes &request)>;

    ScriptedPeer(PtyPair &pty, Script script) : pty_(pty), script_(std::move(script)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    std::vector<Bytes> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Run() {
        Bytes pending;
        while (!stop_) {
            Bytes got = pty_.read(size_t(FRAME_LEN) - pending.size(), 20);
            pending.insert(pending.end(), got.begin(), got.end());
            if (pending.size() < size_t(FRAME_LEN))
                continue;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(pending);
            }
            const Bytes answer = script_(pending);
            pending.clear();
            if (!answer.empty())
                pty_.write(answer);
        }
    }

    PtyPair &pty_;
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

constexpr int TEST_PORT = 7;

// A simulated sensor of `profile`, running, as port TEST_PORT.
inline std::unique_ptr<sim::SensorSim> StartSensorOnTestPort(const char *profile) {
    sim::Options options;
    options.profile = profile;
    auto sensorSim = std::make_unique<sim::SensorSim>(options);
    EXPECT_TRUE(sensorSim->start()) << sensorSim->lastError();
    MapComPort(TEST_PORT, sensorSim->devicePath());
    return sensorSim;
}

// A fresh sensor's link open on a pseudo-terminal, with the frame notification installed; no
// panels.
class LinkOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        MapComPort(TEST_PORT, pty.slavePath());
        link.com = TEST_PORT;
        ASSERT_GE(OpenComConfig(TEST_PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
        InstallFrameNotification(link);
    }
    void TearDown() override {
        RemoveFrameNotification(link);
        CloseCom(TEST_PORT);
    }

    PtyPair pty;
    Sensor s;
    LinkState &link = s.link;
};

// The link with its status texts caught as a window's status line would show them; no panels.
class LinkWithStatusDisplay : public LinkOnPty {
protected:
    void SetUp() override {
        SetStatusDisplay(
            link, [](void *data, const char *text) { *static_cast<std::string *>(data) = text; },
            &shown_);
        LinkOnPty::SetUp();
    }
    const std::string &shown() const { return shown_; }

private:
    std::string shown_;
};
