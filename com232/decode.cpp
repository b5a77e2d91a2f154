// Decoders of what the sensor sends: pure functions over byte buffers, with no port and no panel,
// so the exchanges and the fuzz targets run the same code.

#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"

namespace {

// `compared` is how many leading characters strncmp checks; `series` is 0 for this series and
// negative for a foreign one.
struct SeriesPrefix {
    const char *prefix;
    size_t compared;
    int series;
};
// Tested in this order: this series first, so that only the foreign ones are refused.
constexpr SeriesPrefix SERIES_PREFIXES[] = {
    {"P-DUX-KA", 8, 0},      {"P-DUX-NE", 8, -1},     {"P-DUX-HU-KA", 11, -2},
    {"P-DUX-ZE-KA", 11, -3}, {"P-DUX-HU-NE", 11, -4}, {"P-DUX-ZE-NE", 11, -5},
    {"P-DUX-WO", 8, -6},
};

struct StepRow {
    uint16_t virtpixel;
    int step;
};
// Exact virtual pixel counts only. For example, 2048 gives a step of 8, so sample 255 stands at x
// = 2040.
constexpr StepRow STEP_TABLE[] = {
    {256, 1},  {512, 2},   {768, 3},   {1024, 4},  {1180, 5},  {1280, 5},  {1536, 6},
    {2048, 8}, {2360, 10}, {2560, 10}, {3072, 12}, {4096, 16}, {8192, 32},
};
// Maximum pixel counts accepted from the sensor; DecodeHardwareReply replaces any other value with
// 1024.
constexpr uint16_t MAX_PIXEL_COUNTS[] = {512, 768, 1024, 1280, 1536, 2048, 3072, 4096};

} // namespace

// Returns how many head bytes to drop before a frame can start: 0 when the head already begins
// with the sync word and the order asked for, else the offset of the first later 0x00, 0xAA pair.
int ReplyFrameSkip(const uint8_t *head, int order, bool anySync) {
    const bool syncWord = ReadU16be(head) == REPLY_SYNC;
    if (syncWord ? ReadU16be(head + 2) == uint16_t(order) : anySync)
        return 0;
    // The scan starts at 1, so a head that is dropped always loses at least one byte.
    for (int i = 1; i + 1 < FRAME_LEN; ++i)
        if (head[i] == 0x00 && head[i + 1] == 0xAA)
            return i;
    // A trailing 0x00 may be the first half of a pair whose second byte has not come yet, so it is
    // kept; otherwise the whole head goes.
    return head[FRAME_LEN - 1] == 0x00 ? FRAME_LEN - 1 : FRAME_LEN;
}

namespace {

const SeriesPrefix *SeriesRowOf(const char *text) {
    for (const SeriesPrefix &row : SERIES_PREFIXES)
        if (std::strncmp(text, row.prefix, row.compared) == 0)
            return &row;
    return nullptr;
}

} // namespace

// An unknown text also gives 0, like this series; NamesKnownSeries tells the two apart.
int FirmwareSeries(const char *text) {
    const SeriesPrefix *row = SeriesRowOf(text);
    return row ? row->series : 0;
}

bool NamesKnownSeries(const char *text) {
    return SeriesRowOf(text) != nullptr;
}

// `text` needs FIRMWARE_TEXT_LEN + 1 bytes; it is zeroed first. Type 0 stops at the first zero
// character or after FIRMWARE_BLOCK / 2 characters.
void DecodeFirmwareText(const uint8_t *block, uint16_t pcbtype, char *text) {
    std::memset(text, 0, FIRMWARE_TEXT_LEN + 1);
    // Boards of type 0 send one character per word, in its low byte.
    if (pcbtype == 0) {
        for (int i = 0; i < FIRMWARE_BLOCK / 2 && block[2 * i + 1] != 0; ++i)
            text[i] = char(block[2 * i + 1]);
    } else {
        std::memcpy(text, block, FIRMWARE_BLOCK);
    }
}

// 0 for a count not in the table, e.g. 1000.
int XArrayStep(uint16_t virtpixel) {
    for (const StepRow &row : STEP_TABLE)
        if (row.virtpixel == virtpixel)
            return row.step;
    return 0;
}

// Words are big-endian from byte 4 on, after the sync and order words; 1 is returned even when
// fields below were replaced.
int DecodeHardwareReply(const uint8_t *frame, SensorInfo &info) {
    // A frame that answers another order says nothing about the hardware.
    if (ReadU16be(frame + 2) != ORDER_HARDWARE)
        return 0;
    const uint8_t *w = frame + 4;
    info.ccdtype = ReadU16be(w + 0);
    info.ccdmaxpixel = ReadU16be(w + 2);
    info.ccdresolution = ReadU16be(w + 4);
    info.pcbtype = ReadU16be(w + 6);
    info.ccdvirtpixel = ReadU16be(w + 8);
    info.ccdsubpixel = ReadU16be(w + 10);
    info.ccdpixB = ReadU16be(w + 12);
    info.ccdpixE = ReadU16be(w + 14);
    info.softversion = ReadU16be(w + 16);
    info.hwtype = ReadU16be(w + 18);
    info.adcmax = ReadU16be(w + 20);

    bool knownCount = false;
    for (uint16_t count : MAX_PIXEL_COUNTS)
        knownCount = knownCount || info.ccdmaxpixel == count;
    if (!knownCount)
        info.ccdmaxpixel = 1024;

    // An unknown virtual count falls back to 1024 with step 4, the table's own pair for 1024.
    int step = XArrayStep(info.ccdvirtpixel);
    if (step == 0) {
        step = 4;
        info.ccdvirtpixel = 1024;
    }
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        info.xArray8[i] = double(i * step);
    return 1;
}

// A negative `got` decodes nothing; an odd last byte is ignored. With got 5 and 64 words, two
// samples are decoded and 62 zeroed. Out-of-range indices are skipped but still use their bytes.
void DecodeVideoBlock(const uint8_t *bytes, int got, int start, int words, uint16_t *adcbuf) {
    const int completeWords = got <= 0 ? 0 : got / 2;
    for (int i = 0; i < words; ++i) {
        const int index = start + i;
        if (index < 0 || index >= VIDEO_SAMPLES)
            continue;
        adcbuf[index] = i < completeWords ? ReadU16be(bytes + 2 * i) : 0;
    }
}
