// Order 10: the sensor's hardware description, the CCD type table and what derives from it.

#include "com232/link.h"
#include "com232/sensor.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// From this firmware on, word 15 of the frame is the trigger mode, below it the second tolerance.
constexpr uint16_t FIRMWARE_TRIGMODE = 240;

constexpr GainLabels HI_LO_GAIN{"HI-GAIN", "LO-GAIN"};
constexpr GainLabels ADC_DIG{"ADC-CNV", "DIG-CMP"};

// A line of 37 blanks: the range line of an unknown CCD.
constexpr char BLANK_LINE[] = "                                     ";
static_assert(sizeof BLANK_LINE == 38);

enum class Rs232Dim { NEVER, ALWAYS, FROM_FIRMWARE_240 };

enum class YmaxRule {
    FROM_ADCMAX,          // 256 for an 8-bit ADC (adcmax 256), else 1024
    EIGHT_BIT_220_TO_239, // as FROM_ADCMAX, but 256 with firmware 220 to 239 (8-bit video)
    LEFT_AS_IS,
};

constexpr int ANY_OTHER_TYPE = -1;

// One row of the CCD type table. A row applies when its type matches and its conditions hold (0:
// no condition); the first row that applies wins, so the variants of a type stand in the order
// they are tested.
struct CcdTypeRow {
    int ccdtype;
    uint16_t hwtypeOrResolution = 0;  // hwtype or ccdresolution is this
    uint16_t resolution = 0;          // ccdresolution is this
    uint16_t minSoftversion = 0;      // softversion is this or more
    const char *sensorLine = nullptr; // nullptr: the text lines are left as they are
    const char *rangeLine = nullptr;
    GainLabels gainLabels{};
    bool firmwareSwitch = false; // shows the control of word 15 that the firmware sends
    Rs232Dim dimRs232Mode = Rs232Dim::NEVER;
    uint16_t fixedPixE = 0; // 0: pixE is the virtual pixel count
    YmaxRule YMAXADC = YmaxRule::FROM_ADCMAX;
    bool stripChartToPixelCount = false; // the strip chart's y axis spans 0 .. ccdmaxpixel
};

// clang-format off
constexpr CcdTypeRow CCD_TYPES[] = {
    {.ccdtype = 1, .hwtypeOrResolution = 80, .resolution = 20,
     .sensorLine = "CCD-SENSOR:1024 pixel; 4096 subpixel",
     .rangeLine = "8.0mm working range; 2µm resolution",
     .gainLabels = HI_LO_GAIN, .firmwareSwitch = true, .dimRs232Mode = Rs232Dim::ALWAYS},
    {.ccdtype = 1, .hwtypeOrResolution = 80,
     .sensorLine = "CCD-SENSOR:1024 pixel; 2048 subpixel",
     .rangeLine = "8.0mm working range; 4µm resolution",
     .gainLabels = HI_LO_GAIN, .firmwareSwitch = true, .dimRs232Mode = Rs232Dim::ALWAYS},
    {.ccdtype = 1, .gainLabels = HI_LO_GAIN},
    {.ccdtype = 2, .hwtypeOrResolution = 350,
     .sensorLine = "CCD-SENSOR:1024 pixel; 2048 subpixel",
     .rangeLine = "35mm working range; 17µm resolution",
     .gainLabels = HI_LO_GAIN, .firmwareSwitch = true},
    {.ccdtype = 2, .hwtypeOrResolution = 250,
     .sensorLine = "CCD-SENSOR:1024 pixel; 2048 subpixel",
     .rangeLine = "25.6mm working range; 12.5µm resolution",
     .gainLabels = HI_LO_GAIN, .firmwareSwitch = true},
    {.ccdtype = 2, .resolution = 750,
     .sensorLine = "CCD-SENSOR:1024 pixel; 25µm pixel-pitch;",
     .rangeLine = "opt.-lense, 75mm working range",
     .gainLabels = HI_LO_GAIN},
    {.ccdtype = 2, .gainLabels = HI_LO_GAIN},
    {.ccdtype = 3,
     .sensorLine = "CCD-SENSOR:512 pixel; 25µm pixel-pitch;",
     .rangeLine = "12,8mm working range",
     .gainLabels = HI_LO_GAIN, .firmwareSwitch = true,
     .dimRs232Mode = Rs232Dim::FROM_FIRMWARE_240},
    {.ccdtype = 4,
     .sensorLine = "CCD-SENSOR:512 pixel; 12,5µm pixel-pitch;",
     .rangeLine = "6,4mm working range",
     .fixedPixE = 512, .YMAXADC = YmaxRule::LEFT_AS_IS, .stripChartToPixelCount = true},
    {.ccdtype = 101,
     .sensorLine = "CCD-SENSOR:256 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 16.25mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .firmwareSwitch = true},
    {.ccdtype = 102,
     .sensorLine = "CCD-SENSOR:768 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 48,8mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .firmwareSwitch = true, .YMAXADC = YmaxRule::EIGHT_BIT_220_TO_239},
    {.ccdtype = 103,
     .sensorLine = "CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .firmwareSwitch = true, .YMAXADC = YmaxRule::EIGHT_BIT_220_TO_239},
    {.ccdtype = 104, .minSoftversion = 250,
     .sensorLine = "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 97,5mm, Resolution: 31.75µm (subpixel x2)",
     .gainLabels = ADC_DIG, .firmwareSwitch = true, .YMAXADC = YmaxRule::EIGHT_BIT_220_TO_239},
    {.ccdtype = 104,
     .sensorLine = "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;",
     .rangeLine = "Working-Range: 97,5mm, Resolution: 63.5µm",
     .gainLabels = ADC_DIG, .firmwareSwitch = true, .YMAXADC = YmaxRule::EIGHT_BIT_220_TO_239},
    {.ccdtype = ANY_OTHER_TYPE,
     .sensorLine = "CCD-SENSOR: no information avialable!", .rangeLine = BLANK_LINE,
     .gainLabels = ADC_DIG, .fixedPixE = 1024, .YMAXADC = YmaxRule::LEFT_AS_IS},
};
// clang-format on

bool Applies(const CcdTypeRow &row, const SensorInfo &info) {
    if (row.ccdtype != ANY_OTHER_TYPE && row.ccdtype != info.ccdtype)
        return false;
    if (row.hwtypeOrResolution != 0 && info.hwtype != row.hwtypeOrResolution &&
        info.ccdresolution != row.hwtypeOrResolution)
        return false;
    if (row.resolution != 0 && info.ccdresolution != row.resolution)
        return false;
    return info.softversion >= row.minSoftversion;
}

const CcdTypeRow &RowFor(const SensorInfo &info) {
    for (const CcdTypeRow &row : CCD_TYPES)
        if (Applies(row, info))
            return row;
    return CCD_TYPES[std::size(CCD_TYPES) - 1]; // not reached: the last row takes any type
}

std::optional<uint16_t> DeriveYmaxadc(YmaxRule rule, const SensorInfo &info) {
    const uint16_t fromAdc = info.adcmax == 256 ? 256 : 1024;
    switch (rule) {
    case YmaxRule::FROM_ADCMAX:
        return fromAdc;
    case YmaxRule::EIGHT_BIT_220_TO_239:
        return info.softversion >= 220 && info.softversion <= 239 ? 256 : fromAdc;
    case YmaxRule::LEFT_AS_IS:
        break;
    }
    return std::nullopt;
}

} // namespace

CcdDescription DescribeCcd(const SensorInfo &info, uint16_t receivedVirtpixel) {
    const CcdTypeRow &row = RowFor(info);
    const bool trigMode = info.softversion >= FIRMWARE_TRIGMODE;
    CcdDescription d;
    d.pixB = 1;
    d.pixE = row.fixedPixE != 0 ? row.fixedPixE : info.ccdvirtpixel;
    d.YMAXADC = DeriveYmaxadc(row.YMAXADC, info);

    CcdDisplay &shown = d.display;
    shown.sensorLine = row.sensorLine;
    shown.rangeLine = row.rangeLine;
    shown.gainLabels = row.gainLabels;
    if (row.firmwareSwitch)
        shown.word15 = trigMode ? Word15Control::TRIGMODE : Word15Control::DELTATOL;
    shown.dimRs232Mode = row.dimRs232Mode == Rs232Dim::ALWAYS ||
                         (row.dimRs232Mode == Rs232Dim::FROM_FIRMWARE_240 && trigMode);
    if (row.stripChartToPixelCount)
        shown.stripChartTop = info.ccdmaxpixel;
    shown.videoGraphTop = receivedVirtpixel;
    return d;
}

int GetHARDWAREInfo(Sensor &s) {
    LinkState &link = s.link;
    SendRequest(link, ORDER_HARDWARE);
    if (!WaitForReply(link)) {
        SetStatus(link, "Timeout-RS-232...");
        return 0;
    }
    const uint16_t receivedVirtpixel = link.pp[4];
    SensorInfo &info = s.info;
    if (DecodeHardwareReply(link.szReadBuf, info) == 0)
        return 0;
    const CcdDescription d = DescribeCcd(info, receivedVirtpixel);
    info.pixB = d.pixB;
    info.pixE = d.pixE;
    if (d.YMAXADC)
        info.YMAXADC = *d.YMAXADC;
    info.ccdDisplay = d.display;
    return 1;
}

std::string SensorModel(const SensorInfo &info) {
    const std::string text(info.szVersion);
    return text.substr(0, text.find(' '));
}

std::string SensorFirmwareNumber(const SensorInfo &info) {
    if (info.softversion == 0)
        return "";
    char firmware[16];
    std::snprintf(firmware, sizeof firmware, "%d.%02d", info.softversion / 100,
                  info.softversion % 100);
    return firmware;
}

std::string SensorSerialNumber(const SensorInfo &info) {
    const std::string text(info.szVersion);
    // "... SN 00417" or "... S/N 00417": the word after the mark.
    for (const char *mark : {" SN ", " S/N "}) {
        const size_t at = text.find(mark);
        if (at == std::string::npos)
            continue;
        const size_t from = at + std::strlen(mark);
        return text.substr(from, text.find(' ', from) - from);
    }
    return {};
}

std::string SensorIdentity(const SensorInfo &info) {
    std::string identity = SensorModel(info);
    if (const std::string firmware = SensorFirmwareNumber(info); !firmware.empty())
        identity += (identity.empty() ? "" : ", ") + ("firmware " + firmware);
    const std::string serial = SensorSerialNumber(info);
    if (!serial.empty())
        identity += (identity.empty() ? "" : ", ") + ("serial number " + serial);
    return identity;
}
