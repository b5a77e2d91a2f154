#pragma once
// What the hardware description shows on the panels: the CCD's two text lines, the gain switch's
// labels, the control of word 15 that the firmware sends, the dimmed RS-232 mode and the graph
// axes.

#include "com232/sensor.h"

// Makes the panel writes `shown` asks for (sensor.ccdDisplay after an answered hardware query);
// what it leaves empty stays as it is.
void ShowSensorHardware(const CcdDisplay &shown);
// Dims (1) or undims (0) the controls that write to the sensor or depend on its series: what a
// refused sensor locks (PANEL_SERIESLOCK_A and _B).
void SetSeriesLock(int dimmed);
// The refusal of a sensor of another series (`series` -1 .. -6, or another negative code): its
// message box, over the main window.
void ShowRefusal(int series);
