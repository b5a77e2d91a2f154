#pragma once
// The parameter set on the panel: controls to variables and back, with the display bounds.

#include "com232/params.h"

struct LinkState;
struct Sensor;
struct SensorInfo;

// Names both panels of the layout file and their controls for the run-time; call before
// LoadPanel.
void DefineLayoutPanels();
// The link's status texts go to PANEL_STATUS from now on.
void InstallStatusLine(LinkState &link);

// What the sensor holds as far as the program knows, as the panel showed it after the last GET
// from or SEND to the sensor: the modified mark's reference.
struct SensorCopy {
    ParameterSet words;
    bool taken = false; // before the first GET or SEND there is no copy and no mark
};

void GetPanelValues(Sensor &s); // panel controls -> the sensor's parameter variables
// Bounds the sensor's variables, shows them and everything that depends on them, and brings the
// modified mark up to date against `copy`.
void SetPanelValues(Sensor &s, const SensorCopy &copy);
// The panel's parameter controls (both panels) as a parameter set, the calibration fields by
// `info`'s slope scale; changes no variable.
void ReadPanelValues(const SensorInfo &info, ParameterSet &values);
// What depends on a single control: PANEL_TOLERANCE is dimmed for hardware selections 1 and 3;
// the analog max/min group shows for the maximum/minimum modes (anaMode above 1).
void ShowToleranceState(int hardware);
void ShowAnalogGroup(int anaMode);
// The modified mark: PANEL_MODIFIED says when the panel's parameter values differ from `copy`.
// The copy is taken from the panel after a GET from or a SEND to the sensor.
void TakeSensorCopy(SensorCopy &copy, const SensorInfo &info);
// The sensor reported its calibration words, now on the second panel: they join the copy.
void TakeSensorCalibrationCopy(SensorCopy &copy, const SensorInfo &info);
void ForgetSensorCopy(SensorCopy &copy, const SensorInfo &info);
bool PanelModified(const SensorCopy &copy, const SensorInfo &info);
void ShowModifiedMark(const SensorCopy &copy, const SensorInfo &info); // brings it up to date
