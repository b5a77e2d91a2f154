// Decoding the reply to order 8 into the measurement variables.
#include "gui/measurement.h"

#include "com232/link.h"
#include "com232/params.h"

Measurement meas;

void DecodeMeasurementFrame() {
    const uint16_t *w = linkState.pp;
    meas.Ledge = w[0];
    meas.Redge = w[1];
    meas.Mvalue = w[2];
    // Assembled unsigned: values of 2^31 um and more must not turn negative.
    meas.umValue = uint32_t(w[4]) << 16 | w[3];
    // The sensor's setpoint is the one in effect: it replaces the parameter, so the next request
    // and the next parameter transfer carry it.
    params.tVal = w[5];
    meas.tol = w[6];
    meas.edcnt = w[7];
    meas.mvstart = w[8];
    meas.mvend = w[9];
    meas.freevar = (meas.freevar & 0xFFFF0000u) | w[10];
    meas.anaMax = w[11];
    meas.anaMin = w[12];
    meas.in0 = w[13];
    // Words 14 and 15 carry nothing the program uses.
}

void ResetMeasurement() {
    meas = Measurement{};
}
