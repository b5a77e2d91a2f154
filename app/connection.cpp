// The connection indicator and the recording mark.

#include "app/connection.h"

#include "app/publishing.h"
#include "com232/link.h"
#include "com232/sensor.h"
#include "gui/recording.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr double WATCH_INTERVAL = 0.25; // seconds

// Each state paints its own background with white text: legible whatever the desktop palette.
constexpr int GOOD_COLOR = MakeColor(27, 110, 50);
constexpr int WARNING_COLOR = MakeColor(150, 90, 0);
constexpr int FAULT_COLOR = MakeColor(170, 25, 25);

int ColorOf(BrokerState state) {
    switch (state) {
    case BrokerState::CONNECTED:
        return GOOD_COLOR;
    case BrokerState::REFUSED:
        return FAULT_COLOR;
    default:
        return WARNING_COLOR;
    }
}

int ColorOf(Connection connection) {
    switch (connection) {
    case Connection::CONNECTED:
        return GOOD_COLOR;
    case Connection::CHECKING:
    case Connection::NO_ANSWER:
        return WARNING_COLOR;
    default:
        return FAULT_COLOR;
    }
}

// What the indicator shows now, kept to set the control only when it changes.
struct Shown {
    std::string text;
    int color = -1;
    std::string mark;
    std::string broker;
    int brokerColor = -1;
};
Shown shown;

void WatchTick(int) {
    ShowConnection();
    ShowBrokerState();
    ShowRecordingMark();
}

} // namespace

std::string PortName(int port) {
    const std::string device = ComPortDevice(port);
    return "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
}

std::string PortDetailText(int port, const std::string &device, const std::string &reason) {
    std::string lower = reason;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&lower](const char *word) { return lower.find(word) != std::string::npos; };
    const char *cause = nullptr;
    const char *remedy = "check the cable or choose another port";
    if (has("permission")) {
        cause = "no permission to open it";
        remedy = "add your user to the dialout group, then log in again";
    } else if (has("in use") || has("busy") || has("lock")) {
        cause = "in use by another program";
        remedy = "close the other program that uses it";
    } else if (has("folder") || has("not a serial device")) {
        cause = "not a serial device";
        remedy = "choose another port";
    } else if (has("disconnected")) {
        cause = "the device was disconnected";
        remedy = "plug it in again to reconnect, or choose another port";
    } else if (device.empty() || has("does not exist") || has("not found") ||
               has("no serial device")) {
        cause = "no such device";
    }
    std::string text = "COM" + std::to_string(port);
    if (!device.empty())
        text += " (" + device + ")";
    text += ": ";
    if (has("has ended")) // names the lock file to remove: said as it is
        return text + reason;
    text += cause ? cause : reason.empty() ? "cannot be opened" : reason.c_str();
    text += " \u2014 ";
    text += remedy;
    return text;
}

ConnectionView CurrentConnection() {
    const int port = linkState.com;
    if (GetInQLen(port) < 0) {
        const std::string reason = ComLastErrorText(port);
        const std::string detail = PortDetailText(port, ComPortDevice(port), reason);
        // The serial layer names a device that went away while open "device ...".
        if (reason.rfind("device", 0) == 0)
            return {Connection::DISCONNECTED, "Disconnected: " + detail};
        return {Connection::NOT_OPEN, "Port not open: " + detail};
    }
    switch (portOutcome.outcome) {
    case LinkOutcome::CHECKING:
        return {Connection::CHECKING, "Connecting to " + PortName(port) + " ..."};
    case LinkOutcome::NOT_OPEN: // open now, but not by a start-up: nothing has answered yet
    case LinkOutcome::NO_ANSWER:
        return {Connection::NO_ANSWER,
                "No answer on " + PortName(port) +
                    " \u2014 check the cable and the sensor's power, then choose the port again"};
    case LinkOutcome::WRONG_REPLY:
        return {Connection::NO_ANSWER, "No sensor answers on " + PortName(port) +
                                           ": the device there does not answer as a sensor of "
                                           "this family \u2014 choose the sensor's port"};
    case LinkOutcome::FOREIGN: {
        const RefusalText refusal = RefusalFor(portOutcome.series);
        return {Connection::FOREIGN,
                std::string("Foreign series: ") + refusal.firstLine + " " + refusal.secondLine};
    }
    case LinkOutcome::UNKNOWN:
        return {Connection::UNKNOWN,
                "Not identified: the sensor on " + PortName(port) + " did not say its series (" +
                    UnknownSeriesReason(sensor) +
                    ") \u2014 nothing is written to it; choose the port again"};
    case LinkOutcome::ACCEPTED:
        break;
    }
    if (!linkState.sensorAnswers)
        return {Connection::NO_ANSWER, "No answer: the sensor on " + PortName(port) +
                                           " stopped answering \u2014 check its power and the "
                                           "cable, then choose the port again"};
    const std::string identity = SensorIdentity(sensor);
    return {Connection::CONNECTED,
            "Connected: " +
                (identity.empty() ? std::string("sensor of unknown firmware") : identity)};
}

void ShowConnection() {
    const int p = panels.pHandle;
    const ConnectionView view = CurrentConnection();
    PublishConnection(view);
    const int color = ColorOf(view.connection);
    if (view.text == shown.text && color == shown.color)
        return;
    shown.text = view.text;
    shown.color = color;
    SetCtrlAttribute(p, PANEL_CONNECTION, ATTR_TEXT_BGCOLOR, color);
    SetCtrlAttribute(p, PANEL_CONNECTION, ATTR_TEXT_COLOR, VAL_WHITE);
    SetCtrlVal(p, PANEL_CONNECTION, view.text.c_str());
    // The indicator keeps room for two lines; the whole text is always in its tooltip.
    SetCtrlAttribute(p, PANEL_CONNECTION, ATTR_TOOLTIP_TEXT, view.text.c_str());
}

void ShowBrokerState() {
    const int p = panels.pHandle;
    const BrokerStatus state = PublishingState();
    const std::string text = Publishing() ? BrokerStatusText(state, PublishingDropped()) : "";
    const int color = ColorOf(state.state);
    if (text == shown.broker && color == shown.brokerColor)
        return;
    shown.broker = text;
    shown.brokerColor = color;
    SetCtrlAttribute(p, PANEL_BROKER, ATTR_TEXT_BGCOLOR, color);
    SetCtrlAttribute(p, PANEL_BROKER, ATTR_TEXT_COLOR, VAL_WHITE);
    SetCtrlVal(p, PANEL_BROKER, text.c_str());
    SetCtrlAttribute(p, PANEL_BROKER, ATTR_TOOLTIP_TEXT, text.c_str());
    SetCtrlAttribute(p, PANEL_BROKER, ATTR_VISIBLE, !text.empty());
}

std::string RecordingMarkText(double seconds, long lines) {
    const long whole = seconds > 0 ? long(seconds) : 0;
    char text[80];
    std::snprintf(text, sizeof text, "\u25CF REC %ld:%02ld:%02ld \u00B7 %ld line%s", whole / 3600,
                  whole / 60 % 60, whole % 60, lines, lines == 1 ? "" : "s");
    return text;
}

void ShowRecordingMark() {
    const int p = panels.pHandle;
    double seconds = 0;
    long lines = 0;
    const bool recording = RecordingProgress(&seconds, &lines);
    const std::string mark = recording ? RecordingMarkText(seconds, lines) : std::string();
    if (mark == shown.mark)
        return;
    shown.mark = mark;
    SetCtrlVal(p, PANEL_RECMARK, mark.c_str());
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_VISIBLE, recording);
}

void WatchConnection() {
    shown = {};
    const int p = panels.pHandle;
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_TEXT_BGCOLOR, FAULT_COLOR);
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_TEXT_COLOR, VAL_WHITE);
    InstallPanelTimer(p, WATCH_INTERVAL, WatchTick);
}
