#pragma once
// Reading back the CSV lines that Record and `pdux-ka-cli measure` write, to judge a recording
// later: the columns are found by their names in the header, so a file with columns added or
// moved still reads.

#include <string>
#include <string_view>

#include "com232/feed.h"

class RecordColumns {
public:
    // Takes the header line (without its line end). False, with `why`, when a column the
    // statistics need is missing.
    bool FromHeader(std::string_view header, std::string &why);
    // One data line (without its line end) into `frame`: the measured value in counts and
    // micrometres, the setpoint, the tolerance and the verdict. False, with `why`, for a line
    // that is not one of Record's.
    bool Parse(std::string_view line, MeasuredFrame &frame, std::string &why) const;

private:
    int columns_ = 0;
    int measuredPx_ = -1;
    int measuredMm_ = -1;
    int setpointPx_ = -1;
    int tolerancePx_ = -1;
    int inTolerance_ = -1;
};
