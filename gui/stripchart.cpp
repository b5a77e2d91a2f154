// The raw-value strip chart: a 100-sample history of six traces, drawn whole once per frame.
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

constexpr int HISTORY_LEN = HISTORY_SAMPLES * STRIP_TRACES;
constexpr int NEWEST = HISTORY_LEN - STRIP_TRACES;

constexpr int TRACE_COLOURS[STRIP_TRACES] = {VAL_DK_GREEN, VAL_DK_GREEN, VAL_BLACK,
                                             VAL_RED,      VAL_RED,      VAL_RED};

struct AnalogTraces {
    double first, second;
};

// What the analog output holds, by its mode: direct, maximum, minimum or maximum minus minimum.
AnalogTraces ChooseAnalogTraces(const Sensor &s, const MeasurementFrame &meas) {
    const double mvalue = meas.Mvalue;
    switch (s.params.anaMode) {
    case 2:
    case 5:
        return {double(meas.anaMax), mvalue};
    case 3:
    case 6:
        // The sensor parks its minimum at the last position until it has seen one.
        return {mvalue, meas.anaMin == s.info.ccdvirtpixel - 1 ? 1.0 : double(meas.anaMin)};
    case 4:
    case 7:
        if (meas.anaMax > meas.anaMin)
            return {double(meas.anaMax), double(meas.anaMin)};
        return {mvalue, mvalue};
    default:
        return {mvalue, mvalue};
    }
}

struct ZoomWindow {
    int low, high;
};

ZoomWindow ComputeZoomWindow(const Sensor &s, const MeasurementFrame &meas) {
    const int tVal = s.params.tVal;
    const int tol = meas.tol;
    const int mvalue = meas.Mvalue;
    ZoomWindow w;
    if (s.params.tTol < 20) {
        w = {tVal - 40, tVal + 40};
        if (mvalue > w.high)
            w.high = mvalue + 50;
        if (mvalue < w.low)
            w.low = mvalue - 50;
    } else {
        w = {tVal - 2 * tol, tVal + 2 * tol};
        if (mvalue > w.high)
            w.high = mvalue + 100;
        if (mvalue < w.low)
            w.low = mvalue - 100;
    }
    if (w.high > s.info.ccdvirtpixel - 1)
        w.high = s.info.ccdvirtpixel - 1;
    if (w.low < 1)
        w.low = 1;
    return w;
}

// An empty or inverted window (tolerance 0 on the setpoint, or a setpoint beyond the line) would
// give the chart no valid scale: widen it around the two limits instead.
void ValidZoomRange(int low, int high, double *min, double *max) {
    if (low < high) {
        *min = low;
        *max = high;
        return;
    }
    *min = double(high < low ? high : low) - 1.0;
    *max = double(high < low ? low : high) + 1.0;
}

} // namespace

void PlotRAWGraphX8(StripChartHistory &h, const Sensor &s, const MeasurementFrame &meas,
                    double now) {
    const AnalogTraces analog = ChooseAnalogTraces(s, meas);
    const uint16_t virt = s.info.ccdvirtpixel;
    const uint16_t tVal = s.params.tVal;

    double *history = h.arrayNORM;
    Shift(history, HISTORY_LEN, STRIP_TRACES, history);
    Shift(h.frameTime, HISTORY_SAMPLES, 1, h.frameTime);
    h.frameTime[HISTORY_SAMPLES - 1] = now;
    if (h.samples < HISTORY_SAMPLES)
        ++h.samples;

    int upper = uint16_t(tVal + meas.tol);
    int lower = int(tVal) - int(meas.tol);
    const ZoomWindow zoom = ComputeZoomWindow(s, meas);
    if (upper > virt - 1)
        upper = virt - 1;
    if (lower < 1)
        lower = 1;

    history[NEWEST + 0] = upper;
    history[NEWEST + 1] = lower;
    history[NEWEST + 2] = tVal;
    history[NEWEST + 3] = meas.Mvalue;
    history[NEWEST + 4] = analog.first;
    history[NEWEST + 5] = analog.second;

    const int p = panels.pHandle;
    SetCtrlAttribute(p, PANEL_STRIPCHART, ATTR_POINTS_PER_SCREEN, HISTORY_SAMPLES);
    SetCtrlAttribute(p, PANEL_STRIPCHART, ATTR_SCROLL_MODE, VAL_CONTINUOUS);

    int rawSelect = 0;
    GetCtrlVal(p, PANEL_RAWSELECT, &rawSelect);
    if (rawSelect == 0) {
        SetAxisScalingMode(p, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, virt);
    } else {
        double min, max;
        ValidZoomRange(zoom.low, zoom.high, &min, &max);
        SetAxisScalingMode(p, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, min, max);
    }

    for (int trace = 0; trace < STRIP_TRACES; ++trace)
        SetTraceAttribute(p, PANEL_STRIPCHART, trace + 1, ATTR_TRACE_COLOR, TRACE_COLOURS[trace]);
    SetCtrlAttribute(p, PANEL_STRIPCHART, ATTR_NUM_TRACES, STRIP_TRACES);

    // The chart shows the history as it is, not what it drew for the frame before.
    ClearStripChart(p, PANEL_STRIPCHART);
    PlotStripChart(p, PANEL_STRIPCHART, history + h.FirstSample() * STRIP_TRACES,
                   h.samples * STRIP_TRACES, 0, 0);
}
