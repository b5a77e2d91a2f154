/*
 * Formats bytes as space-separated upper-case hex pairs for diagnostics.
 */
#include <cstdio>

#include "sim/frame.h"

namespace sim {

std::string hexDump(const uint8_t *data, size_t n, size_t limit) {
    std::string s;
    char hex[4];
    for (size_t i = 0; i < n && i < limit; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", data[i]);
        s += hex;
    }
    // With n = 50 and limit 48: 48 pairs, then " ... (50 bytes)".
    if (n > limit)
        s += " ... (" + std::to_string(n) + " bytes)";
    return s;
}

} // namespace sim
