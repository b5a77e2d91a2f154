#pragma once
// Reading the parameter set from the sensor (RAM or EEPROM) and showing it, and the port
// start-up that ends with such a read.

// Reads the set of `target` into the variables (DATFILE: nothing is read) and shows the
// variables on the panels whatever the outcome; the status line says how it went. True when the
// set came.
bool PushGET(int target);
// After every parameter set read from the sensor (PushGET) or written to it (SEND):
// ParametersExchanged takes the panel's copy of the sensor's set (the modified mark's reference)
// and runs the hook the program's shell installed, which publishes the set; nullptr: none.
void SetParametersExchangedHook(void (*hook)());
void ParametersExchanged();

// Port start-up: opens `port` (which becomes com), checks the line, identifies the sensor and
// shows what it is (refusing another series with a message box and the series lock), reads its
// parameters; szStatus is shown on the status line in every case.
void InitRS232(int port);
// Its two halves, for a start-up that asks the user before the parameters are read: everything
// but the parameter read (true when a sensor of this series answered), then the read, which
// leaves the firmware text in szStatus (true when the set came). Neither shows szStatus at its
// end.
bool ConnectSensor(int port);
bool ReadSensorParameters();
// Dims (1) or undims (0) the controls that write to the sensor or depend on its series: what a
// refused sensor locks.
void SetSeriesLock(int dimmed);
