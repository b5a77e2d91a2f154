// The parameter set on the panel, the parameter file, SEND/GET and the target buttons, the video
// curve and the logo area, against the real layout file on the offscreen platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/callbacks.h"
#include "app/port_start.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/file_folders.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "logo/logo.h"
#include "platform/runtime.h"
#include "tests/support/layout_panels.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_sensor.h"
#include "tests/support/unprivileged.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Reads a main panel control as an unsigned 16-bit value; a failed read is reported with the
// control id and gives 0.
unsigned short PanelWord(int control) {
    unsigned short value = 0;
    EXPECT_GE(GetCtrlVal(panels.pHandle, control, &value), 0) << "control " << control;
    return value;
}

// The same for a float on the popup panel, where gain and offset are shown.
float PopupFloat(int control) {
    float value = 0;
    EXPECT_GE(GetCtrlVal(panels.pPopup, control, &value), 0) << "control " << control;
    return value;
}

// A window's parameter set on the panels; its transfer callbacks are called as the window binds
// them.
class Params : public ::testing::Test {
protected:
    // Panels first, then the start values shown on them; the status "before" lets a test see
    // whether an action wrote the status line.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(s.link));
        StartValues();
        SetCtrlVal(panels.pHandle, PANEL_STATUS, "before");
    }
    // Drops the file-select hook a ParamFile test may have set and closes port 1, which ParamLine
    // opens.
    void TearDown() override {
        SetFileSelectHook(nullptr);
        CloseCom(1);
    }
    // InitVars' start values, a sensor with 2048 position counts, shown on the panel.
    void StartValues() {
        // Starts from value-initialized sets, so every word not named below is zero.
        s.params = ParameterSet{};
        s.info = SensorInfo{};
        ParameterSet &v = s.params;
        v.power = 500;
        v.rs232Mode = 0;
        v.vThd = 512;
        v.anaMode = 0;
        v.polarity = 1;
        v.eMode = 1;
        v.eBeg = 1;
        v.eEnd = 1024;
        v.tVal = 512;
        v.tTol = 100;
        v.eHardware = 1;
        v.slope = SLOPE_x1024;
        v.intersect = YOFFSET;
        v.target = RAM;
        // The pixel count bounds the edge, tolerance and bar picture values below: 2048 turns up
        // as their upper limit.
        s.info.ccdvirtpixel = 2048;
        s.info.YMAXADC = 1024;
        s.info.softversion = 245;
        // X positions 0, 8, 16 and so on, which the video curve tests expect back.
        for (int i = 0; i < VIDEO_SAMPLES; ++i)
            s.info.xArray8[i] = 8.0 * i;
        // Clears the bar graph so a test sees only what SetPanelValues draws.
        DeleteGraphPlot(panels.pHandle, PANEL_BARGRAPH, ALL_PLOTS, VAL_IMMEDIATE_DRAW);
        SetPanelValues();
    }
    // The panel shows the window's set, its modified mark against the window's copy.
    void SetPanelValues() { ::SetPanelValues(s, w.copy); }

    // w owns the sensor; s is a reference bound after w is built.
    Window w;
    Sensor &s = w.sensor;
};

// ---------------------------------------------------------------------------------------------
// Panel binding
// ---------------------------------------------------------------------------------------------

struct BoundCase {
    const char *what;
    // A pointer to a member word, so one table drives every parameter: in is written, after is
    // what SetPanelValues leaves in the variable, shown is what the control then holds.
    uint16_t ParameterSet::*var;
    uint16_t in;
    uint16_t after;
    bool onPopup;
    int control;
    double shown;
};

// Some words out of range fall back to a start value (power 1001 to 500, anaMode 9 to 0, eBeg 3000
// to 1, slope 65535 to 1024), others are held at the edge (vThd 30 to 50, eEnd 3000 to 2048,
// average 1025 to 1024); tVal is not bounded. With type 0 and firmware 245 the popup shows
// slope/1024 as gain and intersect minus 30000 as offset: 29880 shows as -120.
const BoundCase BOUND_CASES[] = {
    {"power 1001", &ParameterSet::power, 1001, 500, false, PANEL_POWER, 500},
    {"power 1000", &ParameterSet::power, 1000, 1000, false, PANEL_POWER, 1000},
    {"rs232Mode 2", &ParameterSet::rs232Mode, 2, 0, false, PANEL_RS232MODE, 0},
    {"vThd 30", &ParameterSet::vThd, 30, 50, false, PANEL_VIDEOTHRESHOLD, 50},
    {"vThd 999", &ParameterSet::vThd, 999, 950, false, PANEL_VIDEOTHRESHOLD, 950},
    {"vThd 950", &ParameterSet::vThd, 950, 950, false, PANEL_VIDEOTHRESHOLD, 950},
    {"anaMode 9", &ParameterSet::anaMode, 9, 0, false, PANEL_ANAMODE, 0},
    {"anaMode 7", &ParameterSet::anaMode, 7, 7, false, PANEL_ANAMODE, 7},
    {"polarity 5", &ParameterSet::polarity, 5, 1, false, PANEL_POLARITY, 1},
    {"eMode 4", &ParameterSet::eMode, 4, 4, false, PANEL_EMODE, 4},
    {"eMode 9", &ParameterSet::eMode, 9, 4, false, PANEL_EMODE, 4},
    {"tTol 0", &ParameterSet::tTol, 0, 1, false, PANEL_TOLERANCE, 1},
    {"tTol 3000", &ParameterSet::tTol, 3000, 2048, false, PANEL_TOLERANCE, 2048},
    {"deltaTol 0", &ParameterSet::deltaTol, 0, 1, false, PANEL_DELTATOL, 1},
    {"deltaTol 2049", &ParameterSet::deltaTol, 2049, 2048, false, PANEL_DELTATOL, 2048},
    {"eBeg 3000", &ParameterSet::eBeg, 3000, 1, false, PANEL_EDGELEFT, 1},
    {"eBeg 2048", &ParameterSet::eBeg, 2048, 2048, false, PANEL_EDGELEFT, 2048},
    {"eEnd 3000", &ParameterSet::eEnd, 3000, 2048, false, PANEL_EDGERIGHT, 2048},
    {"eEnd 0", &ParameterSet::eEnd, 0, 1, false, PANEL_EDGERIGHT, 1},
    {"eHardware 7", &ParameterSet::eHardware, 7, 3, false, PANEL_HARDWARE, 3},
    {"average 1025", &ParameterSet::average, 1025, 1024, false, PANEL_AVERAGE, 1024},
    {"tVal unchecked", &ParameterSet::tVal, 65535, 65535, false, PANEL_SETPOINT, 65535},
    {"slope 65535", &ParameterSet::slope, 65535, 1024, true, POPUP_SLOPE, 1.0},
    {"slope 65534", &ParameterSet::slope, 65534, 65534, true, POPUP_SLOPE, 65534.0 / 1024},
    {"intersect 60001", &ParameterSet::intersect, 60001, 30000, true, POPUP_INTERSECT, 0.0},
    {"intersect 60000", &ParameterSet::intersect, 60000, 60000, true, POPUP_INTERSECT, 30000.0},
    {"intersect 29880", &ParameterSet::intersect, 29880, 29880, true, POPUP_INTERSECT, -120.0},
};

// StartValues per case resets both the set and the panels, so a bounded value from one case cannot
// show in the next.
TEST_F(Params, DisplayBoundsChangeTheVariableAndTheControl) {
    for (const BoundCase &c : BOUND_CASES) {
        SCOPED_TRACE(c.what);
        StartValues();
        // Writes the test value through the member pointer.
        s.params.*c.var = c.in;
        SetPanelValues();
        EXPECT_EQ(s.params.*c.var, c.after);
        if (c.onPopup)
            EXPECT_FLOAT_EQ(PopupFloat(c.control), float(c.shown));
        else
            EXPECT_EQ(PanelWord(c.control), c.shown);
    }
}

// Round trip: show the set, wipe it, read it back from the panels.
TEST_F(Params, PanelRoundTripKeepsEveryWordInItsControl) {
    // Distinct values that every control can hold: a swapped binding shows up as a mismatch.
    ParameterSet &v = s.params;
    v.power = 750, v.rs232Mode = 1, v.vThd = 300, v.anaMode = 3, v.polarity = 0, v.eMode = 2;
    v.eBeg = 11, v.eEnd = 1500, v.tVal = 777, v.tTol = 42, v.eHardware = 2, v.average = 16;
    v.opMode = 1, v.deltaTol = 33, v.trigMode = 2, v.slope = 1536, v.intersect = 29880;
    SetPanelValues();
    // Copy taken after SetPanelValues, since it may bound values before showing them.
    const ParameterSet shown = s.params;
    // All zero, so each word compared below can only have come from its control.
    s.params = ParameterSet{};
    GetPanelValues(s);
    const uint16_t ParameterSet::*words[] = {
        &ParameterSet::power,   &ParameterSet::rs232Mode, &ParameterSet::vThd,
        &ParameterSet::anaMode, &ParameterSet::polarity,  &ParameterSet::eMode,
        &ParameterSet::eBeg,    &ParameterSet::eEnd,      &ParameterSet::tVal,
        &ParameterSet::tTol,    &ParameterSet::eHardware, &ParameterSet::average,
        &ParameterSet::opMode,  &ParameterSet::deltaTol,  &ParameterSet::trigMode,
        &ParameterSet::slope,   &ParameterSet::intersect};
    // On a mismatch the index names the word in the list above.
    for (size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(s.params.*words[i], shown.*words[i]) << "word #" << i;
}

struct GainCase {
    uint16_t ccdtype, softversion;
    double gain, offset;
    uint16_t slope, intersect;
    float shownGain;
};

TEST_F(Params, GainAndOffsetAreTruncatedWithTheSensorsScale) {
    const GainCase cases[] = {
        {0, 245, 0.99999, 0.0, 1023, 30000, 0.9990234f},
        {0, 245, 1.5, -120.0, 1536, 29880, 1.5f},
        {104, 249, 1.5, -120.7, 768, 29879, 1.5f},
        {104, 250, 1.5, 0.9, 1536, 30000, 1.5f},
    };
    for (const GainCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.ccdtype << " fw " << c.softversion
                                        << " gain " << c.gain << " offset " << c.offset);
        s.info.ccdtype = c.ccdtype;
        s.info.softversion = c.softversion;
        SetCtrlVal(panels.pPopup, POPUP_SLOPE, c.gain);
        SetCtrlVal(panels.pPopup, POPUP_INTERSECT, c.offset);
        // GetPanelValues reads the popup into slope and intersect with the scale of the type and
        // firmware set just above.
        GetPanelValues(s);
        EXPECT_EQ(s.params.slope, c.slope);
        EXPECT_EQ(s.params.intersect, c.intersect);
        // Shown again to read back the gain the stored slope stands for.
        SetPanelValues();
        EXPECT_NEAR(PopupFloat(POPUP_SLOPE), c.shownGain, 1e-7);
    }
}

// The gain and offset fields take only what the words can hold, with the sensor's scale: what a
// user types beyond it is held at the edge of the range, never wrapped into another value on its
// way to the sensor (a gain of 70 used to arrive as 6.0, an offset of 40000 as -25536).
TEST_F(Params, GainAndOffsetFieldsHoldOnlyWhatTheWordsCan) {
    struct Case {
        uint16_t ccdtype, softversion;
        double typedGain, typedOffset;
        double maxGain;
        uint16_t slope, intersect;
    };
    // Typed values beyond the control ranges are held at the edge: gain 70 at scale 1024 becomes
    // 65535/1024, slope 65535; gain 100 at scale 512 lies inside and gives 51200; offsets are held
    // to -30000..35535, giving intersect 0 or 65535 at the edges; a negative gain gives slope 0.
    const Case cases[] = {
        {102, 251, 70.0, 40000.0, 65535.0 / 1024, 65535, 65535},
        {104, 249, 200.0, -40000.0, 65535.0 / 512, 65535, 0},
        {104, 249, 100.0, 35535.0, 65535.0 / 512, 51200, 65535},
        {102, 251, -3.0, -30000.0, 65535.0 / 1024, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.ccdtype << " fw " << c.softversion << " gain " << c.typedGain);
        s.info.ccdtype = c.ccdtype;
        s.info.softversion = c.softversion;
        SetPanelValues(); // the ranges follow the sensor's scale
        double min = -1, max = -1;
        ASSERT_EQ(GetCtrlRange(panels.pPopup, POPUP_SLOPE, &min, &max), 0);
        EXPECT_EQ(min, 0.0);
        EXPECT_NEAR(max, c.maxGain, 1e-6);
        char tip[200] = {};
        GetCtrlAttribute(panels.pPopup, POPUP_SLOPE, ATTR_TOOLTIP_TEXT, tip, int(sizeof tip));
        // The tooltip names the top gain for the scale: 127.998 for 512, 63.999 for 1024.
        EXPECT_NE(std::string(tip).find(c.maxGain > 100 ? "127.998" : "63.999"), std::string::npos)
            << tip;
        ASSERT_EQ(GetCtrlRange(panels.pPopup, POPUP_INTERSECT, &min, &max), 0);
        EXPECT_EQ(min, -30000.0);
        EXPECT_EQ(max, 35535.0);

        // OperateCtrl enters the value as a user would, so the control's range applies before
        // GetPanelValues reads it.
        OperateCtrl(panels.pPopup, POPUP_SLOPE, c.typedGain);
        OperateCtrl(panels.pPopup, POPUP_INTERSECT, c.typedOffset);
        GetPanelValues(s);
        EXPECT_EQ(s.params.slope, c.slope);
        EXPECT_EQ(s.params.intersect, c.intersect);
    }
}

// The millimetre field shows tTol times the gain divided by 1000: slope 2048 at scale 1024 is gain
// 2, so 100 gives 0.2; at scale 512 gain 4 gives 0.4; gain 1 with 2048 gives 2.048.
TEST_F(Params, ToleranceInMillimetresUsesTheGain) {
    const struct {
        uint16_t ccdtype, softversion, slope, tTol;
        double mm;
    } cases[] = {
        {0, 245, 2048, 100, 0.2},
        {104, 249, 2048, 100, 0.4},
        {104, 250, 2048, 100, 0.2},
        {0, 245, 1024, 2048, 2.048},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.ccdtype << " fw " << c.softversion);
        s.info.ccdtype = c.ccdtype;
        s.info.softversion = c.softversion;
        s.params.slope = c.slope;
        s.params.tTol = c.tTol;
        SetPanelValues();
        double mm = 0;
        GetCtrlVal(panels.pHandle, PANEL_TOLERANCE_MM, &mm);
        EXPECT_NEAR(mm, c.mm, 1e-9);
    }
}

// In these cases eHardware 1 and 3 dim the tolerance, and anaMode 2 and 7 show all five analog
// controls while 0 and 1 hide them.
TEST_F(Params, DimmingAndAnalogGroupFollowTheSet) {
    const struct {
        uint16_t eHardware, anaMode;
        int dimmed, visible;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 0, 1}, {3, 7, 1, 1}};
    const int group[] = {PANEL_ANACURRENT, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_ANAEXTRA1,
                         PANEL_ANAEXTRA2};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "eHardware " << c.eHardware << " anaMode " << c.anaMode);
        s.params.eHardware = c.eHardware;
        s.params.anaMode = c.anaMode;
        SetPanelValues();
        int dimmed = -1;
        GetCtrlAttribute(panels.pHandle, PANEL_TOLERANCE, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, c.dimmed);
        for (int control : group) {
            int visible = -1;
            GetCtrlAttribute(panels.pHandle, control, ATTR_VISIBLE, &visible);
            EXPECT_EQ(visible, c.visible) << "control " << control;
        }
    }
}

// Cursor 1 is set to a value SetPanelValues must not move, and the plots are cleared so only the
// rectangles it draws are found.
TEST_F(Params, BarPictureShowsLineBandAndWindowCursors) {
    SetGraphCursor(panels.pHandle, PANEL_BARGRAPH, 1, 777.0, 1.0);
    DeleteGraphPlot(panels.pHandle, PANEL_BARGRAPH, ALL_PLOTS, VAL_IMMEDIATE_DRAW);
    s.params.tVal = 50;
    s.params.tTol = 100;
    s.params.eBeg = 10;
    s.params.eEnd = 1000;
    SetPanelValues();

    std::vector<GraphRect> rects;
    GetGraphRects(panels.pHandle, PANEL_BARGRAPH, rects);
    ASSERT_EQ(rects.size(), 2u);
    // The grey line spans the whole pixel range 0..2048 at height 1.
    const GraphRect &line = rects[0];
    EXPECT_EQ(line.x1, 0.0);
    EXPECT_EQ(line.y1, 0.0);
    EXPECT_EQ(line.x2, 2048.0);
    EXPECT_EQ(line.y2, 1.0);
    EXPECT_EQ(line.frameColor, VAL_GRAY160);
    EXPECT_EQ(line.fillColor, VAL_GRAY160);
    // The green band is centred on tVal with half-width tTol: 50 - 100 = -50 to 50 + 100 = 150, at
    // height 0.25.
    const GraphRect &band = rects[1];
    EXPECT_EQ(band.x1, -50.0);
    EXPECT_EQ(band.y1, 0.0);
    EXPECT_EQ(band.x2, 150.0);
    EXPECT_EQ(band.y2, 0.25);
    EXPECT_EQ(band.frameColor, VAL_GREEN);
    EXPECT_EQ(band.fillColor, VAL_GREEN);

    // Cursors 2 and 3 mark eBeg and eEnd at height 0.75; cursor 1 keeps 777.
    const struct {
        int cursor;
        double x, y;
    } cursors[] = {{1, 777.0, 1.0}, {2, 10.0, 0.75}, {3, 1000.0, 0.75}};
    for (const auto &c : cursors) {
        double x = 0, y = 0;
        GetGraphCursor(panels.pHandle, PANEL_BARGRAPH, c.cursor, &x, &y);
        EXPECT_EQ(x, c.x) << "cursor " << c.cursor;
        EXPECT_EQ(y, c.y) << "cursor " << c.cursor;
    }
    int mode = -1;
    double min = 0, max = 0;
    // The x axis is fixed to 1..2048, the pixel count.
    GetAxisScalingMode(panels.pHandle, PANEL_BARGRAPH, VAL_XAXIS, &mode, &min, &max);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_EQ(min, 1.0);
    EXPECT_EQ(max, 2048.0);
}

// ---------------------------------------------------------------------------------------------
// Video curve
// ---------------------------------------------------------------------------------------------

TEST_F(Params, VideoCurveIsRedSignalThenGreenThreshold) {
    // The y axis top follows YMAXADC; sample 7 at 1023 lies above it and is still plotted
    // unchanged.
    s.info.YMAXADC = 256;
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        s.info.adcbuf[i] = uint16_t(i == 7 ? 1023 : 4 * i);
    for (uint16_t &t : s.params.thdArray)
        t = 100;
    // Plots the signal from adcbuf over xArray8 and the threshold from thdArray.
    PlotVIDEOCurve(s);
    PlotVIDEOCurve(s); // the second call replaces the first

    std::vector<GraphCurve> curves;
    GetGraphCurves(panels.pHandle, PANEL_VIDEOGRAPH, curves);
    // Two curves, not four: the second call replaced both.
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].color, VAL_RED);
    EXPECT_EQ(curves[1].color, VAL_DK_GREEN);
    for (const GraphCurve &c : curves)
        ASSERT_EQ(c.x.size(), size_t(VIDEO_SAMPLES));
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        EXPECT_EQ(curves[0].x[i], 8.0 * i);
        EXPECT_EQ(curves[0].y[i], s.info.adcbuf[i]);
        EXPECT_EQ(curves[1].x[i], 8.0 * i);
        EXPECT_EQ(curves[1].y[i], 100.0);
    }
    int mode = -1;
    double min = -1, max = 0;
    GetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_LEFT_YAXIS, &mode, &min, &max);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_EQ(min, 0.0);
    EXPECT_EQ(max, 256.0);
}

TEST_F(Params, ShowingTheSetMovesTheThresholdLineOnly) {
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        s.info.adcbuf[i] = uint16_t(i);
    s.params.vThd = 30; // shown as 50
    // SetPanelValues bounds vThd to 50, fills every thdArray entry with it and redraws; the signal
    // curve still follows adcbuf, sample 200 at 200.
    SetPanelValues();
    for (uint16_t t : s.params.thdArray)
        ASSERT_EQ(t, 50);
    std::vector<GraphCurve> curves;
    GetGraphCurves(panels.pHandle, PANEL_VIDEOGRAPH, curves);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].y[200], 200.0);
    EXPECT_EQ(curves[1].y[200], 50.0);
}

// ---------------------------------------------------------------------------------------------
// Parameter file
// ---------------------------------------------------------------------------------------------

class ParamFile : public Params {
protected:
    // A folder per process and test, emptied before use; the remembered folder is where the file
    // popups open, and the DATFILE target sends SEND and GET to the file.
    void SetUp() override {
        Params::SetUp();
        dir = fs::temp_directory_path() /
              ("pdux-params-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        RememberFileFolder(FileFolder::PARAMETER_FILE, (dir / "PDUXpara.dat").c_str());
        s.params.target = DATFILE;
    }
    // Write permission is given back first, since one test takes it away and remove_all could not
    // clear the folder without it.
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
        Params::TearDown();
    }
    // Every popup answers `result` with `path`; the requests are kept.
    void AnswerPopups(int result, const fs::path &path) {
        // Each popup is recorded and answered with the same path and result.
        SetFileSelectHook([this, result, path](const FileSelectRequest &r, std::string &out) {
            requests.push_back(r);
            out = path.string();
            return result;
        });
    }
    // SEND acts on the mouse press and GET on the commit, so each is called with the event it
    // answers.
    void Send() { CC_BTNSend(panels.pHandle, PANEL_SEND, EVENT_LEFT_CLICK, &w, 0, 0); }
    void Get() { CC_BTNGet(panels.pHandle, PANEL_GET, EVENT_COMMIT, &w, 0, 0); }

    // Binary mode writes the bytes as given, NUL bytes included.
    static void WriteFile(const fs::path &path, const std::string &content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadFile(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One number per line, the layout a saved parameter file is read back from.
    static std::string Numbers(std::vector<unsigned long> values) {
        std::string s;
        for (unsigned long v : values)
            s += std::to_string(v) + "\n";
        return s;
    }

    fs::path dir;
    std::vector<FileSelectRequest> requests;
};

TEST_F(ParamFile, SavedSetLoadsBack) {
    const fs::path file = dir / "PDUXpara.dat";
    AnswerPopups(VAL_NEW_FILE_SELECTED, file);
    // trigMode 0 against deltaTol 9: the file keeps a single word 15, and the load shows which
    // one.
    s.params.trigMode = 0; // firmware 245: word 15 is trigMode
    s.params.deltaTol = 9;
    s.params.anaMode = 3;
    SetPanelValues();
    // SEND with the DATFILE target asks for a file name and writes the 16 words.
    Send();

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "P-DUX-KA-Series Parameter File");
    EXPECT_EQ(requests[0].buttonLabel, VAL_OK_BUTTON);
    EXPECT_EQ(requests[0].directory, dir.string());
    EXPECT_EQ(requests[0].fileSpec, "PDUXpara.dat");
    EXPECT_EQ(requests[0].fileTypes, "*.dat");
    EXPECT_EQ(StatusLine(), "Parameter file saved: PDUXpara.dat");

    std::istringstream lines(ReadFile(file));
    std::vector<unsigned long> words;
    for (unsigned long w; lines >> w;)
        words.push_back(w);
    // Word 15 is 0, trigMode's value; deltaTol's 9 is not saved.
    const std::vector<unsigned long> expected = {500, 0,   512, 3, 1,    1,     1, 1024,
                                                 512, 100, 0,   1, 1024, 30000, 0, 0};
    EXPECT_EQ(words, expected);

    StartValues();
    s.params.target = DATFILE;
    // 999 must be replaced by the file's 500.
    s.params.power = 999;
    requests.clear();
    Get();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "P-DUX-KA-Parameter-File");
    EXPECT_EQ(requests[0].buttonLabel, VAL_LOAD_BUTTON);
    EXPECT_EQ(requests[0].directory, dir.string());
    EXPECT_EQ(requests[0].fileSpec, "PDUXpara.dat");
    EXPECT_EQ(s.params.power, 500);
    EXPECT_EQ(s.params.anaMode, 3);
    EXPECT_EQ(PanelWord(PANEL_ANAMODE), 3);
    EXPECT_EQ(s.params.trigMode, 0);
    EXPECT_EQ(s.params.deltaTol, 1); // word 15 went to both, the bound raised deltaTol
    EXPECT_EQ(StatusLine(), "Parameter file loaded: PDUXpara.dat");
}

// Each number is taken modulo 65536 before the bounds: 70000 becomes 4464 for tVal, which is not
// bounded, and 65536 + 7 becomes 7 for word 15; anaMode 9 is then bounded to 0.
TEST_F(ParamFile, NumbersAreNarrowedToSixteenBitsThenBounded) {
    const fs::path file = dir / "wide.dat";
    WriteFile(file, Numbers({500, 0, 512, 9, 1, 1, 1, 1024, 70000, 100, 0, 1, 1024, 30000, 0,
                             65536 + 7}));
    AnswerPopups(VAL_EXISTING_FILE_SELECTED, file);
    Get();
    EXPECT_EQ(s.params.tVal, 4464);
    EXPECT_EQ(PanelWord(PANEL_SETPOINT), 4464);
    EXPECT_EQ(s.params.anaMode, 0);
    EXPECT_EQ(s.params.trigMode, 7);
}

TEST_F(ParamFile, FileWithoutSixteenNumbersChangesNothing) {
    // Built in steps because a literal with an embedded NUL would be cut there when turned into a
    // std::string.
    std::string binary = "\x01\x02\xff\xfe";
    binary += '\0';
    binary += "\x80\x90";
    // Files with fewer than 16 numbers, with words, with a negative number, with binary bytes,
    // with nothing at all, and a folder in place of a file.
    const struct {
        const char *what;
        std::string content;
        bool folder;
        const char *status;
    } cases[] = {
        {"short", Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), false,
         "Parameter file not loaded: it does not hold 16 numbers"},
        {"words", "power 500\nvThd 512\n", false,
         "Parameter file not loaded: it does not hold 16 numbers"},
        {"negative", "-5\n" + Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), false,
         "Parameter file not loaded: it does not hold 16 numbers"},
        {"binary", binary, false, "Parameter file not loaded: it does not hold 16 numbers"},
        {"empty", "", false, "Parameter file not loaded: it does not hold 16 numbers"},
        {"folder", "", true, "Parameter file not loaded: the name is a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / (std::string(c.what) + ".dat");
        if (c.folder)
            fs::create_directory(file);
        else
            WriteFile(file, c.content);
        AnswerPopups(VAL_EXISTING_FILE_SELECTED, file);
        StartValues();
        s.params.target = DATFILE;
        SetCtrlVal(panels.pHandle, PANEL_POWER, 777); // an unsent edit must survive
        // CopyVarsToPP puts the set into the link's words, so the comparison below also catches a
        // partial load into pp.
        CopyVarsToPP(s);
        const ParameterSet before = s.params;
        uint16_t ppBefore[PNUM];
        std::memcpy(ppBefore, s.link.pp, sizeof ppBefore);

        Get();
        // Byte compare of the whole set: no field may change.
        EXPECT_EQ(std::memcmp(&before, &s.params, sizeof before), 0);
        EXPECT_EQ(std::memcmp(ppBefore, s.link.pp, sizeof ppBefore), 0);
        // The panel is not refreshed either: the edit 777 is still there.
        EXPECT_EQ(PanelWord(PANEL_POWER), 777);
        EXPECT_EQ(StatusLine(), c.status);
    }
}

TEST_F(ParamFile, FailedSaveSaysSoAndWritesNothing) {
    // A plain file standing where a folder is expected, a folder and a FIFO with .dat names.
    WriteFile(dir / "file", "x");
    fs::create_directory(dir / "folder.dat");
    ASSERT_EQ(mkfifo((dir / "fifo.dat").c_str(), 0600), 0);
    const struct {
        const char *what;
        fs::path path;
        const char *status;
    } cases[] = {
        {"missing folder", dir / "no" / "such" / "PDUXpara.dat",
         "Parameter file not saved: the folder does not exist"},
        {"folder is a file", dir / "file" / "PDUXpara.dat",
         "Parameter file not saved: the folder does not exist"},
        {"name is a folder", dir / "folder.dat", "Parameter file not saved: the name is a folder"},
        {"name is a FIFO", dir / "fifo.dat",
         "Parameter file not saved: the name is a FIFO (named pipe), not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case answers the save popup with its path.
        AnswerPopups(VAL_NEW_FILE_SELECTED, c.path);
        Send();
        EXPECT_EQ(StatusLine(), c.status);
    }
    // Afterwards the folder is still empty, the FIFO still a FIFO and the plain file unchanged.
    EXPECT_TRUE(fs::is_directory(dir / "folder.dat"));
    EXPECT_TRUE(fs::is_empty(dir / "folder.dat"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.dat"));
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST_F(ParamFile, SaveIntoReadOnlyFolderKeepsTheOldFile) {
    // A privileged user may write in spite of the permissions, so the test only runs as an
    // ordinary user.
    if (!RunsAsOrdinaryUser())
        return;
    const fs::path file = dir / "PDUXpara.dat";
    WriteFile(file, "old content\n");
    // The folder loses all its write bits and the file its owner write bit.
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
    AnswerPopups(VAL_EXISTING_FILE_SELECTED, file);
    Send();
    EXPECT_EQ(StatusLine(), "Parameter file not saved: no permission to write in the folder");
    EXPECT_EQ(ReadFile(file), "old content\n");
}

TEST_F(ParamFile, CancelReadsAndWritesNothing) {
    // Cancelling the save popup: the status already says Transmit... and no file appears.
    AnswerPopups(VAL_NO_FILE_SELECTED, dir / "PDUXpara.dat");
    Send();
    EXPECT_EQ(StatusLine(), "Transmit...");
    EXPECT_FALSE(fs::exists(dir / "PDUXpara.dat"));

    SetStatus(s.link, "earlier text");
    SetCtrlVal(panels.pHandle, PANEL_POWER, 777);
    const ParameterSet before = s.params;
    // A cancelled GET changes no variable but shows them again, so the unsent 777 is replaced by
    // 500, and the status keeps the earlier text.
    Get();
    EXPECT_EQ(std::memcmp(&before, &s.params, sizeof before), 0);
    // As after a GET from the sensor: the panel shows the variables again.
    EXPECT_EQ(PanelWord(PANEL_POWER), 500);
    EXPECT_EQ(StatusLine(), "earlier text");
    // One popup for SEND and one for GET.
    EXPECT_EQ(requests.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// SEND and GET over the line
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> Frame(uint16_t sync, uint16_t order, const uint16_t *words) {
    // A frame is the sync word, the order word and PNUM parameter words, each 16 bits big-endian.
    std::vector<uint8_t> f(FRAME_LEN);
    WriteU16be(&f[0], sync);
    WriteU16be(&f[2], order);
    for (int i = 0; i < PNUM; ++i)
        WriteU16be(&f[4 + 2 * i], words[i]);
    return f;
}

// Parameter word i of a frame, after the 4 bytes of sync and order.
uint16_t WordOf(const std::vector<uint8_t> &frame, int i) {
    return ReadU16be(&frame[4 + 2 * i]);
}

class ParamLine : public Params {
protected:
    void SetUp() override {
        Params::SetUp();
        // Port 1 is mapped to the pseudo-terminal's slave side and opened at 19200 baud, no
        // parity, 8 data bits, 1 stop bit, 4096-byte queues; the frame notification is installed
        // on the link afterwards.
        MapComPort(1, pty.slavePath());
        ASSERT_GE(OpenComConfig(1, "", 19200, 0, 8, 1, 4096, 4096), 0);
        s.link.com = 1;
        InstallFrameNotification(s.link);
    }
    PtyPair pty;
};

// The write has no reply; the read-back of its target that follows it does.
TEST_F(ParamLine, SendWritesThePanelsSetAndReadsItBack) {
    const struct {
        int target;
        int write, read;
    } cases[] = {{RAM, 1, 2}, {EEPROM, 3, 4}};
    uint16_t held[PNUM] = {};
    // The scripted sensor keeps the words of a write (1 or 3) and answers the reads (2 or 4) with
    // them; a write gets no reply.
    ScriptedSensor sensor(pty, [&](const Request &r, int) {
        if (r.order == 1 || r.order == 3)
            std::copy(r.words, r.words + PNUM, held);
        return r.order == 2 || r.order == 4 ? ReplyFrame(r.order, held) : std::vector<uint8_t>{};
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.write);
        s.params.target = c.target;
        SetCtrlVal(panels.pHandle, PANEL_POWER, 700); // edited, not yet sent
        // tVal, word 8 of the frame.
        SetCtrlVal(panels.pHandle, PANEL_SETPOINT, 1234);
        const size_t before = sensor.Requests().size();
        CC_BTNSend(panels.pHandle, PANEL_SEND, EVENT_LEFT_CLICK, &w, 0, 0);
        const std::vector<Request> requests = sensor.Requests();
        // Exactly two requests per click: the write, then the read-back.
        ASSERT_EQ(requests.size(), before + 2);
        const Request &written = requests[before];
        EXPECT_EQ(written.order, c.write);
        EXPECT_EQ(written.words[0], 700);
        EXPECT_EQ(written.words[8], 1234);
        // Word 12 is the slope, still at its start value 1024.
        EXPECT_EQ(written.words[12], 1024);
        EXPECT_EQ(requests[before + 1].order, c.read);
        // The panel's edit is now in the variable as well.
        EXPECT_EQ(s.params.power, 700);
        EXPECT_EQ(StatusLine(), "Line Ok!");
    }
}

TEST_F(ParamLine, SendActsOnTheMousePressOnly) {
    // A sentinel byte count: a commit event must not write, so it stays.
    s.link.nBytesW = -7;
    CC_BTNSend(panels.pHandle, PANEL_SEND, EVENT_COMMIT, &w, 0, 0);
    EXPECT_EQ(s.link.nBytesW, -7);
    EXPECT_EQ(StatusLine(), "before");

    // A real click raises both the press and the commit: one write goes out, and the read-back
    // of its target (which nothing answers here).
    InstallCtrlCallback(panels.pHandle, PANEL_SEND, CC_BTNSend, &w);
    // ClickCtrl raises both events through the installed callback; removing it afterwards keeps
    // later tests free of it.
    ClickCtrl(panels.pHandle, PANEL_SEND);
    InstallCtrlCallback(panels.pHandle, PANEL_SEND, nullptr, nullptr);
    const char marker[] = "MARK";
    // A marker written after the click ends the byte stream, so reading two frames plus four bytes
    // shows that exactly two frames went out before it.
    ComWrt(1, marker, 4);
    const std::vector<uint8_t> bytes = pty.read(2 * FRAME_LEN + 4);
    ASSERT_EQ(bytes.size(), size_t(2 * FRAME_LEN + 4));
    EXPECT_EQ(ReadU16be(&bytes[2]), ORDER_WRITE_RAM);
    EXPECT_EQ(ReadU16be(&bytes[FRAME_LEN + 2]), ORDER_READ_RAM);
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "MARK");
}

TEST_F(ParamLine, GetShowsTheSensorsSet) {
    // Word 12 (2048) is gain 2 at scale 1024, word 13 (30100) offset 100, and word 15 (3) goes to
    // both deltaTol and trigMode.
    const uint16_t sensorSet[PNUM] = {750,  1,  300, 2, 0,    2,     5,  2000,
                                      1000, 50, 1,   2, 2048, 30100, 16, 3};
    const struct {
        int target;
        uint16_t order;
    } cases[] = {{RAM, 2}, {EEPROM, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        StartValues();
        s.params.target = c.target;
        SetCtrlVal(panels.pHandle, PANEL_POWER, 640); // unsent: the request carries 500
        std::vector<uint8_t> request;
        // The peer thread reads the request and answers with sync 0x00AA and the requested order,
        // while GET runs on this thread; join before checking.
        std::thread peer([&] {
            request = pty.read(FRAME_LEN, 3000);
            pty.write(Frame(0x00AA, c.order, sensorSet));
        });
        CC_BTNGet(panels.pHandle, PANEL_GET, EVENT_COMMIT, &w, 0, 0);
        peer.join();

        ASSERT_EQ(request.size(), size_t(FRAME_LEN));
        EXPECT_EQ(ReadU16be(&request[2]), c.order);
        // The request carries the variables, 500, not the panel's unsent 640.
        EXPECT_EQ(WordOf(request, 0), 500);
        EXPECT_EQ(WordOf(request, 2), 512);
        EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
        EXPECT_EQ(s.params.power, 750);
        EXPECT_EQ(s.params.eEnd, 2000);
        EXPECT_EQ(s.params.slope, 2048);
        EXPECT_EQ(s.params.deltaTol, 3);
        EXPECT_EQ(s.params.trigMode, 3);
        EXPECT_EQ(PanelWord(PANEL_POWER), 750);
        EXPECT_EQ(PanelWord(PANEL_TRIGMODE), 3);
        EXPECT_FLOAT_EQ(PopupFloat(POPUP_SLOPE), 2.0f);
        EXPECT_FLOAT_EQ(PopupFloat(POPUP_INTERSECT), 100.0f);
    }
}

TEST_F(ParamLine, GetWithoutSensorTimesOutAndShowsTheOldSet) {
    SetCtrlVal(panels.pHandle, PANEL_POWER, 640);
    const ParameterSet before = s.params;
    const double start = Timer();
    // PushGET waits until the timeout passes without a reply.
    PushGET(w, RAM);
    EXPECT_GE(Timer() - start, TIMEOUT);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(std::memcmp(&before, &s.params, sizeof before), 0);
    // The panel shows the old set again, so the unsent 640 is gone.
    EXPECT_EQ(PanelWord(PANEL_POWER), 500);
    EXPECT_EQ(pty.read(FRAME_LEN).size(), size_t(FRAME_LEN)); // the request did go out
}

// ---------------------------------------------------------------------------------------------
// Target buttons
// ---------------------------------------------------------------------------------------------

TEST_F(Params, ExactlyOneTargetButtonStaysOn) {
    using Callback = int (*)(int, int, int, void *, int, int);
    const struct {
        Callback callback;
        int button;
        int target;
    } buttons[] = {{CC_RBTRam, PANEL_RBTRAM, RAM},
                   {CC_RBTEeprom, PANEL_RBTEEPROM, EEPROM},
                   {CC_RBTFile, PANEL_RBTFILE, DATFILE}};
    auto value = [](int button) {
        int on = -1;
        GetCtrlVal(panels.pHandle, button, &on);
        return on;
    };
    // Each button is set off and the others on, then switched on as a user would; its callback
    // sets the target and switches the other two off.
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.button);
        for (const auto &other : buttons)
            SetCtrlVal(panels.pHandle, other.button, other.button == b.button ? 0 : 1);
        // Switched on by the user.
        SetCtrlVal(panels.pHandle, b.button, 1);
        b.callback(panels.pHandle, b.button, EVENT_VAL_CHANGED, &w, 0, 0);
        EXPECT_EQ(s.params.target, b.target);
        for (const auto &other : buttons)
            EXPECT_EQ(value(other.button), other.button == b.button ? 1 : 0);
        // The lit button switched off by the user comes straight back on.
        s.params.target = 0;
        // Switching the lit button off is undone by its callback.
        SetCtrlVal(panels.pHandle, b.button, 0);
        b.callback(panels.pHandle, b.button, EVENT_VAL_CHANGED, &w, 0, 0);
        EXPECT_EQ(s.params.target, b.target);
        EXPECT_EQ(value(b.button), 1);
        // Other events do nothing.
        s.params.target = 0;
        // Only EVENT_VAL_CHANGED acts; the commit leaves target at 0.
        b.callback(panels.pHandle, b.button, EVENT_COMMIT, &w, 0, 0);
        EXPECT_EQ(s.params.target, 0);
    }
}

TEST_F(Params, ClickingTheLitTargetButtonLeavesItOn) {
    const int buttons[] = {PANEL_RBTRAM, PANEL_RBTEEPROM, PANEL_RBTFILE};
    // The callbacks are installed so ClickCtrl goes through them; they are removed at the end.
    InstallCtrlCallback(panels.pHandle, PANEL_RBTRAM, CC_RBTRam, &w);
    InstallCtrlCallback(panels.pHandle, PANEL_RBTEEPROM, CC_RBTEeprom, &w);
    InstallCtrlCallback(panels.pHandle, PANEL_RBTFILE, CC_RBTFile, &w);
    // Clicking a lit button, EEPROM and then RAM twice in a row, must leave it lit.
    const struct {
        int click;
        int target;
    } clicks[] = {{PANEL_RBTEEPROM, EEPROM},
                  {PANEL_RBTEEPROM, EEPROM},
                  {PANEL_RBTFILE, DATFILE},
                  {PANEL_RBTRAM, RAM},
                  {PANEL_RBTRAM, RAM}};
    for (const auto &c : clicks) {
        ClickCtrl(panels.pHandle, c.click);
        EXPECT_EQ(s.params.target, c.target);
        for (int b : buttons) {
            int on = -1;
            GetCtrlVal(panels.pHandle, b, &on);
            EXPECT_EQ(on, b == c.click ? 1 : 0) << "after clicking " << c.click << ", button " << b;
        }
    }
    for (int b : buttons)
        InstallCtrlCallback(panels.pHandle, b, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Logo area
// ---------------------------------------------------------------------------------------------

TEST_F(Params, LogoAreaDrawsBandPictureAndTexts) {
    std::snprintf(programTexts.szSoftName, sizeof programTexts.szSoftName, "P-DUX-KA-Dedez");
    std::snprintf(programTexts.szSoftVersion, sizeof programTexts.szSoftVersion, "Version 2.51");
    // A probe control created before ShowLogo; the controls ShowLogo adds get ids above it.
    const int firstNew = NewCtrl(panels.pHandle, CTRL_TEXT_MSG, "", 0, 0);
    ASSERT_GT(firstNew, 0);
    ShowLogo(2);

    int color = -1, left = -1, top = -1;
    GetCtrlAttribute(panels.pHandle, PANEL_HEADERBAND, ATTR_FRAME_COLOR, &color);
    EXPECT_EQ(color, MakeColor(0, 128, 255));
    GetCtrlAttribute(panels.pHandle, PANEL_LOGO, ATTR_LEFT, &left);
    GetCtrlAttribute(panels.pHandle, PANEL_LOGO, ATTR_TOP, &top);
    EXPECT_EQ(left, 300);
    EXPECT_EQ(top, 10);

    const struct {
        const char *text;
        int left, top, size;
    } expected[] = {{"Davaz Sensortechnik", 15, 10, 11},
                    {"Tel. +49 (0)30 555 0147-0", 15, 25, 11},
                    {"www.davaz-sensortechnik.example.com", 15, 40, 11},
                    {"P-DUX-KA-Dedez", 300, 35, 18},
                    {"Version 2.51", 450, 40, 11}};
    // The texts' ids are not kept: find them among the controls created after the probe.
    size_t found = 0;
    // Scans up to 63 ids after the probe; ids whose value cannot be read as text are skipped, and
    // the texts are expected in the order they were made.
    for (int id = firstNew + 1; id < firstNew + 64 && found < std::size(expected); ++id) {
        char text[128] = {};
        if (GetCtrlVal(panels.pHandle, id, text, int(sizeof text)) < 0)
            continue;
        const auto &e = expected[found];
        EXPECT_STREQ(text, e.text);
        int size = -1, bg = -1, fg = -1;
        GetCtrlAttribute(panels.pHandle, id, ATTR_LEFT, &left);
        GetCtrlAttribute(panels.pHandle, id, ATTR_TOP, &top);
        GetCtrlAttribute(panels.pHandle, id, ATTR_TEXT_POINT_SIZE, &size);
        GetCtrlAttribute(panels.pHandle, id, ATTR_TEXT_BGCOLOR, &bg);
        GetCtrlAttribute(panels.pHandle, id, ATTR_TEXT_COLOR, &fg);
        EXPECT_EQ(left, e.left) << e.text;
        EXPECT_EQ(top, e.top) << e.text;
        EXPECT_EQ(size, e.size) << e.text;
        // Every text sits on the header band's colour, in white.
        EXPECT_EQ(bg, MakeColor(0, 128, 255)) << e.text;
        EXPECT_EQ(fg, VAL_WHITE) << e.text;
        ++found;
    }
    // All five texts must have been found.
    EXPECT_EQ(found, std::size(expected));
}

} // namespace
