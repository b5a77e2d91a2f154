// Parameter files through the real target button, GET and SEND. A save and a load say so, naming
// the file. A file the running program cannot take or cannot write: the variables, the panel and
// any earlier file stay as they were, and the status line says why in one plain message. (The
// common bad contents are covered with the parameter-file code; these are the ones that need the
// file system's help.)

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/program_fixture.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

class BadParameterFile : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        dir = fs::temp_directory_path() / ("pdux-e2e-files-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_RBTFILE, 1), 0);
        ASSERT_EQ(sensor().params.target, DATFILE);
    }
    void TearDown() override {
        SetFileSelectHook(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
        ProgramTest::TearDown();
    }
    void Choose(const fs::path &path) {
        SetFileSelectHook([path](const FileSelectRequest &, std::string &out) {
            out = path.string();
            return VAL_EXISTING_FILE_SELECTED;
        });
    }
    static std::string Read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

using ParameterFile = BadParameterFile;

TEST_F(ParameterFile, SaveAndLoadSayWhatHappened) {
    const int p = panels.pHandle;
    const fs::path file = dir / "line 3.dat";
    Choose(file);
    ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, 777), 0);
    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    EXPECT_EQ(Status(), "Parameter file saved: line 3.dat");

    ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, 500), 0);
    SetStatus(sensor().link, "Calibration stopped successfully!"); // an older exchange's outcome
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_EQ(Status(), "Parameter file loaded: line 3.dat");
    EXPECT_EQ(Val(p, PANEL_SETPOINT), 777);
}

TEST_F(BadParameterFile, LoadChangesNothingAndSaysWhy) {
    const std::string sixteen = "500 0 512 0 1 1 1 1024 512 100 0 1 1024 30000 0 0\n";
    struct Case {
        const char *name;
        std::string content; // a FIFO when empty and `fifo`
        bool fifo;
        const char *reason;
    };
    const Case cases[] = {
        // Past 32 bits: never wrapped into a plausible word.
        {"huge", "4294967296 " + sixteen, false, "it does not hold 16 numbers"},
        {"beyond64bits", "99999999999999999999999 " + sixteen, false,
         "it does not hold 16 numbers"},
        {"hugeLast", sixteen.substr(0, sixteen.size() - 2) + "18446744073709551617\n", false,
         "it does not hold 16 numbers"},
        // Not a file at all: opening a FIFO without a writer would wait for ever.
        {"fifo", "", true, "the name is a FIFO (named pipe), not a file"},
    };
    const int p = panels.pHandle;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".dat");
        if (c.fifo)
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            std::ofstream(file, std::ios::binary) << c.content;
        Choose(file);
        SetCtrlVal(p, PANEL_POWER, 777); // an edit not sent yet
        const std::vector<uint16_t> before = PackedSet();

        const double t0 = Timer();
        ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
        EXPECT_LT(Timer() - t0, 1.0);
        EXPECT_EQ(PackedSet(), before);
        EXPECT_EQ(Val(p, PANEL_POWER), 777);
        EXPECT_EQ(Status(), std::string("Parameter file not loaded: ") + c.reason);
    }
    EXPECT_TRUE(popups.empty());
}

TEST_F(BadParameterFile, UnreadableFileChangesNothing) {
    if (!RunsAsOrdinaryUser())
        return;
    const fs::path file = dir / "locked.dat";
    std::ofstream(file) << "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
    fs::permissions(file, fs::perms::none);
    if (std::ifstream(file).is_open())
        GTEST_SKIP() << "this file system does not enforce permissions";
    Choose(file);
    const int p = panels.pHandle;
    SetCtrlVal(p, PANEL_POWER, 777);
    const uint16_t power = sensor().params.power;
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_EQ(sensor().params.power, power);
    EXPECT_EQ(Val(p, PANEL_POWER), 777);
    EXPECT_EQ(Status(), "Parameter file not loaded: the file cannot be read");
}

// A file with more than the sixteen numbers is refused whole: no GET loads its first sixteen, so
// no SEND after it can give them to the sensor, and the line carries nothing for the load.
TEST_F(BadParameterFile, LongerFileNeverReachesTheSensor) {
    const std::string other = "800 0 300 2 0 1 5 900 450 50 1 1 1100 30500 2 1\n";
    const fs::path file = dir / "two-sets.dat";
    std::ofstream(file) << other << other;
    Choose(file);
    const int p = panels.pHandle;
    const sim::Words held = sensorSim->ram();
    const auto requests = sensorSim->stats().requests;
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_EQ(Status(), "Parameter file not loaded: it holds more than the 16 numbers");
    EXPECT_EQ(sensorSim->stats().requests, requests);

    ASSERT_EQ(OperateCtrl(p, PANEL_RBTRAM, 1), 0);
    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    Settle();
    EXPECT_EQ(sensorSim->ram(), held);
    EXPECT_TRUE(popups.empty());
}

// A place where nothing can be written, whoever runs the test: a file of the kernel's.
TEST_F(BadParameterFile, SaveWhereNothingCanBeWrittenKeepsTheFile) {
    const fs::path file = "/proc/version";
    if (!fs::exists(file))
        GTEST_SKIP() << "no /proc";
    const std::string before = Read(file);
    Choose(file);
    const int p = panels.pHandle;
    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    EXPECT_EQ(Read(file), before);
    EXPECT_EQ(Status().rfind("Parameter file not saved: ", 0), 0u) << Status();
    ExpectPanelUsable();
    EXPECT_TRUE(popups.empty());
}

} // namespace
