// Order 7: the firmware text, and which series of the family it names.

#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

int GetVERSIONInfo() {
    RemoveFrameNotification();
    QuietLine();
    // This wait processes no events: the window does not respond for up to 1.5 s.
    BlockExchange(ORDER_FIRMWARE, linkState.pp, FIRMWARE_BLOCK, false,
                  "Timeout - reading firmware info!", "Waiting for firmware info ...");
    std::memset(sensor.szVersion, 0, sizeof sensor.szVersion);
    if (linkState.nBytesR == FIRMWARE_BLOCK) {
        DecodeFirmwareText(linkState.szReadBuf, sensor.pcbtype, sensor.szVersion);
        SetStatus(sensor.szVersion);
    }

    InstallFrameNotification();
    QuietLine();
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
