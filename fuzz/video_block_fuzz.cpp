// Video blocks (orders 9 and 11): the fuzzer's bytes as the raw answer, short, exact or far too
// long. Only the samples of the block asked for change, from the bytes that came or 0, and the
// read never takes more than the receive buffer holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "fuzz/fake_line.h"

namespace {

using fake::Check;

constexpr uint16_t UNTOUCHED = 0xBEEF;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const bool whole = data[0] & 1;
    const int flag = data[0] >> 7;
    // Any start, also one past the end of the buffer: the decoder must keep inside it.
    const int start = int(data[1]) * 2 - 64;
    const int got = int(data[2]) * 5 - 8;
    data += 3, size -= 3;

    // Straight through the decoder, with a source exactly as long as promised.
    const int words = whole ? VIDEO_SAMPLES : 64;
    const int have = got < 0 ? 0 : got < 2 * words ? got : 2 * words;
    uint8_t *bytes = new uint8_t[size_t(have) + 1];
    for (int i = 0; i < have; ++i)
        bytes[i] = size ? data[size_t(i) % size] : 0;
    uint16_t samples[VIDEO_SAMPLES];
    for (uint16_t &s : samples)
        s = UNTOUCHED;
    DecodeVideoBlock(bytes, got, start, words, samples);
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        const bool inBlock = i >= start && i < start + words;
        if (!inBlock)
            Check(samples[i] == UNTOUCHED);
        else if (2 * (i - start) + 1 >= have)
            Check(samples[i] == 0);
        else
            Check(samples[i] == ReadU16be(bytes + 2 * (i - start)));
    }
    delete[] bytes;

    // Through the exchange, with the answer arriving in chunks.
    Sensor s;
    fake::Reset(s.link);
    for (uint16_t &sample : s.info.adcbuf)
        sample = UNTOUCHED;
    fake::SetReply(fake::Chunks(data, size));
    const int first = whole ? 0 : (start & 0xC0);
    if (whole)
        ReadData256(s);
    else
        ReadData64(s, first, flag);
    Check(s.link.nBytesR >= 0 && s.link.nBytesR <= IO_BUFFER_SIZE);
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        if (i < first || i >= first + words)
            Check(s.info.adcbuf[i] == UNTOUCHED);
    return 0;
}
