// The window's side of publishing: what it hands to the publisher, and when.

#include "app/publishing.h"

#include "app/startup.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/acquisition.h"
#include "gui/measurement.h"
#include "gui/transfer.h"

namespace {

Publisher publisher;
// The sensor of the topics: the last one that said its serial number.
std::string lastSerial;

void PublishFrame(bool videoMode) {
    publisher.PublishMeasurement(meas, MvalueInTolerance(), videoMode);
}

void PublishParameterSet() {
    publisher.PublishParameters(params, sensor.softversion, SlopeScale());
}

const char *StateOf(Connection connection) {
    switch (connection) {
    case Connection::CONNECTED:
        return STATE_ONLINE;
    case Connection::NO_ANSWER:
    case Connection::CHECKING:
    case Connection::UNKNOWN:
        return STATE_NO_ANSWER;
    case Connection::FOREIGN:
        return STATE_FOREIGN;
    case Connection::NOT_OPEN:
    case Connection::DISCONNECTED:
        break;
    }
    return STATE_DISCONNECTED;
}

} // namespace

bool StartPublishing(const PublishOptions &options, std::string &error) {
    if (options.url.empty())
        return true;
    if (!publisher.Start(options, error))
        return false;
    lastSerial.clear();
    SetFrameHook(PublishFrame);
    SetParametersExchangedHook(PublishParameterSet);
    return true;
}

const std::vector<std::string> &PublishingWarnings() {
    return publisher.Warnings();
}

void StopPublishing() {
    SetFrameHook(nullptr);
    SetParametersExchangedHook(nullptr);
    publisher.Stop();
}

bool Publishing() {
    return publisher.State().state != BrokerState::OFF;
}

BrokerStatus PublishingState() {
    return publisher.State();
}

uint64_t PublishingDropped() {
    return publisher.DroppedCount();
}

void PublishConnection(const ConnectionView &view) {
    if (!Publishing() || view.connection == Connection::CHECKING)
        return;
    SensorStatus status = SensorStatusOf(sensor, StateOf(view.connection));
    if (status.serialNumber.empty())
        status.serialNumber = lastSerial;
    lastSerial = status.serialNumber;
    status.port = PortName(linkState.com);
    status.program = PROGRAM_NAME;
    status.programVersion = PROGRAM_VERSION;
    publisher.PublishStatus(status);
}
