// Main-panel controls that act at once: teach, tolerance in millimetres, the evaluation-window
// limits, hardware selection, analog mode, port change and the calibration popup toggle.

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/port_start.h"
#include "app/startup.h"
#include "app/window.h"
#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <string>

namespace {

constexpr double PORT_PAUSE = 0.1; // lets the line settle around closing the port
constexpr double BAR_CURSOR_HEIGHT = 1.0;

} // namespace

int CC_ButtonTeach(int, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    Window &w = WindowOf(data);
    if (TeachSetpoint(w.sensor.link))
        PushGET(w, RAM);
    return 0;
}

int CC_NEDITTolerance(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_VAL_CHANGED)
        return 0;
    const Sensor &s = WindowOf(data).sensor;
    unsigned short t = 0;
    GetCtrlVal(panel, control, &t);
    SetCtrlVal(panels.pHandle, PANEL_TOLERANCE_MM,
               ToleranceMillimetres(t, s.params.slope, SlopeScale(s.info)));
    return 0;
}

int CC_NEDITEdgeLeft(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    Sensor &s = WindowOf(data).sensor;
    unsigned short v = 0;
    GetCtrlVal(panel, control, &v);
    if (v < s.info.pixB) {
        v = s.info.pixB;
        s.params.eBeg = v;
    }
    if (v > s.info.pixE) {
        v = s.info.pixE - 1;
        s.params.eBeg = v;
    }
    SetCtrlVal(panel, control, int(v));
    SetGraphCursor(panels.pHandle, PANEL_BARGRAPH, 2, v, BAR_CURSOR_HEIGHT);
    return 0;
}

int CC_NEDITEdgeRight(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    Sensor &s = WindowOf(data).sensor;
    unsigned short v = 0;
    GetCtrlVal(panel, control, &v);
    if (v > s.info.pixE) {
        v = s.info.pixE;
        s.params.eEnd = v;
    }
    if (v < s.info.pixB) {
        v = s.info.pixB + 1;
        s.params.eEnd = v;
    }
    SetCtrlVal(panel, control, int(v));
    SetGraphCursor(panels.pHandle, PANEL_BARGRAPH, 3, v, BAR_CURSOR_HEIGHT);
    return 0;
}

int CC_DROPHardware(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    unsigned short hardware = 0;
    GetCtrlVal(panel, control, &hardware);
    ShowToleranceState(hardware);
    return 0;
}

int CC_RINGanaMode(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int mode = 0;
    GetCtrlVal(panel, control, &mode);
    ShowAnalogGroup(mode);
    return 0;
}

namespace {

// "Other...": asks for a device path and maps it to a port number, which the ring then shows.
// False when the user cancels or no number is free; the ring shows com again and the link is
// left as it was.
bool ChooseTypedPort(Window &w, int panel, int control) {
    char device[PATH_BUFFER_SIZE] = {};
    const int answered = PromptPopup(
        "Other serial port", "Path of the serial device (for example /dev/ttyUSB0):", device,
        int(sizeof device));
    SetCtrlVal(panel, control, w.sensor.link.com);
    if (answered != 1 || !device[0])
        return false;
    const int port = MapTypedPort(device);
    if (port == 0) {
        const std::string text = std::string("No free port number for ") + device +
                                 ": ports 1 to " + std::to_string(MAX_COM_PORT) + " are all taken";
        ShowStatusText(w.sensor.link, text.c_str());
        return false;
    }
    FillComPortRing(w);
    SetCtrlVal(panel, control, port);
    return true;
}

} // namespace

int CC_DropDCom(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    Window &w = WindowOf(data);
    LinkState &link = w.sensor.link;
    int chosen = 0;
    GetCtrlVal(panel, control, &chosen);
    if (chosen == PORT_OTHER && !ChooseTypedPort(w, panel, control))
        return 0;
    link.stop_flag = 1;
    Delay(PORT_PAUSE);
    CloseCom(link.com);
    Delay(PORT_PAUSE);
    GetCtrlVal(panel, control, &link.com);
    ForgetLostPort(w.watch);
    RememberPort(w.startup, link.com);
    ShowStatusText(link, "Init COM-Port ...");
    InitRS232(w, link.com);
    ShowConnectionState(w);
    InitGUI(w);
    return 0;
}

// The list is looked at afresh each time it opens: adapters plugged in or out since show as they
// are, and the chosen entry stays chosen.
int CC_DropDComOpening(int, int, int event, void *data, int, int) {
    if (event != EVENT_LIST_OPENING)
        return 0;
    RefreshComPorts();
    FillComPortRing(WindowOf(data));
    return 0;
}

int CC_TOGGBTN_ParaII(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    if (on)
        DisplayPanel(panels.pPopup);
    else
        HidePanel(panels.pPopup);
    return 0;
}
