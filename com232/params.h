#pragma once
// The sensor's parameter set of sixteen 16-bit words: one variable per word, their packing into
// pp and back, and the calibration word encoding.

#include <cstdint>

constexpr uint16_t SLOPE_x1024 = 1024;
constexpr uint16_t SLOPE_x512 = 512;
constexpr uint16_t YOFFSET = 30000;

// Transfer targets.
constexpr int RAM = 1;
constexpr int EEPROM = 2;
constexpr int DATFILE = 3;

constexpr int VIDEO_SAMPLES = 256;

// Power-on values are 0 (target RAM); InitVars gives the start values.
struct ParameterSet {
    uint16_t power = 0;                    // word 0
    uint16_t rs232Mode = 0;                // word 1
    uint16_t vThd = 0;                     // word 2
    uint16_t anaMode = 0;                  // word 3
    uint16_t polarity = 0;                 // word 4
    uint16_t eMode = 0;                    // word 5
    uint16_t eBeg = 0;                     // word 6
    uint16_t eEnd = 0;                     // word 7
    uint16_t tVal = 0;                     // word 8
    uint16_t tTol = 0;                     // word 9
    uint16_t opMode = 0;                   // word 10
    uint16_t eHardware = 0;                // word 11
    uint16_t slope = 0;                    // word 12: gain x slope scale
    uint16_t intersect = 0;                // word 13: offset + YOFFSET
    uint16_t average = 0;                  // word 14
    uint16_t deltaTol = 0;                 // word 15 below firmware 240
    uint16_t trigMode = 0;                 // word 15 from firmware 240 on
    uint16_t thdArray[VIDEO_SAMPLES] = {}; // the threshold as a line for the video curve
    int target = RAM;                      // RAM, EEPROM or DATFILE
};
extern ParameterSet params;

// Packs the variables into pp; word 15 is trigMode from firmware 240 on, deltaTol below.
void CopyVarsToPP();
// Unpacks pp into the variables; word 15 goes into both deltaTol and trigMode.
void CopyPPtoVars();
// The slope scale of the connected sensor: SLOPE_x512 for CCD type 104 below firmware 250,
// SLOPE_x1024 otherwise.
uint16_t SlopeScale();
// Calibration words from gain and offset, truncated toward zero and held within 0 .. 65535
// (a value out of the word's range never wraps).
uint16_t SlopeWordFromGain(double gain);
uint16_t IntersectWordFromOffset(double offset);
// And back: gain = slope / slope scale, offset = intersect - YOFFSET.
// The gains and offsets the words can hold: 0 .. 65535 / slope scale, -30000 .. +35535 µm.
double MaxGain();
constexpr int MIN_OFFSET = -YOFFSET;
constexpr int MAX_OFFSET = 65535 - YOFFSET;
double GainFromSlopeWord(uint16_t slope);
int OffsetFromIntersectWord(uint16_t intersect);
// A tolerance in position counts in millimetres, by the gain of the slope word (slope / slope
// scale micrometres per count): slope x counts / (1000 x slope scale), in double precision.
double ToleranceMillimetres(uint16_t counts, uint16_t slope, uint16_t slopeScale);

void ResetParameterSet();
