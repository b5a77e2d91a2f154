// The video graph: one line of CCD samples in red and the threshold as a dark-green line.

#include "gui/video_curve.h"

#include "com232/params.h"
#include "com232/sensor.h"
#include "layout/controls.h"
#include "platform/runtime.h"

void PlotVIDEOCurve(const Sensor &s) {
    const int p = panels.pHandle;
    SetAxisScalingMode(p, PANEL_VIDEOGRAPH, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, s.info.YMAXADC);
    // Cleared first, so the graph holds exactly these two plots after every call.
    DeleteGraphPlot(p, PANEL_VIDEOGRAPH, ALL_PLOTS, VAL_IMMEDIATE_DRAW);
    PlotXY(p, PANEL_VIDEOGRAPH, s.info.xArray8, s.info.adcbuf, VIDEO_SAMPLES, VAL_RED);
    PlotXY(p, PANEL_VIDEOGRAPH, s.info.xArray8, s.params.thdArray, VIDEO_SAMPLES, VAL_DK_GREEN);
}
