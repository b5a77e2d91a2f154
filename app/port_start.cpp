// Reading the parameter set from the sensor and the port start-up, as the window runs them: the
// link's steps (com232) and what the panels show of them (gui).

#include "app/port_start.h"

#include "app/connection.h"

#include <string>

#include "app/window.h"
#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/connection_view.h"
#include "gui/panel_binding.h"
#include "gui/sensor_view.h"
#include "platform/runtime.h"

void ParametersExchanged(Window &w) {
    TakeSensorCopy(w.copy, w.sensor.info);
    w.sensor.feed.Parameters(w.sensor.params, w.sensor.info);
}

bool PushGET(Window &w, int target) {
    Sensor &s = w.sensor;
    const bool received = target != DATFILE && ReadParameterSet(s, target) == 1;
    // Also after a time-out: the panel shows the variables the program holds.
    SetPanelValues(s, w.copy);
    if (received)
        ParametersExchanged(w);
    ShowStatus(s.link);
    return received;
}

void InitRS232(Window &w, int port) {
    if (ConnectSensor(w, port))
        ReadSensorParameters(w);
    ShowStatus(w.sensor.link);
}

bool ConnectSensor(Window &w, int port) {
    Sensor &s = w.sensor;
    const bool lineOk = OpenSensorLine(s, port);
    // Checking: the state the start-up ends in is handed on whatever the one before it was.
    ShowConnectionState(w);
    if (!lineOk)
        return false;
    const Identification found = IdentifySensor(s);
    if (found.hardware)
        ShowSensorHardware(s.info.ccdDisplay);
    if (found.series < 0) {
        ShowRefusal(found.series);
        SetSeriesLock(1);
        return false;
    }
    if (!found.seriesKnown) {
        // Nothing is written to a sensor that may be of another series: locked as for one. A
        // device that went away meanwhile is no sensor of unknown series: the status line names
        // it, and nothing can be written to it anyway.
        if (!PortLost(port)) {
            SetStatus(s.link,
                      (std::string("Series unknown: ") + UnknownSeriesReason(s.info)).c_str());
            SetSeriesLock(1);
        }
        return false;
    }
    SetSeriesLock(0);
    return true;
}

bool ReadSensorParameters(Window &w) {
    Sensor &s = w.sensor;
    Delay(STEP_PAUSE);
    s.params.target = RAM;
    const bool received = PushGET(w, RAM);
    SetStatus(s.link, s.info.szVersion);
    return received;
}
