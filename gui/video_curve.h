#pragma once
// The CCD video signal and the threshold line on PANEL_VIDEOGRAPH.

#include <cstdint>

struct Sensor;

// The sensor's last video samples at their positions, and its threshold line.
void PlotVIDEOCurve(const Sensor &s);
