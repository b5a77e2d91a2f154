// Identification: the CCD type table of the hardware query, what the display side makes of it on
// the real panels, and the whole port start-up against the simulated sensor.

#include <optional>
#include <string>

#include "gui/sensor_view.h"
#include "gui/transfer.h"
#include "link_fixture.h"
#include "sim/sensor_sim.h"

namespace {

// One hardware description and what the CCD type table makes of it.
struct CcdCase {
    const char *name;
    // Reply words.
    uint16_t ccdtype = 0;
    uint16_t ccdmaxpixel = 1024;
    uint16_t ccdresolution = 0;
    uint16_t ccdvirtpixel = 2048;
    uint16_t softversion = 0;
    uint16_t hwtype = 0;
    uint16_t adcmax = 256;
    // Expected display (nullptr, LEFT_AS_IS, false, nullopt: left as it was).
    const char *sensorLine = nullptr;
    const char *rangeLine = nullptr;
    GainLabels gainLabels{};
    Word15Control word15 = Word15Control::LEFT_AS_IS;
    bool dimRs232Mode = false;
    std::optional<uint16_t> stripChartTop{};
    // Expected geometry (YMAXADC nullopt: left as it was); xArray8 steps by `step`.
    std::optional<uint16_t> YMAXADC{};
    uint16_t pixE = 0;
    double step = 0;
};

FrameWords ReplyWords(const CcdCase &c) {
    return {c.ccdtype, c.ccdmaxpixel, c.ccdresolution, 100,     c.ccdvirtpixel, 2048, 0,
            0,         c.softversion, c.hwtype,        c.adcmax};
}

constexpr GainLabels HI_LO{"HI-GAIN", "LO-GAIN"};
constexpr GainLabels ADC_DIG{"ADC-CNV", "DIG-CMP"};
constexpr auto TRIGMODE = Word15Control::TRIGMODE;
constexpr auto DELTATOL = Word15Control::DELTATOL;
const char *const L1024_4096 = "CCD-SENSOR:1024 pixel; 4096 subpixel";
const char *const L1024_2048 = "CCD-SENSOR:1024 pixel; 2048 subpixel";
const char *const R35 = "35mm working range; 17µm resolution";
const char *const R256 = "25.6mm working range; 12.5µm resolution";
const char *const L103 = "CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;";
const char *const R103 = "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)";
const char *const L104 = "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;";
const std::string BLANKS(37, ' ');

// clang-format off
const CcdCase CCD_CASES[] = {
    {.name = "type 1, 80 range, resolution 20",
     .ccdtype = 1, .ccdresolution = 20, .softversion = 245, .hwtype = 80, .adcmax = 256,
     .sensorLine = L1024_4096, .rangeLine = "8.0mm working range; 2µm resolution",
     .gainLabels = HI_LO, .word15 = TRIGMODE, .dimRs232Mode = true,
     .YMAXADC = 256, .pixE = 2048, .step = 8},
    {.name = "type 1, resolution 80",
     .ccdtype = 1, .ccdresolution = 80, .softversion = 230, .hwtype = 0, .adcmax = 1023,
     .sensorLine = L1024_2048, .rangeLine = "8.0mm working range; 4µm resolution",
     .gainLabels = HI_LO, .word15 = DELTATOL, .dimRs232Mode = true,
     .YMAXADC = 1024, .pixE = 2048, .step = 8},
    {.name = "type 1, no 80: lines kept",
     .ccdtype = 1, .ccdresolution = 160, .softversion = 231, .hwtype = 160, .adcmax = 256,
     .gainLabels = HI_LO, .YMAXADC = 256, .pixE = 2048, .step = 8},
    {.name = "type 2, 350 tested first",
     .ccdtype = 2, .ccdresolution = 350, .softversion = 246, .hwtype = 250, .adcmax = 1023,
     .sensorLine = L1024_2048, .rangeLine = R35, .gainLabels = HI_LO, .word15 = TRIGMODE,
     .YMAXADC = 1024, .pixE = 2048, .step = 8},
    {.name = "type 2, hwtype 250 before resolution 750",
     .ccdtype = 2, .ccdresolution = 750, .softversion = 238, .hwtype = 250, .adcmax = 1023,
     .sensorLine = L1024_2048, .rangeLine = R256, .gainLabels = HI_LO, .word15 = DELTATOL,
     .YMAXADC = 1024, .pixE = 2048, .step = 8},
    {.name = "type 2, lens 750: no firmware switch",
     .ccdtype = 2, .ccdresolution = 750, .softversion = 233, .hwtype = 750, .adcmax = 256,
     .sensorLine = "CCD-SENSOR:1024 pixel; 25µm pixel-pitch;",
     .rangeLine = "opt.-lense, 75mm working range", .gainLabels = HI_LO,
     .YMAXADC = 256, .pixE = 2048, .step = 8},
    {.name = "type 2, no case: lines kept",
     .ccdtype = 2, .ccdresolution = 100, .softversion = 233, .hwtype = 0, .adcmax = 1023,
     .gainLabels = HI_LO, .YMAXADC = 1024, .pixE = 2048, .step = 8},
    {.name = "type 3, firmware 242: RS-232 mode dimmed",
     .ccdtype = 3, .ccdmaxpixel = 512, .ccdresolution = 128, .ccdvirtpixel = 1024,
     .softversion = 242, .hwtype = 128, .adcmax = 256,
     .sensorLine = "CCD-SENSOR:512 pixel; 25µm pixel-pitch;", .rangeLine = "12,8mm working range",
     .gainLabels = HI_LO, .word15 = TRIGMODE, .dimRs232Mode = true,
     .YMAXADC = 256, .pixE = 1024, .step = 4},
    {.name = "type 3, firmware 239",
     .ccdtype = 3, .ccdmaxpixel = 512, .ccdresolution = 128, .ccdvirtpixel = 1024,
     .softversion = 239, .hwtype = 128, .adcmax = 256,
     .sensorLine = "CCD-SENSOR:512 pixel; 25µm pixel-pitch;", .rangeLine = "12,8mm working range",
     .gainLabels = HI_LO, .word15 = DELTATOL, .YMAXADC = 256, .pixE = 1024, .step = 4},
    {.name = "type 4, pixel count off the list: strip chart to 1024, YMAXADC kept",
     .ccdtype = 4, .ccdmaxpixel = 700, .ccdresolution = 64, .ccdvirtpixel = 1024,
     .softversion = 228, .hwtype = 64, .adcmax = 256,
     .sensorLine = "CCD-SENSOR:512 pixel; 12,5µm pixel-pitch;", .rangeLine = "6,4mm working range",
     .stripChartTop = 1024, .pixE = 512, .step = 4},
    {.name = "type 101",
     .ccdtype = 101, .ccdmaxpixel = 256, .ccdresolution = 163, .ccdvirtpixel = 512,
     .softversion = 251, .hwtype = 163, .adcmax = 1023,
     .sensorLine = "CCD-SENSOR:256 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 16.25mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .word15 = TRIGMODE, .YMAXADC = 1024, .pixE = 512, .step = 2},
    {.name = "type 102, firmware 219",
     .ccdtype = 102, .ccdmaxpixel = 768, .ccdresolution = 488, .ccdvirtpixel = 1536,
     .softversion = 219, .hwtype = 488, .adcmax = 1023,
     .sensorLine = "CCD-SENSOR:768 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 48,8mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .word15 = DELTATOL, .YMAXADC = 1024, .pixE = 1536, .step = 6},
    {.name = "type 103, firmware 230: 8-bit video",
     .ccdtype = 103, .ccdmaxpixel = 1180, .ccdresolution = 749, .ccdvirtpixel = 2360,
     .softversion = 230, .hwtype = 749, .adcmax = 1023,
     .sensorLine = L103, .rangeLine = R103, .gainLabels = ADC_DIG, .word15 = DELTATOL,
     .YMAXADC = 256, .pixE = 2360, .step = 10},
    {.name = "type 103, firmware 240",
     .ccdtype = 103, .ccdmaxpixel = 1180, .ccdresolution = 749, .ccdvirtpixel = 2360,
     .softversion = 240, .hwtype = 749, .adcmax = 1023,
     .sensorLine = L103, .rangeLine = R103, .gainLabels = ADC_DIG, .word15 = TRIGMODE,
     .YMAXADC = 1024, .pixE = 2360, .step = 10},
    {.name = "type 104, firmware 249",
     .ccdtype = 104, .ccdmaxpixel = 1536, .ccdresolution = 975, .ccdvirtpixel = 1536,
     .softversion = 249, .hwtype = 975, .adcmax = 1023,
     .sensorLine = L104, .rangeLine = "Working-Range: 97,5mm, Resolution: 63.5µm",
     .gainLabels = ADC_DIG, .word15 = TRIGMODE, .YMAXADC = 1024, .pixE = 1536, .step = 6},
    {.name = "type 104, firmware 250",
     .ccdtype = 104, .ccdmaxpixel = 1536, .ccdresolution = 975, .ccdvirtpixel = 3072,
     .softversion = 250, .hwtype = 975, .adcmax = 1023,
     .sensorLine = L104, .rangeLine = "Working-Range: 97,5mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .word15 = TRIGMODE, .YMAXADC = 1024, .pixE = 3072, .step = 12},
    {.name = "type 0: unknown, pixE 1024 whatever the line, YMAXADC kept",
     .ccdtype = 0, .ccdvirtpixel = 2048, .softversion = 210, .adcmax = 256,
     .sensorLine = "CCD-SENSOR: no information avialable!", .rangeLine = BLANKS.c_str(),
     .gainLabels = ADC_DIG, .pixE = 1024, .step = 8},
    {.name = "virtual pixels off the list: 1024 from then on",
     .ccdtype = 2, .ccdresolution = 350, .ccdvirtpixel = 1000, .softversion = 246,
     .hwtype = 350, .adcmax = 1023,
     .sensorLine = L1024_2048, .rangeLine = R35, .gainLabels = HI_LO, .word15 = TRIGMODE,
     .YMAXADC = 1024, .pixE = 1024, .step = 4},
};
// clang-format on

} // namespace

TEST(CcdTypeTable, EveryRowInItsOrder) {
    for (const CcdCase &c : CCD_CASES) {
        SCOPED_TRACE(c.name);
        const Bytes frame = ReplyFrame(10, ReplyWords(c));
        SensorInfo info;
        ASSERT_EQ(DecodeHardwareReply(frame.data(), info), 1);
        const CcdDescription d = DescribeCcd(info, c.ccdvirtpixel);

        EXPECT_STREQ(d.display.sensorLine, c.sensorLine);
        EXPECT_STREQ(d.display.rangeLine, c.rangeLine);
        EXPECT_STREQ(d.display.gainLabels.on, c.gainLabels.on);
        EXPECT_STREQ(d.display.gainLabels.off, c.gainLabels.off);
        EXPECT_EQ(d.display.word15, c.word15);
        EXPECT_EQ(d.display.dimRs232Mode, c.dimRs232Mode);
        EXPECT_EQ(d.display.stripChartTop, c.stripChartTop);
        // The video graph's x axis takes the count as received, before any replacement.
        EXPECT_EQ(d.display.videoGraphTop, c.ccdvirtpixel);

        EXPECT_EQ(d.YMAXADC, c.YMAXADC);
        EXPECT_EQ(d.pixB, 1);
        EXPECT_EQ(d.pixE, c.pixE);
        EXPECT_EQ(info.xArray8[1], c.step);
        EXPECT_EQ(info.xArray8[255], 255 * c.step);
    }
}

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
constexpr double OLD_AXIS_MAX = 4321;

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
                       OLD_AXIS_MAX);
    SetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1, OLD_AXIS_MAX);
    sensor.YMAXADC = OLD_YMAXADC;
}

} // namespace

using SensorHardwareOnPanels = LinkWithPanels;

// The query fills the sensor description and leaves the panels alone; ShowSensorHardware then
// writes what the description asks for and nothing else.
TEST_F(SensorHardwareOnPanels, QueryThenShow) {
    for (const CcdCase &c : CCD_CASES) {
        SCOPED_TRACE(c.name);
        ResetSensorInfo();
        MarkDisplays();
        ScriptedPeer peer(pty, [&](const Bytes &) { return ReplyFrame(10, ReplyWords(c)); });
        ASSERT_EQ(GetHARDWAREInfo(), 1);
        EXPECT_EQ(sensor.YMAXADC, c.YMAXADC.value_or(OLD_YMAXADC));
        EXPECT_EQ(sensor.pixB, 1);
        EXPECT_EQ(sensor.pixE, c.pixE);
        EXPECT_EQ(sensor.xArray8[1], c.step);
        EXPECT_EQ(TextBoxLine(0), OLD_LINE0);
        EXPECT_EQ(AxisMax(PANEL_VIDEOGRAPH, VAL_XAXIS), OLD_AXIS_MAX);

        ShowSensorHardware(sensor.ccdDisplay);
        EXPECT_EQ(TextBoxLine(0), c.sensorLine ? c.sensorLine : OLD_LINE0);
        EXPECT_EQ(TextBoxLine(1), c.rangeLine ? c.rangeLine : OLD_LINE1);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_ON_TEXT),
                  c.gainLabels.on ? c.gainLabels.on : OLD_ON);
        EXPECT_EQ(Attribute(PANEL_OPMODE, ATTR_OFF_TEXT),
                  c.gainLabels.off ? c.gainLabels.off : OLD_OFF);
        EXPECT_EQ(Attribute(PANEL_TRIGMODE, ATTR_VISIBLE, 0), c.word15 != DELTATOL);
        EXPECT_EQ(Attribute(PANEL_DELTATOL, ATTR_VISIBLE, 0), c.word15 != TRIGMODE);
        EXPECT_EQ(Attribute(PANEL_RS232MODE, ATTR_DIMMED, 0), c.dimRs232Mode);
        EXPECT_EQ(AxisMax(PANEL_VIDEOGRAPH, VAL_XAXIS), c.ccdvirtpixel);
        EXPECT_EQ(AxisMax(PANEL_STRIPCHART, VAL_LEFT_YAXIS),
                  c.stripChartTop.value_or(OLD_AXIS_MAX));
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
