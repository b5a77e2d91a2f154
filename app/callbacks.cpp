// The one table that binds every panel and control callback by name, with the event it acts on,
// and the keyboard shortcuts of the main panel's buttons.
// The binding passes a callback only its own event, so no callback can act twice for one action
// (a button click raises left-click and commit, a committed edit value-changed and commit). A
// control may have one callback for each of several events.

#include "app/callbacks.h"

#include "app/startup.h"
#include "app/window.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <cstdio>
#include <string>

namespace {

// Whose callback it is: the window's, or the calibration procedure's (popup/), which is handed
// the procedure as its callback data.
enum class Owner { WINDOW, CALIBRATION };

// One row of the control table: the layout's panel (PANEL or POPUP, not a live handle) and
// control, the callback, the only event it receives, and whether it is handed the Window or its
// calibration procedure. controlName serves only the message printed when the control is missing.
struct CtrlBinding {
    int resourcePanel;
    int control;
    const char *controlName;
    CtrlCallbackPtr callback;
    int event;
    Owner owner;
};

// A panel's callback and the one event it acts on; DispatchPanel matches on panel and event only.
struct PanelBinding {
    int resourcePanel;
    const char *panelName;
    PanelCallbackPtr callback;
    int event;
};

// #control turns the control's constant into its name for BindCallbacks' message, e.g.
// "PANEL_RUN".
#define PDUX_BIND(panel, control, callback, event)                                                 \
    CtrlBinding {                                                                                  \
        panel, control, #control, callback, event, Owner::WINDOW                                   \
    }
#define PDUX_BIND_CALIBRATION(panel, control, callback, event)                                     \
    CtrlBinding {                                                                                  \
        panel, control, #control, callback, event, Owner::CALIBRATION                              \
    }

// Order matters twice: DispatchCtrl runs the first row matching panel, control and event, and the
// dispatcher is installed only at a control's first row. PANEL_COMPORT has two rows, one for
// commit and one for list-opening.
constexpr CtrlBinding CONTROL_BINDINGS[] = {
    PDUX_BIND(PANEL, PANEL_RUN, CC_BTNRun, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_STOP, CC_BTNStop, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_VIDEO, CC_BTNVideo, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_VIDEOTHRESHOLD, CC_NUMVideoThreshold, EVENT_VAL_CHANGED),
    PDUX_BIND(PANEL, PANEL_AFTERACQ, CC_BTNExport, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_RECORD, CC_BTNRecord, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_HOLD, CC_BTNHold, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_STATRESET, CC_BTNResetStatistics, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_SEND, CC_BTNSend, EVENT_LEFT_CLICK),
    PDUX_BIND(PANEL, PANEL_GET, CC_BTNGet, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_RBTRAM, CC_RBTRam, EVENT_VAL_CHANGED),
    PDUX_BIND(PANEL, PANEL_RBTEEPROM, CC_RBTEeprom, EVENT_VAL_CHANGED),
    PDUX_BIND(PANEL, PANEL_RBTFILE, CC_RBTFile, EVENT_VAL_CHANGED),
    PDUX_BIND(PANEL, PANEL_TEACH, CC_ButtonTeach, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_TOLERANCE, CC_NEDITTolerance, EVENT_VAL_CHANGED),
    PDUX_BIND(PANEL, PANEL_EDGELEFT, CC_NEDITEdgeLeft, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_EDGERIGHT, CC_NEDITEdgeRight, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_HARDWARE, CC_DROPHardware, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_ANAMODE, CC_RINGanaMode, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_COMPORT, CC_DropDCom, EVENT_COMMIT),
    PDUX_BIND(PANEL, PANEL_COMPORT, CC_DropDComOpening, EVENT_LIST_OPENING),
    PDUX_BIND(PANEL, PANEL_PARAII, CC_TOGGBTN_ParaII, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(PANEL, RESETMAXMIN, CC_ButtonReset, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_CHECKSTEP1, CC_CheckStep1, EVENT_VAL_CHANGED),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_CHECKSTEP2, CC_CheckStep2, EVENT_VAL_CHANGED),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_ACCEPT1, CC_ButtonAcceptObject1, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_ACCEPT2, CC_ButtonAcceptObject2, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_DOFIT, CC_ButtonDoFit, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_SAVECAL, CC_ButtonSaveCalValues, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_ACTIVATECAL, CC_ActivateCalibration, EVENT_COMMIT),
    PDUX_BIND_CALIBRATION(POPUP, POPUP_DISCARDCAL, CC_DiscardCalibration, EVENT_COMMIT),
};

#undef PDUX_BIND

// Both panels act only on close; any other panel event reaches DispatchPanel, finds no row and
// returns 0.
constexpr PanelBinding PANEL_BINDINGS[] = {
    {PANEL, "PANEL", CC_PANEL, EVENT_CLOSE},
    {POPUP, "POPUP", CC_POPUP, EVENT_CLOSE},
};

// keys goes to SetCtrlShortcut and is appended, in parentheses, to the button's tooltip.
struct ShortcutBinding {
    int control;
    const char *controlName;
    const char *keys;
};

// Keys in portable form; the same words appear in the buttons' tooltips.
constexpr ShortcutBinding SHORTCUTS[] = {
    {PANEL_RUN, "PANEL_RUN", "F5"},
    {PANEL_VIDEO, "PANEL_VIDEO", "F6"},
    {PANEL_STOP, "PANEL_STOP", "Esc"},
    {PANEL_GET, "PANEL_GET", "Ctrl+G"},
    {PANEL_SEND, "PANEL_SEND", "Ctrl+Shift+S"},
    {PANEL_TEACH, "PANEL_TEACH", "Ctrl+T"},
    {PANEL_HOLD, "PANEL_HOLD", "F7"},
    {PANEL_PARAII, "PANEL_PARAII", "F8"},
};

// Any resource panel other than PANEL maps to the popup's handle.
int PanelHandle(int resourcePanel) {
    return resourcePanel == PANEL ? panels.pHandle : panels.pPopup;
}

// Counts the callbacks under way, for CallbackRunning.
struct Running {
    // Counts up on entry and down on leaving, on every return path, so callbacksRunning stays
    // balanced.
    explicit Running(Window &w) : window(w) { ++window.callbacksRunning; }
    ~Running() { --window.callbacksRunning; }
    // Copies are deleted because each copy's destructor would decrement once more than was
    // counted.
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    Window &window;
};

// The platform holds one callback per control, with the window as its data: it finds the
// binding for the event and hands the callback its owner.
int DispatchCtrl(int panel, int control, int event, void *callbackData, int eventData1,
                 int eventData2) {
    // BindCallbacks installs every dispatcher with the Window as its data, which this cast relies
    // on.
    Window &w = *static_cast<Window *>(callbackData);
    // Turns the live handle back into the table's resource panel; any handle other than the main
    // panel's counts as POPUP.
    const int resourcePanel = panel == panels.pHandle ? PANEL : POPUP;
    for (const CtrlBinding &b : CONTROL_BINDINGS) {
        if (b.resourcePanel == resourcePanel && b.control == control && b.event == event) {
            // Counted only when a row matches: an event with no binding returns 0 without marking
            // a callback as running.
            Running running(w);
            // Calibration callbacks receive the Window's calibration member instead of the Window.
            void *owner = b.owner == Owner::CALIBRATION ? static_cast<void *>(&w.calibration)
                                                        : static_cast<void *>(&w);
            return b.callback(panel, control, event, owner, eventData1, eventData2);
        }
    }
    return 0;
}

int DispatchPanel(int panel, int event, void *callbackData, int eventData1, int eventData2) {
    Window &w = *static_cast<Window *>(callbackData);
    const int resourcePanel = panel == panels.pHandle ? PANEL : POPUP;
    for (const PanelBinding &b : PANEL_BINDINGS) {
        if (b.resourcePanel == resourcePanel && b.event == event) {
            Running running(w);
            return b.callback(panel, event, &w, eventData1, eventData2);
        }
    }
    return 0;
}

// True when an earlier row has the same panel and control, so its dispatcher is already installed;
// the walk stops at the row itself. Example: the second PANEL_COMPORT row finds the first and is
// skipped, and the one DispatchCtrl serves both events.
bool InstalledBefore(const CtrlBinding &binding) {
    for (const CtrlBinding &b : CONTROL_BINDINGS) {
        if (&b == &binding)
            return false;
        if (b.resourcePanel == binding.resourcePanel && b.control == binding.control)
            return true;
    }
    return false;
}

} // namespace

// Above zero while any dispatched callback has not yet returned; each one under way adds one.
bool CallbackRunning(const Window &w) {
    return w.callbacksRunning > 0;
}

// Returns how many controls and panels were missing; each failure is reported, and the rest are
// still bound.
int BindCallbacks(Window &w) {
    int failed = 0;
    for (const CtrlBinding &b : CONTROL_BINDINGS) {
        if (InstalledBefore(b))
            continue;
        if (InstallCtrlCallback(PanelHandle(b.resourcePanel), b.control, DispatchCtrl, &w) < 0) {
            std::fprintf(stderr, "pdux-ka: no control %s for its callback\n", b.controlName);
            ++failed;
        }
    }
    for (const PanelBinding &b : PANEL_BINDINGS) {
        if (InstallPanelCallback(PanelHandle(b.resourcePanel), DispatchPanel, &w) < 0) {
            std::fprintf(stderr, "pdux-ka: no panel %s for its callback\n", b.panelName);
            ++failed;
        }
    }
    return failed;
}

// Returns the number of shortcuts that could not be set; a shortcut that fails leaves its tooltip
// unchanged.
int BindShortcuts() {
    int failed = 0;
    for (const ShortcutBinding &b : SHORTCUTS) {
        if (SetCtrlShortcut(panels.pHandle, b.control, b.keys) < 0) {
            std::fprintf(stderr, "pdux-ka: no shortcut %s for %s\n", b.keys, b.controlName);
            ++failed;
            continue;
        }
        // Zero-filled so the text is empty unless the attribute call writes into it; a longer
        // tooltip is cut to the size given.
        char tip[256] = {};
        GetCtrlAttribute(panels.pHandle, b.control, ATTR_TOOLTIP_TEXT, tip, int(sizeof tip));
        std::string text = tip;
        // A space only after existing text: a tooltip "Run" becomes "Run (F5)", and an empty
        // tooltip becomes just "(F5)".
        text += text.empty() ? "" : " ";
        text += std::string("(") + b.keys + ")";
        SetCtrlAttribute(panels.pHandle, b.control, ATTR_TOOLTIP_TEXT, text.c_str());
    }
    return failed;
}
