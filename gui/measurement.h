#pragma once
// The measurement frame (reply to order 8) and its displays: measured values, bar picture,
// strip chart.

#include <cstdint>

#include "com232/commands.h"

constexpr int HISTORY_SAMPLES = 100;
constexpr int STRIP_TRACES = 6;

// The last measurement frame and what the displays keep of the frames before it.
struct Measurement : MeasurementFrame {
    double arrayNORM[HISTORY_SAMPLES * STRIP_TRACES] = {}; // strip-chart history, oldest first
    // When each sample of the history was drawn (Timer seconds, 0 where no frame came yet).
    double frameTime[HISTORY_SAMPLES] = {};
};
extern Measurement meas;

// Copies words 0..13 of pp into the measurement variables (word 5 overwrites the setpoint tVal).
void DecodeMeasurementFrame();
void PlotVIDEOBarGraph();
// Mvalue within tVal +/- tol (limits included, cut to the line): the displays show it green.
bool MvalueInTolerance();
void PlotRAWGraphX8();

void ResetMeasurement();
