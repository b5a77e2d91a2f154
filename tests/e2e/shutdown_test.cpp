// The end of the program from outside: a termination signal (a service manager's SIGTERM, Ctrl+C,
// a closed terminal) in the middle of run mode with Record on.

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "com232/commands.h"
#include "gui/measurement.h"
#include "gui/recording.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/files.h"
#include "tests/support/lock_file.h"

namespace {

namespace fs = std::filesystem;

class Shutdown : public ProgramTest {
protected:
    void TearDown() override {
        InstallTerminationCallback(nullptr);
        SetFileSelectHook(nullptr);
        std::error_code ec;
        fs::remove(record, ec);
        ProgramTest::TearDown();
    }
    fs::path record =
        fs::temp_directory_path() / ("pdux-e2e-record-" + std::to_string(getpid()) + ".csv");
};

// The signal ends the program as closing the main window does: the loop stops at the end of its
// pass, the recording holds the last frame drawn, the port is closed and its lock removed, and
// the event loop ends with 0, the program's exit code.
TEST_F(Shutdown, SignalInRunModeEndsAsClosingTheWindowDoes) {
    const int p = panels.pHandle;
    const std::string device = sensorSim->devicePath();
    ASSERT_FALSE(LockFileOf(device).empty()) << "the sensor's port holds its lock";
    ASSERT_EQ(InstallTerminationCallback(CloseOnSignal), 0);
    SetFileSelectHook([this](const FileSelectRequest &, std::string &path) {
        path = record.string();
        return VAL_NEW_FILE_SELECTED;
    });
    ASSERT_EQ(ClickCtrl(p, PANEL_RECORD), 0);
    ASSERT_TRUE(window.recording.Active());

    const uint64_t base = sensorSim->requestCount(8);
    bool sent = false;
    OnTick([&] {
        if (!sent && sensorSim->requestCount(8) >= base + 20) {
            sent = true;
            kill(getpid(), SIGTERM);
        }
    });
    EXPECT_EQ(ClickCtrl(p, PANEL_RUN), 0); // returns when the loop has ended
    OnTick(nullptr);
    ASSERT_TRUE(sent) << "run mode never ran";

    EXPECT_EQ(sensor().link.stop_flag, 1);
    EXPECT_EQ(GetInQLen(SENSOR_PORT), COM_PORT_NOT_OPEN);
    EXPECT_TRUE(LockFileOf(device).empty());
    EXPECT_EQ(RunUserInterface(), 0); // asked to end while the loop ran: ends at once

    const std::vector<std::string> lines = Lines(record);
    // The header and at least the 19 frames whose replies came before the 20th request: the
    // loop records a frame right after sending the next request, and the signal may be taken in
    // that very pass's event processing.
    ASSERT_GE(lines.size(), 20u);
    const std::string last = lines.back();
    const MeasurementFrame &shown = window.displays.Last();
    const std::string drawn = "," + std::to_string(shown.Ledge) + "," +
                              std::to_string(shown.Redge) + "," + std::to_string(shown.Mvalue) +
                              ",";
    EXPECT_EQ(last.substr(last.find(','), drawn.size()), drawn) << last;
    EXPECT_TRUE(popups.empty());
}

} // namespace

namespace {

// Ending the program while the sensor is in calibration mode: the mode is stopped on the way out
// (order 12, word 0 = 0), whichever way the program ends and whether run mode runs or not.
enum class Ending { CLOSE_IN_RUN_MODE, SIGNAL_WHEN_IDLE };

class EndInCalibrationMode : public Shutdown, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndInCalibrationMode, StopsCalibrationModeFirst) {
    const int p = panels.pHandle;
    ASSERT_EQ(InstallTerminationCallback(CloseOnSignal), 0);
    ASSERT_EQ(OperateCtrl(p, PANEL_PARAII, 1), 0);
    const uint64_t base = sensorSim->requestCount(8);
    const bool inRunMode = GetParam() == Ending::CLOSE_IN_RUN_MODE;
    bool ended = false;
    // The activation starts run mode, which runs inside the click until it is stopped.
    OnTick([&] {
        if (ended || sensorSim->requestCount(8) < base + 5)
            return;
        ended = true;
        ASSERT_TRUE(sensorSim->calibrationActive());
        if (inRunMode)
            ClosePanelByUser(p);
        else
            ClickCtrl(p, PANEL_STOP);
    });
    ASSERT_EQ(ClickCtrl(panels.pPopup, POPUP_ACTIVATECAL), 0);
    OnTick(nullptr);
    ASSERT_TRUE(ended) << "run mode never ran";
    if (!inRunMode) {
        ASSERT_TRUE(sensorSim->calibrationActive());
        const uint64_t stops = sensorSim->requestCount(12);
        kill(getpid(), SIGTERM);
        EXPECT_TRUE(Until([&] { return GetInQLen(SENSOR_PORT) == COM_PORT_NOT_OPEN; }, 2.0));
        EXPECT_EQ(sensorSim->requestCount(12), stops + 1);
    }
    EXPECT_EQ(GetInQLen(SENSOR_PORT), COM_PORT_NOT_OPEN);
    EXPECT_TRUE(Until([&] { return !sensorSim->calibrationActive(); }, 1.0))
        << "the sensor was left in calibration mode";
    const std::vector<uint8_t> stop = sensorSim->stats().lastRequest;
    ASSERT_EQ(stop.size(), size_t(FRAME_LEN));
    EXPECT_EQ(stop[3], 12);
    EXPECT_EQ(stop[4] << 8 | stop[5], CAL_STOP);
    EXPECT_EQ(RunUserInterface(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sensor, EndInCalibrationMode,
                         ::testing::Values(Ending::CLOSE_IN_RUN_MODE, Ending::SIGNAL_WHEN_IDLE),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param == Ending::CLOSE_IN_RUN_MODE
                                                    ? "CloseInRunMode"
                                                    : "SignalWhenIdle");
                         });

} // namespace
