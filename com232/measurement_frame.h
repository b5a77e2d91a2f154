#pragma once
// What a measurement frame carries, as the program keeps it.

#include <cstdint>

// The measurement frame: the reply to order 8.
struct MeasurementFrame {
    uint16_t Ledge = 0;   // left edge, position counts
    uint16_t Redge = 0;   // right edge
    uint16_t Mvalue = 0;  // measured value, position counts
    uint32_t umValue = 0; // measured value, micrometres
    uint16_t tol = 0;
    uint16_t edcnt = 0;
    uint16_t mvstart = 0;
    uint16_t mvend = 0;
    uint32_t freevar = 0;
    uint16_t anaMax = 0; // the analog output's max and min values
    uint16_t anaMin = 0;
    uint16_t in0 = 0;
};
