// The firmware text (order 7) in both encodings: through the block exchange with the fuzzer's
// bytes as the answer, and straight through the decoder. The text always ends within its buffer,
// the status line always gets valid UTF-8, and only a foreign prefix gives a negative result.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "fuzz/fake_line.h"

namespace {

using fake::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint16_t pcbtype = (data[0] & 1) ? 0 : 100;
    const size_t maxLen = pcbtype == 0 ? FIRMWARE_BLOCK / 2 : FIRMWARE_TEXT_LEN;
    ++data, --size;

    // Straight through the decoder: the first 72 bytes as the block.
    uint8_t block[FIRMWARE_BLOCK] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    char text[FIRMWARE_TEXT_LEN + 1];
    std::memset(text, 0x5A, sizeof text);
    DecodeFirmwareText(block, pcbtype, text);
    Check(std::strlen(text) <= maxLen);
    LinkState shown;
    fake::CatchStatusTexts(shown);
    SetStatus(shown, text);
    ShowStatus(shown);

    // Through the exchange, with the bytes arriving in chunks.
    Sensor s;
    fake::Reset(s.link);
    s.info.pcbtype = pcbtype;
    InstallFrameNotification(s.link);
    fake::SetReply(fake::Chunks(data, size));
    const int result = GetVERSIONInfo(s);
    Check(std::strlen(s.info.szVersion) <= maxLen);
    Check(result >= -6);
    Check((result < 0) == (FirmwareSeries(s.info.szVersion) < 0));
    Check(s.link.rx_flag == 0 && fake::Queued() == 0);
    Check(s.link.nBytesR >= 0 && s.link.nBytesR <= IO_BUFFER_SIZE);
    return 0;
}
