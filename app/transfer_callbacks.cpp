// SEND, GET and the three target buttons: where the parameter set goes to and comes from.

#include <algorithm>
#include <string>

#include "app/callbacks.h"
#include "app/port_start.h"
#include "app/window.h"
#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

struct TargetButton {
    int control;
    int target;
};
constexpr TargetButton TARGET_BUTTONS[] = {
    {PANEL_RBTRAM, RAM}, {PANEL_RBTEEPROM, EEPROM}, {PANEL_RBTFILE, DATFILE}};

// Exactly one button stays on and `target` names it: switching the lit button off turns it
// straight back on.
void SelectTarget(Sensor &s, int panel, int control, int target) {
    int on = 0;
    GetCtrlVal(panel, control, &on);
    SetCtrlVal(panel, control, 1);
    s.params.target = target;
    if (on != 1)
        return;
    for (const TargetButton &b : TARGET_BUTTONS)
        if (b.control != control)
            SetCtrlVal(panel, b.control, 0);
}

// The sensor gives no reply to a write: only reading the target back shows that it holds what
// was sent (as pdux-ka-cli send does). The status line says "Line Ok!" only when the sixteen words
// came back as they went, else which words differ or that no answer came. True when they came
// back alike.
bool ConfirmWrite(Sensor &s, int target) {
    uint16_t sent[PNUM];
    std::copy(s.link.pp, s.link.pp + PNUM, sent); // as the write packed them
    const std::string where = target == EEPROM ? "Sensor EEPROM" : "Sensor RAM";
    // The sensor takes the frame before it answers the next request; a pause like the
    // start-up's lets an EEPROM write finish.
    Delay(STEP_PAUSE);
    if (ReadParameterSet(s, target) != 1) {
        ShowStatusText(s.link, ("Sent, but no answer when reading " + where + " back").c_str());
        return false;
    }
    std::string differing;
    for (int k = 0; k < PNUM; ++k) {
        if (s.link.pp[k] == sent[k])
            continue;
        differing += differing.empty() ? "" : ", ";
        differing += ParameterWordFor(k, s.info.softversion).label;
    }
    if (!differing.empty()) {
        ShowStatusText(s.link,
                       (where + " read back differs from what was sent: " + differing).c_str());
        return false;
    }
    ShowStatusText(s.link, "Line Ok!");
    return true;
}

} // namespace

// On the mouse press, not the commit: ClickCtrl raises both, and the set must go out once.
int CC_BTNSend(int, int, int event, void *data, int, int) {
    if (event != EVENT_LEFT_CLICK)
        return 0;
    Window &w = WindowOf(data);
    Sensor &s = w.sensor;
    ShowStatusText(s.link, "Transmit...");
    if (s.params.target == DATFILE) {
        if (SelectParaFileToWrite(s, w.paramFile) == 1)
            SendParaToFile(s, w.paramFile);
        return 0;
    }
    GetPanelValues(s);
    if (WriteParameterSet(s, s.params.target) && ConfirmWrite(s, s.params.target))
        ParametersExchanged(w);
    return 0;
}

int CC_BTNGet(int, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    Window &w = WindowOf(data);
    Sensor &s = w.sensor;
    // A file that could not be taken leaves the panel alone, so unsent edits survive; the
    // status line already says why.
    if (s.params.target == DATFILE && ReadParaFromFile(s, w.paramFile) < 0)
        return 0;
    PushGET(w, s.params.target);
    return 0;
}

int CC_RBTRam(int panel, int, int event, void *data, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectTarget(WindowOf(data).sensor, panel, PANEL_RBTRAM, RAM);
    return 0;
}

int CC_RBTEeprom(int panel, int, int event, void *data, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectTarget(WindowOf(data).sensor, panel, PANEL_RBTEEPROM, EEPROM);
    return 0;
}

int CC_RBTFile(int panel, int, int event, void *data, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectTarget(WindowOf(data).sensor, panel, PANEL_RBTFILE, DATFILE);
    return 0;
}
