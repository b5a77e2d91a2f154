// Order 7: the firmware text, and which series of the family it names.

#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

namespace {

constexpr int ORDER_FIRMWARE = 7;
constexpr int FIRMWARE_BLOCK = 72;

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

// Boards of type 0 send one character per word, in its low byte.
void DecodeFirmwareText(char *text) {
    const uint8_t *block = linkState.szReadBuf;
    if (sensor.pcbtype == 0) {
        for (int i = 0; i < FIRMWARE_BLOCK / 2 && block[2 * i + 1] != 0; ++i)
            text[i] = char(block[2 * i + 1]);
    } else {
        std::memcpy(text, block, FIRMWARE_BLOCK);
    }
}

} // namespace

int FirmwareSeries(const char *text) {
    for (const SeriesPrefix &row : SERIES_PREFIXES)
        if (std::strncmp(text, row.prefix, row.compared) == 0)
            return row.series;
    return 0;
}

int GetVERSIONInfo() {
    const int port = linkState.com;
    RemoveFrameNotification();
    FlushInQ(port);
    FlushOutQ(port);
    // This wait processes no events: the window does not respond for up to 1.5 s.
    BlockExchange(ORDER_FIRMWARE, linkState.pp, FIRMWARE_BLOCK, false,
                  "Timeout - reading firmware info!", "Waiting for firmware info ...");
    std::memset(sensor.szVersion, 0, sizeof sensor.szVersion);
    if (linkState.nBytesR == FIRMWARE_BLOCK) {
        DecodeFirmwareText(sensor.szVersion);
        SetStatus(sensor.szVersion);
    }

    InstallFrameNotification();
    FlushInQ(port);
    FlushOutQ(port);
    linkState.rx_flag = 0;
    ShowStatus();

    // The version text rather than the status line decides: after a failed read the status line
    // holds an older text, which must not classify the sensor.
    const int series = FirmwareSeries(sensor.szVersion);
    if (series < 0)
        return series;
    // A port error is no byte count; it must not read as a foreign series.
    return linkState.nInQ < 0 ? 0 : linkState.nInQ;
}
