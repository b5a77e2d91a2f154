// Identification on the real panels: the CCD type table of the hardware query, and the whole port
// start-up against the simulated sensor.

#include <string>

#include "gui/transfer.h"
#include "link_fixture.h"
#include "sim/sensor_sim.h"

namespace {

std::string TextBoxLine(int line) {
    char text[256] = {};
    GetTextBoxLine(panels.pPopup, POPUP_CCDINFO, line, text, sizeof text);
    return text;
}

std::string Attribute(int control, int attribute) {
    char text[256] = {};
    GetCtrlAttribute(panels.pHandle, control, attribute, text, sizeof text);
    return text;
}

int Attribute(int control, int attribute, int) {
    int value = -1;
    GetCtrlAttribute(panels.pHandle, control, attribute, &value);
    return value;
}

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
constexpr double OLD_STRIP_MAX = 4321;

void MarkDisplays() {
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, OLD_LINE0);
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 1, OLD_LINE1);
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_ON_TEXT, OLD_ON);
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_OFF_TEXT, OLD_OFF);
    // Both visible: the firmware switch always hides one of them.
    SetCtrlAttribute(panels.pHandle, PANEL_TRIGMODE, ATTR_VISIBLE, 1);
    SetCtrlAttribute(panels.pHandle, PANEL_DELTATOL, ATTR_VISIBLE, 1);
    SetCtrlAttribute(panels.pHandle, PANEL_RS232MODE, ATTR_DIMMED, 0);
    SetAxisScalingMode(panels.pHandle, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0,
                       OLD_STRIP_MAX);
    sensor.YMAXADC = OLD_YMAXADC;
}

} // namespace

using CcdTypeTable = LinkWithPanels;

TEST_F(CcdTypeTable, EveryRowInItsOrder) {
    enum Switch { UNCHANGED, TRIGGER, DELTA };
    struct Case {
        const char *name;
        // Reply words.
        uint16_t ccdtype, ccdmaxpixel, ccdresolution, ccdvirtpixel, softversion, hwtype, adcmax;
        // Expected displays (nullptr: left as it was).
        const char *line0, *line1, *onLabel, *offLabel;
        Switch firmwareSwitch;
        int rs232Dimmed;
        // Expected values (YMAXADC OLD_YMAXADC: left as it was).
        uint16_t YMAXADC, pixE, virtpixelAfter, maxpixelAfter;
        double step, stripMax;
    };
    const char *L1024_4096 = "CCD-SENSOR:1024 pixel; 4096 subpixel";
    const char *L1024_2048 = "CCD-SENSOR:1024 pixel; 2048 subpixel";
    const char *R35 = "35mm working range; 17µm resolution";
    const char *R256 = "25.6mm working range; 12.5µm resolution";
    const char *HI = "HI-GAIN", *LO = "LO-GAIN", *ADC = "ADC-CNV", *DIG = "DIG-CMP";
    const std::string blanks(37, ' ');
    const Case cases[] = {
        {"type 1, 80 range, resolution 20",
         1,
         1024,
         20,
         2048,
         245,
         80,
         256,
         L1024_4096,
         "8.0mm working range; 2µm resolution",
         HI,
         LO,
         TRIGGER,
         1,
         256,
         2048,
         2048,
         1024,
         8,
         OLD_STRIP_MAX},
        {"type 1, resolution 80",
         1,
         1024,
         80,
         2048,
         230,
         0,
         1023,
         L1024_2048,
         "8.0mm working range; 4µm resolution",
         HI,
         LO,
         DELTA,
         1,
         1024,
         2048,
         2048,
         1024,
         8,
         OLD_STRIP_MAX},
        {"type 1, no 80", 1, 1024, 160,  2048, 231,  160, 256,          nullptr, nullptr, HI, LO,
         UNCHANGED,       0, 256,  2048, 2048, 1024, 8,   OLD_STRIP_MAX},
        {"type 2, 350 tested first",
         2,
         1024,
         350,
         2048,
         246,
         250,
         1023,
         L1024_2048,
         R35,
         HI,
         LO,
         TRIGGER,
         0,
         1024,
         2048,
         2048,
         1024,
         8,
         OLD_STRIP_MAX},
        {"type 2, hwtype 250 before resolution 750",
         2,
         1024,
         750,
         2048,
         238,
         250,
         1023,
         L1024_2048,
         R256,
         HI,
         LO,
         DELTA,
         0,
         1024,
         2048,
         2048,
         1024,
         8,
         OLD_STRIP_MAX},
        {"type 2, lens 750",
         2,
         1024,
         750,
         2048,
         233,
         750,
         256,
         "CCD-SENSOR:1024 pixel; 25µm pixel-pitch;",
         "opt.-lense, 75mm working range",
         HI,
         LO,
         UNCHANGED,
         0,
         256,
         2048,
         2048,
         1024,
         8,
         OLD_STRIP_MAX},
        {"type 2, no case", 2, 1024, 100,  2048, 233,  0, 1023,         nullptr, nullptr, HI, LO,
         UNCHANGED,         0, 1024, 2048, 2048, 1024, 8, OLD_STRIP_MAX},
        {"type 3, firmware 242",
         3,
         512,
         128,
         1024,
         242,
         128,
         256,
         "CCD-SENSOR:512 pixel; 25µm pixel-pitch;",
         "12,8mm working range",
         HI,
         LO,
         TRIGGER,
         1,
         256,
         1024,
         1024,
         512,
         4,
         OLD_STRIP_MAX},
        {"type 3, firmware 239",
         3,
         512,
         128,
         1024,
         239,
         128,
         256,
         "CCD-SENSOR:512 pixel; 25µm pixel-pitch;",
         "12,8mm working range",
         HI,
         LO,
         DELTA,
         0,
         256,
         1024,
         1024,
         512,
         4,
         OLD_STRIP_MAX},
        {"type 4, pixel count off the list",
         4,
         700,
         64,
         512,
         228,
         64,
         256,
         "CCD-SENSOR:512 pixel; 12,5µm pixel-pitch;",
         "6,4mm working range",
         nullptr,
         nullptr,
         UNCHANGED,
         0,
         OLD_YMAXADC,
         512,
         512,
         1024,
         2,
         1024},
        {"type 101",
         101,
         256,
         163,
         512,
         251,
         163,
         1023,
         "CCD-SENSOR:256 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 16.25mm, Resolution: 31.75µm (subpixel x2)",
         ADC,
         DIG,
         TRIGGER,
         0,
         1024,
         512,
         512,
         1024,
         2,
         OLD_STRIP_MAX}, // 256 pixels is off the list of pixel counts
        {"type 102, firmware 219",
         102,
         768,
         488,
         1536,
         219,
         488,
         1023,
         "CCD-SENSOR:768 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 48,8mm, Resolution: 31.75µm (subpixel x2)",
         ADC,
         DIG,
         DELTA,
         0,
         1024,
         1536,
         1536,
         768,
         6,
         OLD_STRIP_MAX},
        {"type 103, firmware 230: 8-bit video",
         103,
         1180,
         749,
         2360,
         230,
         749,
         1023,
         "CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)",
         ADC,
         DIG,
         DELTA,
         0,
         256,
         2360,
         2360,
         1024,
         10,
         OLD_STRIP_MAX},
        {"type 103, firmware 240",
         103,
         1180,
         749,
         2360,
         240,
         749,
         1023,
         "CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)",
         ADC,
         DIG,
         TRIGGER,
         0,
         1024,
         2360,
         2360,
         1024,
         10,
         OLD_STRIP_MAX},
        {"type 104, firmware 249",
         104,
         1536,
         975,
         1536,
         249,
         975,
         1023,
         "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 97,5mm, Resolution: 63.5µm",
         ADC,
         DIG,
         TRIGGER,
         0,
         1024,
         1536,
         1536,
         1536,
         6,
         OLD_STRIP_MAX},
        {"type 104, firmware 250",
         104,
         1536,
         975,
         3072,
         250,
         975,
         1023,
         "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;",
         "Working-Range: 97,5mm, Resolution: 31.75µm (subpixel x2)",
         ADC,
         DIG,
         TRIGGER,
         0,
         1024,
         3072,
         3072,
         1536,
         12,
         OLD_STRIP_MAX},
        {"type 0: unknown",
         0,
         1024,
         0,
         1024,
         210,
         0,
         256,
         "CCD-SENSOR: no information avialable!",
         blanks.c_str(),
         ADC,
         DIG,
         UNCHANGED,
         0,
         OLD_YMAXADC,
         1024,
         1024,
         1024,
         4,
         OLD_STRIP_MAX},
        {"virtual pixels off the list",
         2,
         1024,
         350,
         1000,
         246,
         350,
         1023,
         L1024_2048,
         R35,
         HI,
         LO,
         TRIGGER,
         0,
         1024,
         1024,
         1024,
         1024,
         4,
         OLD_STRIP_MAX},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetSensorInfo();
        MarkDisplays();
        const FrameWords words{
            c.ccdtype, c.ccdmaxpixel, c.ccdresolution, 100,     c.ccdvirtpixel, 2048, 0,
            0,         c.softversion, c.hwtype,        c.adcmax};
        ScriptedPeer peer(pty, [&](const Bytes &) { return ReplyFrame(10, words); });
        ASSERT_EQ(GetHARDWAREInfo(), 1);

        EXPECT_EQ(TextBoxLine(0), c.line0 ? c.line0 : OLD_LINE0);
        EXPECT_EQ(TextBoxLine(1), c.line1 ? c.line1 : OLD_LINE1);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_ON_TEXT), c.onLabel ? c.onLabel : OLD_ON);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_OFF_TEXT), c.offLabel ? c.offLabel : OLD_OFF);
        EXPECT_EQ(Attribute(PANEL_TRIGMODE, ATTR_VISIBLE, 0), c.firmwareSwitch != DELTA);
        EXPECT_EQ(Attribute(PANEL_DELTATOL, ATTR_VISIBLE, 0), c.firmwareSwitch != TRIGGER);
        EXPECT_EQ(Attribute(PANEL_RS232MODE, ATTR_DIMMED, 0), c.rs232Dimmed);

        EXPECT_EQ(sensor.YMAXADC, c.YMAXADC);
        EXPECT_EQ(sensor.pixB, 1);
        EXPECT_EQ(sensor.pixE, c.pixE);
        EXPECT_EQ(sensor.ccdvirtpixel, c.virtpixelAfter);
        EXPECT_EQ(sensor.ccdmaxpixel, c.maxpixelAfter);
        EXPECT_EQ(sensor.xArray8[0], 0.0);
        EXPECT_EQ(sensor.xArray8[1], c.step);
        EXPECT_EQ(sensor.xArray8[255], 255 * c.step);
        // The video x axis gets the count as received, before any replacement.
        EXPECT_EQ(AxisMax(PANEL_VIDEOGRAPH, VAL_XAXIS), c.ccdvirtpixel);
        EXPECT_EQ(AxisMax(PANEL_STRIPCHART, VAL_LEFT_YAXIS), c.stripMax);
    }
}

// The whole start-up against the simulated sensor.
class PortStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels());
        ResetLinkState();
        ResetSensorInfo();
        ResetParameterSet();
        popups.clear();
        SetMessagePopupHook([this](const MessagePopupRequest &r) { popups.push_back(r); });
    }
    void TearDown() override {
        SetMessagePopupHook(nullptr);
        RemoveFrameNotification();
        CloseCom(TEST_PORT);
    }

    // Starts a sensor of `profile` on TEST_PORT; the test then calls InitRS232.
    std::unique_ptr<sim::SensorSim> StartSensor(const char *profile) {
        sim::Options options;
        options.profile = profile;
        auto sensorSim = std::make_unique<sim::SensorSim>(options);
        EXPECT_TRUE(sensorSim->start()) << sensorSim->lastError();
        MapComPort(TEST_PORT, sensorSim->devicePath());
        return sensorSim;
    }

    int SeriesLockDimmed(int control) {
        int dimmed = -1;
        GetCtrlAttribute(panels.pHandle, control, ATTR_DIMMED, &dimmed);
        return dimmed;
    }

    std::vector<MessagePopupRequest> popups;
};

TEST_F(PortStartUp, AcceptedSensorIsIdentifiedAndItsParametersRead) {
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, 1);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, 1);
    auto sensorSim = StartSensor("default");
    InitRS232(TEST_PORT);

    const sim::Profile &profile = sensorSim->profile();
    EXPECT_STREQ(sensor.szVersion, profile.firmware);
    EXPECT_STREQ(linkState.szStatus, profile.firmware);
    EXPECT_EQ(sensor.ccdtype, profile.ccdtype);
    EXPECT_EQ(sensor.softversion, profile.softversion);
    EXPECT_EQ(sensorSim->requestCount(5), 1u);
    EXPECT_EQ(sensorSim->requestCount(10), 1u);
    EXPECT_EQ(sensorSim->requestCount(7), 1u);
    EXPECT_EQ(sensorSim->requestCount(2), 1u);
    EXPECT_EQ(params.target, RAM);
    const sim::Words ram = sensorSim->ram();
    EXPECT_EQ(params.power, ram[0]);
    EXPECT_EQ(params.eEnd, ram[7]);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 0);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 0);
    EXPECT_TRUE(popups.empty());
    char shown[128] = {};
    GetCtrlVal(panels.pHandle, PANEL_STATUS, shown, sizeof shown);
    EXPECT_STREQ(shown, profile.firmware);
}

TEST_F(PortStartUp, ForeignSeriesIsRefusedAndAnAcceptedOneUnlocksAgain) {
    auto foreign = StartSensor("foreign-ze-ka");
    InitRS232(TEST_PORT);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Attention !!!");
    EXPECT_EQ(popups[0].message,
              "P-DUX-GI-KA-series hardware detected!\nUSE P-DUX-GI-KA-Dedez Software!");
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 1);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 1);
    EXPECT_EQ(foreign->requestCount(2), 0u);
    EXPECT_STREQ(sensor.szVersion, foreign->profile().firmware);

    // The user picks another port with a sensor of this series.
    CloseCom(TEST_PORT);
    auto accepted = StartSensor("ccd3");
    InitRS232(TEST_PORT);
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 0);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_B), 0);
    EXPECT_EQ(accepted->requestCount(2), 1u);
    EXPECT_STREQ(linkState.szStatus, accepted->profile().firmware);
}

TEST_F(PortStartUp, WrongEchoSyncStopsAfterTheLineCheck) {
    auto sensorSim = StartSensor("default");
    sensorSim->setFault(sim::Fault::WrongSync, 5);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, 1);
    InitRS232(TEST_PORT);
    EXPECT_STREQ(linkState.szStatus, "read error - not sync byte 0xAA!");
    EXPECT_EQ(linkState.pp[0], 0x0055);
    EXPECT_EQ(sensorSim->requestCount(10), 0u);
    EXPECT_EQ(sensorSim->requestCount(7), 0u);
    EXPECT_EQ(SeriesLockDimmed(PANEL_SERIESLOCK_A), 1); // untouched
    EXPECT_EQ(sensor.ccdvirtpixel, 2048);
}

TEST_F(PortStartUp, NoSensorTimesOut) {
    auto sensorSim = StartSensor("default");
    sensorSim->setFault(sim::Fault::NoReply);
    params.power = 500;
    InitRS232(TEST_PORT);
    EXPECT_STREQ(linkState.szStatus, "Timeout-RS-232...");
    EXPECT_GT(linkState.tdiff, TIMEOUT);
    EXPECT_EQ(sensorSim->requestCount(5), 1u);
    EXPECT_EQ(sensorSim->requestCount(10), 0u);
    // The line check sends the parameter variables.
    const std::vector<uint8_t> request = sensorSim->stats().lastRequest;
    ASSERT_EQ(request.size(), size_t(FRAME_LEN));
    EXPECT_EQ(request[3], 5);
    EXPECT_EQ(ReadU16be(&request[4]), 500);
}

TEST_F(PortStartUp, OpeningFailureShowsTheTextForItsResult) {
    MapComPort(TEST_PORT, "/dev/pdux-no-such-device");
    const int result = OpenComConfig(TEST_PORT, "", 19200, 0, 8, 1, 4096, 4096);
    ASSERT_LT(result, 0);
    SetStatus("before");
    InitRS232(TEST_PORT);
    EXPECT_STREQ(linkState.szStatus, OpenErrorText(result));
    EXPECT_EQ(linkState.com, TEST_PORT);
}

TEST(StatusLine, ShowsUtf8AndEightBitFirmwareText) {
    ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels());
    struct Case {
        const char *status;
        const char *shown;
    };
    const Case cases[] = {
        {"8.0mm working range; 2µm resolution", "8.0mm working range; 2µm resolution"},
        {"P-DUX-KA 12\xB5m", "P-DUX-KA 12µm"}, // a firmware text in the sensor's 8-bit set
    };
    for (const Case &c : cases) {
        SetStatus(c.status);
        ShowStatus();
        char shown[128] = {};
        GetCtrlVal(panels.pHandle, PANEL_STATUS, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown);
    }
}
