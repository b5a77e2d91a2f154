// Bringing the link up: port opening, echo check and identification. Nothing here shows anything
// but status texts: the window's start-up (InitRS232) puts what is learnt on the panels.

#include <cstdio>

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

namespace {

constexpr long BAUD_RATE = 19200;
constexpr int QUEUE_SIZE = 4096;

} // namespace

const char *OpenErrorText(int result) {
    switch (result) {
    case -1:
        return "Unknown system error";
    case -2:
        return "Invalid port number";
    case -3:
        return "Port is not open";
    case -4:
        return "Unknown I/0 error";
    case -6:
        return "No serial port found";
    case -7:
        return "Cannot open port";
    case -13:
        return "Invalid parameter";
    case -99:
        return "Timeout";
    default:
        return "RS-232 error!";
    }
}

RefusalText RefusalFor(int series) {
    switch (series) {
    case -1:
        return {"P-DUX-NE-series hardware detected!", "USE P-DUX-NE-Dedez Software!"};
    case -2:
    case -3:
        return {"P-DUX-GI-KA-series hardware detected!", "USE P-DUX-GI-KA-Dedez Software!"};
    case -4:
    case -5:
        return {"P-DUX-GI-NE-series hardware detected!", "USE P-DUX-GI-NE-Dedez Software!"};
    case -6:
        return {"P-DUX-WO-series hardware detected!", "USE P-DUX-WO-Dedez Software!"};
    default:
        return {"Incompatible hardware detected!", "Can not be used with P-DUX-KA-Dedez Software!"};
    }
}

const char *UnknownSeriesReason(const SensorInfo &info) {
    return info.szVersion[0] == '\0' ? "the firmware text did not come whole"
                                     : "the firmware text names no series of the family";
}

bool OpenSensorLine(Sensor &s, int port) {
    LinkState &link = s.link;
    // Every exchange after this one goes to the port opened here.
    link.com = port;
    s.portOutcome = {LinkOutcome::CHECKING, 0};
    const int opened = OpenComConfig(port, "", BAUD_RATE, 0, 8, 1, QUEUE_SIZE, QUEUE_SIZE);
    if (opened < 0) {
        s.portOutcome.outcome = LinkOutcome::NOT_OPEN;
        SetStatus(link, OpenErrorText(opened));
        return false;
    }
    SetComTime(port, TIMEOUT);
    QuietLine(link);
    SetCTSMode(port, 0);
    InstallFrameNotification(link);

    if (CheckComLine(s) == 1)
        return true;
    s.portOutcome.outcome = link.rx_flag == 1 ? LinkOutcome::WRONG_REPLY : LinkOutcome::NO_ANSWER;
    return false;
}

Identification IdentifySensor(Sensor &s) {
    Identification found;
    Delay(STEP_PAUSE);
    found.hardware = GetHARDWAREInfo(s) != 0;
    if (!found.hardware)
        SetStatus(s.link, "Error reading HARDWARE-info!");

    Delay(STEP_PAUSE);
    const int identification = GetVERSIONInfo(s);
    found.series = identification < 0 ? identification : 0;
    // A text that did not come, came short or is garbled names no series: such a sensor may be
    // of another series, and is refused like one until an identification succeeds.
    found.seriesKnown = NamesKnownSeries(s.info.szVersion);
    const LinkOutcome outcome = !found.seriesKnown ? LinkOutcome::UNKNOWN
                                : found.series < 0 ? LinkOutcome::FOREIGN
                                                   : LinkOutcome::ACCEPTED;
    s.portOutcome = {outcome, found.series};
    return found;
}

int CheckComLine(Sensor &s) {
    LinkState &link = s.link;
    int result = 0;
    CopyVarsToPP(s);
    // The check judges the reply's sync word itself.
    SendRequest(link, ORDER_ECHO, true);
    if (!WaitForReply(link))
        SetStatus(link, "Timeout-RS-232...");

    if (link.rx_flag == 1) {
        link.pp[0] = ReadU16be(link.szReadBuf);
        if (link.pp[0] == REPLY_SYNC) {
            SetStatus(link, "Echo Check - Line Ok!");
            result = 1;
        } else {
            SetStatus(link, "read error - not sync byte 0xAA!");
        }
    }
    ShowStatus(link);
    return result;
}

SensorState StateOf(const Sensor &s) {
    const int port = s.link.com;
    if (GetInQLen(port) < 0)
        return PortLost(port) ? SensorState::DISCONNECTED : SensorState::NOT_OPEN;
    switch (s.portOutcome.outcome) {
    case LinkOutcome::CHECKING:
        return SensorState::CHECKING;
    case LinkOutcome::NOT_OPEN: // open now, but not by a start-up: nothing has answered yet
    case LinkOutcome::NO_ANSWER:
    case LinkOutcome::WRONG_REPLY:
        return SensorState::NO_ANSWER;
    case LinkOutcome::FOREIGN:
        return SensorState::FOREIGN;
    case LinkOutcome::UNKNOWN:
        return SensorState::UNKNOWN;
    case LinkOutcome::ACCEPTED:
        break;
    }
    return s.link.sensorAnswers ? SensorState::ONLINE : SensorState::NO_ANSWER;
}
