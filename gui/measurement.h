#pragma once
// The measurement frame (reply to order 8) and its displays: measured values, bar picture,
// strip chart.

#include <cstdint>

constexpr int HISTORY_SAMPLES = 100;
constexpr int STRIP_TRACES = 6;

struct Measurement {
    uint16_t Ledge = 0;
    uint16_t Redge = 0;
    uint16_t Mvalue = 0;
    uint32_t umValue = 0;
    uint16_t tol = 0;
    uint16_t edcnt = 0;
    uint16_t mvstart = 0;
    uint16_t mvend = 0;
    uint32_t freevar = 0;
    uint16_t anaMax = 0;
    uint16_t anaMin = 0;
    uint16_t in0 = 0;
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
