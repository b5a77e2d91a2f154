#pragma once
// The window program's state: its one sensor and whatever shows, records, calibrates or publishes
// it. main() makes one Window; the panels' callbacks and timers are handed it (or its calibration
// procedure) as their callback data, and the views listen to the sensor's feed.

#include <string>

#include "app/publishing.h"
#include "com232/sensor.h"
#include "gui/connection_view.h"
#include "gui/frame_rate.h"
#include "gui/measurement.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "gui/recording.h"
#include "gui/statistics_panel.h"
#include "popup/calibration.h"

// What start-up knows about its surroundings.
struct StartupState {
    int simulatedPort = 0; // port number served by the in-process simulated sensor, 0: none
};

// Reconnection's watch over the port's device (app/port_watch.cpp).
struct PortWatch {
    std::string identity;     // of the device that went away; empty: none is waited for
    std::string serialNumber; // of the sensor that went away with it; empty: it did not say
    bool seenAway = false;    // it was seen gone: the next time it is there, it came back
    int attempts = 0;
    bool reconnecting = false;
};

struct Window {
    Window();
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    Sensor sensor;
    SensorCopy copy; // the modified mark's reference
    MeasurementDisplays displays{sensor};
    Recording recording{sensor.link};
    FrameRateLabel frameRate;
    StatisticsPanel statistics;
    Publishing publishing{sensor};
    CalibrationProcedure calibration{sensor, copy};
    ParameterFileState paramFile;
    StartupState startup;
    PortWatch watch;
    IndicatorsShown indicators;
    int callbacksRunning = 0; // panel and control callbacks under way (CallbackRunning)
};
