#pragma once
// The connection indicator beside the port list (PANEL_CONNECTION), the broker's state beside it
// (PANEL_BROKER) and the recording mark beside the frame rate (PANEL_RECMARK): what the line,
// the broker and Record are doing now. A panel timer keeps them current, also while a loop or a
// wait runs; the port start-up shows the indicator at once. Each state of the indicator also
// goes to the broker's status topic while publishing.

#include <string>

enum class Connection {
    CHECKING,     // the port start-up runs
    CONNECTED,    // a sensor of this series answers
    NO_ANSWER,    // the port is open but no sensor of the family answers (or no longer does)
    NOT_OPEN,     // the port did not open
    DISCONNECTED, // the device went away while open
    FOREIGN,      // a sensor of another series, refused
    UNKNOWN,      // a sensor that did not say its series, refused until it does
};

struct ConnectionView {
    Connection connection;
    std::string text; // what the indicator says, with the cause and the remedy where one helps
};

// The state of port com from the link, the last port start-up and the serial layer.
ConnectionView CurrentConnection();
// Shows CurrentConnection on PANEL_CONNECTION, its colours by the state (legible on a light and
// on a dark palette alike: the indicator paints its own background). Unchanged: nothing is set.
void ShowConnection();
// Why a port is not open, for people: the port, the device, the likely cause and the remedy,
// from the reason the serial layer gave.
std::string PortDetailText(int port, const std::string &device, const std::string &reason);
// "COM1 (/dev/ttyUSB0)", or "COM1" when the port maps to no device.
std::string PortName(int port);
// Shows the broker's state on PANEL_BROKER beside the indicator while publishing (hidden
// otherwise): connected, reconnecting or refused with the reason, and the messages dropped.
void ShowBrokerState();
// Shows or hides the recording mark: elapsed time and lines written while Record runs.
void ShowRecordingMark();
// Installs the panel timer that keeps the indicator and the mark current.
void WatchConnection();

// "0:01:23 · 1234 lines" for the recording mark.
std::string RecordingMarkText(double seconds, long lines);
