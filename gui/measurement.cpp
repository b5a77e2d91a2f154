// The measurement variables and the history the displays keep.
#include "gui/measurement.h"

Measurement meas;

void DecodeMeasurementFrame() {
    DecodeMeasurementReply(meas);
}

void ResetMeasurement() {
    meas = Measurement{};
}
