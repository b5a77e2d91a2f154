#pragma once
// Every control and panel callback of the two panels. Each acts on one event and ignores the
// others; each returns 0. app/callbacks.cpp binds them to the controls by name; each gets the
// Window as its callback data (the popup's, the calibration procedure).

#include "popup/calibration.h"

#define PDUX_CTRL_CALLBACK(name)                                                                   \
    int name(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
#define PDUX_PANEL_CALLBACK(name)                                                                  \
    int name(int panel, int event, void *callbackData, int eventData1, int eventData2)

struct Window;

// True while a panel or control callback runs (also while it waits for the sensor): work that
// the program starts by itself waits until the user's action is done.
bool CallbackRunning(const Window &w);
// The window a callback of the window is handed.
inline Window &WindowOf(void *callbackData) {
    return *static_cast<Window *>(callbackData);
}

// Panels (app/startup.cpp).
PDUX_PANEL_CALLBACK(CC_PANEL);
PDUX_PANEL_CALLBACK(CC_POPUP);

// Acquisition (app/acquisition_callbacks.cpp).
PDUX_CTRL_CALLBACK(CC_BTNRun);
PDUX_CTRL_CALLBACK(CC_BTNStop);
PDUX_CTRL_CALLBACK(CC_BTNVideo);
PDUX_CTRL_CALLBACK(CC_NUMVideoThreshold);

// Export, recording, holding the displays and resetting the statistics
// (app/extras_callbacks.cpp).
PDUX_CTRL_CALLBACK(CC_BTNExport);
PDUX_CTRL_CALLBACK(CC_BTNRecord);
PDUX_CTRL_CALLBACK(CC_BTNHold);
PDUX_CTRL_CALLBACK(CC_BTNResetStatistics);

// Parameter transfer (app/transfer_callbacks.cpp).
PDUX_CTRL_CALLBACK(CC_BTNSend);
PDUX_CTRL_CALLBACK(CC_BTNGet);
PDUX_CTRL_CALLBACK(CC_RBTRam);
PDUX_CTRL_CALLBACK(CC_RBTEeprom);
PDUX_CTRL_CALLBACK(CC_RBTFile);

// Main-panel settings, the tolerance callback among them (app/setting_callbacks.cpp).
PDUX_CTRL_CALLBACK(CC_ButtonTeach);
PDUX_CTRL_CALLBACK(CC_NEDITTolerance);
PDUX_CTRL_CALLBACK(CC_NEDITEdgeLeft);
PDUX_CTRL_CALLBACK(CC_NEDITEdgeRight);
PDUX_CTRL_CALLBACK(CC_DROPHardware);
PDUX_CTRL_CALLBACK(CC_RINGanaMode);
PDUX_CTRL_CALLBACK(CC_DropDCom);
PDUX_CTRL_CALLBACK(CC_DropDComOpening);
PDUX_CTRL_CALLBACK(CC_TOGGBTN_ParaII);

// Calibration: popup/calibration.h.
