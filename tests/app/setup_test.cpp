// What the program keeps between runs (the port by its device, the windows, the strip-chart
// scale), the port list as it is when the user opens it, and the modified mark. Every device
// is a simulated sensor reached through a link of the test's own, as /dev/serial/by-id names an
// adapter whatever tty it gets; the settings live in the test binary's own folder.

#include "app_fixture.h"

#include "tests/support/device_link.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string RingLabel(int index) {
    char label[320] = {};
    GetLabelFromIndex(panels.pHandle, PANEL_COMPORT, index, label, sizeof label);
    return label;
}

// The ring's label for port `port`, or "" when the ring does not offer it.
std::string RingLabelOf(int port) {
    int count = 0;
    GetNumListItems(panels.pHandle, PANEL_COMPORT, &count);
    for (int i = 0; i < count; ++i) {
        const std::string label = RingLabel(i);
        if (label.rfind("COM" + std::to_string(port) + "  ", 0) == 0 ||
            label == "COM" + std::to_string(port))
            return label;
    }
    return "";
}

} // namespace

class SetUpKept : public AppTest {
protected:
    void SetUp() override {
        // Only the ports a test maps: the numbers must not depend on the machine's devices.
        UnmapAll();
    }
    static void UnmapAll() {
        for (int port = 1; port <= MAX_COM_PORT; ++port)
            MapComPort(port, "");
    }
    // Ends the run as the program does and maps nothing for the next one.
    void EndRun() {
        ShutDown(window());
        UnmapAll();
    }
    static bool Modified() { return Attr(panels.pHandle, PANEL_MODIFIED, ATTR_VISIBLE) == 1; }

    // A simulated sensor behind a link of its own, as a USB adapter behind its by-id link.
    struct Adapter {
        std::unique_ptr<sim::SensorSim> sensor;
        std::unique_ptr<DeviceLink> link;
        const std::string &path() const { return link->path(); }
        void PlugIn() const { link->pointAt(sensor->devicePath()); }
        void Unplug() const { link->remove(); }
    };
    Adapter MakeAdapter(const char *name, const char *profile = "default") {
        Adapter adapter{MakeSensor(profile), std::make_unique<DeviceLink>(name)};
        adapter.PlugIn();
        return adapter;
    }
};

// The user chooses port 2 (adapter B) and ends the program. The next run has another adapter as
// port 1 and B as port 3: the program connects to B without asking, and never talks to the
// adapter at port 1.
TEST_F(SetUpKept, RememberedDeviceIsChosenWhateverItsNumber) {
    const Adapter a = MakeAdapter("a"), b = MakeAdapter("b", "ccd102-fw240"), c = MakeAdapter("c");
    MapComPort(2, b.path());
    Start(a.path());
    const int p = panels.pHandle;
    EXPECT_EQ(window().sensor.link.com, 1) << "a first run starts on port 1";
    ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, 2), 0);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), b.sensor->profile().firmware);
    EndRun();
    EXPECT_EQ(GetSetting(SETTING_PORT), b.path());

    MapComPort(3, b.path());
    const uint64_t echoesC = c.sensor->requestCount(5);
    const uint64_t readsB = b.sensor->requestCount(2);
    Start(c.path());
    EXPECT_EQ(window().sensor.link.com, 3);
    EXPECT_EQ(IntVal(panels.pHandle, PANEL_COMPORT), 3);
    EXPECT_EQ(TextVal(panels.pHandle, PANEL_STATUS), b.sensor->profile().firmware);
    EXPECT_EQ(b.sensor->requestCount(2), readsB + 1);
    EXPECT_EQ(c.sensor->requestCount(5), echoesC) << "the adapter at port 1 was never asked";
}

// The same with the real program for the second run: it reads what the first run kept and
// connects to adapter B under its new number.
TEST_F(SetUpKept, TheProgramStartsOnTheRememberedDevice) {
    const Adapter b = MakeAdapter("b"), c = MakeAdapter("c");
    MapComPort(2, b.path());
    Start("/nonexistent/ttyPDUX1");
    ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_COMPORT, 2), 0);
    EndRun();

    const uint64_t readsB = b.sensor->requestCount(2);
    const uint64_t echoesC = c.sensor->requestCount(5);
    const std::string portC = "1=" + c.path(), portB = "3=" + b.path();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // the settings folder is this test's own
        execl(PDUX_KA_PROGRAM, PDUX_KA_PROGRAM, "--port", portC.c_str(), "--port", portB.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const double end = Timer() + 15.0;
    while (b.sensor->requestCount(2) == readsB && Timer() < end)
        usleep(20000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_GT(b.sensor->requestCount(2), readsB) << "the program read the remembered sensor";
    EXPECT_EQ(c.sensor->requestCount(5), echoesC) << "the adapter at port 1 was never asked";
}

// Where the start-up connects, by what is remembered and how the program is started.
TEST_F(SetUpKept, StartPortFallsBackToPortOne) {
    struct Case {
        const char *name;
        bool remember;        // a device was chosen in an earlier run
        bool rememberedThere; // and it is in the list now (at port 4)
        bool simulate;        // --simulate: port 1 is the program's own simulated sensor
        int expected;
    };
    const Case cases[] = {
        {"first run", false, false, false, 1},
        {"remembered device in the list", true, true, false, 4},
        {"remembered device gone", true, false, false, 1},
        {"--simulate wins over the remembered device", true, true, true, 1},
    };
    const Adapter one = MakeAdapter("one"), remembered = MakeAdapter("remembered");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        if (c.remember)
            PutSetting(SETTING_PORT, remembered.path());
        if (c.rememberedThere) {
            remembered.PlugIn();
            MapComPort(4, remembered.path());
        } else {
            remembered.Unplug();
            MapComPort(4, "");
        }
        Start(one.path(), {.simulatedPort = c.simulate ? 1 : 0});
        EXPECT_EQ(window().sensor.link.com, c.expected);
        EXPECT_EQ(IntVal(panels.pHandle, PANEL_COMPORT), c.expected);
        EXPECT_EQ(TextVal(panels.pHandle, PANEL_STATUS), one.sensor->profile().firmware);
        EndRun();
        // The simulated sensor's device lasts one run: it is never remembered.
        EXPECT_EQ(GetSetting(SETTING_PORT), c.remember ? remembered.path() : "");
    }
}

// The windows' places and the strip-chart scale come back in the next run. (The main window is
// larger than the offscreen screen, which shrinks what it can: the calibration window, which
// fits, shows the place coming back exactly.)
TEST_F(SetUpKept, WindowsAndStripChartScaleComeBack) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    EXPECT_EQ(IntVal(p, PANEL_RAWSELECT), 0) << "a first run shows the full scale";
    ASSERT_EQ(OperateCtrl(p, PANEL_RAWSELECT, 1), 0);
    // The user opens the calibration window and moves it.
    DisplayPanel(panels.pPopup);
    const std::string popupSize = GetPanelPlacement(panels.pPopup);
    ASSERT_FALSE(popupSize.empty());
    const std::string size = popupSize.substr(popupSize.find(',', popupSize.find(',') + 1));
    const std::string moved = "37,41" + size;
    ASSERT_EQ(SetPanelPlacement(panels.pPopup, moved), 0);
    ASSERT_EQ(GetPanelPlacement(panels.pPopup), moved);
    DisplayPanel(p);
    const std::string mainPlace = GetPanelPlacement(p);
    ASSERT_FALSE(mainPlace.empty());
    EndRun();
    EXPECT_EQ(GetSetting(SETTING_MAIN_PLACEMENT), mainPlace);
    EXPECT_EQ(GetSetting(SETTING_POPUP_PLACEMENT), moved);

    Start(sensor->devicePath());
    EXPECT_EQ(IntVal(panels.pHandle, PANEL_RAWSELECT), 1);
    EXPECT_EQ(GetPanelPlacement(panels.pPopup), moved);
}

// A settings file that is no file (here a FIFO, which used to block the start for ever) is named
// on the status line as the start-up ends, and the run goes on without remembering: the node is
// left as it is, also by the end of the run, which keeps the windows' places and the scale.
TEST_F(SetUpKept, AnUnusableSettingsFileIsNamedAndLeftAsItIs) {
    alarm(60); // a start that blocks fails the test instead of hanging it
    namespace fs = std::filesystem;
    std::string folder = ::testing::TempDir() + "pdux-fifo-config-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder.data()));
    const fs::path settings = fs::path(folder) / "pdux-ka" / "pdux-ka.conf";
    fs::create_directories(settings.parent_path());
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    const std::string ownConfig = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);

    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    EXPECT_EQ(TextVal(panels.pHandle, PANEL_STATUS),
              "Settings not kept: pdux-ka.conf: the name is a FIFO (named pipe), not a file");
    EXPECT_EQ(Attr(panels.pHandle, PANEL_RUN, ATTR_DIMMED), 0) << "the sensor is there to use";
    ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_RAWSELECT, 1), 0);
    EndRun();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(settings)));
    EXPECT_EQ(GetSettingInt(SETTING_STRIP_SCALE, 5), 5);

    setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
    fs::remove_all(folder);
    alarm(0);
}

// Opening the list looks at the devices again: a device that went away says so, one that came
// back is offered as before, and the chosen entry stays chosen throughout.
TEST_F(SetUpKept, PortListIsCurrentWhenOpened) {
    const Adapter a = MakeAdapter("a"), b = MakeAdapter("b");
    MapComPort(2, b.path());
    Start(a.path());
    const int p = panels.pHandle;
    EXPECT_EQ(RingLabelOf(2), "COM2  " + b.path());

    b.Unplug();
    ASSERT_EQ(OpenCtrlList(p, PANEL_COMPORT), 0);
    EXPECT_EQ(RingLabelOf(2), "COM2  " + b.path() + " (not connected)");
    EXPECT_EQ(IntVal(p, PANEL_COMPORT), 1);

    b.PlugIn();
    ASSERT_EQ(OpenCtrlList(p, PANEL_COMPORT), 0);
    EXPECT_EQ(RingLabelOf(2), "COM2  " + b.path());
    EXPECT_EQ(IntVal(p, PANEL_COMPORT), 1);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), a.sensor->profile().firmware)
        << "the open port is untouched";
}

// Each entry names the adapter beside the device, so that two of a kind are told apart.
TEST(PortLabel, NamesTheAdapterBesideTheDevice) {
    struct Case {
        int port;
        const char *device, *description, *manufacturer, *serialNumber;
        bool present;
        const char *label;
    };
    const Case cases[] = {
        {3, "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", true,
         "COM3  /dev/ttyUSB0 \u2014 FT232R USB UART, FTDI, S/N A50285BI"},
        {4, "/dev/ttyUSB1", "FT232R USB UART", "FTDI", "A9K7QX2C", true,
         "COM4  /dev/ttyUSB1 \u2014 FT232R USB UART, FTDI, S/N A9K7QX2C"},
        {5, "/dev/ttyUSB2", "USB Serial", "", "", true, "COM5  /dev/ttyUSB2 \u2014 USB Serial"},
        {1, "/dev/ttyS0", "", "", "", true, "COM1  /dev/ttyS0"},
        {6, "/dev/ttyACM0", "", "", "", false, "COM6  /dev/ttyACM0 (not connected)"},
        {7, "", "", "", "", false, "COM7"},
    };
    for (const Case &c : cases) {
        ComPortInfo info;
        info.port = c.port;
        info.device = c.device;
        info.description = c.description;
        info.manufacturer = c.manufacturer;
        info.serialNumber = c.serialNumber;
        info.present = c.present;
        EXPECT_EQ(ComPortLabel(info, 0), c.label);
    }
}

// The mark shows while the panel holds values the sensor does not have: an edit sets it, taking
// the edit back or SEND or GET clears it; values loaded from a file are not the sensor's.
TEST_F(SetUpKept, ModifiedMarkFollowsEditsSendAndGet) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    EXPECT_FALSE(Modified()) << "just read from the sensor";
    const int setpoint = IntVal(p, PANEL_SETPOINT);

    ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, setpoint + 10), 0);
    EXPECT_TRUE(Modified());
    ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, setpoint), 0);
    EXPECT_FALSE(Modified()) << "the edit was taken back";

    // Edits on either panel count; SEND puts them into the sensor.
    ASSERT_EQ(OperateCtrl(p, PANEL_POWER, 700), 0);
    ASSERT_EQ(OperateCtrl(panels.pPopup, POPUP_INTERSECT, 12), 0);
    EXPECT_TRUE(Modified());
    const uint64_t sends = sensor->requestCount(1);
    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    EXPECT_FALSE(Modified());
    const double end = Timer() + 2.0;
    while (sensor->requestCount(1) == sends && Timer() < end)
        ProcessEventsUntil(Timer() + 0.01);
    EXPECT_EQ(sensor->ram()[0], 700);

    // GET replaces an edit with the sensor's value.
    ASSERT_EQ(OperateCtrl(p, PANEL_POWER, 300), 0);
    EXPECT_TRUE(Modified());
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(IntVal(p, PANEL_POWER), 700);
}
