#pragma once
// A measurement frame for people and programs: the tolerance test, the local timestamp and the
// CSV line that Record and the command-line tool write. Lines are formatted by hand into the
// caller's buffer: no allocation and no locale (the decimal sign is always a point).

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "com232/commands.h"

// The measured value within setpoint +/- the frame's tolerance, limits included and cut to the
// line's position counts 0 .. `virtpixel`.
bool InTolerance(const MeasurementFrame &frame, uint16_t setpoint, uint16_t virtpixel);

// Local time with milliseconds and the zone's offset, 2026-12-17T01:02:03.456+01:00. Date, time
// and zone change only once a second: the clock keeps them between calls.
struct TimestampClock {
    std::time_t second = -1;
    char time[24] = {}; // 2026-12-17T01:02:03
    char zone[8] = {};  // +01:00
};
constexpr size_t TIMESTAMP_LEN = 29;
// Appends the timestamp of `now` (CLOCK_REALTIME) and returns the end; no terminator.
char *AppendTimestamp(char *out, TimestampClock &clock, const timespec &now);
// The current time of the real-time clock.
timespec WallClockNow();

// The CSV columns, with the line end.
constexpr const char *RECORD_HEADER =
    "timestamp,left_edge_px,right_edge_px,measured_px,measured_mm,setpoint_px,tolerance_px,"
    "in_tolerance,analog_max_px,analog_min_px\n";
// A line is never longer than this, line end included.
constexpr size_t RECORD_LINE_MAX = 160;
// Appends one CSV line of `frame` (with its line end, no terminator) and returns the end.
char *AppendRecordLine(char *out, TimestampClock &clock, const timespec &now,
                       const MeasurementFrame &frame, uint16_t setpoint, bool inTolerance);
