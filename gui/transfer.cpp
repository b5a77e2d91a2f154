// Reading the parameter set from the sensor and the port start-up, as the window shows them.

#include "gui/transfer.h"

#include <cstdio>
#include <string>

#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/sensor_view.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

void (*parametersExchangedHook)() = nullptr;

void RefuseForeignSeries(int series) {
    const RefusalText refusal = RefusalFor(series);
    char message[160];
    std::snprintf(message, sizeof message, "%s\n%s", refusal.firstLine, refusal.secondLine);
    MessagePopup(REFUSAL_TITLE, message);
    SetSeriesLock(1);
}

} // namespace

void SetSeriesLock(int dimmed) {
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, dimmed);
}

void SetParametersExchangedHook(void (*hook)()) {
    parametersExchangedHook = hook;
}

void ParametersExchanged() {
    TakeSensorCopy();
    if (parametersExchangedHook)
        parametersExchangedHook();
}

bool PushGET(int target) {
    const bool received = target != DATFILE && ReadParameterSet(target) == 1;
    // Also after a time-out: the panel shows the variables the program holds.
    SetPanelValues();
    if (received)
        ParametersExchanged();
    ShowStatus();
    return received;
}

void InitRS232(int port) {
    if (ConnectSensor(port))
        ReadSensorParameters();
    ShowStatus();
}

bool ConnectSensor(int port) {
    if (!OpenSensorLine(port))
        return false;
    const Identification found = IdentifySensor();
    if (found.hardware)
        ShowSensorHardware(sensor.ccdDisplay);
    if (found.series < 0) {
        RefuseForeignSeries(found.series);
        return false;
    }
    if (!found.seriesKnown) {
        // Nothing is written to a sensor that may be of another series: locked as for one. A
        // device that went away meanwhile is no sensor of unknown series: the status line names
        // it, and nothing can be written to it anyway.
        if (!PortLost(port)) {
            SetStatus((std::string("Series unknown: ") + UnknownSeriesReason(sensor)).c_str());
            SetSeriesLock(1);
        }
        return false;
    }
    SetSeriesLock(0);
    return true;
}

bool ReadSensorParameters() {
    Delay(STEP_PAUSE);
    params.target = RAM;
    const bool received = PushGET(RAM);
    SetStatus(sensor.szVersion);
    return received;
}
