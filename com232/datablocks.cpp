// Orders 9 and 11: the raw video blocks, read with the frame notification removed by the caller.

#include "com232/link.h"
#include "com232/sensor.h"

namespace {

struct BlockTexts {
    const char *waiting;
    const char *received;
    const char *timeout;
};
constexpr BlockTexts DATA64_TEXTS = {"Waiting for Data[64] ...", "Data[64] block received!",
                                     "Timeout-RS-232 while reading 64 data-words!"};
constexpr BlockTexts DATA256_TEXTS = {"Waiting for Data[256] ...", "Data[256] block received!",
                                      "Timeout-RS-232 while reading 256 data-words!"};

// Reads `words` samples into adcbuf from `start`. Only samples whose two bytes came in this read
// are decoded; the rest of the block is set to 0, so that a short block never shows bytes of an
// older one as new samples. Surplus bytes beyond the block are ignored.
void ReadBlock(Sensor &s, int order, const uint16_t request[PNUM], int start, int words,
               const BlockTexts &texts) {
    LinkState &link = s.link;
    link.order = order;
    const int blockBytes = 2 * words;
    const int got =
        BlockExchange(link, order, request, blockBytes, true, texts.timeout, texts.waiting);
    if (got == blockBytes)
        SetStatus(link, texts.received);

    DecodeVideoBlock(link.szReadBuf, got, start, words, s.info.adcbuf);
    ShowStatus(link);
}

} // namespace

int ReadData64(Sensor &s, int start, int flag) {
    const uint16_t request[PNUM] = {uint16_t(start), uint16_t(flag)};
    ReadBlock(s, ORDER_DATA64, request, start, 64, DATA64_TEXTS);
    return 1;
}

int ReadData256(Sensor &s) {
    const uint16_t request[PNUM] = {};
    ReadBlock(s, ORDER_DATA256, request, 0, VIDEO_SAMPLES, DATA256_TEXTS);
    return 1;
}
