#pragma once
// Starts the program in-process with the real layout file on a Window of its own: both panels
// loaded, callbacks bound, InitVars, the port ring, InitRS232 and InitGUI, as the program does
// before its event loop.

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "sim/eeprom_file.h"
#include "sim/sensor_sim.h"
#include "tests/support/trigger_port.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class AppTest : public ::testing::Test {
protected:
    // Every test starts as a first run: nothing remembered from an earlier test of the process.
    AppTest() { ClearSettings(); }

    void TearDown() override {
        ShutDown(window());
        ClearSettings();
        SetMessagePopupHook(nullptr);
        for (int port = 1; port <= MAX_COM_PORT; ++port)
            MapComPort(port, "");
        for (const std::string &file : eepromFiles_)
            std::remove(file.c_str());
    }

    // Runs the start-up of a new run of the program, on a fresh Window that knows `startup`, with
    // port 1 on `device` (empty: port 1 not mapped). The run before must have been shut down.
    void Start(const std::string &device, const StartupState &startup = {}) {
        ASSERT_LE(panels.pHandle, 0) << "the run before is still on its panels";
        window_ = std::make_unique<Window>();
        window_->startup = startup;
        MapComPort(1, device);
        char layout[PATH_BUFFER_SIZE];
        FindLayoutFile(nullptr, layout, sizeof layout);
        ASSERT_EQ(StartUp(*window_, layout), 0) << layout;
    }

    // The window of the run started last.
    Window &window() { return *window_; }

    // A simulated sensor of `profile`; `anaMode` >= 0 puts that analog mode into its parameter
    // set before it powers on.
    std::unique_ptr<sim::SensorSim> MakeSensor(const char *profile, int anaMode = -1) {
        sim::Options options;
        options.profile = profile;
        if (anaMode >= 0) {
            sim::Words words = sim::factoryParameters(*sim::findProfile(profile));
            words[3] = uint16_t(anaMode);
            options.eepromFile = ::testing::TempDir() + "pdux-app-eeprom-" +
                                 std::to_string(eepromFiles_.size()) + ".txt";
            std::string error;
            EXPECT_TRUE(sim::saveEeprom(options.eepromFile, words, profile, error)) << error;
            eepromFiles_.push_back(options.eepromFile);
        }
        auto sensor = std::make_unique<sim::SensorSim>(options);
        EXPECT_TRUE(sensor->start()) << sensor->lastError();
        return sensor;
    }

    static int IntVal(int panel, int control) {
        int v = -1;
        GetCtrlVal(panel, control, &v);
        return v;
    }
    static double DoubleVal(int panel, int control) {
        double v = -1;
        GetCtrlVal(panel, control, &v);
        return v;
    }
    static std::string TextVal(int panel, int control) {
        char text[256] = {};
        GetCtrlVal(panel, control, text, sizeof text);
        return text;
    }
    static int Attr(int panel, int control, int attribute) {
        int v = -1;
        GetCtrlAttribute(panel, control, attribute, &v);
        return v;
    }

private:
    std::unique_ptr<Window> window_ = std::make_unique<Window>();
    std::vector<std::string> eepromFiles_;
};

// Acts as the user while a callback of the program loops (run mode, video mode): `action` runs
// once, inside event processing, as soon as `ready` holds (watched from a thread; at the latest
// after 10 s).
class ActionFromInside {
public:
    static constexpr int PORT = 9;

    ActionFromInside(std::function<void()> action, std::function<bool()> ready) : trigger_(PORT) {
        EXPECT_TRUE(trigger_.opened());
        trigger_.action = [this, action = std::move(action)] {
            if (runs_++ == 0)
                action();
        };
        thread_ = std::thread([this, ready = std::move(ready)] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ready() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            trigger_.fire();
        });
    }
    ~ActionFromInside() {
        Join();
        MapComPort(PORT, "");
    }
    ActionFromInside(const ActionFromInside &) = delete;
    ActionFromInside &operator=(const ActionFromInside &) = delete;

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    int runs() const { return runs_; }

private:
    TriggerPort trigger_;
    std::thread thread_;
    int runs_ = 0;
};
