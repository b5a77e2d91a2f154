// The main panel's setting callbacks, driven through the real widgets.

#include "app_fixture.h"

namespace {

// One edge-limit entry: the control operated, the value entered, the value the control shows
// afterwards, and whether the parameter variable takes that value. In every row below, bounded is
// true exactly where the entry was clamped, that is where entered differs from shown.
struct EdgeCase {
    int control;
    int entered;
    int shown;
    bool bounded; // the variable takes the shown value at once
};

// pixB 1, pixE 1024 (start values without a sensor).
const EdgeCase EDGE_CASES[] = {
    {PANEL_EDGELEFT, 0, 1, true},
    {PANEL_EDGELEFT, 2000, 1023, true},
    {PANEL_EDGERIGHT, 0, 2, true},
    {PANEL_EDGERIGHT, 2000, 1024, true},
    {PANEL_EDGELEFT, 1024, 1024, false},
    {PANEL_EDGERIGHT, 1, 1, false},
    // Bounded against the line only, not against each other.
    {PANEL_EDGELEFT, 800, 800, false},
    {PANEL_EDGERIGHT, 300, 300, false},
};

// One tolerance entry: slope, ccdtype and softversion are written into the parameters and the
// sensor info, tolerance is entered, and millimetres is what the read-only field must show.
struct ToleranceCase {
    uint16_t slope;
    uint16_t ccdtype;
    uint16_t softversion;
    int tolerance;
    double millimetres;
};

// The rows fit mm = tolerance × slope / scale / 1000, with scale 1024. For example 250 × 3072 /
// 1024 = 750, shown as 0.75. Only the ccdtype 104 row with firmware 249 uses 512: 100 × 2048 / 512
// = 400, shown as 0.4.
const ToleranceCase TOLERANCE_CASES[] = {
    {1024, 0, 0, 250, 0.25},    {3072, 0, 0, 250, 0.75},
    {2048, 0, 0, 100, 0.2},     {2048, 104, 249, 100, 0.4}, // slope scale 512
    {2048, 104, 250, 100, 0.2},
};

} // namespace

// Gives the tests references into the window's sensor state, so a test can write parameters and
// sensor info directly before it operates a control.
class SettingCallbacks : public AppTest {
protected:
    void SetUp() override { Start(""); } // no port: the callbacks need no sensor
    ParameterSet &params() { return window().sensor.params; }
    SensorInfo &info() { return window().sensor.info; }
};

// With pixB 1 and pixE 1024, the left limit clamps to 1..1023 and the right limit to 2..1024. The
// marker cursor must sit at the shown value in every case, clamped or not.
TEST_F(SettingCallbacks, EdgeLimitsAreBoundedToTheLineAndMoveTheirCursor) {
    const int p = panels.pHandle;
    ASSERT_EQ(info().pixB, 1);
    ASSERT_EQ(info().pixE, 1024);
    for (const EdgeCase &c : EDGE_CASES) {
        const bool left = c.control == PANEL_EDGELEFT;
        SCOPED_TRACE(std::string(left ? "left " : "right ") + std::to_string(c.entered));
        uint16_t &variable = left ? params().eBeg : params().eEnd;
        // A sentinel: while it stays 77, the callback did not write the variable.
        variable = 77;
        ASSERT_EQ(OperateCtrl(p, c.control, c.entered), 0);
        EXPECT_EQ(IntVal(p, c.control), c.shown);
        EXPECT_EQ(variable, c.bounded ? c.shown : 77);
        double x = -1, y = -1;
        // Cursor 2 marks the left edge and cursor 3 the right edge; both are drawn at height 1.0.
        GetGraphCursor(p, PANEL_BARGRAPH, left ? 2 : 3, &x, &y);
        EXPECT_EQ(x, c.shown);
        EXPECT_EQ(y, 1.0);
    }
}

TEST_F(SettingCallbacks, ToleranceIsShownInMillimetres) {
    const int p = panels.pHandle;
    ASSERT_EQ(OperateCtrl(p, PANEL_HARDWARE, 0), 0); // undims the field
    for (const ToleranceCase &c : TOLERANCE_CASES) {
        SCOPED_TRACE("slope " + std::to_string(c.slope) + " ccdtype " + std::to_string(c.ccdtype) +
                     " firmware " + std::to_string(c.softversion));
        params().slope = c.slope;
        // The sentinel 5 shows that operating the tolerance only converts the display and leaves
        // the parameter alone.
        params().tTol = 5;
        info().ccdtype = c.ccdtype;
        info().softversion = c.softversion;
        SetCtrlVal(p, PANEL_TOLERANCE, 1);
        ASSERT_EQ(OperateCtrl(p, PANEL_TOLERANCE, c.tolerance), 0);
        EXPECT_NEAR(DoubleVal(p, PANEL_TOLERANCE_MM), c.millimetres, 1e-9);
        EXPECT_EQ(params().tTol, 5); // taken at the next SEND
    }
}

TEST_F(SettingCallbacks, HardwareDimsToleranceAndAnalogModeShowsMaxMinGroup) {
    const int p = panels.pHandle;
    // Sentinels again: neither the hardware nor the analog-mode callback may store into the
    // parameters. The value order alternates between dimmed and undimmed, so each change is
    // checked in both directions.
    params().eHardware = 9;
    for (int hardware : {1, 0, 3, 2}) {
        ASSERT_EQ(OperateCtrl(p, PANEL_HARDWARE, hardware), 0);
        EXPECT_EQ(Attr(p, PANEL_TOLERANCE, ATTR_DIMMED), hardware == 1 || hardware == 3)
            << "hardware " << hardware;
    }
    EXPECT_EQ(params().eHardware, 9);

    params().anaMode = 9;
    // Modes 0 and 1 hide the five max/min controls; any mode above 1 shows them.
    for (int mode : {2, 0, 7, 1, 4}) {
        ASSERT_EQ(OperateCtrl(p, PANEL_ANAMODE, mode), 0);
        for (int control :
             {PANEL_ANACURRENT, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_ANAEXTRA1, PANEL_ANAEXTRA2})
            EXPECT_EQ(Attr(p, control, ATTR_VISIBLE), mode > 1)
                << "mode " << mode << " control " << control;
    }
    EXPECT_EQ(params().anaMode, 9);
}

TEST_F(SettingCallbacks, ClosingThePopupSwitchesItsToggleOff) {
    const int p = panels.pHandle;
    // Switching the toggle on opens the calibration popup, and a user close then turns the toggle
    // off again.
    ASSERT_EQ(OperateCtrl(p, PANEL_PARAII, 1), 0);
    EXPECT_EQ(IntVal(p, PANEL_PARAII), 1);
    ClosePanelByUser(panels.pPopup);
    EXPECT_EQ(IntVal(p, PANEL_PARAII), 0);
    // The popup's close only hides it: the main panel stays and the program goes on.
    EXPECT_EQ(OperateCtrl(p, PANEL_PARAII, 1), 0);
    EXPECT_EQ(IntVal(p, PANEL_PARAII), 1);
}

TEST_F(AppTest, TeachReadsTheNewSetpointWhenTheSensorAnswers) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    // A held object gives the teach a reading to turn into a setpoint. The read count is taken
    // beforehand, so only the read made by the teach is counted.
    sensor->holdObject(400, 50);
    const uint64_t reads = sensor->requestCount(2);

    ASSERT_EQ(ClickCtrl(p, PANEL_TEACH), 0);
    EXPECT_EQ(sensor->requestCount(6), 1u);
    EXPECT_EQ(sensor->requestCount(2), reads + 1);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), "Parameter-frame received! - Line Ok!");
    // The setpoint comes from word 8 of the sensor's RAM, both on the panel and in the parameters.
    EXPECT_EQ(IntVal(p, PANEL_SETPOINT), sensor->ram()[8]);
    EXPECT_EQ(window().sensor.params.tVal, sensor->ram()[8]);
}

TEST_F(AppTest, TeachWithoutAnswerEndsSilently) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    // The sensor ignores request 6. The teach is still sent once but no read follows, so the
    // setpoint keeps its earlier value.
    sensor->setFault(sim::Fault::NoReply, 6);
    const uint64_t reads = sensor->requestCount(2);
    const int setpoint = IntVal(p, PANEL_SETPOINT);

    ASSERT_EQ(ClickCtrl(p, PANEL_TEACH), 0);
    EXPECT_EQ(sensor->requestCount(6), 1u);
    EXPECT_EQ(sensor->requestCount(2), reads);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), "New setpoint value teached!");
    EXPECT_EQ(IntVal(p, PANEL_SETPOINT), setpoint);
}

// A foreign sensor on port 1 is refused; choosing port 2 with an accepted sensor undims the two
// series-locked controls again; a port that cannot be opened keeps its number.
TEST_F(AppTest, PortChangeFromForeignToAcceptedSensor) {
    auto foreign = MakeSensor("foreign-ze-ka");
    auto accepted = MakeSensor("default");
    std::vector<MessagePopupRequest> popups;
    // The hook records each message popup instead of showing it, so the test can count the popups
    // and read their text.
    SetMessagePopupHook([&](const MessagePopupRequest &r) { popups.push_back(r); });
    MapComPort(2, accepted->devicePath());
    MapComPort(3, "/nonexistent/ttyPDUX");
    // Port 1 carries the foreign sensor, port 2 the accepted one, and port 3 a path that does not
    // exist.
    Start(foreign->devicePath());
    const int p = panels.pHandle;

    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Attention !!!");
    EXPECT_NE(popups[0].message.find("P-DUX-GI-KA-series hardware detected!"), std::string::npos);
    EXPECT_EQ(Attr(p, PANEL_SERIESLOCK_A, ATTR_DIMMED), 1);
    EXPECT_EQ(Attr(p, PANEL_SERIESLOCK_B, ATTR_DIMMED), 1);

    ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, 2), 0);
    EXPECT_EQ(window().sensor.link.com, 2);
    // Switching to an accepted sensor adds no popup. It reads the sensor's parameters once and
    // puts its firmware text at the start of the status line.
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_EQ(Attr(p, PANEL_SERIESLOCK_A, ATTR_DIMMED), 0);
    EXPECT_EQ(Attr(p, PANEL_SERIESLOCK_B, ATTR_DIMMED), 0);
    EXPECT_EQ(TextVal(p, PANEL_STATUS).rfind(accepted->profile().firmware, 0), 0u)
        << TextVal(p, PANEL_STATUS);
    EXPECT_EQ(accepted->requestCount(2), 1u);

    // The failed open still leaves port 3 as the chosen number.
    ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, 3), 0);
    EXPECT_EQ(window().sensor.link.com, 3);
    EXPECT_EQ(TextVal(p, PANEL_STATUS), "No serial port found");
}
