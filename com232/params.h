#pragma once
// The sensor's parameter set of sixteen 16-bit words: one variable per word, their packing into
// pp and back, and the calibration word encoding.

#include <cstdint>
#include <string>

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

struct Sensor;
// Packs the sensor's parameter variables into its pp; word 15 is trigMode from firmware 240 on,
// deltaTol below.
void CopyVarsToPP(Sensor &s);
// Unpacks the sensor's pp into its variables; word 15 goes into both deltaTol and trigMode.
void CopyPPtoVars(Sensor &s);
// Calibration words from gain (by the sensor's slope scale, SlopeScale in sensor.h) and offset,
// truncated toward zero and held within 0 .. 65535 (a value out of the word's range never
// wraps).
uint16_t SlopeWordFromGain(double gain, uint16_t slopeScale);
uint16_t IntersectWordFromOffset(double offset);
// And back: gain = slope / slope scale, offset = intersect - YOFFSET.
// The gains and offsets the words can hold: 0 .. 65535 / slope scale, -30000 .. +35535 µm.
double MaxGain(uint16_t slopeScale);
constexpr int MIN_OFFSET = -YOFFSET;
constexpr int MAX_OFFSET = 65535 - YOFFSET;
double GainFromSlopeWord(uint16_t slope, uint16_t slopeScale);
int OffsetFromIntersectWord(uint16_t intersect);
// A tolerance in position counts in millimetres, by the gain of the slope word (slope / slope
// scale micrometres per count): slope x counts / (1000 x slope scale), in double precision.
double ToleranceMillimetres(uint16_t counts, uint16_t slope, uint16_t slopeScale);

// The sixteen words for people: what each is called on the panel, its unit and how its value
// is shown. The panel binding, the parameter listings of the command-line tool and the
// published parameter set all take them from here.
enum class WordScale {
    WORD,   // shown as the word itself
    GAIN,   // the calibration gain: word / slope scale, micrometres per position count
    OFFSET, // the calibration offset: word - YOFFSET, micrometres
};
struct ParameterWord {
    int word;          // position in the frame, 0 .. 15
    const char *name;  // the variable, also the key in listings and JSON: "power"
    const char *label; // the panel's label: "Laser power"
    const char *unit;  // the panel's unit ("" for a selection)
    WordScale scale;
    uint16_t ParameterSet::*field;
};
// In frame order; word 15 twice: deltaTol below firmware 240, trigMode from 240 on.
inline constexpr ParameterWord PARAMETER_WORDS[] = {
    {0, "power", "Laser power", "‰", WordScale::WORD, &ParameterSet::power},
    {1, "rs232Mode", "Serial interface", "", WordScale::WORD, &ParameterSet::rs232Mode},
    {2, "vThd", "Video threshold", "counts", WordScale::WORD, &ParameterSet::vThd},
    {3, "anaMode", "Analog output", "", WordScale::WORD, &ParameterSet::anaMode},
    {4, "polarity", "Polarity", "", WordScale::WORD, &ParameterSet::polarity},
    {5, "eMode", "Evaluation mode", "", WordScale::WORD, &ParameterSet::eMode},
    {6, "eBeg", "Window left", "px", WordScale::WORD, &ParameterSet::eBeg},
    {7, "eEnd", "Window right", "px", WordScale::WORD, &ParameterSet::eEnd},
    {8, "tVal", "Setpoint", "px", WordScale::WORD, &ParameterSet::tVal},
    {9, "tTol", "Tolerance", "px", WordScale::WORD, &ParameterSet::tTol},
    {10, "opMode", "Operating mode", "", WordScale::WORD, &ParameterSet::opMode},
    {11, "eHardware", "Hardware", "", WordScale::WORD, &ParameterSet::eHardware},
    {12, "slope", "Gain", "µm/px", WordScale::GAIN, &ParameterSet::slope},
    {13, "intersect", "Offset", "µm", WordScale::OFFSET, &ParameterSet::intersect},
    {14, "average", "Averaging", "frames", WordScale::WORD, &ParameterSet::average},
    {15, "deltaTol", "Δ-tolerance", "px", WordScale::WORD, &ParameterSet::deltaTol},
    {15, "trigMode", "Trigger mode", "", WordScale::WORD, &ParameterSet::trigMode},
};
constexpr int PARAMETER_WORD_ROWS = int(sizeof PARAMETER_WORDS / sizeof PARAMETER_WORDS[0]);
// The calibration words: a parameter file sent to another sensor keeps that sensor's own.
constexpr int GAIN_WORD = 12;
constexpr int OFFSET_WORD = 13;
// The row of `word` for firmware `softversion` (word 15: deltaTol below 240, trigMode from 240).
const ParameterWord &ParameterWordFor(int word, uint16_t softversion);
// A word's value in its unit: the gain by `slopeScale`, the offset less YOFFSET, else the word.
double WordValue(const ParameterWord &row, uint16_t word, uint16_t slopeScale);
// And back: a value in the row's unit as its word, truncated and held within 0 .. 65535.
uint16_t WordOfValue(const ParameterWord &row, double value, uint16_t slopeScale);
// The value for people, without the unit: "31.75", "31.7998" (a gain to four decimals), "-120",
// "512". Listings that must be exact give the word beside it.
std::string WordValueText(const ParameterWord &row, uint16_t word, uint16_t slopeScale);
