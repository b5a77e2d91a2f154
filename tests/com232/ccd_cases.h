/*
 * Lists sensor hardware descriptions, each paired with the display texts and geometry the CCD type
 * table is expected to produce from it. Each CcdCase row holds the reply words a sensor would
 * send, followed by the expected outcome. ReplyWords turns a row into the frame words a scripted
 * peer can send back. The named constants below supply the texts, label pairs and control states
 * that several rows share. In CCD_CASES, designated initializers set only what differs from the
 * field defaults.
 */
#pragma once
// Hardware descriptions of every CCD type and variant, and what the CCD type table makes of each:
// the rows that the link's table test and the panels' test share.

#include <optional>
#include <string>

#include "com232/sensor.h"
#include "tests/com232/frames.h"

namespace ccd_cases {

// One hardware description and what the CCD type table makes of it.
struct CcdCase {
    // Label for the row, used to tell failing cases apart.
    const char *name;
    // Reply words.
    uint16_t ccdtype = 0;
    // Defaults of 1024 real pixels, 2048 virtual pixels and an adcmax of 256 apply to every row
    // that does not set them, as in the type 1 and type 2 rows.
    uint16_t ccdmaxpixel = 1024;
    uint16_t ccdresolution = 0;
    uint16_t ccdvirtpixel = 2048;
    uint16_t softversion = 0;
    uint16_t hwtype = 0;
    uint16_t adcmax = 256;
    // Expected display (nullptr, LEFT_AS_IS, false, nullopt: left as it was).
    const char *sensorLine = nullptr;
    const char *rangeLine = nullptr;
    // Left empty unless a row sets it. Types 1 to 3 use HI_LO, while types 101 to 104 and type 0
    // use ADC_DIG. The type 4 row sets neither, so its labels are expected to stay as they were.
    GainLabels gainLabels{};
    // Only rows that set TRIGMODE or DELTATOL expect word 15's control to change. Rows such as the
    // lens-750 row or type 0 keep LEFT_AS_IS.
    Word15Control word15 = Word15Control::LEFT_AS_IS;
    // Set to true in three rows only: both type 1 rows that have a sensor line, and type 3 with
    // firmware 242.
    bool dimRs232Mode = false;
    // Set only in the type 4 row, whose 700 pixels match no listed count; that row expects a
    // strip-chart top of 1024.
    std::optional<uint16_t> stripChartTop{};
    // Expected geometry (YMAXADC nullopt: left as it was); xArray8 steps by `step`.
    std::optional<uint16_t> YMAXADC{};
    // Matches ccdvirtpixel in most rows. The exceptions are type 4 (1024 virtual, 512 expected),
    // type 0 (2048 virtual, 1024 expected) and the 1000-virtual-pixel row (1024 expected).
    uint16_t pixE = 0;
    // In the table, step equals ccdvirtpixel divided by 256 (2048 gives 8, 1536 gives 6, 512 gives
    // 2). Type 103 is an exception, with 2360 giving 10, as is the 1000-pixel row, whose 4 matches
    // its pixE of 1024.
    double step = 0;
};

// Places the row's fields at positions 0, 1, 2, 4, 8, 9 and 10 of the reply. Positions 3, 5, 6 and
// 7 hold the fixed values 100, 2048, 0 and 0, whatever the row says.
inline FrameWords ReplyWords(const CcdCase &c) {
    return {c.ccdtype, c.ccdmaxpixel, c.ccdresolution, 100,     c.ccdvirtpixel, 2048, 0,
            0,         c.softversion, c.hwtype,        c.adcmax};
}

// Each pair gives the two gain label texts a row expects to be shown.
constexpr GainLabels HI_LO{"HI-GAIN", "LO-GAIN"};
constexpr GainLabels ADC_DIG{"ADC-CNV", "DIG-CMP"};
// Short aliases that keep the rows within one line each.
constexpr auto TRIGMODE = Word15Control::TRIGMODE;
constexpr auto DELTATOL = Word15Control::DELTATOL;
// Sensor and range texts used by more than one row, so that they are spelled once.
const char *const L1024_4096 = "CCD-SENSOR:1024 pixel; 4096 subpixel";
const char *const L1024_2048 = "CCD-SENSOR:1024 pixel; 2048 subpixel";
const char *const R35 = "35mm working range; 17µm resolution";
const char *const R256 = "25.6mm working range; 12.5µm resolution";
const char *const L103 = "CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;";
const char *const R103 = "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)";
const char *const L104 = "CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;";
// Declared inline const so that the type 0 row can keep a pointer from c_str() into it for as long
// as the program runs. The row expects the range line to be these 37 spaces.
inline const std::string BLANKS(37, ' ');

// clang-format off
inline const CcdCase CCD_CASES[] = {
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

} // namespace ccd_cases
