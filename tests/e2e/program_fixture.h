#pragma once
// The whole program in-process against the simulated sensor: the real layout file, the real
// callbacks, the start-up of the program on the test's own Window, the sensor on port 1. A ticker
// port runs test code inside the program's own event processing, the only way to act (click STOP,
// change a fault) while a loop or a wait runs nested in a callback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"
#include "tests/support/layout_panels.h"
#include "tests/support/pty_pair.h"

constexpr int SENSOR_PORT = 1;
constexpr int TICK_PORT = MAX_COM_PORT; // never offered in the port ring: mapped after start-up
constexpr double TICK_SECONDS = 0.01;
// The longest the program may keep the user waiting for one exchange.
constexpr double STUCK_LIMIT = TIMEOUT + 0.5;

inline std::string LostText(const std::string &device) {
    return "Sensor disconnected: " + device + " \u2014 plug it in again to reconnect";
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings(); // a first run: nothing remembered from an earlier test of the process
        SetMessagePopupHook([this](const MessagePopupRequest &r) { popups.push_back(r); });
        PowerOnSensor();
        char layout[PATH_BUFFER_SIZE];
        FindLayoutFile(nullptr, layout, sizeof layout);
        ASSERT_EQ(StartUp(window, layout), 0) << layout;
        // Tests run side by side in several processes. A reconnect test's program waits for the
        // pseudo-terminal it lost to come back under its name, and the system gives that number
        // to the next simulator that asks, perhaps ours: that program then takes our sensor
        // ("Cannot open port" here). Start over on another number, keeping this one meanwhile.
        for (int attempt = 1; attempt < 3 && Status() == std::string("Cannot open port");
             ++attempt) {
            ShutDown(window);
            const auto taken = std::move(sensorSim);
            ClearSettings();
            PowerOnSensor();
            ASSERT_EQ(StartUp(window, layout), 0) << layout;
        }
        ASSERT_EQ(Status(), Firmware()) << "the start-up against the simulated sensor failed";
        StartTicker();
    }

    void TearDown() override {
        StopTicker();
        ShutDown(window);
        SetMessagePopupHook(nullptr);
        MapComPort(SENSOR_PORT, "");
        sensorSim.reset();
    }

    // Powers the sensor on (after a hang-up: a power cycle on a new device) and puts it on the
    // sensor port, as a re-plugged adapter comes back under its old name.
    void PowerOnSensor(const char *profile = "default") {
        if (!sensorSim) {
            sim::Options options;
            options.profile = profile;
            options.seed = 7;
            sensorSim = std::make_unique<sim::SensorSim>(options);
        }
        sensorSim->stop(); // also after a hang-up, which leaves the simulator half stopped
        ASSERT_TRUE(sensorSim->start()) << sensorSim->lastError();
        MapComPort(SENSOR_PORT, sensorSim->devicePath());
    }

    Sensor &sensor() { return window.sensor; }
    const Sensor &sensor() const { return window.sensor; }
    // The program's parameter set as its next request carries it.
    std::vector<uint16_t> PackedSet() {
        CopyVarsToPP(window.sensor);
        return {window.sensor.link.pp, window.sensor.link.pp + PNUM};
    }

    std::string Firmware() const { return sensorSim->profile().firmware; }
    std::string Lost() const { return LostText(sensorSim->devicePath()); }
    static std::string Status() { return StatusLine(); }
    static int Val(int panel, int control) {
        int v = -1;
        GetCtrlVal(panel, control, &v);
        return v;
    }

    // Runs `action` inside the program's event processing, every tick, until it is replaced.
    void OnTick(std::function<void()> action) { tickAction() = std::move(action); }

    // Lets the program process events until `done` holds (false after `seconds`).
    static bool Until(const std::function<bool()> &done, double seconds) {
        return WaitFor(done, seconds);
    }

    // Waits until the sensor has nothing on its way (a late reply has landed) and the program
    // has taken it in.
    void Settle() {
        EXPECT_TRUE(Until([this] { return sensorSim->stats().pendingBytes == 0; }, 3.0));
        const double end = Timer() + 0.1;
        Until([end] { return Timer() > end; }, 1.0);
    }

    // Chooses the sensor port in the port ring, as the user does to reconnect.
    void ChoosePort() { ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_COMPORT, SENSOR_PORT), 0); }

    // The controls a user needs next are there to be used.
    void ExpectPanelUsable() {
        const int p = panels.pHandle;
        for (int control :
             {PANEL_RUN, PANEL_VIDEO, PANEL_GET, PANEL_SEND, PANEL_TEACH, PANEL_COMPORT})
            EXPECT_EQ(Dimmed(p, control), 0) << "control " << control;
        EXPECT_EQ(sensor().link.stop_flag, 1);
    }

    Window window; // the program's state: its sensor, views, Record, publishing
    std::unique_ptr<sim::SensorSim> sensorSim;
    std::vector<MessagePopupRequest> popups;

private:
    static std::function<void()> &tickAction() {
        static std::function<void()> action;
        return action;
    }

    static void OnTickBytes(int, int eventMask, void *) {
        if (!(eventMask & COM_EVENT_NOTIFY_COUNT))
            return;
        char buf[256];
        for (int n; (n = GetInQLen(TICK_PORT)) > 0;)
            ComRd(TICK_PORT, buf, n < int(sizeof buf) ? n : int(sizeof buf));
        if (tickAction()) {
            // A copy: the action may replace itself.
            std::function<void()> action = tickAction();
            action();
        }
    }

    void StartTicker() {
        // As at start-up, another test's program may have taken this number: then another one.
        std::unique_ptr<PtyPair> taken;
        for (int attempt = 1;; ++attempt) {
            MapComPort(TICK_PORT, ticks->slavePath());
            if (OpenComConfig(TICK_PORT, "", 19200, 0, 8, 1, 4096, 4096) >= 0)
                break;
            ASSERT_LT(attempt, 3) << "the tick port did not open";
            taken = std::move(ticks);
            ticks = std::make_unique<PtyPair>();
        }
        InstallComCallback(TICK_PORT, COM_EVENT_NOTIFY_COUNT, 1, 0, OnTickBytes, nullptr);
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                ticks->write({1});
                std::this_thread::sleep_for(std::chrono::duration<double>(TICK_SECONDS));
            }
        });
    }

    void StopTicker() {
        tickAction() = nullptr;
        ticking = false;
        if (ticker.joinable())
            ticker.join();
        CloseCom(TICK_PORT);
        MapComPort(TICK_PORT, "");
    }

    std::unique_ptr<PtyPair> ticks = std::make_unique<PtyPair>();
    std::atomic<bool> ticking{false};
    std::thread ticker;
};
