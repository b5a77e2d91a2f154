/*
 * Puts the hardware description's results on the panels and handles a refused series.
 * ShowSensorHardware writes only the parts of a CcdDisplay that are filled in; SetSeriesLock dims
 * or undims both lock groups; ShowRefusal shows the refusal text as a message box.
 */
#include "gui/sensor_view.h"

#include <cstdio>

#include "layout/controls.h"
#include "platform/runtime.h"

void ShowSensorHardware(const CcdDisplay &shown) {
    const int p = panels.pHandle;
    // The video graph's x axis is always rescaled, from 1 to videoGraphTop.
    SetAxisScalingMode(p, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0,
                       double(shown.videoGraphTop));
    if (shown.sensorLine) {
        ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, shown.sensorLine);
        ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 1, shown.rangeLine);
    }
    if (shown.gainLabels.on) {
        SetCtrlAttribute(p, PANEL_OPMODE, ATTR_ON_TEXT, shown.gainLabels.on);
        SetCtrlAttribute(p, PANEL_OPMODE, ATTR_OFF_TEXT, shown.gainLabels.off);
    }
    if (shown.word15 != Word15Control::LEFT_AS_IS) {
        const bool trigMode = shown.word15 == Word15Control::TRIGMODE;
        // PANEL_TRIGMODE and PANEL_DELTATOL swap: exactly one of them stays visible.
        SetCtrlAttribute(p, PANEL_TRIGMODE, ATTR_VISIBLE, trigMode ? 1 : 0);
        SetCtrlAttribute(p, PANEL_DELTATOL, ATTR_VISIBLE, trigMode ? 0 : 1);
    }
    // Only dims; a false flag never undims the control.
    if (shown.dimRs232Mode)
        SetCtrlAttribute(p, PANEL_RS232MODE, ATTR_DIMMED, 1);
    if (shown.stripChartTop)
        SetAxisScalingMode(p, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0,
                           double(*shown.stripChartTop));
}

void SetSeriesLock(int dimmed) {
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, dimmed);
}

void ShowRefusal(int series) {
    const RefusalText refusal = RefusalFor(series);
    char message[160];
    // Both lines joined by a newline; a longer text is cut at 159 characters.
    std::snprintf(message, sizeof message, "%s\n%s", refusal.firstLine, refusal.secondLine);
    MessagePopup(REFUSAL_TITLE, message);
}
