// The parameter variables and their packing into the frame's sixteen words.

#include "com232/params.h"

#include <cmath>
#include <cstdio>

#include "com232/link.h"
#include "com232/sensor.h"

namespace {

// Truncated toward zero and held within a 16-bit word: a value beyond what the word can carry
// becomes the nearest word it can, never its low 16 bits, which would wrap a gain of 70 into 6
// or an offset of 40000 micrometres into -25536.
uint16_t SaturatedWordOfTruncated(double value) {
    const double whole = std::trunc(value);
    // NaN compares false with everything, so without the isnan test it would reach the cast; -0.7
    // truncates to -0 and so also becomes 0.
    if (std::isnan(whole) || whole <= 0)
        return 0;
    return whole >= 65535.0 ? 65535 : uint16_t(whole);
}

} // namespace

// Index i of pp is word i, in the order of PARAMETER_WORDS. Before the hardware query softversion
// is 0, so word 15 carries deltaTol.
void CopyVarsToPP(Sensor &s) {
    uint16_t *pp = s.link.pp;
    const ParameterSet &p = s.params;
    pp[0] = p.power;
    pp[1] = p.rs232Mode;
    pp[2] = p.vThd;
    pp[3] = p.anaMode;
    pp[4] = p.polarity;
    pp[5] = p.eMode;
    pp[6] = p.eBeg;
    pp[7] = p.eEnd;
    pp[8] = p.tVal;
    pp[9] = p.tTol;
    pp[10] = p.opMode;
    pp[11] = p.eHardware;
    pp[12] = p.slope;
    pp[13] = p.intersect;
    pp[14] = p.average;
    pp[15] = s.info.softversion >= 240 ? p.trigMode : p.deltaTol;
}

void CopyPPtoVars(Sensor &s) {
    const uint16_t *pp = s.link.pp;
    ParameterSet &p = s.params;
    p.power = pp[0];
    p.rs232Mode = pp[1];
    p.vThd = pp[2];
    p.anaMode = pp[3];
    p.polarity = pp[4];
    p.eMode = pp[5];
    p.eBeg = pp[6];
    p.eEnd = pp[7];
    p.tVal = pp[8];
    p.tTol = pp[9];
    p.opMode = pp[10];
    p.eHardware = pp[11];
    p.slope = pp[12];
    p.intersect = pp[13];
    p.average = pp[14];
    // Both variables take word 15, so whichever one CopyVarsToPP later sends back holds what the
    // sensor reported.
    p.deltaTol = pp[15];
    p.trigMode = pp[15];
}

uint16_t SlopeScale(const SensorInfo &info) {
    // Only CCD type 104 below firmware 250 halves the scale: type 104 at firmware 240 gives 512,
    // at 250 gives 1024.
    return info.ccdtype == 104 && info.softversion < 250 ? SLOPE_x512 : SLOPE_x1024;
}

uint16_t SlopeWordFromGain(double gain, uint16_t slopeScale) {
    // Gain 31.75 gives 32512 at scale 1024 and 16256 at 512.
    return SaturatedWordOfTruncated(gain * slopeScale);
}

uint16_t IntersectWordFromOffset(double offset) {
    // Offset -120 µm gives 29880. Offsets below -30000 give 0, and offsets above 35535 give 65535.
    return SaturatedWordOfTruncated(offset + YOFFSET);
}

const ParameterWord &ParameterWordFor(int word, uint16_t softversion) {
    // Rows 0 .. 14 sit at the index of their word. Any word from 15 up takes row 16 (trigMode) or
    // row 15 (deltaTol) by firmware, and a negative word takes row 0.
    if (word >= 15)
        return PARAMETER_WORDS[softversion >= 240 ? 16 : 15];
    return PARAMETER_WORDS[word < 0 ? 0 : word];
}

double WordValue(const ParameterWord &row, uint16_t word, uint16_t slopeScale) {
    switch (row.scale) {
    case WordScale::GAIN:
        return double(word) / slopeScale;
    case WordScale::OFFSET:
        // Word 29880 gives -120, and word 0 gives -30000.
        return double(int(word) - YOFFSET);
    case WordScale::WORD:
        break;
    }
    return word;
}

uint16_t WordOfValue(const ParameterWord &row, double value, uint16_t slopeScale) {
    switch (row.scale) {
    case WordScale::GAIN:
        // Truncation loses what the scale cannot carry: gain 31.7999 at 1024 is 32563.1, stored as
        // 32563 and read back as 31.7998.
        return SaturatedWordOfTruncated(value * slopeScale);
    case WordScale::OFFSET:
        return SaturatedWordOfTruncated(value + YOFFSET);
    case WordScale::WORD:
        break;
    }
    return SaturatedWordOfTruncated(value);
}

std::string WordValueText(const ParameterWord &row, uint16_t word, uint16_t slopeScale) {
    char text[32];
    // A gain to four decimals, as far as they are not zeros: 31.75, 31.7998, 1.
    std::snprintf(text, sizeof text, row.scale == WordScale::GAIN ? "%.4f" : "%.0f",
                  WordValue(row, word, slopeScale));
    std::string shown = text;
    if (row.scale == WordScale::GAIN) {
        // Only the gain has a decimal point to strip back to: "31.7500" becomes "31.75", and
        // "1.0000" becomes "1." and then "1". The same stripping on "%.0f" text would cut "120" to
        // "12".
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.')
            shown.pop_back();
    }
    return shown;
}
double MaxGain(uint16_t slopeScale) {
    // Just under 64 at scale 1024 and just under 128 at scale 512.
    return GainFromSlopeWord(65535, slopeScale);
}

double GainFromSlopeWord(uint16_t slope, uint16_t slopeScale) {
    return double(slope) / slopeScale;
}

int OffsetFromIntersectWord(uint16_t intersect) {
    // Word 0 gives -30000 and word 65535 gives 35535, the limits MIN_OFFSET and MAX_OFFSET.
    return int(intersect) - YOFFSET;
}

double ToleranceMillimetres(uint16_t counts, uint16_t slope, uint16_t slopeScale) {
    // Slope 1024 at scale 1024 is 1 µm per count, so 10 counts give 0.01 mm. The product is formed
    // in double, so 65535 × 65535 cannot overflow.
    return double(slope) * double(counts) / (1000.0 * double(slopeScale));
}
