// The parameter set on the main panel and, for the two calibration words, on the second panel.

#include "gui/panel_binding.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

// These are heights on the bar graph's y axis: the grey line spans 0 to 1, the green tolerance
// band 0 to 0.25, and the edge cursors sit at 0.75.
constexpr double BAR_CURSOR_HEIGHT = 0.75;
constexpr double BAR_BAND_HEIGHT = 0.25;
constexpr double BAR_LINE_HEIGHT = 1.0;

// Out-of-range values are corrected in the variables themselves, so the next SEND transmits what
// the panel shows. The order matters: tTol and deltaTol are capped before they are raised to 1.
void ApplyDisplayBounds(Sensor &s) {
    ParameterSet &v = s.params;
    const uint16_t virt = s.info.ccdvirtpixel;
    // Some values are clamped to a limit, while others are replaced by a fixed value. Power above
    // 1000 becomes 500, and rs232Mode and anaMode fall back to 0.
    if (v.power > 1000)
        v.power = 500;
    if (v.rs232Mode > 1)
        v.rs232Mode = 0;
    if (v.vThd > 950)
        v.vThd = 950;
    if (v.vThd < 50)
        v.vThd = 50;
    if (v.anaMode > 7)
        v.anaMode = 0;
    if (v.polarity > 1)
        v.polarity = 1;
    if (v.eMode > 3)
        v.eMode = 4;
    // With virt = 2048, tTol 5000 becomes 2048 and tTol 0 becomes 1.
    if (v.tTol > virt)
        v.tTol = virt;
    if (v.tTol < 1)
        v.tTol = 1;
    if (v.deltaTol > virt)
        v.deltaTol = virt;
    if (v.deltaTol < 1)
        v.deltaTol = 1;
    // A left edge beyond the line restarts at 1. A right edge beyond it is capped at virt, and a
    // right edge of 0 is raised to 1.
    if (v.eBeg > virt)
        v.eBeg = 1;
    if (v.eEnd > virt)
        v.eEnd = virt;
    if (v.eEnd == 0)
        v.eEnd = 1;
    if (v.eHardware > 3)
        v.eHardware = 3;
    if (v.average > 1024)
        v.average = 1024;
    // Only the values 65535 for slope and above 60000 for intersect are replaced, by SLOPE_x1024
    // and YOFFSET.
    if (v.slope > 65534)
        v.slope = SLOPE_x1024;
    if (v.intersect > 60000)
        v.intersect = YOFFSET;
}

// The control of each parameter word, row by row of PARAMETER_WORDS; the calibration words are
// on the second panel.
constexpr int WORD_CONTROLS[PARAMETER_WORD_ROWS] = {
    PANEL_POWER,    PANEL_RS232MODE, PANEL_VIDEOTHRESHOLD, PANEL_ANAMODE,   PANEL_POLARITY,
    PANEL_EMODE,    PANEL_EDGELEFT,  PANEL_EDGERIGHT,      PANEL_SETPOINT,  PANEL_TOLERANCE,
    PANEL_OPMODE,   PANEL_HARDWARE,  POPUP_SLOPE,          POPUP_INTERSECT, PANEL_AVERAGE,
    PANEL_DELTATOL, PANEL_TRIGMODE,
};

// WORD-scale rows live on the main panel, and every other scale, meaning the calibration rows,
// lives on the popup. WORD_CONTROLS must list its controls in the same order as PARAMETER_WORDS.
int WordPanel(const ParameterWord &row) {
    return row.scale == WordScale::WORD ? panels.pHandle : panels.pPopup;
}

// The sixteen words (both meanings of word 15): target and threshold line are not parameters.
bool SameWords(const ParameterSet &a, const ParameterSet &b) {
    // Each row's field is compared through its member pointer, and the first difference ends the
    // loop.
    for (const ParameterWord &row : PARAMETER_WORDS)
        if (a.*row.field != b.*row.field)
            return false;
    return true;
}

} // namespace

// The tolerance control is greyed out for hardware modes 1 and 3 and enabled for all others.
void ShowToleranceState(int hardware) {
    SetCtrlAttribute(panels.pHandle, PANEL_TOLERANCE, ATTR_DIMMED, hardware == 1 || hardware == 3);
}

// The five analog controls are shown only for anaMode 2 and above. Modes 0 and 1 hide them.
void ShowAnalogGroup(int anaMode) {
    static constexpr int GROUP[] = {PANEL_ANACURRENT, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_ANAEXTRA1,
                                    PANEL_ANAEXTRA2};
    for (int control : GROUP)
        SetCtrlAttribute(panels.pHandle, control, ATTR_VISIBLE, anaMode > 1);
}

// The status callback ignores its context pointer, which is passed as nullptr, and writes each
// text straight to PANEL_STATUS.
void InstallStatusLine(LinkState &link) {
    SetStatusDisplay(
        link, [](void *, const char *text) { SetCtrlVal(panels.pHandle, PANEL_STATUS, text); },
        nullptr);
}

// Copies each layout table into ControlName pairs. The count passed to DefinePanel equals the
// vector's size.
void DefineLayoutPanels() {
    const auto define = [](int panel, const char *name, const LayoutControl *list, int count) {
        std::vector<ControlName> controls;
        for (int i = 0; i < count; ++i)
            controls.push_back({list[i].id, list[i].name});
        DefinePanel(panel, name, controls.data(), count);
    };
    define(PANEL, "PANEL", MAIN_PANEL_CONTROLS, int(std::size(MAIN_PANEL_CONTROLS)));
    define(POPUP, "POPUP", POPUP_PANEL_CONTROLS, int(std::size(POPUP_PANEL_CONTROLS)));
}

void GetPanelValues(Sensor &s) {
    ReadPanelValues(s.info, s.params);
}

// WORD rows are read as integers straight into the field. Calibration rows are read as float and
// turned back into a word by WordOfValue, using the sensor's slope scale.
void ReadPanelValues(const SensorInfo &info, ParameterSet &v) {
    for (int i = 0; i < PARAMETER_WORD_ROWS; ++i) {
        const ParameterWord &row = PARAMETER_WORDS[i];
        if (row.scale == WordScale::WORD) {
            GetCtrlVal(WordPanel(row), WORD_CONTROLS[i], &(v.*row.field));
            continue;
        }
        // The calibration fields hold single precision.
        float value = 0.0f;
        GetCtrlVal(WordPanel(row), WORD_CONTROLS[i], &value);
        v.*row.field = WordOfValue(row, value, SlopeScale(info));
    }
}

// The calibration fields take only what the words can hold; the gain's top follows the sensor's
// slope scale.
void ShowCalibrationRanges(const SensorInfo &info) {
    // The tooltip rounds the top down to three decimals so it never shows more than the range
    // allows. For example, maxGain 63.99975 shows as 63.999, where %.3f alone would print 64.000.
    const double maxGain = MaxGain(SlopeScale(info));
    SetCtrlRange(panels.pPopup, POPUP_SLOPE, 0.0, maxGain);
    SetCtrlRange(panels.pPopup, POPUP_INTERSECT, MIN_OFFSET, MAX_OFFSET);
    char tip[120];
    std::snprintf(tip, sizeof tip,
                  "Calibration gain, micrometres per position count (0 … %.3f); sent with the "
                  "parameter set",
                  std::floor(maxGain * 1000.0) / 1000.0);
    SetCtrlAttribute(panels.pPopup, POPUP_SLOPE, ATTR_TOOLTIP_TEXT, tip);
}

// The order matters. Values are bounded in s.params first, so the panel and the next SEND agree.
// The calibration ranges are set before any value is written, and the mark is refreshed last
// against the rewritten panel.
void SetPanelValues(Sensor &s, const SensorCopy &copy) {
    const int p = panels.pHandle;
    ParameterSet &v = s.params;
    const uint16_t slopeScale = SlopeScale(s.info);
    ApplyDisplayBounds(s);
    ShowCalibrationRanges(s.info);

    ShowToleranceState(v.eHardware);
    ShowAnalogGroup(v.anaMode);

    for (int i = 0; i < PARAMETER_WORD_ROWS; ++i) {
        const ParameterWord &row = PARAMETER_WORDS[i];
        const uint16_t word = v.*row.field;
        if (row.scale == WordScale::WORD)
            SetCtrlVal(WordPanel(row), WORD_CONTROLS[i], int(word));
        else // in single precision, as the calibration fields hold them
            SetCtrlVal(WordPanel(row), WORD_CONTROLS[i],
                       double(float(WordValue(row, word, slopeScale))));
    }

    SetCtrlVal(p, PANEL_TOLERANCE_MM, ToleranceMillimetres(v.tTol, v.slope, slopeScale));

    // The threshold line is refilled flat with the already bounded vThd before PlotVIDEOCurve
    // runs.
    for (uint16_t &t : v.thdArray)
        t = v.vThd;

    const double virt = s.info.ccdvirtpixel;
    // The x axis runs from 1 to virt, counting positions from 1.
    SetAxisScalingMode(p, PANEL_BARGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0, virt);
    PlotVIDEOCurve(s);

    // Cursors 2 and 3 mark the left and right edges, eBeg and eEnd.
    SetGraphCursor(p, PANEL_BARGRAPH, 2, v.eBeg, BAR_CURSOR_HEIGHT);
    SetGraphCursor(p, PANEL_BARGRAPH, 3, v.eEnd, BAR_CURSOR_HEIGHT);
    PlotRectangle(p, PANEL_BARGRAPH, 0.0, 0.0, virt, BAR_LINE_HEIGHT, VAL_GRAY160, VAL_GRAY160);
    // Signed: a band around a setpoint near the line's start reaches below 0.
    const int bandLeft = int(v.tVal) - int(v.tTol);
    // For example, tVal 3 and tTol 10 give a band from -7 to 13.
    const int bandRight = int(v.tVal) + int(v.tTol);
    PlotRectangle(p, PANEL_BARGRAPH, bandLeft, 0.0, bandRight, BAR_BAND_HEIGHT, VAL_GREEN,
                  VAL_GREEN);
    ShowModifiedMark(copy, s.info);
}

// The copy is read back from the panel, not taken from s.params, so it holds the panel's
// single-precision calibration values. Because the panel is then unchanged, the mark is hidden.
void TakeSensorCopy(SensorCopy &copy, const SensorInfo &info) {
    ReadPanelValues(info, copy.words);
    copy.taken = true;
    ShowModifiedMark(copy, info);
}

// Only the two calibration words are refreshed and every other copied word is kept. Without a
// copy, nothing happens.
void TakeSensorCalibrationCopy(SensorCopy &copy, const SensorInfo &info) {
    if (!copy.taken)
        return;
    ParameterSet shown;
    ReadPanelValues(info, shown);
    copy.words.slope = shown.slope;
    copy.words.intersect = shown.intersect;
    ShowModifiedMark(copy, info);
}

// Once the copy is forgotten, PanelModified is always false, so the mark is hidden.
void ForgetSensorCopy(SensorCopy &copy, const SensorInfo &info) {
    copy.taken = false;
    ShowModifiedMark(copy, info);
}

// The panel is read afresh on every call. With no copy taken, the panel never counts as modified.
bool PanelModified(const SensorCopy &copy, const SensorInfo &info) {
    if (!copy.taken)
        return false;
    ParameterSet shown;
    ReadPanelValues(info, shown);
    return !SameWords(shown, copy.words);
}

void ShowModifiedMark(const SensorCopy &copy, const SensorInfo &info) {
    SetCtrlAttribute(panels.pHandle, PANEL_MODIFIED, ATTR_VISIBLE, PanelModified(copy, info));
}
