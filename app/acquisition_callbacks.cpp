// Callbacks of the acquisition controls: RUN, STOP, VIDEO and the video threshold.
#include "app/callbacks.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/acquisition.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"

// The statistics count run mode's frames from its start.
PDUX_CTRL_CALLBACK(CC_BTNRun) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    if (event != EVENT_COMMIT)
        return 0;
    Window &w = WindowOf(callbackData);
    w.statistics.Reset();
    PushRUN(w.sensor);
    return 0;
}

// Ends whichever loop runs, at the end of its current pass.
PDUX_CTRL_CALLBACK(CC_BTNStop) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT) {
        WindowOf(callbackData).sensor.link.stop_flag = 1;
        SetCtrlAttribute(panels.pHandle, PANEL_RUN, ATTR_DIMMED, 0);
        SetCtrlAttribute(panels.pHandle, PANEL_VIDEO, ATTR_DIMMED, 0);
    }
    return 0;
}

PDUX_CTRL_CALLBACK(CC_BTNVideo) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT)
        PushVIDEO(WindowOf(callbackData).sensor);
    return 0;
}

// Moves the threshold line at once; vThd itself follows when the panel is next read.
PDUX_CTRL_CALLBACK(CC_NUMVideoThreshold) {
    (void)eventData1, (void)eventData2;
    if (event == EVENT_VAL_CHANGED) {
        Sensor &s = WindowOf(callbackData).sensor;
        unsigned short value = 0;
        GetCtrlVal(panel, control, &value);
        for (uint16_t &t : s.params.thdArray)
            t = value;
        PlotVIDEOCurve(s);
    }
    return 0;
}
