// Measurement frame, bar picture, strip chart, and the run and video loops against a scripted
// sensor on a pseudo-terminal, with the real layout loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/callbacks.h"
#include "app/window.h"
#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/acquisition.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "tests/gui/bound_callbacks.h"
#include "tests/support/layout_panels.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_sensor.h"
#include "tests/support/trigger_port.h"

namespace {

// Reads panels.pHandle on every call, so it always sees the main panel of the latest
// LoadLayoutPanels, which each fixture in this file runs in its SetUp.
int p() {
    return panels.pHandle;
}

// Keeps the bar graph's rectangles of one fill colour in the order they were drawn, so the zone
// tables below can compare them index by index, left zone before right zone.
std::vector<GraphRect> Rects(int fill) {
    std::vector<GraphRect> all, out;
    GetGraphRects(p(), PANEL_BARGRAPH, all);
    for (const GraphRect &r : all)
        if (r.fillColor == fill)
            out.push_back(r);
    return out;
}
// Returns cursor n's x position and also checks that the cursor sits at height 0.75, so each call
// doubles as an assertion on the cursor's y.
double Cursor(int n) {
    double x = -1, y = -1;
    GetGraphCursor(p(), PANEL_BARGRAPH, n, &x, &y);
    EXPECT_DOUBLE_EQ(y, 0.75);
    return x;
}
// Starts at -1 so a control that was never coloured, or a failing query, shows up as -1 in a
// failure message.
int BgColour(int control) {
    int colour = -1;
    GetCtrlAttribute(p(), control, ATTR_TEXT_BGCOLOR, &colour);
    return colour;
}
// Same -1 default as BgColour: a value that was never written reads as -1.
int IntVal(int panel, int control) {
    int v = -1;
    GetCtrlVal(panel, control, &v);
    return v;
}
// Reads a numeric control on the main panel as a double, for the millimetre displays; -1 if
// nothing is written.
double DoubleVal(int control) {
    double v = -1;
    GetCtrlVal(p(), control, &v);
    return v;
}
// Integer attribute of a main-panel control, such as visibility or point count; -1 if the query
// writes nothing.
int Attr(int control, int attribute) {
    int v = -1;
    GetCtrlAttribute(p(), control, attribute, &v);
    return v;
}

// The panels loaded with the status line showing `s`'s texts; a line of 2048 position counts,
// no calibration step ticked, the strip chart at full scale.
void PrepareSensorAndPanels(Sensor &s) {
    // Loads the real layout, then fixes the state the display tests assume. A 2048-count line with
    // pixB 1 and pixE 2048 gives the bar graph x axis of 1 to 2048. vThd 500 is the red-zone
    // threshold. Both calibration steps are unticked, so the live values stay put. RAWSELECT 0
    // puts the strip chart at full scale, 0 to 2048.
    LoadLayoutPanels(s.link);
    s.info.ccdvirtpixel = 2048;
    s.info.pixB = 1;
    s.info.pixE = 2048;
    s.params.slope = SLOPE_x1024;
    s.params.vThd = 500;
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP1, 0);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP2, 0);
    SetCtrlVal(panels.pHandle, PANEL_RAWSELECT, 0);
}

// A sensor and a measurement frame for the displays to draw.
class AcquisitionTest : public ::testing::Test {
protected:
    // ASSERT_NO_FATAL_FAILURE makes a failed assertion inside the helper end SetUp, so no test
    // runs against half-loaded panels.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(PrepareSensorAndPanels(s)); }
    // Passes the current time as the sample's time stamp; each call adds one sample to history.
    void PlotStripChart() { PlotRAWGraphX8(history, s, frame, Timer()); }

    Sensor s;
    MeasurementFrame frame;
    // Lives as long as the test, so repeated PlotStripChart calls in one test add up in it, up to
    // HISTORY_SAMPLES.
    StripChartHistory history;
};

// ---------------------------------------------------------------------------------------------
// Measurement frame
// ---------------------------------------------------------------------------------------------

using MeasurementDecode = AcquisitionTest;

// Fills all sixteen reply words with distinct values to show where each of words 0 to 13 ends up.
// Words 14 and 15 hold a marker that no field may take.
TEST_F(MeasurementDecode, DecodesWordsZeroToThirteen) {
    const uint16_t words[PNUM] = {11, 12, 13, 0x0001, 0x0002, 777, 15,     2,
                                  17, 18, 19, 20,     21,     22,  0xBEEF, 0xBEEF};
    std::memcpy(s.link.pp, words, sizeof words);
    s.params.tVal = 500;
    DecodeMeasurementReply(s, frame);
    EXPECT_EQ(frame.Ledge, 11);
    EXPECT_EQ(frame.Redge, 12);
    EXPECT_EQ(frame.Mvalue, 13);
    // Words 3 and 4 form one 32-bit value, low word first: 0x0002 << 16 | 0x0001 = 131073.
    EXPECT_EQ(frame.umValue, 131073u);
    EXPECT_EQ(s.params.tVal, 777); // the sensor's setpoint replaces the parameter
    EXPECT_EQ(frame.tol, 15);
    EXPECT_EQ(frame.edcnt, 2);
    EXPECT_EQ(frame.mvstart, 17);
    EXPECT_EQ(frame.mvend, 18);
    EXPECT_EQ(frame.freevar, 19u);
    EXPECT_EQ(frame.anaMax, 20);
    EXPECT_EQ(frame.anaMin, 21);
    EXPECT_EQ(frame.in0, 22);
    // Words 14 and 15 reach no variable: nothing else in the state changed.
    EXPECT_EQ(s.params.tTol, 0);
}

// The 32-bit micrometre value must stay unsigned. With 0x8000 in the high word it is 2147483648,
// not negative. The display divides by 1000, so 4294967295 um reads 4294967.295 mm.
TEST_F(MeasurementDecode, MicrometreValueIsUnsignedAndShownInMillimetres) {
    struct Case {
        uint16_t low, high;
        uint32_t um;
        double mm;
    };
    const Case cases[] = {
        {750, 0, 750u, 0.75},
        {0x0001, 0x0002, 131073u, 131.073},
        {0x0000, 0x8000, 2147483648u, 2147483.648},
        {0xFFFF, 0xFFFF, 4294967295u, 4294967.295},
    };
    for (const Case &c : cases) {
        // Word 3 is the low half and word 4 the high half of the micrometre value.
        s.link.pp[3] = c.low;
        s.link.pp[4] = c.high;
        DecodeMeasurementReply(s, frame);
        EXPECT_EQ(frame.umValue, c.um);
        // The millimetre display is written by the bar-graph drawing, not by the decode, so it is
        // drawn before the check.
        PlotVIDEOBarGraph(s, frame);
        EXPECT_NEAR(DoubleVal(PANEL_UMVALUE), c.mm, 1e-6) << c.um;
    }
}

// ---------------------------------------------------------------------------------------------
// Bar picture and measured values
// ---------------------------------------------------------------------------------------------

using BarGraph = AcquisitionTest;

// Cursor 1 follows the edge mode. In mode 0 it is at Ledge, in mode 1 at Redge, and in modes 2 to
// 4 at the integer centre: (300+701)/2 = 500. The position is then held inside pixB..pixE and the
// 2048-count line. Redge 3000 with pixE 2000 gives 2000. Redge 2500 with pixE 3000 gives 2048. A
// zero edge in centre mode gives 1, which pixB 20 then lifts to 20. Cursors 2 and 3 always show
// eBeg and eEnd.
TEST_F(BarGraph, EdgeCursorByModeAndClamps) {
    struct Case {
        int eMode, Ledge, Redge, pixB, pixE, cursor;
    };
    const Case cases[] = {
        {0, 300, 700, 1, 2048, 300},    {1, 300, 700, 1, 2048, 700},
        {2, 300, 701, 1, 2048, 500},    {3, 300, 700, 1, 2048, 500},
        {4, 300, 700, 1, 2048, 500},    {2, 0, 700, 20, 2048, 20}, // 1 before clamping
        {2, 300, 0, 1, 2048, 1},        {0, 5, 700, 10, 2048, 10},
        {1, 300, 3000, 1, 2000, 2000},  {1, 300, 2500, 1, 3000, 2048}, // line end beyond pixE
        {2, 1990, 2030, 1, 2000, 2000}, {0, 0, 700, 0, 2048, 1},
    };
    for (const Case &c : cases) {
        s.params.eMode = c.eMode;
        frame.Ledge = c.Ledge;
        frame.Redge = c.Redge;
        s.info.pixB = c.pixB;
        s.info.pixE = c.pixE;
        // eBeg and eEnd stay the same in every case, so cursors 2 and 3 must not depend on the
        // mode or on the edges.
        s.params.eBeg = 40;
        s.params.eEnd = 1900;
        PlotVIDEOBarGraph(s, frame);
        EXPECT_DOUBLE_EQ(Cursor(1), c.cursor)
            << "eMode " << c.eMode << " L " << c.Ledge << " R " << c.Redge;
        EXPECT_DOUBLE_EQ(Cursor(2), 40);
        EXPECT_DOUBLE_EQ(Cursor(3), 1900);
    }
    int mode = -1;
    double min = 0, max = 0;
    // The x axis is set by hand to the full line, 1 to 2048, not to pixB..pixE.
    GetAxisScalingMode(p(), PANEL_BARGRAPH, VAL_XAXIS, &mode, &min, &max);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_DOUBLE_EQ(min, 1.0);
    EXPECT_DOUBLE_EQ(max, 2048.0);
}

// Red zones mark dark parts outside the edges, 0.25 to 1.0 high. With no edge, both outer zones
// (1..Ledge and Redge..pixE) appear only when mvstart and mvend are both above vThd; a value equal
// to vThd does not count. With one edge, the rows give Ledge..pixE when mvstart is below the
// threshold and mvend above it, and 1..Ledge for the other two rows. With two or more edges, both
// outer zones appear whatever the values.
TEST_F(BarGraph, RedZonesByEdgeCount) {
    struct Case {
        int edcnt, mvstart, mvend;
        std::vector<std::pair<double, double>> zones;
    };
    // vThd 500, Ledge 300, Redge 700, pixE 1800.
    const Case cases[] = {
        {0, 600, 600, {{1, 300}, {700, 1800}}},
        {0, 500, 600, {}}, // at the threshold: not above it
        {0, 600, 400, {}},
        {1, 100, 900, {{300, 1800}}},
        {1, 600, 600, {{1, 300}}},
        {1, 900, 100, {{1, 300}}},
        {2, 0, 0, {{1, 300}, {700, 1800}}},
        {7, 0, 0, {{1, 300}, {700, 1800}}},
    };
    s.info.pixE = 1800;
    frame.Ledge = 300;
    frame.Redge = 700;
    for (const Case &c : cases) {
        frame.edcnt = c.edcnt;
        frame.mvstart = c.mvstart;
        frame.mvend = c.mvend;
        PlotVIDEOBarGraph(s, frame);
        const auto red = Rects(VAL_RED);
        ASSERT_EQ(red.size(), c.zones.size()) << "edcnt " << c.edcnt;
        for (size_t i = 0; i < red.size(); ++i) {
            EXPECT_DOUBLE_EQ(red[i].x1, c.zones[i].first);
            EXPECT_DOUBLE_EQ(red[i].x2, c.zones[i].second);
            EXPECT_DOUBLE_EQ(red[i].y1, 0.25);
            EXPECT_DOUBLE_EQ(red[i].y2, 1.0);
            EXPECT_EQ(red[i].frameColor, VAL_RED);
        }
    }
}

// Green tolerance bands are drawn 0 to 0.35 high. In modes 0, 1 and 3 there is one band, tVal±tol,
// even with no edge. A lower end below 0 becomes 1, but exactly 0 stays 0, and the upper end is
// held at 2048. Mode 2 draws two bands around the edge centre, each half tol wide on either side.
// For example, centre 500 and tVal 200 put them at 400±10 and 600±10, with halves found by integer
// division (201 → 100, 21 → 10). Only the first band is clamped: 2050±100 stays 1950..2150. Mode 2
// with no edge draws no band.
TEST_F(BarGraph, ToleranceZonesByMode) {
    struct Case {
        int eMode, edcnt, tVal, tol, Ledge, Redge;
        std::vector<std::pair<double, double>> zones;
    };
    const Case cases[] = {
        {0, 2, 500, 50, 300, 700, {{450, 550}}},
        {3, 2, 500, 50, 300, 700, {{450, 550}}}, // centre cursor, single band
        {1, 2, 30, 50, 300, 700, {{1, 80}}},     // band starts below 0
        {0, 2, 50, 50, 300, 700, {{0, 100}}},    // exactly 0 is not below 0
        {0, 2, 2000, 100, 300, 700, {{1900, 2048}}},
        {0, 0, 500, 50, 300, 700, {{450, 550}}}, // no edge: the band is still drawn
        {2, 2, 200, 20, 400, 600, {{390, 410}, {590, 610}}},
        {2, 1, 201, 21, 400, 600, {{390, 410}, {590, 610}}}, // integer halves
        {2, 2, 200, 40, 80, 120, {{1, 20}, {180, 220}}},
        {2, 2, 100, 200, 1980, 2020, {{1850, 2048}, {1950, 2150}}}, // second zone not clamped
        {2, 0, 200, 20, 400, 600, {}},
    };
    for (const Case &c : cases) {
        s.params.eMode = c.eMode;
        frame.edcnt = c.edcnt;
        s.params.tVal = c.tVal;
        frame.tol = c.tol;
        frame.Ledge = c.Ledge;
        frame.Redge = c.Redge;
        PlotVIDEOBarGraph(s, frame);
        const auto green = Rects(VAL_GREEN);
        ASSERT_EQ(green.size(), c.zones.size()) << "eMode " << c.eMode << " tVal " << c.tVal;
        for (size_t i = 0; i < green.size(); ++i) {
            EXPECT_DOUBLE_EQ(green[i].x1, c.zones[i].first) << "eMode " << c.eMode;
            EXPECT_DOUBLE_EQ(green[i].x2, c.zones[i].second) << "eMode " << c.eMode;
            EXPECT_DOUBLE_EQ(green[i].y1, 0.0);
            EXPECT_DOUBLE_EQ(green[i].y2, 0.35);
        }
    }
    // The green zones lie on top of the red ones.
    std::vector<GraphRect> all;
    // The frame still holds the last case (Ledge 400, Redge 600); with two edges this gives two
    // red zones, then one green band drawn after them.
    s.params.eMode = 0;
    frame.edcnt = 2;
    PlotVIDEOBarGraph(s, frame);
    GetGraphRects(p(), PANEL_BARGRAPH, all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].fillColor, VAL_RED);
    EXPECT_EQ(all[1].fillColor, VAL_RED);
    EXPECT_EQ(all[2].fillColor, VAL_GREEN);
}

// The measured value is green only inside tVal-tol..tVal+tol, both ends included. The upper end is
// held at the line's 2048 counts: with 2040±20, 2048 is green but 2049 is red, although 2040+20 =
// 2060. A lower end below 0 still takes in 0.
TEST_F(BarGraph, ToleranceColourAtBandLimits) {
    struct Case {
        int tVal, tol, Mvalue, colour;
    };
    const Case cases[] = {
        {500, 20, 520, VAL_DK_GREEN},   {500, 20, 521, VAL_RED},
        {500, 20, 480, VAL_DK_GREEN},   {500, 20, 479, VAL_RED},
        {500, 0, 500, VAL_DK_GREEN},    {10, 20, 0, VAL_DK_GREEN},
        {2040, 20, 2048, VAL_DK_GREEN}, {2040, 20, 2049, VAL_RED},
        {30000, 5000, 2000, VAL_RED}, // band beyond the line
    };
    for (const Case &c : cases) {
        s.params.tVal = c.tVal;
        frame.tol = c.tol;
        frame.Mvalue = c.Mvalue;
        PlotVIDEOBarGraph(s, frame);
        EXPECT_EQ(BgColour(PANEL_MVALUE), c.colour) << c.tVal << "+-" << c.tol << " " << c.Mvalue;
        EXPECT_EQ(BgColour(PANEL_UMVALUE), c.colour) << c.tVal << "+-" << c.tol << " " << c.Mvalue;
    }
}

// The analogue current display shows Mvalue, and max and min come straight from the frame. The
// tolerance in millimetres depends on the sensor: 100 counts read 0.4 mm for ccdtype 104 below
// softversion 250, and 0.2 mm for version 250 or another ccdtype.
TEST_F(BarGraph, MeasuredValueDisplays) {
    frame.Ledge = 301;
    frame.Redge = 702;
    frame.Mvalue = 503;
    frame.anaMax = 610;
    frame.anaMin = 420;
    frame.tol = 100;
    s.params.slope = 2048;
    PlotVIDEOBarGraph(s, frame);
    EXPECT_EQ(IntVal(p(), PANEL_LEDGE), 301);
    EXPECT_EQ(IntVal(p(), PANEL_REDGE), 702);
    EXPECT_EQ(IntVal(p(), PANEL_MVALUE), 503);
    EXPECT_EQ(IntVal(p(), PANEL_ANACURRENT), 503);
    EXPECT_EQ(IntVal(p(), PANEL_ANAMAX), 610);
    EXPECT_EQ(IntVal(p(), PANEL_ANAMIN), 420);

    struct Case {
        uint16_t ccdtype, softversion;
        double mm;
    };
    const Case cases[] = {{104, 249, 0.4}, {104, 250, 0.2}, {103, 249, 0.2}};
    for (const Case &c : cases) {
        s.info.ccdtype = c.ccdtype;
        s.info.softversion = c.softversion;
        PlotVIDEOBarGraph(s, frame);
        EXPECT_NEAR(DoubleVal(PANEL_TOLERANCE_MM), c.mm, 1e-9) << c.ccdtype << "/" << c.softversion;
    }
}

// Each live value follows Mvalue only while its calibration step is ticked. Unticking step 1
// leaves LIVE1 at its last value, 640, while LIVE2 takes the next frame's 650.
TEST_F(BarGraph, LiveValuesOnlyWhileStepTicked) {
    const int popup = panels.pPopup;
    SetCtrlVal(popup, POPUP_LIVE1, 11);
    SetCtrlVal(popup, POPUP_LIVE2, 22);
    frame.Mvalue = 640;
    PlotVIDEOBarGraph(s, frame);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE1), 11);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE2), 22);

    SetCtrlVal(popup, POPUP_CHECKSTEP1, 1);
    PlotVIDEOBarGraph(s, frame);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE1), 640);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE2), 22);

    SetCtrlVal(popup, POPUP_CHECKSTEP1, 0);
    SetCtrlVal(popup, POPUP_CHECKSTEP2, 1);
    frame.Mvalue = 650;
    PlotVIDEOBarGraph(s, frame);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE1), 640);
    EXPECT_EQ(IntVal(popup, POPUP_LIVE2), 650);
}

// Whole units are truncated, not rounded: 4.9 s reads 4 s and 7199 s reads 119 min. Seconds are
// used below 120 s, minutes below 7200 s, and hours after that. A negative age reads 0 s.
TEST(ValueAge, SecondsThenMinutesThenHours) {
    const std::pair<double, const char *> cases[] = {
        {-0.2, "no reply for 0 s"},  {4.9, "no reply for 4 s"},      {119.9, "no reply for 119 s"},
        {120, "no reply for 2 min"}, {7199, "no reply for 119 min"}, {7200, "no reply for 2 h"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(ValueAgeText(seconds), text) << seconds;
}

// ---------------------------------------------------------------------------------------------
// Strip chart
// ---------------------------------------------------------------------------------------------

using StripChart = AcquisitionTest;

// The newest sample's six traces sit at the last slot, 6*99 = 594 onward. They are tVal+tol (at
// most 2047), tVal-tol (at least 1), tVal, Mvalue, and two traces that depend on anaMode. The
// fifth shows anaMax in modes 2, 4 and 5, the sixth shows anaMin in modes 3, 4 and 6, and
// otherwise both show Mvalue. The rows also show anaMin 2047 drawn as 1, and mode 4 with anaMax
// 300 below anaMin 400 falling back to Mvalue in both.
TEST_F(StripChart, NewestSampleTraces) {
    struct Case {
        int anaMode, tVal, tol, Mvalue, anaMax, anaMin;
        double traces[STRIP_TRACES];
    };
    const Case cases[] = {
        {0, 500, 20, 510, 600, 400, {520, 480, 500, 510, 510, 510}},
        {1, 500, 20, 510, 600, 400, {520, 480, 500, 510, 510, 510}},
        {2, 500, 20, 510, 600, 400, {520, 480, 500, 510, 600, 510}},
        {5, 500, 20, 510, 600, 400, {520, 480, 500, 510, 600, 510}},
        {3, 500, 20, 510, 600, 400, {520, 480, 500, 510, 510, 400}},
        {6, 500, 20, 510, 600, 2047, {520, 480, 500, 510, 510, 1}}, // minimum not yet seen
        {3, 500, 20, 510, 600, 2046, {520, 480, 500, 510, 510, 2046}},
        {4, 500, 20, 510, 600, 400, {520, 480, 500, 510, 600, 400}},
        {7, 500, 20, 510, 400, 400, {520, 480, 500, 510, 510, 510}},
        {4, 500, 20, 510, 300, 400, {520, 480, 500, 510, 510, 510}},
        {0, 30, 50, 40, 0, 0, {80, 1, 30, 40, 40, 40}},          // tol above tVal
        {0, 2000, 48, 40, 0, 0, {2047, 1952, 2000, 40, 40, 40}}, // at the line end
        {0, 2000, 100, 40, 0, 0, {2047, 1900, 2000, 40, 40, 40}},
    };
    for (const Case &c : cases) {
        s.params.anaMode = c.anaMode;
        s.params.tVal = c.tVal;
        frame.tol = c.tol;
        frame.Mvalue = c.Mvalue;
        frame.anaMax = c.anaMax;
        frame.anaMin = c.anaMin;
        PlotStripChart();
        for (int t = 0; t < STRIP_TRACES; ++t)
            EXPECT_DOUBLE_EQ(history.arrayNORM[594 + t], c.traces[t])
                << "anaMode " << c.anaMode << " trace " << t + 1;
    }
}

// The chart draws the history as it stands after each frame: the samples that exist, oldest at the
// left, newest at the right edge; never a slot no frame came for, nor a sample twice.
TEST_F(StripChart, DrawsTheSamplesOfTheHistoryThatExist) {
    // Trace index 3 is the Mvalue trace. An unexpected number of traces returns an empty vector,
    // so the comparison fails instead of reading out of range.
    const auto measured = [] {
        std::vector<std::vector<double>> traces;
        GetStripChartTraces(p(), PANEL_STRIPCHART, traces);
        return traces.size() == STRIP_TRACES ? traces[3] : std::vector<double>{};
    };
    for (int k = 1; k <= 3; ++k) {
        frame.Mvalue = uint16_t(100 * k);
        PlotStripChart();
    }
    // Three frames make three samples. The newest Mvalue is in the last slot (6*99+3 = 597), and
    // the chart draws only those three, not 97 empty slots before them.
    EXPECT_EQ(history.samples, 3);
    EXPECT_DOUBLE_EQ(history.arrayNORM[6 * 99 + 3], 300.0);
    EXPECT_EQ(measured(), (std::vector<double>{100, 200, 300}));
    // One screen shows exactly the history's length, with all six traces.
    EXPECT_EQ(Attr(PANEL_STRIPCHART, ATTR_POINTS_PER_SCREEN), HISTORY_SAMPLES);
    EXPECT_EQ(Attr(PANEL_STRIPCHART, ATTR_NUM_TRACES), 6);

    // A full history, and one frame more: still the last 100, the oldest one gone.
    for (int k = 4; k <= HISTORY_SAMPLES + 1; ++k) {
        // k runs up to HISTORY_SAMPLES+1, one frame past a full history; 100*k stays well inside
        // uint16_t.
        frame.Mvalue = uint16_t(100 * k);
        PlotStripChart();
    }
    // After the extra frame the first value (100) has gone, so the chart should hold 200 up to
    // (HISTORY_SAMPLES+1)*100, oldest first.
    std::vector<double> expected;
    for (int k = 2; k <= HISTORY_SAMPLES + 1; ++k)
        expected.push_back(100.0 * k);
    EXPECT_EQ(history.samples, HISTORY_SAMPLES);
    EXPECT_EQ(measured(), expected);
}

// With RAWSELECT 1 the left axis zooms around tVal. With tVal 500 and tol 30, tTol 19 gives
// 460..540 and tTol 20 gives 440..560. A value outside the window stretches that side past it: 541
// gives max 591 with tTol 19, and 600 gives 700 with tTol 20. The limits are held at 1 and 2047.
// With RAWSELECT 0 the scale is 0..2048 whatever the values. A window of zero width or with min
// above max is widened so min stays below max: 500 with tol 0 gives 499..501.
TEST_F(StripChart, VerticalRangeFullOrZoom) {
    struct Case {
        int rawSelect, tTol, tVal, tol, Mvalue;
        double min, max;
    };
    const Case cases[] = {
        {1, 19, 500, 30, 500, 460, 540},
        {1, 20, 500, 30, 500, 440, 560},
        {1, 19, 500, 30, 540, 460, 540},
        {1, 19, 500, 30, 541, 460, 591},
        {1, 20, 500, 30, 600, 440, 700},
        {1, 19, 500, 30, 400, 350, 540},
        {1, 20, 500, 30, 400, 300, 560},
        {1, 19, 2030, 30, 2040, 1990, 2047},
        {1, 19, 2030, 30, 2100, 1990, 2047},
        {1, 19, 20, 30, 20, 1, 60},
        {0, 19, 500, 30, 500, 0, 2048},
        {0, 20, 3000, 0, 3000, 0, 2048},
        // An empty or inverted window is widened so the chart keeps a valid scale.
        {1, 20, 500, 0, 500, 499, 501},
        {1, 20, 3000, 0, 3000, 2046, 3001},
    };
    for (const Case &c : cases) {
        SetCtrlVal(p(), PANEL_RAWSELECT, c.rawSelect);
        s.params.tTol = uint16_t(c.tTol);
        s.params.tVal = uint16_t(c.tVal);
        frame.tol = uint16_t(c.tol);
        frame.Mvalue = uint16_t(c.Mvalue);
        PlotStripChart();
        int mode = -1;
        double min = 0, max = 0;
        GetAxisScalingMode(p(), PANEL_STRIPCHART, VAL_LEFT_YAXIS, &mode, &min, &max);
        EXPECT_EQ(mode, VAL_MANUAL);
        EXPECT_DOUBLE_EQ(min, c.min)
            << "tTol " << c.tTol << " tVal " << c.tVal << " Mvalue " << c.Mvalue;
        EXPECT_DOUBLE_EQ(max, c.max)
            << "tTol " << c.tTol << " tVal " << c.tVal << " Mvalue " << c.Mvalue;
        EXPECT_LT(min, max);
    }
}

// ---------------------------------------------------------------------------------------------
// The loops against a scripted sensor
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> VideoBlock(int start, int count) {
    // Builds count big-endian 16-bit samples, each worth 3*(index)+1. Once blocks are put together
    // in order, sample i of adcbuf must read 3i+1, whatever block it came in.
    std::vector<uint8_t> b;
    for (int i = 0; i < count; ++i) {
        const uint16_t v = uint16_t(3 * (start + i) + 1);
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    return b;
}

// The sensor line and the trigger port must have different numbers; the trigger has its own port
// so its callback runs within the loop's event processing.
constexpr int SENSOR_PORT = 1;
constexpr int TRIGGER_PORT = 2;

// The window's loops, started and stopped with its buttons, against a scripted sensor; the
// trigger port is the test's way to act (click STOP, raise stop_flag) while a loop runs nested in
// its callback.
class AcquisitionLoop : public ::testing::Test {
protected:
    // Opens the sensor port on the pty's slave side and installs the frame notification, which the
    // loops depend on. RUN, STOP and VIDEO are bound to the real callbacks with this window.
    // AFTERACQ starts dimmed and EEPROM starts as the target, so ExpectLoopEnded can see both
    // reset by the loop. power, vThd, tVal and tTol are distinct so they can be spotted in request
    // words 0, 2, 8 and 9.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareSensorAndPanels(s));
        MapComPort(SENSOR_PORT, line.slavePath());
        ASSERT_GE(OpenComConfig(SENSOR_PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
        ASSERT_TRUE(trigger.opened());
        s.link.com = SENSOR_PORT;
        InstallFrameNotification(s.link);
        callbacks.Bind(p(), PANEL_RUN, CC_BTNRun, &w);
        callbacks.Bind(p(), PANEL_STOP, CC_BTNStop, &w);
        callbacks.Bind(p(), PANEL_VIDEO, CC_BTNVideo, &w);
        SetCtrlAttribute(p(), PANEL_RUN, ATTR_DIMMED, 0);
        SetCtrlAttribute(p(), PANEL_VIDEO, ATTR_DIMMED, 0);
        SetCtrlAttribute(p(), PANEL_AFTERACQ, ATTR_DIMMED, 1);
        // Acquisition switches the transfer target back to RAM.
        SetCtrlVal(p(), PANEL_RBTEEPROM, 1);
        s.params.target = EEPROM;
        s.params.power = 700;
        s.params.vThd = 480;
        s.params.tVal = 1000;
        s.params.tTol = 30;
    }
    void TearDown() override {
        // The scripted sensor is destroyed while the port is still open, before CloseCom.
        sensorPeer.reset();
        CloseCom(SENSOR_PORT);
    }
    // Starts a new scripted sensor on the line. It answers each request with `reply`, and an empty
    // reply sends nothing.
    void Play(ScriptedSensor::Reply reply) {
        sensorPeer = std::make_unique<ScriptedSensor>(line, std::move(reply));
    }

    // What every ended loop leaves behind: stop_flag raised, RUN, VIDEO and AFTERACQ usable again,
    // and the transfer target back on RAM on the panel and in the parameters.
    void ExpectLoopEnded() {
        EXPECT_EQ(s.link.stop_flag, 1);
        EXPECT_EQ(Dimmed(p(), PANEL_RUN), 0);
        EXPECT_EQ(Dimmed(p(), PANEL_VIDEO), 0);
        EXPECT_EQ(Dimmed(p(), PANEL_AFTERACQ), 0);
        EXPECT_EQ(IntVal(p(), PANEL_RBTRAM), 1);
        EXPECT_EQ(IntVal(p(), PANEL_RBTEEPROM), 0);
        EXPECT_EQ(s.params.target, RAM);
    }
    // A command exchange goes through: proof the frame notification is installed.
    bool NotificationInstalled() {
        // The scripted peer is removed first, so the test itself reads the order-2 request from
        // the line and writes the reply. A result of 1 with pp[0] = 4321 shows that the reply
        // reached the link through the notification.
        sensorPeer.reset();
        SendRequest(s.link, 2);
        if (line.read(FRAME_LEN).size() != size_t(FRAME_LEN))
            return false;
        const uint16_t words[PNUM] = {4321};
        line.write(ReplyFrame(2, words));
        return WaitForReply(s.link) == 1 && s.link.pp[0] == 4321;
    }

    Window w;
    // A reference into w, so it must be declared after w.
    Sensor &s = w.sensor;
    BoundCallbacks callbacks;
    PtyPair line;
    TriggerPort trigger{TRIGGER_PORT};
    std::unique_ptr<ScriptedSensor> sensorPeer;
};

// Measurement frame number k (from 0): distinct values, setpoint 777 from the sensor.
void MeasurementWords(int k, uint16_t *w) {
    // Frame k has Ledge 900+k, Redge 1100+k and Mvalue 1000+k, so frames can be told apart. Word 5
    // is the sensor's setpoint, 777. mvstart and mvend are 600, above the loop's vThd of 480.
    const uint16_t words[PNUM] = {uint16_t(900 + k),
                                  uint16_t(1100 + k),
                                  uint16_t(1000 + k),
                                  500,
                                  0,
                                  777,
                                  25,
                                  2,
                                  600,
                                  600,
                                  0,
                                  1050,
                                  950,
                                  0,
                                  0,
                                  0};
    std::memcpy(w, words, sizeof words);
}

using RunMode = AcquisitionLoop;

// The sixth order-8 request is left unanswered, and the trigger clicks STOP meanwhile. The loop
// must end there, with no seventh request and no time-out. Frames 0 to 4 were answered, so 1004 is
// on display. From the second request on, word 8 carries 777, because decoding the first reply
// replaced tVal.
TEST_F(RunMode, PollsUntilStopAndSendsTheParameterFrame) {
    constexpr int STOP_AT = 6;
    int dimmedInLoop = -1, runDimmedAfterStop = -1, stripVisible = -1, videoVisible = -1;
    // Runs nested within the loop's event processing. It records the state while the loop runs and
    // just after STOP, when the buttons must already be usable again.
    trigger.action = [&] {
        dimmedInLoop = Dimmed(p(), PANEL_RUN);
        stripVisible = Attr(PANEL_STRIPCHART, ATTR_VISIBLE);
        videoVisible = Attr(PANEL_VIDEOGRAPH, ATTR_VISIBLE);
        ClickCtrl(p(), PANEL_STOP);
        runDimmedAfterStop = Dimmed(p(), PANEL_RUN);
    };
    Play([&](const Request &r, int index) -> std::vector<uint8_t> {
        if (r.order != 8)
            return {};
        if (index + 1 == STOP_AT) {
            trigger.fire(); // STOP while this request is still unanswered
            return {};
        }
        uint16_t words[PNUM];
        MeasurementWords(index, words);
        return ReplyFrame(8, words);
    });

    ClickCtrl(p(), PANEL_RUN); // returns when run mode has ended

    const auto requests = sensorPeer->Requests();
    // Exactly STOP_AT requests: STOP ends the loop before it sends another one.
    ASSERT_EQ(int(requests.size()), STOP_AT);
    EXPECT_EQ(dimmedInLoop, 1);
    EXPECT_EQ(runDimmedAfterStop, 0); // STOP enables the buttons at once
    EXPECT_EQ(stripVisible, 1);
    EXPECT_EQ(videoVisible, 0);
    ExpectLoopEnded();
    EXPECT_EQ(StatusLine(), "Line Ok!");

    // Every request carries the parameter frame; from the second on with the sensor's setpoint.
    for (int k = 0; k < STOP_AT; ++k) {
        EXPECT_EQ(requests[k].order, 8);
        EXPECT_EQ(requests[k].words[0], 700);
        EXPECT_EQ(requests[k].words[2], 480);
        EXPECT_EQ(requests[k].words[8], k == 0 ? 1000 : 777) << "request " << k;
        EXPECT_EQ(requests[k].words[9], 30);
    }
    // The last answered frame is on display.
    EXPECT_EQ(w.displays.Last().Mvalue, 1000 + STOP_AT - 2);
    EXPECT_EQ(IntVal(p(), PANEL_MVALUE), 1000 + STOP_AT - 2);
    EXPECT_EQ(s.params.tVal, 777);
    EXPECT_DOUBLE_EQ(w.displays.History().arrayNORM[6 * 99 + 3], 1000 + STOP_AT - 2);
    EXPECT_DOUBLE_EQ(w.displays.History().arrayNORM[6 * 98 + 3], 1000 + STOP_AT - 3);
    EXPECT_EQ(s.link.rx_flag, 0);
    EXPECT_EQ(s.link.graphrefresh, 0);
}

// Here the stop_flag is raised directly, not with STOP. RUN is still dimmed at that moment, and
// the loop must still end well before TIMEOUT.
TEST_F(RunMode, EndsWhenAnotherCallbackRaisesStopFlag) {
    int runDimmedInLoop = -1;
    trigger.action = [&] {
        s.link.stop_flag = 1; // as closing the panel or a port change does
        runDimmedInLoop = Dimmed(p(), PANEL_RUN);
    };
    Play([&](const Request &r, int index) -> std::vector<uint8_t> {
        uint16_t words[PNUM];
        MeasurementWords(index, words);
        // The trigger fires on the fourth request but that request is still answered, so at least
        // four order-8 requests are seen.
        if (index == 3)
            trigger.fire();
        return r.order == 8 ? ReplyFrame(8, words) : std::vector<uint8_t>{};
    });

    const double t0 = Timer();
    ClickCtrl(p(), PANEL_RUN);
    EXPECT_LT(Timer() - t0, TIMEOUT); // not ended by a time-out

    EXPECT_EQ(runDimmedInLoop, 1);
    EXPECT_GE(sensorPeer->Requests(8).size(), 4u);
    ExpectLoopEnded();
    EXPECT_EQ(StatusLine(), "Line Ok!");
}

// With no reply the loop gives up after one request, a little over TIMEOUT and within a second
// more, and shows the time-out status.
TEST_F(RunMode, SilentSensorTimesOut) {
    Play([](const Request &, int) { return std::vector<uint8_t>{}; });
    const double t0 = Timer();
    ClickCtrl(p(), PANEL_RUN);
    const double elapsed = Timer() - t0;
    EXPECT_GT(elapsed, TIMEOUT);
    EXPECT_LT(elapsed, TIMEOUT + 1.0);
    EXPECT_EQ(StatusLine(), "Timeout RS232-Line!");
    ExpectLoopEnded();
    EXPECT_EQ(sensorPeer->Requests().size(), 1u);
}

using VideoMode = AcquisitionLoop;

// Answers order 8 with frame k, order 9 and 11 with their video blocks; the `stopAt`-th order-8
// request also sends the trigger.
ScriptedSensor::Reply VideoSensor(int stopAt, std::atomic<int> *frames,
                                  const std::function<void()> &trigger) {
    // frames counts order-8 requests across the whole loop, so frame k follows the cycle and not
    // the request index. Order 9 returns a 64-sample block from the offset in word 0, and order 11
    // returns one 256-sample block.
    return [=](const Request &r, int) -> std::vector<uint8_t> {
        if (r.order == 8) {
            const int k = (*frames)++;
            if (k + 1 == stopAt)
                trigger();
            uint16_t words[PNUM];
            MeasurementWords(k, words);
            return ReplyFrame(8, words);
        }
        if (r.order == 9)
            return VideoBlock(r.words[0], 64);
        if (r.order == 11)
            return VideoBlock(0, 256);
        return {};
    };
}

// Board types 0 and 100 read the video in four order-9 blocks per cycle, at offsets 0, 64, 128 and
// 192, with word 1 set to 1 only on the last. Type 7 reads one order-11 block per cycle, with all
// request words zero. The trigger on the second frame clicks STOP, and that frame is still
// answered, so Mvalue 1001 is on display.
TEST_F(VideoMode, ReadsVideoBlocksByBoardTypeUntilStop) {
    constexpr int CYCLES = 2;
    for (uint16_t pcbtype : {uint16_t(0), uint16_t(100), uint16_t(7)}) {
        SCOPED_TRACE(testing::Message() << "pcbtype " << pcbtype);
        s.info.pcbtype = pcbtype;
        s.info.ccdvirtpixel = 1536;
        // Clearing the buffer and dimming AFTERACQ again for each board type means one type's run
        // cannot pass for another's.
        std::fill(std::begin(s.info.adcbuf), std::end(s.info.adcbuf), 0);
        SetCtrlAttribute(p(), PANEL_AFTERACQ, ATTR_DIMMED, 1);
        std::atomic<int> frames{0};
        int dimmedInLoop = -1;
        trigger.action = [&] {
            dimmedInLoop = Dimmed(p(), PANEL_VIDEO);
            ClickCtrl(p(), PANEL_STOP);
        };
        Play(VideoSensor(CYCLES, &frames, [this] { trigger.fire(); }));

        ClickCtrl(p(), PANEL_VIDEO);
        // The requests are copied out before the peer is destroyed, because NotificationInstalled
        // then needs the line for itself.
        const auto measurement = sensorPeer->Requests(8);
        const auto blocks64 = sensorPeer->Requests(9);
        const auto blocks256 = sensorPeer->Requests(11);
        sensorPeer.reset();

        ASSERT_EQ(measurement.size(), size_t(CYCLES));
        EXPECT_EQ(dimmedInLoop, 1);
        ExpectLoopEnded();
        EXPECT_EQ(Attr(PANEL_VIDEOGRAPH, ATTR_VISIBLE), 1);
        EXPECT_EQ(Attr(PANEL_STRIPCHART, ATTR_VISIBLE), 0);
        int mode = -1;
        double min = 0, max = 0;
        GetAxisScalingMode(p(), PANEL_VIDEOGRAPH, VAL_XAXIS, &mode, &min, &max);
        EXPECT_DOUBLE_EQ(min, 1.0);
        EXPECT_DOUBLE_EQ(max, 1536.0);

        if (pcbtype == 0 || pcbtype == 100) {
            ASSERT_EQ(blocks64.size(), size_t(4 * CYCLES));
            EXPECT_TRUE(blocks256.empty());
            for (size_t i = 0; i < blocks64.size(); ++i) {
                EXPECT_EQ(blocks64[i].words[0], 64 * (i % 4));
                EXPECT_EQ(blocks64[i].words[1], i % 4 == 3 ? 1 : 0);
                for (int w = 2; w < PNUM; ++w)
                    EXPECT_EQ(blocks64[i].words[w], 0);
            }
        } else {
            EXPECT_TRUE(blocks64.empty());
            ASSERT_EQ(blocks256.size(), size_t(CYCLES));
            for (int w = 0; w < PNUM; ++w)
                EXPECT_EQ(blocks256[0].words[w], 0);
        }
        for (int i = 0; i < VIDEO_SAMPLES; ++i)
            ASSERT_EQ(s.info.adcbuf[i], 3 * i + 1) << "sample " << i;

        // From the second cycle on, the request carries the previous measurement frame.
        uint16_t previous[PNUM];
        // The second measurement request carries frame 0's sixteen words just as they came back.
        MeasurementWords(0, previous);
        for (int w = 0; w < PNUM; ++w)
            EXPECT_EQ(measurement[1].words[w], previous[w]) << "word " << w;
        EXPECT_EQ(w.displays.Last().Mvalue, 1000 + CYCLES - 1);
        EXPECT_EQ(IntVal(p(), PANEL_MVALUE), 1000 + CYCLES - 1);
        EXPECT_TRUE(NotificationInstalled());
    }
}

TEST_F(VideoMode, SilentSensorTimesOut) {
    Play([](const Request &, int) { return std::vector<uint8_t>{}; });
    const double t0 = Timer();
    ClickCtrl(p(), PANEL_VIDEO);
    EXPECT_GT(Timer() - t0, TIMEOUT);
    EXPECT_EQ(StatusLine(), "Timeout RS232-Line!");
    ExpectLoopEnded();
    const auto requests = sensorPeer->Requests();
    sensorPeer.reset();
    // A missing measurement frame ends the loop before any video block is asked for; the loop must
    // still leave the frame notification in place.
    ASSERT_EQ(requests.size(), 1u); // no block read after a missing frame
    EXPECT_EQ(requests[0].order, 8);
    EXPECT_TRUE(NotificationInstalled());
}

// Setting the control fills every threshold-array entry with 321 but leaves vThd at 500. It
// redraws the two curves: the video (sample 10 = 2*10 = 20) and the flat threshold line.
TEST(VideoThreshold, ControlMovesOnlyTheThresholdLine) {
    Window w;
    Sensor &s = w.sensor;
    ASSERT_NO_FATAL_FAILURE(PrepareSensorAndPanels(s));
    BoundCallbacks callbacks;
    callbacks.Bind(p(), PANEL_VIDEOTHRESHOLD, CC_NUMVideoThreshold, &w);
    s.info.YMAXADC = 1024;
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        s.info.adcbuf[i] = uint16_t(2 * i);
        s.info.xArray8[i] = 1 + 8 * i;
    }
    s.params.vThd = 500;
    OperateCtrl(p(), PANEL_VIDEOTHRESHOLD, 321);
    for (uint16_t t : s.params.thdArray)
        ASSERT_EQ(t, 321);
    EXPECT_EQ(s.params.vThd, 500); // taken only when the panel is next read

    std::vector<GraphCurve> curves;
    GetGraphCurves(p(), PANEL_VIDEOGRAPH, curves);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].y[10], 20.0);
    EXPECT_EQ(curves[1].y[10], 321.0);
}

} // namespace
