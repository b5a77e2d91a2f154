#pragma once
// The CCD video signal and the threshold line on PANEL_VIDEOGRAPH.

#include <cstdint>

void PlotVIDEOCurve(const uint16_t *yValues, const double *xValues);
