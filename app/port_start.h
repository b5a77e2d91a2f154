#pragma once
// Reading the parameter set from the sensor (RAM or EEPROM) and showing it, and the port
// start-up that ends with such a read, as the window runs them.

struct Window;

// Reads the sensor's set of `target` (DATFILE: nothing is read) and shows its variables on the
// panels whatever the outcome; the status line says how it went. True when the set came.
bool PushGET(Window &w, int target);
// After every parameter set read from the sensor (PushGET) or written to it (SEND): the panel's
// copy of the sensor's set is taken (the modified mark's reference) and the set goes to the
// sensor's feed.
void ParametersExchanged(Window &w);

// Port start-up: opens `port` (which becomes com), checks the line, identifies the sensor and
// shows what it is (refusing another series with a message box and the series lock), reads its
// parameters; szStatus is shown on the status line in every case.
void InitRS232(Window &w, int port);
// Its two halves, for a start-up that asks the user before the parameters are read: everything
// but the parameter read (true when a sensor of this series answered), then the read, which
// leaves the firmware text in szStatus (true when the set came). Neither shows szStatus at its
// end.
bool ConnectSensor(Window &w, int port);
bool ReadSensorParameters(Window &w);
