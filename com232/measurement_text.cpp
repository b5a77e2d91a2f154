// The measurement frame as text.

#include "com232/measurement_text.h"

#include "platform/os.h"

namespace {

// Copies the characters before the terminator and returns the position after the last one, so
// appends chain. Nothing is terminated.
char *AppendText(char *out, const char *text) {
    while (*text)
        *out++ = *text++;
    return out;
}

// Collects digits lowest first and writes them back reversed: 407 is gathered as 7, 0, 4. The
// do-while emits "0" for zero, and 24 places cover any 64-bit value.
char *AppendUnsigned(char *out, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    return out;
}

} // namespace

bool InTolerance(const MeasurementFrame &frame, uint16_t setpoint, uint16_t virtpixel) {
    // Wider than 16 bits so a large setpoint plus tolerance cannot wrap to a negative limit.
    int high = int(setpoint) + int(frame.tol);
    int low = int(setpoint) - int(frame.tol);
    // Setpoint 10 with tolerance 25 gives low -15, cut to 0, so a value of 0 still counts as in
    // tolerance.
    if (low < 0)
        low = 0;
    if (high > virtpixel)
        high = virtpixel;
    const int mvalue = frame.Mvalue;
    return !(mvalue > high || mvalue < low);
}

timespec WallClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

char *AppendTimestamp(char *out, TimestampClock &clock, const timespec &now) {
    // The first call always formats, since second starts at -1. Later calls within the same second
    // reuse the cached date, time and zone.
    if (now.tv_sec != clock.second) {
        long zone = 0;
        const std::tm local = LocalTime(now.tv_sec, &zone);
        std::strftime(clock.time, sizeof clock.time, "%Y-%m-%dT%H:%M:%S", &local);
        FormatUtcOffset(zone, true, clock.zone, sizeof clock.zone);
        clock.second = now.tv_sec;
    }
    out = AppendText(out, clock.time);
    // Milliseconds 0 .. 999 are always written as three digits: tv_nsec 45600000 gives 45, written
    // ".045".
    const long ms = now.tv_nsec / 1000000;
    *out++ = '.';
    *out++ = char('0' + ms / 100);
    *out++ = char('0' + ms / 10 % 10);
    *out++ = char('0' + ms % 10);
    return AppendText(out, clock.zone);
}

char *AppendRecordLine(char *out, TimestampClock &clock, const timespec &now,
                       const MeasurementFrame &frame, uint16_t setpoint, bool inTolerance) {
    out = AppendTimestamp(out, clock, now);
    const unsigned long fields[] = {frame.Ledge, frame.Redge, frame.Mvalue};
    for (unsigned long v : fields) {
        *out++ = ',';
        out = AppendUnsigned(out, v);
    }
    // Micrometres to millimetres by integers: exact, and always with a decimal point.
    *out++ = ',';
    out = AppendUnsigned(out, frame.umValue / 1000);
    *out++ = '.';
    // umValue 12345 gives "12.345", and 5 gives "0.005".
    const unsigned fraction = frame.umValue % 1000;
    *out++ = char('0' + fraction / 100);
    *out++ = char('0' + fraction / 10 % 10);
    *out++ = char('0' + fraction % 10);
    // These follow the columns of RECORD_HEADER after measured_mm, and the flag goes out as 1 or
    // 0.
    const unsigned long rest[] = {setpoint, frame.tol, inTolerance ? 1ul : 0ul, frame.anaMax,
                                  frame.anaMin};
    for (unsigned long v : rest) {
        *out++ = ',';
        out = AppendUnsigned(out, v);
    }
    *out++ = '\n';
    return out;
}
