// Callbacks of the controls beyond the instrument's own: Export..., Record, Hold display and
// Reset statistics.
#include "app/callbacks.h"
#include "app/window.h"
#include "gui/export.h"
#include "gui/recording.h"
#include "layout/controls.h"
#include "platform/runtime.h"

PDUX_CTRL_CALLBACK(CC_BTNExport) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    Window &w = WindowOf(callbackData);
    if (event == EVENT_COMMIT)
        ExportAcquisition(w.sensor, w.displays.History(), w.statistics.Summary());
    return 0;
}

// A checkable button: the commit comes after the click has changed its state.
PDUX_CTRL_CALLBACK(CC_BTNRecord) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT)
        WindowOf(callbackData).recording.Toggle();
    return 0;
}

// Hold display: the three charts stop drawing what comes and the statistics keep the figures
// they show, while acquisition, Record and the counting go on; let go, they show the latest again.
PDUX_CTRL_CALLBACK(CC_BTNHold) {
    (void)control, (void)eventData1, (void)eventData2;
    if (event != EVENT_COMMIT)
        return 0;
    int held = 0;
    GetCtrlVal(panel, PANEL_HOLD, &held);
    for (int chart : {PANEL_BARGRAPH, PANEL_VIDEOGRAPH, PANEL_STRIPCHART})
        SetGraphHold(panel, chart, held);
    WindowOf(callbackData).statistics.Hold(held != 0);
    return 0;
}

PDUX_CTRL_CALLBACK(CC_BTNResetStatistics) {
    (void)panel, (void)control, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT)
        WindowOf(callbackData).statistics.Reset();
    return 0;
}
