// Start-up against simulated sensors and without one, the port ring, and ending the program
// while an acquisition loop runs.

#include "app_fixture.h"

#include "tests/support/pty_pair.h"

namespace {

struct FirmwareCase {
    const char *profile;
    int anaMode;
    int entries;
    const char *lastEntry;
};

const FirmwareCase FIRMWARE_CASES[] = {
    {"ccd102-fw239", 7, 8, "MAX-MIN IN0-gate"},
    {"ccd102-fw239", 1, 8, "MAX-MIN IN0-gate"},
    {"ccd102-fw240", 3, 5, "MAX - MIN"},
    // A mode the shorter list has no entry for is kept, not replaced by the first entry.
    {"ccd102-fw240", 6, 5, "MAX - MIN"},
};

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST_F(AppTest, AnalogModeListFollowsTheFirmwareAndShowsTheSensorsMode) {
    for (const FirmwareCase &c : FIRMWARE_CASES) {
        SCOPED_TRACE(std::string(c.profile) + " anaMode " + std::to_string(c.anaMode));
        auto sensor = MakeSensor(c.profile, c.anaMode);
        Start(sensor->devicePath());
        const int p = panels.pHandle;

        EXPECT_TRUE(StartsWith(TextVal(p, PANEL_STATUS), sim::findProfile(c.profile)->firmware))
            << TextVal(p, PANEL_STATUS);
        int count = 0;
        GetNumListItems(p, PANEL_ANAMODE, &count);
        EXPECT_EQ(count, c.entries);
        char label[64] = {};
        GetLabelFromIndex(p, PANEL_ANAMODE, count - 1, label, sizeof label);
        EXPECT_STREQ(label, c.lastEntry);

        EXPECT_EQ(window().sensor.params.anaMode, c.anaMode);
        EXPECT_EQ(IntVal(p, PANEL_ANAMODE), c.anaMode);
        // So a SEND right after start-up gives the sensor its own mode back.
        GetPanelValues(window().sensor);
        EXPECT_EQ(window().sensor.params.anaMode, c.anaMode);
        EXPECT_EQ(Attr(p, PANEL_ANAMAX, ATTR_VISIBLE), c.anaMode > 1);
        EXPECT_EQ(Attr(p, PANEL_ANAEXTRA2, ATTR_VISIBLE), c.anaMode > 1);
        ShutDown(window());
    }
}

TEST_F(AppTest, WithoutSensorThePanelKeepsTheLayoutValues) {
    PtyPair line; // nobody answers
    Start(line.slavePath());
    const int p = panels.pHandle;
    const ParameterSet &params = window().sensor.params;

    EXPECT_EQ(TextVal(p, PANEL_STATUS), "Timeout-RS-232...");
    EXPECT_EQ(IntVal(p, PANEL_COMPORT), 1);
    EXPECT_EQ(TextVal(p, PANEL_COMPORT), "COM1  " + line.slavePath());
    // InitVars took the panel's initial values, not its own start values.
    EXPECT_EQ(params.power, IntVal(p, PANEL_POWER));
    EXPECT_EQ(params.vThd, IntVal(p, PANEL_VIDEOTHRESHOLD));
    EXPECT_EQ(params.tVal, IntVal(p, PANEL_SETPOINT));
    EXPECT_EQ(params.tTol, IntVal(p, PANEL_TOLERANCE));
    for (uint16_t t : params.thdArray)
        ASSERT_EQ(t, params.vThd);
    EXPECT_EQ(window().sensor.link.stop_flag, 1);
    const int hardware = IntVal(p, PANEL_HARDWARE);
    EXPECT_EQ(Attr(p, PANEL_TOLERANCE, ATTR_DIMMED), hardware == 1 || hardware == 3);
    EXPECT_EQ(Attr(p, PANEL_ANAMAX, ATTR_VISIBLE), params.anaMode > 1);

    // The bar graph: three cursors at height 1.0 and the green tolerance band.
    const double cursorX[] = {double(params.tVal), double(params.eBeg), double(params.eEnd)};
    for (int cursor = 1; cursor <= 3; ++cursor) {
        double x = -1, y = -1;
        GetGraphCursor(p, PANEL_BARGRAPH, cursor, &x, &y);
        EXPECT_EQ(x, cursorX[cursor - 1]) << "cursor " << cursor;
        EXPECT_EQ(y, 1.0) << "cursor " << cursor;
    }
    std::vector<GraphRect> rects;
    GetGraphRects(p, PANEL_BARGRAPH, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x1, int(params.tVal) - int(params.tTol));
    EXPECT_EQ(rects[0].x2, int(params.tVal) + int(params.tTol));
    EXPECT_EQ(rects[0].y1, 0.0);
    EXPECT_EQ(rects[0].y2, 0.25);
    EXPECT_EQ(rects[0].fillColor, VAL_GREEN);
    EXPECT_EQ(rects[0].frameColor, VAL_GREEN);
}

TEST_F(AppTest, PortRingListsTheMappedPorts) {
    for (int port = 1; port <= MAX_COM_PORT; ++port)
        MapComPort(port, "");
    Start(""); // no serial port at all
    const int p = panels.pHandle;
    int count = 0;
    GetNumListItems(p, PANEL_COMPORT, &count);
    ASSERT_EQ(count, FALLBACK_PORTS + 1);
    for (int i = 0; i < FALLBACK_PORTS; ++i) {
        char label[64] = {};
        GetLabelFromIndex(p, PANEL_COMPORT, i, label, sizeof label);
        EXPECT_EQ(label, "COM" + std::to_string(i + 1));
    }
    EXPECT_EQ(IntVal(p, PANEL_COMPORT), 1);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), "No serial port found");
    ShutDown(window());

    // Port 1 served by the program's own simulated sensor, port 5 by a device.
    auto sensor = MakeSensor("default");
    MapComPort(5, "/dev/ttyUSB7");
    Start(sensor->devicePath(), {.simulatedPort = 1});
    GetNumListItems(panels.pHandle, PANEL_COMPORT, &count);
    ASSERT_EQ(count, 3);
    char label[128] = {};
    GetLabelFromIndex(panels.pHandle, PANEL_COMPORT, 0, label, sizeof label);
    EXPECT_EQ(label, "COM1  simulated sensor (" + sensor->devicePath() + ")");
    GetLabelFromIndex(panels.pHandle, PANEL_COMPORT, 1, label, sizeof label);
    EXPECT_STREQ(label, "COM5  /dev/ttyUSB7 (not connected)");
    GetLabelFromIndex(panels.pHandle, PANEL_COMPORT, 2, label, sizeof label);
    EXPECT_STREQ(label, "Other...");
    EXPECT_EQ(IntVal(panels.pHandle, PANEL_COMPORT), 1);
}

// Closing the main window ends the program: when idle, the event loop returns 0; while run or
// video mode runs, the loop ends at the end of its pass (no time-out), and the event loop then
// returns 0 as well. The close comes from inside event processing.
TEST_F(AppTest, ClosingTheMainPanelEndsTheProgram) {
    constexpr int IDLE = 0;
    for (int button : {IDLE, PANEL_RUN, PANEL_VIDEO}) {
        SCOPED_TRACE(button == IDLE ? "idle" : button == PANEL_RUN ? "run mode" : "video mode");
        auto sensor = MakeSensor("default");
        Start(sensor->devicePath());

        // In a loop, close once it has run a few frames.
        const uint64_t frames = button == IDLE ? 0 : 5;
        ActionFromInside user([] { ClosePanelByUser(panels.pHandle); },
                              [&] { return sensor->requestCount(8) >= frames; });
        if (button != IDLE)
            ClickCtrl(panels.pHandle, button); // returns when the loop has ended
        const int code = RunUserInterface();
        user.Join();

        EXPECT_EQ(code, 0);
        EXPECT_EQ(user.runs(), 1);
        EXPECT_GE(sensor->requestCount(8), frames);
        EXPECT_EQ(window().sensor.link.stop_flag, 1);
        EXPECT_LT(GetInQLen(window().sensor.link.com), 0); // the port is closed
        EXPECT_NE(TextVal(panels.pHandle, PANEL_STATUS), "Timeout RS232-Line!");
        ShutDown(window());
    }
}
