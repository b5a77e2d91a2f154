// Bringing the link up: port opening, echo check, identification and the first parameter read.

#include <cstdio>

#include "app/controls.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/transfer.h"

namespace {

constexpr int ORDER_ECHO = 5;
constexpr long BAUD_RATE = 19200;
constexpr int QUEUE_SIZE = 4096;
constexpr double STEP_PAUSE = 0.1;

void SetSeriesLock(int dimmed) {
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_B, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(panels.pHandle, PANEL_SERIESLOCK_A, ATTR_DIMMED, dimmed);
}

void RefuseForeignSeries(int series) {
    portOutcome = {LinkOutcome::FOREIGN, series};
    const RefusalText refusal = RefusalFor(series);
    char message[160];
    std::snprintf(message, sizeof message, "%s\n%s", refusal.firstLine, refusal.secondLine);
    MessagePopup(REFUSAL_TITLE, message);
    SetSeriesLock(1);
}

// After the echo check: hardware, firmware and the refusal of another series. True when the
// sensor is one of ours.
bool IdentifySensor() {
    Delay(STEP_PAUSE);
    if (GetHARDWAREInfo() == 0)
        SetStatus("Error reading HARDWARE-info!");

    Delay(STEP_PAUSE);
    const int identification = GetVERSIONInfo();
    if (identification < 0) {
        RefuseForeignSeries(identification);
        return false;
    }
    SetSeriesLock(0);
    portOutcome = {LinkOutcome::ACCEPTED, 0};
    return true;
}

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

PortOutcome portOutcome;

void InitRS232(int port) {
    if (ConnectSensor(port))
        ReadSensorParameters();
    ShowStatus();
}

bool ConnectSensor(int port) {
    // Every exchange after this one goes to the port opened here.
    linkState.com = port;
    portOutcome = {LinkOutcome::CHECKING, 0};
    const int opened = OpenComConfig(port, "", BAUD_RATE, 0, 8, 1, QUEUE_SIZE, QUEUE_SIZE);
    if (opened < 0) {
        portOutcome.outcome = LinkOutcome::NOT_OPEN;
        SetStatus(OpenErrorText(opened));
        return false;
    }
    SetComTime(port, TIMEOUT);
    QuietLine();
    SetCTSMode(port, 0);
    InstallFrameNotification();

    if (CheckComLine(port) == 1)
        return IdentifySensor();
    portOutcome.outcome =
        linkState.rx_flag == 1 ? LinkOutcome::WRONG_REPLY : LinkOutcome::NO_ANSWER;
    return false;
}

void ReadSensorParameters() {
    Delay(STEP_PAUSE);
    params.target = RAM;
    PushGET(RAM);
    SetStatus(sensor.szVersion);
}

// The reply comes through the notification on com, so the echo goes there too; both callers pass
// com as `port`.
int CheckComLine(int /*port*/) {
    int result = 0;
    CopyVarsToPP();
    // The check judges the reply's sync word itself.
    SendRequest(ORDER_ECHO, true);
    if (!WaitForReply())
        SetStatus("Timeout-RS-232...");

    if (linkState.rx_flag == 1) {
        linkState.pp[0] = ReadU16be(linkState.szReadBuf);
        if (linkState.pp[0] == REPLY_SYNC) {
            SetStatus("Echo Check - Line Ok!");
            result = 1;
        } else {
            SetStatus("read error - not sync byte 0xAA!");
        }
    }
    ShowStatus();
    return result;
}
