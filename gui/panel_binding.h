#pragma once
// The parameter set on the panel: controls to variables and back, with the display bounds.

struct ParameterSet;

// Names both panels of the layout file and their controls for the run-time; call before
// LoadPanel.
void DefineLayoutPanels();
// The link's status texts go to PANEL_STATUS from now on.
void InstallStatusLine();

void GetPanelValues(); // panel controls -> parameter variables
void SetPanelValues(); // bounds the variables, shows them and everything that depends on them
// The panel's parameter controls (both panels) as a parameter set; changes no variable.
void ReadPanelValues(ParameterSet &values);

// What depends on a single control: PANEL_TOLERANCE is dimmed for hardware selections 1 and 3;
// the analog max/min group shows for the maximum/minimum modes (anaMode above 1).
void ShowToleranceState(int hardware);
void ShowAnalogGroup(int anaMode);

// The modified mark: PANEL_MODIFIED says when the panel's parameter values differ from what
// was last read from or sent to the sensor (its copy, taken from the panel after a GET from or
// a SEND to the sensor). Before the first of those there is no copy and no mark.
void TakeSensorCopy();
// The sensor reported its calibration words, now on the second panel: they join the copy.
void TakeSensorCalibrationCopy();
void ForgetSensorCopy();
bool PanelModified();
void ShowModifiedMark(); // brings PANEL_MODIFIED up to date
