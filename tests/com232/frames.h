#pragma once
// Frames as byte vectors and the decoded words, for the link tests that need no line (they also
// run in the Windows build).

#include <array>
#include <cstdint>
#include <vector>

#include "com232/link.h"
#include "com232/params.h"

using Bytes = std::vector<uint8_t>;
using FrameWords = std::array<uint16_t, PNUM>;

inline Bytes Frame(uint16_t sync, uint16_t order, const FrameWords &words = {}) {
    Bytes bytes{uint8_t(sync >> 8), uint8_t(sync), uint8_t(order >> 8), uint8_t(order)};
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w >> 8));
        bytes.push_back(uint8_t(w));
    }
    return bytes;
}
inline Bytes ReplyFrame(uint16_t order, const FrameWords &words = {}) {
    return Frame(REPLY_SYNC, order, words);
}

inline std::vector<uint16_t> PpWords(const LinkState &link) {
    return std::vector<uint16_t>(link.pp, link.pp + PNUM);
}
