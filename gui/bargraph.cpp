// The measured-value displays and the bar picture of the CCD line for one measurement frame, and
// how the values look once they are no longer live.
#include <cstdio>

#include "com232/measurement_text.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

// The bar graph's y scale: red zones span 0.25 to 1.0 and green zones 0 to 0.35, so the two
// overlap between 0.25 and 0.35, and the cursors sit at 0.75 inside the red band.
constexpr double CURSOR_Y = 0.75;
constexpr double RED_ZONE_LOW = 0.25;
constexpr double RED_ZONE_HIGH = 1.0;
constexpr double TOL_ZONE_LOW = 0.0;
constexpr double TOL_ZONE_HIGH = 0.35;

// Position that cursor 1 marks: the left edge, the right edge or their centre.
uint16_t EdgePosition(const Sensor &s, const MeasurementFrame &meas) {
    // eMode 0 marks the left edge, 1 the right, and any other value the centre. The sum is taken
    // in int so two large edges cannot wrap; Ledge 300 and Redge 501 give 801 / 2 = 400,
    // truncated. A missing edge (0) gives 1.
    switch (s.params.eMode) {
    case 0:
        return meas.Ledge;
    case 1:
        return meas.Redge;
    default:
        if (meas.Ledge == 0 || meas.Redge == 0)
            return 1;
        return uint16_t((int(meas.Ledge) + int(meas.Redge)) / 2);
    }
}

// The usable pixel range is applied first, then 1..ccdvirtpixel, so the line's own length wins.
// With pixE 1024 and ccdvirtpixel 512, a position of 700 passes the first test and ends at 512.
uint16_t ClampEdgePosition(const SensorInfo &sensor, uint16_t pos) {
    if (pos < sensor.pixB)
        pos = sensor.pixB;
    if (pos > sensor.pixE)
        pos = sensor.pixE;
    if (pos < 1)
        pos = 1;
    if (pos > sensor.ccdvirtpixel)
        pos = sensor.ccdvirtpixel;
    return pos;
}

// Values no longer live: grey on grey, whatever the tolerance said.
constexpr int STALE_BACKGROUND = MakeColor(96, 96, 96);
constexpr int STALE_TEXT_COLOR = MakeColor(200, 200, 200);
// Index k here and in liveTextColours_ names the same control, which is how ShowStale restores
// each control's own colour.
constexpr int VALUE_CONTROLS[MeasurementDisplays::VALUE_CONTROL_COUNT] = {
    PANEL_LEDGE,      PANEL_REDGE,  PANEL_MVALUE, PANEL_UMVALUE,
    PANEL_ANACURRENT, PANEL_ANAMAX, PANEL_ANAMIN};

// ShowStale paints these same two backgrounds grey, and this call is what brings their colour back
// once frames come again.
void ShowToleranceColour(bool inTolerance) {
    const int colour = inTolerance ? VAL_DK_GREEN : VAL_RED;
    const int p = panels.pHandle;
    SetCtrlAttribute(p, PANEL_UMVALUE, ATTR_TEXT_BGCOLOR, colour);
    SetCtrlAttribute(p, PANEL_MVALUE, ATTR_TEXT_BGCOLOR, colour);
}

void ShowMeasuredValues(const Sensor &s, const MeasurementFrame &meas) {
    const int p = panels.pHandle;
    // MVALUE and ANACURRENT both show Mvalue; umValue is shown divided by 1000.
    SetCtrlVal(p, PANEL_LEDGE, int(meas.Ledge));
    SetCtrlVal(p, PANEL_REDGE, int(meas.Redge));
    SetCtrlVal(p, PANEL_MVALUE, int(meas.Mvalue));
    SetCtrlVal(p, PANEL_ANACURRENT, int(meas.Mvalue));
    SetCtrlVal(p, PANEL_UMVALUE, double(meas.umValue) / 1000.0);
    SetCtrlVal(p, PANEL_TOLERANCE_MM,
               ToleranceMillimetres(meas.tol, s.params.slope, SlopeScale(s.info)));
    SetCtrlVal(p, PANEL_ANAMAX, int(meas.anaMax));
    SetCtrlVal(p, PANEL_ANAMIN, int(meas.anaMin));

    // The calibration steps watch the live value only while their step is ticked.
    const int popup = panels.pPopup;
    // Reset before each read, so a read that leaves the value unset counts as unticked rather than
    // carrying the previous step's state.
    int ticked = 0;
    GetCtrlVal(popup, POPUP_CHECKSTEP1, &ticked);
    if (ticked == 1)
        SetCtrlVal(popup, POPUP_LIVE1, int(meas.Mvalue));
    ticked = 0;
    GetCtrlVal(popup, POPUP_CHECKSTEP2, &ticked);
    if (ticked == 1)
        SetCtrlVal(popup, POPUP_LIVE2, int(meas.Mvalue));
}

void RedZone(double x1, double x2) {
    PlotRectangle(panels.pHandle, PANEL_BARGRAPH, x1, RED_ZONE_LOW, x2, RED_ZONE_HIGH, VAL_RED,
                  VAL_RED);
}

void ToleranceZone(double x1, double x2) {
    PlotRectangle(panels.pHandle, PANEL_BARGRAPH, x1, TOL_ZONE_LOW, x2, TOL_ZONE_HIGH, VAL_GREEN,
                  VAL_GREEN);
}

// Red zones: the lit parts of the line outside the edges, by the number of edges found.
void DrawRedZones(const Sensor &s, const MeasurementFrame &meas) {
    const double pixE = s.info.pixE;
    // With no edge, both outer zones are red only if both line ends are above vThd. With one edge,
    // the side whose end is brighter (mvstart < mvend means the right) is red from that edge.
    if (meas.edcnt == 0) {
        if (meas.mvstart > s.params.vThd && meas.mvend > s.params.vThd) {
            RedZone(1, meas.Ledge);
            RedZone(meas.Redge, pixE);
        }
    } else if (meas.edcnt == 1) {
        if (meas.mvstart < meas.mvend)
            RedZone(meas.Ledge, pixE);
        else
            RedZone(1, meas.Ledge);
    } else {
        RedZone(1, meas.Ledge);
        RedZone(meas.Redge, pixE);
    }
}

// Green zones: where the edges must lie (centre mode) or the band around the setpoint.
void DrawToleranceZones(const Sensor &s, const MeasurementFrame &meas, int edge) {
    const int tVal = s.params.tVal;
    const int tol = meas.tol;
    const int virt = s.info.ccdvirtpixel;
    // Centre mode draws two bands of width tol around edge ± tVal/2: edge 500, tVal 200, tol 20
    // give 390..410 and 590..610. Other modes draw one band tVal ± tol, e.g. 275..325 for tVal
    // 300, tol 25.
    if (s.params.eMode == 2) {
        if (meas.edcnt == 0)
            return;
        int a = edge - tVal / 2 - tol / 2;
        int b = edge - tVal / 2 + tol / 2;
        if (a < 0)
            a = 1;
        if (b > virt - 1)
            b = virt;
        ToleranceZone(a, b);
        ToleranceZone(edge + tVal / 2 - tol / 2, edge + tVal / 2 + tol / 2);
    } else {
        int a = tVal - tol;
        int b = tVal + tol;
        if (a < 0)
            a = 1;
        if (b > virt - 1)
            b = virt;
        ToleranceZone(a, b);
    }
}

} // namespace

void PlotVIDEOBarGraph(const Sensor &s, const MeasurementFrame &meas) {
    uint16_t edge = EdgePosition(s, meas);

    ShowToleranceColour(InTolerance(meas, s.params.tVal, s.info.ccdvirtpixel));
    ShowMeasuredValues(s, meas);

    const int p = panels.pHandle;
    SetAxisScalingMode(p, PANEL_BARGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0, s.info.ccdvirtpixel);
    SetGraphCursor(p, PANEL_BARGRAPH, 2, s.params.eBeg, CURSOR_Y);
    SetGraphCursor(p, PANEL_BARGRAPH, 3, s.params.eEnd, CURSOR_Y);
    // Delayed drawing removes the last frame's zones so each call starts from an empty graph.
    DeleteGraphPlot(p, PANEL_BARGRAPH, ALL_PLOTS, VAL_DELAYED_DRAW);

    // The clamped position sets cursor 1 and centres the green bands.
    edge = ClampEdgePosition(s.info, edge);
    SetGraphCursor(p, PANEL_BARGRAPH, 1, edge, CURSOR_Y);

    // Drawn in this order so the green zones lie on top of the red ones.
    DrawRedZones(s, meas);
    DrawToleranceZones(s, meas, edge);
}

std::string ValueAgeText(double seconds) {
    // Zero or negative ages read 0 s. Under 120 s in seconds, under two hours in whole minutes,
    // else whole hours: 150 s gives 2 min, 7199 s gives 119 min, 7200 s gives 2 h.
    const long whole = seconds > 0 ? long(seconds) : 0;
    char text[48];
    if (whole < 120)
        std::snprintf(text, sizeof text, "no reply for %ld s", whole);
    else if (whole < 2 * 3600)
        std::snprintf(text, sizeof text, "no reply for %ld min", whole / 60);
    else
        std::snprintf(text, sizeof text, "no reply for %ld h", whole / 3600);
    return text;
}

void MeasurementDisplays::ShowStale(bool stale) {
    const int p = panels.pHandle;
    for (int k = 0; k < VALUE_CONTROL_COUNT; ++k) {
        const int control = VALUE_CONTROLS[k];
        // The live colour is saved just before greying, so ShowStale(true) must only run while not
        // stale, or the grey itself would be saved; OnState and OnFrame both check stale_ first.
        if (stale)
            GetCtrlAttribute(p, control, ATTR_TEXT_COLOR, &liveTextColours_[k]);
        SetCtrlAttribute(p, control, ATTR_TEXT_COLOR,
                         stale ? STALE_TEXT_COLOR : liveTextColours_[k]);
    }
    if (stale) {
        SetCtrlAttribute(p, PANEL_UMVALUE, ATTR_TEXT_BGCOLOR, STALE_BACKGROUND);
        SetCtrlAttribute(p, PANEL_MVALUE, ATTR_TEXT_BGCOLOR, STALE_BACKGROUND);
    } else {
        // Cleared so the next stale period writes its first age text even if it equals the last
        // one shown.
        ageShown_.clear();
        SetCtrlVal(p, PANEL_VALUEAGE, "");
    }
    stale_ = stale;
}

void MeasurementDisplays::OnState(SensorState state) {
    // Greying happens only on leaving ONLINE, once, and only after a frame with a positive time
    // has been shown.
    if (state != SensorState::ONLINE && !stale_ && lastTime_ > 0)
        ShowStale(true);
}

void MeasurementDisplays::ShowAge(double now) {
    if (!stale_)
        return;
    const std::string age = ValueAgeText(now - lastTime_);
    // The control is written only when the text changes, so at most once per second, minute or
    // hour of age.
    if (age == ageShown_)
        return;
    ageShown_ = age;
    SetCtrlVal(panels.pHandle, PANEL_VALUEAGE, age.c_str());
}

void MeasurementDisplays::OnFrame(const MeasuredFrame &frame) {
    // Live colours come back before the new values are drawn; PlotVIDEOBarGraph then sets the
    // tolerance background again.
    if (stale_)
        ShowStale(false);
    last_ = frame.values;
    lastTime_ = frame.time;
    PlotVIDEOBarGraph(sensor_, last_);
    if (frame.video)
        PlotVIDEOCurve(sensor_);
    else
        PlotRAWGraphX8(history_, sensor_, last_, frame.time);
}
