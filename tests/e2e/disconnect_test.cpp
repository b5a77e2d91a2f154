// The device disappearing in the middle of work, as an unplugged adapter does: the simulated
// sensor closes its side of the line during run mode, video mode or a parameter read. The program
// says so once, naming the device, without a storm of messages or a busy processor; its buttons
// work again, and choosing the port again reconnects once the device is back.

#include <ctime>
#include <string>

#include "tests/e2e/program_fixture.h"

namespace {

enum class Work { RunMode, VideoMode, ParameterGet };

struct Case {
    Work work;
    const char *name;
    int order; // the sensor hangs up instead of answering this order
};
const Case CASES[] = {
    {Work::RunMode, "RunMode", 8},
    {Work::VideoMode, "VideoMode", 11},
    {Work::ParameterGet, "ParameterGet", 2},
};

// Processor time of the whole process, in seconds.
double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

class DeviceGone : public ProgramTest, public ::testing::WithParamInterface<int> {
protected:
    const Case &c() const { return CASES[GetParam()]; }

    // Starts the work; once it runs (five more frames or blocks were asked for), the sensor
    // hangs up. Returns the time from the hang-up to the end of the work.
    double WorkUntilGone() {
        const int p = panels.pHandle;
        if (c().work == Work::ParameterGet) {
            sensorSim->setFault(sim::Fault::HangUp, c().order);
            const double t0 = Timer();
            EXPECT_EQ(ClickCtrl(p, PANEL_GET), 0);
            return Timer() - t0;
        }
        const uint64_t base = sensorSim->requestCount(c().order);
        double goneAt = -1;
        OnTick([&] {
            if (goneAt < 0 && sensorSim->requestCount(c().order) >= base + 5) {
                goneAt = Timer();
                sensorSim->setFault(sim::Fault::HangUp, c().order);
            }
            if (Timer() - goneAt > 5.0 && goneAt >= 0)
                ClickCtrl(p, PANEL_STOP); // the loop did not end by itself
        });
        EXPECT_EQ(ClickCtrl(p, c().work == Work::RunMode ? PANEL_RUN : PANEL_VIDEO), 0);
        const double end = Timer();
        OnTick(nullptr);
        EXPECT_GE(goneAt, 0) << "the work never ran";
        return end - goneAt;
    }
};

TEST_P(DeviceGone, OneMessageNamingTheDeviceThenReconnect) {
    const int p = panels.pHandle;
    const std::string device = sensorSim->devicePath();
    const std::string lost = LostText(device);

    EXPECT_LE(WorkUntilGone(), STUCK_LIMIT);
    EXPECT_TRUE(sensorSim->hungUp());
    EXPECT_EQ(Status(), lost);
    EXPECT_NE(Status().find(device), std::string::npos);
    EXPECT_TRUE(popups.empty()) << popups.front().message;
    ExpectPanelUsable();

    // Nothing storms afterwards: the program idles, the status line keeps its one message.
    const double cpu0 = CpuSeconds();
    const double end = Timer() + 1.0;
    Until([end] { return Timer() > end; }, 2.0);
    EXPECT_LT(CpuSeconds() - cpu0, 0.25);
    EXPECT_EQ(Status(), lost);
    EXPECT_TRUE(popups.empty());

    // Every button still answers, and at once: there is nothing to wait for.
    for (int control : {PANEL_GET, PANEL_TEACH, RESETMAXMIN}) {
        const double t0 = Timer();
        EXPECT_EQ(ClickCtrl(p, control), 0);
        EXPECT_LT(Timer() - t0, 0.5) << "control " << control;
        EXPECT_EQ(Status(), lost);
    }
    const double t0 = Timer();
    EXPECT_EQ(ClickCtrl(p, PANEL_RUN), 0);
    EXPECT_LE(Timer() - t0, STUCK_LIMIT);
    EXPECT_EQ(Status(), lost);
    ExpectPanelUsable();

    // Choosing the port while the device is still away says that it is not there.
    MapComPort(SENSOR_PORT, "/dev/pdux-unplugged");
    ChoosePort();
    EXPECT_EQ(Status(), "No serial port found");

    // Plugged in again: choosing the port reconnects, and the work runs again.
    sensorSim->clearFaults();
    PowerOnSensor();
    ChoosePort();
    EXPECT_EQ(Status(), Firmware());
    const uint64_t before = sensorSim->requestCount(2);
    EXPECT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_EQ(Status(), "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(sensorSim->requestCount(2), before + 1);
    EXPECT_TRUE(popups.empty());
}

INSTANTIATE_TEST_SUITE_P(Sensor, DeviceGone, ::testing::Range(0, int(std::size(CASES))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(CASES[info.param].name);
                         });

} // namespace
