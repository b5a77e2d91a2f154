// Record's CSV lines read back.

#include "stats/record_reader.h"

#include <cstdint>
#include <vector>

namespace {

// The line's fields; a '\r' before the line end (a file saved by a Windows editor) is no field's.
std::vector<std::string_view> Fields(std::string_view line) {
    // Only one trailing '\r' is removed.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string_view> fields;
    // No quoting is understood: every comma splits. An empty line gives one empty field, and
    // "a,,b" gives three fields with an empty middle one.
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

bool Unsigned(std::string_view text, uint64_t limit, uint64_t &value) {
    // The 12-digit cap keeps value * 10 far from overflowing 64 bits; signs, spaces and an empty
    // field are all rejected.
    if (text.empty() || text.size() > 12)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return value <= limit;
}

// "12.345" millimetres as 12345 micrometres, exactly: at most three decimals.
bool Micrometres(std::string_view text, uint64_t &value) {
    // Example: "12.3" gives whole 12 and fraction 3, scaled to 300, so 12300. "12." is accepted as
    // 12000, while ".5" fails because the whole part is empty.
    const size_t point = text.find('.');
    uint64_t whole = 0, fraction = 0;
    // The whole part is capped at UINT32_MAX / 1000 before multiplying, and the final check
    // catches the fraction pushing the sum past 32 bits.
    if (!Unsigned(text.substr(0, point), UINT32_MAX / 1000, whole))
        return false;
    if (point != std::string_view::npos) {
        const std::string_view digits = text.substr(point + 1);
        if (digits.size() > 3 || (!digits.empty() && !Unsigned(digits, 999, fraction)))
            return false;
        for (size_t k = digits.size(); k < 3; ++k)
            fraction *= 10;
    }
    value = whole * 1000 + fraction;
    return value <= UINT32_MAX;
}

} // namespace

bool RecordColumns::FromHeader(std::string_view header, std::string &why) {
    const std::vector<std::string_view> names = Fields(header);
    // The field count is kept so that Parse rejects any line with a different number of fields.
    columns_ = int(names.size());
    struct Wanted {
        const char *name;
        int *column;
    };
    const Wanted wanted[] = {{"measured_px", &measuredPx_},
                             {"measured_mm", &measuredMm_},
                             {"setpoint_px", &setpointPx_},
                             {"tolerance_px", &tolerancePx_},
                             {"in_tolerance", &inTolerance_}};
    for (const Wanted &w : wanted) {
        *w.column = -1;
        // The loop does not stop at a match, so with duplicate names the last column wins.
        for (int k = 0; k < columns_; ++k)
            if (names[size_t(k)] == w.name)
                *w.column = k;
        if (*w.column < 0) {
            why = std::string("the header has no column ") + w.name +
                  ": not a CSV file of Record or of pdux-ka-cli measure";
            return false;
        }
    }
    return true;
}

bool RecordColumns::Parse(std::string_view line, MeasuredFrame &frame, std::string &why) const {
    const std::vector<std::string_view> fields = Fields(line);
    if (int(fields.size()) != columns_) {
        why = std::to_string(fields.size()) + " fields where the header names " +
              std::to_string(columns_);
        return false;
    }
    uint64_t px = 0, um = 0, setpoint = 0, tolerance = 0, verdict = 0;
    const struct {
        const char *name;
        bool read;
    } checks[] = {
        {"measured_px", Unsigned(fields[size_t(measuredPx_)], UINT16_MAX, px)},
        {"measured_mm", Micrometres(fields[size_t(measuredMm_)], um)},
        {"setpoint_px", Unsigned(fields[size_t(setpointPx_)], UINT16_MAX, setpoint)},
        {"tolerance_px", Unsigned(fields[size_t(tolerancePx_)], UINT16_MAX, tolerance)},
        {"in_tolerance", Unsigned(fields[size_t(inTolerance_)], 1, verdict)},
    };
    for (const auto &check : checks) {
        if (!check.read) {
            why = std::string("no valid ") + check.name;
            return false;
        }
    }
    // Resets the frame so that fields not read from the line keep their defaults.
    frame = MeasuredFrame{};
    frame.values.Mvalue = uint16_t(px);
    frame.values.umValue = uint32_t(um);
    frame.values.tol = uint16_t(tolerance);
    frame.setpoint = uint16_t(setpoint);
    frame.inTolerance = verdict == 1;
    return true;
}
