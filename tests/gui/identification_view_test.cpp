// Identification as the window shows it: what the display side makes of the CCD type table on
// the real panels, and the whole port start-up against the simulated sensor.

#include <optional>
#include <string>

#include "app/port_start.h"
#include "app/window.h"
#include "gui/sensor_view.h"
#include "sim/sensor_sim.h"
#include "tests/com232/ccd_cases.h"
#include "tests/com232/link_fixture.h"
#include "tests/support/layout_panels.h"

using namespace ccd_cases;

namespace {

// The link open on a pseudo-terminal with both panels of the real layout loaded.
class LinkWithPanels : public LinkOnPty {
protected:
    // Loads both panels of the layout before the base class opens the link on the pseudo-terminal;
    // if loading fails fatally, ASSERT_NO_FATAL_FAILURE returns from SetUp at once and the base
    // SetUp never runs.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(link));
        LinkOnPty::SetUp();
    }
};

} // namespace

namespace {

// Reads one line of the CCD info text box on the popup panel; the zeroed buffer makes the result
// an empty string if the call writes nothing into it.
std::string TextBoxLine(int line) {
    char text[256] = {};
    GetTextBoxLine(panels.pPopup, POPUP_CCDINFO, line, text, sizeof text);
    return text;
}

// Reads a string attribute of a control on the main panel, through a zeroed 256-byte buffer.
std::string Attribute(int control, int attribute) {
    char text[256] = {};
    GetCtrlAttribute(panels.pHandle, control, attribute, text, sizeof text);
    return text;
}

// The unnamed int parameter only selects this overload for integer attributes; -1 is returned if
// the call writes nothing, a value no visible or dimmed flag takes.
int Attribute(int control, int attribute, int) {
    int value = -1;
    GetCtrlAttribute(panels.pHandle, control, attribute, &value);
    return value;
}

// Returns only the upper end of the axis range; the scaling mode and lower end are read and
// dropped, and -1 stands if the call writes nothing.
double AxisMax(int control, int axis) {
    int mode = -1;
    double min = -1, max = -1;
    GetAxisScalingMode(panels.pHandle, control, axis, &mode, &min, &max);
    return max;
}

// Marks for "left as it was": values the hardware query itself never produces.
constexpr const char *OLD_LINE0 = "old sensor line";
constexpr const char *OLD_LINE1 = "old range line";
constexpr const char *OLD_ON = "old on";
constexpr const char *OLD_OFF = "old off";
constexpr uint16_t OLD_YMAXADC = 777;
constexpr double OLD_AXIS_MAX = 4321;

// Puts every display the identification may write, and the YMAXADC field of the description, into
// a known old state, so each later check can tell a value written by the query or by
// ShowSensorHardware from one left alone.
void MarkDisplays(SensorInfo &info) {
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, OLD_LINE0);
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 1, OLD_LINE1);
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_ON_TEXT, OLD_ON);
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_OFF_TEXT, OLD_OFF);
    // Both visible: the firmware switch always hides one of them.
    SetCtrlAttribute(panels.pHandle, PANEL_TRIGMODE, ATTR_VISIBLE, 1);
    SetCtrlAttribute(panels.pHandle, PANEL_DELTATOL, ATTR_VISIBLE, 1);
    // Undimmed, so a dimming by ShowSensorHardware shows up.
    SetCtrlAttribute(panels.pHandle, PANEL_RS232MODE, ATTR_DIMMED, 0);
    // Manual scaling with the marked maximum on both graphs; the query must keep these and
    // ShowSensorHardware may replace them.
    SetAxisScalingMode(panels.pHandle, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0,
                       OLD_AXIS_MAX);
    SetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1, OLD_AXIS_MAX);
    // Set in the description, not on a panel: an entry with no YMAXADC expects the query to leave
    // this value.
    info.YMAXADC = OLD_YMAXADC;
}

} // namespace

using SensorHardwareOnPanels = LinkWithPanels;

// The query fills the sensor description and leaves the panels alone; ShowSensorHardware then
// writes what the description asks for and nothing else.
TEST_F(SensorHardwareOnPanels, QueryThenShow) {
    // One pass per entry of the CCD type table; SCOPED_TRACE names the entry in any failure
    // message.
    for (const CcdCase &c : CCD_CASES) {
        SCOPED_TRACE(c.name);
        // A fresh description per entry, so nothing one entry wrote can make the next one pass.
        s.info = SensorInfo{};
        MarkDisplays(s.info);
        // The scripted peer answers every request with a reply frame of order 10 holding this
        // entry's words.
        ScriptedPeer peer(pty, [&](const Bytes &) { return ReplyFrame(10, ReplyWords(c)); });
        ASSERT_EQ(GetHARDWAREInfo(s), 1);
        // value_or: an entry without a YMAXADC expects the marked value still there.
        EXPECT_EQ(s.info.YMAXADC, c.YMAXADC.value_or(OLD_YMAXADC));
        EXPECT_EQ(s.info.pixB, 1);
        EXPECT_EQ(s.info.pixE, c.pixE);
        EXPECT_EQ(s.info.xArray8[1], c.step);
        // Before ShowSensorHardware the panels still show the marks: the query writes only the
        // description.
        EXPECT_EQ(TextBoxLine(0), OLD_LINE0);
        EXPECT_EQ(AxisMax(PANEL_VIDEOGRAPH, VAL_XAXIS), OLD_AXIS_MAX);

        // Only the display part of the description is passed, so the panels can follow nothing
        // else.
        ShowSensorHardware(s.info.ccdDisplay);
        // A null text in the table means the line is not written and the mark stays.
        EXPECT_EQ(TextBoxLine(0), c.sensorLine ? c.sensorLine : OLD_LINE0);
        EXPECT_EQ(TextBoxLine(1), c.rangeLine ? c.rangeLine : OLD_LINE1);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_ON_TEXT),
                  c.gainLabels.on ? c.gainLabels.on : OLD_ON);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_OFF_TEXT),
                  c.gainLabels.off ? c.gainLabels.off : OLD_OFF);
        // Word 15 selects which of the two controls is shown: DELTATOL hides the trigger mode,
        // TRIGMODE hides the tolerance; both were made visible beforehand, so a hidden one comes
        // only from this call.
        EXPECT_EQ(Attribute(PANEL_TRIGMODE, ATTR_VISIBLE, 0), c.word15 != DELTATOL);
        EXPECT_EQ(Attribute(PANEL_DELTATOL, ATTR_VISIBLE, 0), c.word15 != TRIGMODE);
        EXPECT_EQ(Attribute(PANEL_RS232MODE, ATTR_DIMMED, 0), c.dimRs232Mode);
        // The video graph's x range ends at the virtual pixel count for every entry.
        EXPECT_EQ(AxisMax(PANEL_VIDEOGRAPH, VAL_XAXIS), c.ccdvirtpixel);
        // An entry without a strip-chart top leaves the marked maximum on the strip chart's left
        // axis.
        EXPECT_EQ(AxisMax(PANEL_STRIPCHART, VAL_LEFT_YAXIS),
                  c.stripChartTop.value_or(OLD_AXIS_MAX));
    }
}

// The whole start-up against the simulated sensor, as the window runs it.
class PortStartUp : public ::testing::Test {
protected:
    // Loads the panels and routes every message popup into popups instead of showing it, so a test
    // can count and read them.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(link));
        SetMessagePopupHook([this](const MessagePopupRequest &r) { popups.push_back(r); });
    }
    // Undoes SetUp and the start-up: the hook is dropped, the frame notification removed and the
    // test port closed, so the next test opens it afresh.
    void TearDown() override {
        SetMessagePopupHook(nullptr);
        RemoveFrameNotification(link);
        CloseCom(TEST_PORT);
    }

    // The dimmed flag of a series lock control, or -1 if it cannot be read.
    int SeriesLockDimmed(int control) {
        int dimmed = -1;
        GetCtrlAttribute(panels.pHandle, control, ATTR_DIMMED, &dimmed);
        return dimmed;
    }

    // The window owns the sensor; s and link are references into it, declared after w so that w is
    // built first.
    Window w;
    Sensor &s = w.sensor;
    LinkState &link = s.link;
    std::vector<MessagePopupRequest> popups;
};

TEST_F(PortStartUp, AcceptedSensorIsIdentifiedAndItsParametersRead) {
    // Both locks start dimmed, so the checks below show that the start-up undimmed them.
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, 1);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, 1);
    auto sensorSim = StartSensorOnTestPort("default");
    InitRS232(w, TEST_PORT);

    const sim::Profile &profile = sensorSim->profile();
    EXPECT_STREQ(s.info.szVersion, profile.firmware);
    EXPECT_STREQ(link.szStatus, profile.firmware);
    EXPECT_EQ(s.info.ccdtype, profile.ccdtype);
    EXPECT_EQ(s.info.softversion, profile.softversion);
    // One request each: the line check (5), the hardware query (10), the firmware text (7) and the
    // parameter read (2).
    EXPECT_EQ(sensorSim->requestCount(5), 1u);
    EXPECT_EQ(sensorSim->requestCount(10), 1u);
    EXPECT_EQ(sensorSim->requestCount(7), 1u);
    EXPECT_EQ(sensorSim->requestCount(2), 1u);
    // The parameters were read from the sensor's RAM: word 0 went to power and word 7 to eEnd.
    EXPECT_EQ(s.params.target, RAM);
    const sim::Words ram = sensorSim->ram();
    EXPECT_EQ(s.params.power, ram[0]);
    EXPECT_EQ(s.params.eEnd, ram[7]);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 0);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 0);
    // An accepted sensor raises no popup.
    EXPECT_TRUE(popups.empty());
    char shown[128] = {};
    GetCtrlVal(panels.pHandle, PANEL_STATUS, shown, sizeof shown);
    EXPECT_STREQ(shown, profile.firmware);
}

TEST_F(PortStartUp, ForeignSeriesIsRefusedAndAnAcceptedOneUnlocksAgain) {
    // A sensor of another series: one popup warns, both locks stay dimmed and no parameter read
    // follows, though its firmware text is kept in the description.
    auto foreign = StartSensorOnTestPort("foreign-ze-ka");
    InitRS232(w, TEST_PORT);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Attention !!!");
    EXPECT_EQ(popups[0].message,
              "P-DUX-GI-KA-series hardware detected!\nUSE P-DUX-GI-KA-Dedez Software!");
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 1);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 1);
    EXPECT_EQ(foreign->requestCount(2), 0u);
    EXPECT_STREQ(s.info.szVersion, foreign->profile().firmware);

    // The user picks another port with a sensor of this series.
    CloseCom(TEST_PORT);
    // Same port and same window after closing it: the refusal does not stick, and the second
    // start-up raises no further popup.
    auto accepted = StartSensorOnTestPort("ccd3");
    InitRS232(w, TEST_PORT);
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 0);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 0);
    EXPECT_EQ(accepted->requestCount(2), 1u);
    EXPECT_STREQ(link.szStatus, accepted->profile().firmware);
}

// A sensor whose firmware text does not come, comes short or garbled does not say its series: it
// may be one of another series, and is refused as one (no parameter read, the series lock on, no
// write possible) until a start-up identifies it.
TEST_F(PortStartUp, UnknownSeriesIsRefusedUntilIdentified) {
    // Every profile meets every fault on the firmware text request, nine start-ups in all, each
    // expected to end the same way.
    const char *const profiles[] = {"foreign-ne", "foreign-ze-ka", "default"};
    const sim::Fault faults[] = {sim::Fault::NoReply, sim::Fault::ShortReply, sim::Fault::Garbage};
    for (const char *profile : profiles) {
        for (sim::Fault fault : faults) {
            SCOPED_TRACE(std::string(profile) + " " + sim::faultName(fault));
            // The previous pass left the port open, so it is closed before a new simulated sensor
            // starts on it.
            CloseCom(TEST_PORT);
            auto sensorSim = StartSensorOnTestPort(profile);
            // The fault is set for order 7, the firmware text request; the line check and hardware
            // query go out as usual.
            sensorSim->setFault(fault, 7);
            InitRS232(w, TEST_PORT);
            EXPECT_EQ(s.portOutcome.outcome, LinkOutcome::UNKNOWN);
            // rfind from position 0 can only match at the start, so this checks that the status
            // begins with the prefix; the full text is printed on failure.
            EXPECT_EQ(std::string(link.szStatus).rfind("Series unknown: ", 0), 0u) << link.szStatus;
            EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 1);
            EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 1);
            // A click on a locked control returns nonzero.
            EXPECT_NE(ClickCtrl(panels.pHandle, PANEL_SEND), 0) << "SEND is locked";
            EXPECT_NE(ClickCtrl(panels.pHandle, PANEL_TEACH), 0) << "TEACH is locked";
            EXPECT_EQ(sensorSim->requestCount(2), 0u);
            // None of these orders went out; 1 and 3 are the RAM and EEPROM writes.
            for (int write : {1, 3, 6, 8, 12})
                EXPECT_EQ(sensorSim->requestCount(write), 0u) << "order " << write;
            EXPECT_TRUE(popups.empty());

            // Identified at the next start-up, a sensor of this series is unlocked again.
            if (std::string(profile) == "default") {
                // Same simulated sensor with its faults cleared; a second start-up now reads the
                // firmware text and accepts the sensor.
                sensorSim->clearFaults();
                CloseCom(TEST_PORT);
                InitRS232(w, TEST_PORT);
                EXPECT_EQ(s.portOutcome.outcome, LinkOutcome::ACCEPTED);
                EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 0);
            }
            // Both locks are undimmed by hand so the next pass sees dimming only from its own
            // start-up.
            SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, 0);
            SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, 0);
        }
    }
}

TEST_F(PortStartUp, WrongEchoSyncStopsAfterTheLineCheck) {
    auto sensorSim = StartSensorOnTestPort("default");
    // The fault is set for the line check's order 5 only.
    sensorSim->setFault(sim::Fault::WrongSync, 5);
    // Dimmed beforehand: a start-up that stops at the line check must leave it so.
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, 1);
    InitRS232(w, TEST_PORT);
    EXPECT_STREQ(link.szStatus, "read error - not sync byte 0xAA!");
    EXPECT_EQ(link.pp[0], 0x0055);
    // Nothing follows the failed line check: no hardware query and no firmware text request.
    EXPECT_EQ(sensorSim->requestCount(10), 0u);
    EXPECT_EQ(sensorSim->requestCount(7), 0u);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 1); // untouched
    // With no hardware query the pixel count stays at 2048.
    EXPECT_EQ(s.info.ccdvirtpixel, 2048);
}

TEST_F(PortStartUp, NoSensorTimesOut) {
    auto sensorSim = StartSensorOnTestPort("default");
    // No reply to any order.
    sensorSim->setFault(sim::Fault::NoReply);
    // A known power value, to find again in the line check's request below.
    s.params.power = 500;
    InitRS232(w, TEST_PORT);
    EXPECT_STREQ(link.szStatus, "Timeout-RS-232...");
    // The elapsed time kept in tdiff has passed TIMEOUT.
    EXPECT_GT(link.tdiff, TIMEOUT);
    EXPECT_EQ(sensorSim->requestCount(5), 1u);
    EXPECT_EQ(sensorSim->requestCount(10), 0u);
    // The line check sends the parameter variables.
    const std::vector<uint8_t> request = sensorSim->stats().lastRequest;
    // A full frame: the order word sits in bytes 2-3, so byte 3 holds 5, and the first parameter
    // word, power, is big-endian in bytes 4-5.
    ASSERT_EQ(request.size(), size_t(FRAME_LEN));
    EXPECT_EQ(request[3], 5);
    EXPECT_EQ(ReadU16be(&request[4]), 500);
}

TEST_F(PortStartUp, OpeningFailureShowsTheTextForItsResult) {
    // The port is mapped to a device that does not exist, and the test opens it itself to learn
    // the error code the start-up will get.
    MapComPort(TEST_PORT, "/dev/pdux-no-such-device");
    const int result = OpenComConfig(TEST_PORT, "", 19200, 0, 8, 1, 4096, 4096);
    ASSERT_LT(result, 0);
    // A known earlier status, to see InitRS232 replace it.
    SetStatus(link, "before");
    InitRS232(w, TEST_PORT);
    EXPECT_STREQ(link.szStatus, OpenErrorText(result));
    // The port number is kept in the link even when opening fails.
    EXPECT_EQ(link.com, TEST_PORT);
}

TEST(StatusLine, ShowsUtf8AndEightBitFirmwareText) {
    // A bare Sensor without a window is enough, since only the status path is used.
    Sensor s;
    ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(s.link));
    struct Case {
        const char *status;
        const char *shown;
    };
    // UTF-8 text is shown as it is; a lone byte 0xB5 from the sensor's 8-bit character set is
    // shown as the micro sign.
    const Case cases[] = {
        {"8.0mm working range; 2µm resolution", "8.0mm working range; 2µm resolution"},
        {"P-DUX-KA 12\xB5m", "P-DUX-KA 12µm"}, // a firmware text in the sensor's 8-bit set
    };
    for (const Case &c : cases) {
        // SetStatus stores the text in the link and ShowStatus copies it to the status control.
        SetStatus(s.link, c.status);
        ShowStatus(s.link);
        char shown[128] = {};
        GetCtrlVal(panels.pHandle, PANEL_STATUS, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown);
    }
}
