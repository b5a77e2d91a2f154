// The indicators beside the port list and the frame rate.

#include "gui/connection_view.h"

#include "com232/link.h"
#include "com232/sensor.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <cctype>
#include <cstdio>

namespace {

// Each state paints its own background with white text: legible whatever the desktop palette.
constexpr int GOOD_COLOR = MakeColor(27, 110, 50);
constexpr int WARNING_COLOR = MakeColor(150, 90, 0);
constexpr int FAULT_COLOR = MakeColor(170, 25, 25);

// Returns the background for a tone. FAULT breaks out of the switch to the shared return, so FAULT
// and any value outside the enum both get FAULT_COLOR.
int ColorOf(Tone tone) {
    switch (tone) {
    case Tone::GOOD:
        return GOOD_COLOR;
    case Tone::WARNING:
        return WARNING_COLOR;
    case Tone::FAULT:
        break;
    }
    return FAULT_COLOR;
}

// ONLINE is the only good state, and CHECKING and NO_ANSWER warn. Every other state, such as
// DISCONNECTED, NOT_OPEN, FOREIGN or UNKNOWN, falls to the default and shows as a fault.
Tone ToneOf(SensorState state) {
    switch (state) {
    case SensorState::ONLINE:
        return Tone::GOOD;
    case SensorState::CHECKING:
    case SensorState::NO_ANSWER:
        return Tone::WARNING;
    default:
        return Tone::FAULT;
    }
}

} // namespace

// Port 3 mapped to /dev/ttyUSB2 gives "COM3 (/dev/ttyUSB2)". When ComPortDevice returns an empty
// string, the result is just "COM3".
std::string PortName(int port) {
    const std::string device = ComPortDevice(port);
    return "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
}

// The keywords are matched against a lower-cased copy of the reason, in a fixed order, and the
// first match picks the cause and remedy. A reason that mentions both "permission" and "busy"
// therefore reads as a permission problem. An empty device name means "no such device" only when
// none of the earlier keywords matched.
std::string PortDetailText(int port, const std::string &device, const std::string &reason) {
    std::string lower = reason;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&lower](const char *word) { return lower.find(word) != std::string::npos; };
    const char *cause = nullptr;
    // This default remedy stays when no rule matched and also when only the "no such device" rule
    // matched, since that rule sets no remedy of its own.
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
    // The prefix is built like PortName's, but from the device passed in rather than from a fresh
    // lookup.
    std::string text = "COM" + std::to_string(port);
    if (!device.empty())
        text += " (" + device + ")";
    text += ": ";
    if (has("has ended")) // names the lock file to remove: said as it is
        return text + reason;
    // When no rule found a cause, the raw reason is shown, or "cannot be opened" if it is empty.
    // For example, port 2 on /dev/ttyS1 with reason "" gives "COM2 (/dev/ttyS1): cannot be opened
    // — check the cable or choose another port".
    text += cause ? cause : reason.empty() ? "cannot be opened" : reason.c_str();
    text += " \u2014 ";
    text += remedy;
    return text;
}

// The text is chosen by StateOf. NO_ANSWER leaves the switch without a return, as would any state
// the switch does not list, and is then worded by s.portOutcome.outcome below.
ConnectionView DescribeConnection(const Sensor &s) {
    const int port = s.link.com;
    const SensorState state = StateOf(s);
    switch (state) {
    case SensorState::DISCONNECTED:
    case SensorState::NOT_OPEN: {
        // DISCONNECTED and NOT_OPEN share this detail, built from the serial layer's last error
        // text for the port. They differ only in the prefix.
        const std::string detail =
            PortDetailText(port, ComPortDevice(port), ComLastErrorText(port));
        return {state, (state == SensorState::DISCONNECTED ? "Disconnected: " : "Port not open: ") +
                           detail};
    }
    case SensorState::CHECKING:
        return {state, "Connecting to " + PortName(port) + " ..."};
    case SensorState::FOREIGN: {
        // The refusal's two lines are joined with a space into one indicator text.
        const RefusalText refusal = RefusalFor(s.portOutcome.series);
        return {state,
                std::string("Foreign series: ") + refusal.firstLine + " " + refusal.secondLine};
    }
    case SensorState::UNKNOWN:
        return {state, "Not identified: the sensor on " + PortName(port) +
                           " did not say its series (" + UnknownSeriesReason(s.info) +
                           ") \u2014 nothing is written to it; choose the port again"};
    case SensorState::ONLINE: {
        const std::string identity = SensorIdentity(s.info);
        // An empty identity is replaced by a fixed phrase, so "Connected: " is never shown alone.
        return {state, "Connected: " + (identity.empty() ? std::string("sensor of unknown firmware")
                                                         : identity)};
    }
    case SensorState::NO_ANSWER:
        break;
    }
    // Nothing answered the start-up, something answered but not as a sensor of the family, or
    // the sensor stopped answering.
    if (s.portOutcome.outcome == LinkOutcome::WRONG_REPLY)
        return {state, "No sensor answers on " + PortName(port) +
                           ": the device there does not answer as a sensor of this family "
                           "\u2014 choose the sensor's port"};
    // An ACCEPTED outcome is worded as a sensor that answered and then stopped. Any outcome other
    // than WRONG_REPLY or ACCEPTED gets the generic text after this.
    if (s.portOutcome.outcome == LinkOutcome::ACCEPTED)
        return {state, "No answer: the sensor on " + PortName(port) +
                           " stopped answering \u2014 check its power and the cable, then choose "
                           "the port again"};
    return {state, "No answer on " + PortName(port) +
                       " \u2014 check the cable and the sensor's power, then choose the port "
                       "again"};
}

// Resets the cache to empty texts and colour -1, so the next Show call compares against those
// defaults. The recording mark's colours are set only here, because ShowRecordingMark changes just
// its text and visibility. A ShowRecordingMark call with recording off right after this leaves the
// control untouched, since its empty mark equals the reset one.
void PrepareIndicators(IndicatorsShown &shown) {
    shown = {};
    const int p = panels.pHandle;
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_TEXT_BGCOLOR, FAULT_COLOR);
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_TEXT_COLOR, VAL_WHITE);
}

// Skips all control calls when both the text and the colour match what was last painted. A change
// in either one repaints the background, the text colour, the value and the tooltip.
void ShowConnection(IndicatorsShown &shown, const ConnectionView &view) {
    const int p = panels.pHandle;
    const int color = ColorOf(ToneOf(view.state));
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

// Caches the broker's text and colour separately from the connection's. Visibility follows the
// text, so an empty text hides the control.
void ShowBrokerState(IndicatorsShown &shown, const std::string &text, Tone tone) {
    const int p = panels.pHandle;
    const int color = ColorOf(tone);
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

// Zero or negative seconds count as 0, and fractions are truncated. For example, 83.9 s and 1234
// lines give whole = 83, which is 0 h, 83/60%60 = 1 min and 83%60 = 23 s: "● REC 0:01:23 · 1234
// lines". A single line reads "1 line". Hours are not wrapped, so long runs just get more digits.
std::string RecordingMarkText(double seconds, long lines) {
    const long whole = seconds > 0 ? long(seconds) : 0;
    char text[80];
    std::snprintf(text, sizeof text, "\u25CF REC %ld:%02ld:%02ld \u00B7 %ld line%s", whole / 3600,
                  whole / 60 % 60, whole % 60, lines, lines == 1 ? "" : "s");
    return text;
}

// Only the mark text is compared. Visibility is set only when the text changes, and while
// recording the text changes only when the whole seconds or the line count change.
void ShowRecordingMark(IndicatorsShown &shown, bool recording, double seconds, long lines) {
    const int p = panels.pHandle;
    const std::string mark = recording ? RecordingMarkText(seconds, lines) : std::string();
    if (mark == shown.mark)
        return;
    shown.mark = mark;
    SetCtrlVal(p, PANEL_RECMARK, mark.c_str());
    SetCtrlAttribute(p, PANEL_RECMARK, ATTR_VISIBLE, recording);
}
