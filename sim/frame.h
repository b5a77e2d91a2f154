#pragma once
// Byte-level helpers of the frame protocol as the sensor sees it: every 16-bit value goes most
// significant byte first; requests start with 00 55, reply frames with 00 AA.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sensor_sim.h"

namespace sim {

constexpr uint16_t REQUEST_SYNC = 0x0055;
constexpr uint16_t REPLY_SYNC = 0x00AA;

using Frame = std::array<uint8_t, FRAME_BYTES>;

inline uint16_t readU16be(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

inline void putU16be(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline Frame buildFrame(uint16_t sync, uint16_t order, const Words &words) {
    Frame f{};
    putU16be(&f[0], sync);
    putU16be(&f[2], order);
    for (int i = 0; i < WORDS; ++i)
        putU16be(&f[4 + 2 * i], words[i]);
    return f;
}

inline Words frameWords(const uint8_t *frame) {
    Words w{};
    for (int i = 0; i < WORDS; ++i)
        w[i] = readU16be(frame + 4 + 2 * i);
    return w;
}

// "00 55 00 05 ..." for diagnostics; long blocks are cut after `limit` bytes.
std::string hexDump(const uint8_t *data, size_t n, size_t limit = 48);

} // namespace sim
