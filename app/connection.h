#pragma once
// The indicators beside the port list and the frame rate, kept current four times a second by a
// panel timer, also during loops and waits: the connection indicator, whose state also goes to
// the sensor's feed when it changes (the broker's status topic and the displays listen there), the
// age of measured values no longer live, the broker's state and the recording mark. The views are
// gui/connection_view's and gui/measurement's.

struct Window;

// The sensor's state to its feed and on the connection indicator, now.
void ShowConnectionState(Window &w);
// Installs the panel timer that keeps the indicators current.
void WatchConnection(Window &w);
