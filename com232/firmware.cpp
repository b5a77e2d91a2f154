// Order 7: the firmware text, and which series of the family it names.

#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

int GetVERSIONInfo(Sensor &s) {
    LinkState &link = s.link;
    RemoveFrameNotification(link);
    QuietLine(link);
    // This wait processes no events: the window does not respond for up to 1.5 s.
    BlockExchange(link, ORDER_FIRMWARE, link.pp, FIRMWARE_BLOCK, false,
                  "Timeout - reading firmware info!", "Waiting for firmware info ...");
    std::memset(s.info.szVersion, 0, sizeof s.info.szVersion);
    if (link.nBytesR == FIRMWARE_BLOCK) {
        DecodeFirmwareText(link.szReadBuf, s.info.pcbtype, s.info.szVersion);
        SetStatus(link, s.info.szVersion);
    }

    InstallFrameNotification(link);
    QuietLine(link);
    link.rx_flag = 0;
    ShowStatus(link);

    // The version text rather than the status line decides: after a failed read the status line
    // holds an older text, which must not classify the sensor.
    const int series = FirmwareSeries(s.info.szVersion);
    if (series < 0)
        return series;
    // A port error is no byte count; it must not read as a foreign series.
    return link.nInQ < 0 ? 0 : link.nInQ;
}
