// The end of the program from outside: a termination signal (a service manager's SIGTERM, Ctrl+C,
// a closed terminal) in the middle of run mode with Record on.

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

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
    ASSERT_TRUE(RecordingActive());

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

    EXPECT_EQ(linkState.stop_flag, 1);
    EXPECT_EQ(GetInQLen(SENSOR_PORT), COM_PORT_NOT_OPEN);
    EXPECT_TRUE(LockFileOf(device).empty());
    EXPECT_EQ(RunUserInterface(), 0); // asked to end while the loop ran: ends at once

    const std::vector<std::string> lines = Lines(record);
    // The header and at least the 19 frames whose replies came before the 20th request: the
    // loop records a frame right after sending the next request, and the signal may be taken in
    // that very pass's event processing.
    ASSERT_GE(lines.size(), 20u);
    const std::string last = lines.back();
    const std::string drawn = "," + std::to_string(meas.Ledge) + "," + std::to_string(meas.Redge) +
                              "," + std::to_string(meas.Mvalue) + ",";
    EXPECT_EQ(last.substr(last.find(','), drawn.size()), drawn) << last;
    EXPECT_TRUE(popups.empty());
}

} // namespace
