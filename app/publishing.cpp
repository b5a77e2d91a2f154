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
bool publishing = false;
// The sensor of the topics: the last one that said its serial number.
std::string lastSerial;

void PublishFrame(bool videoMode) {
    publisher.PublishMeasurement(meas, MvalueInTolerance(), videoMode);
}

const char *StateOf(Connection connection) {
    switch (connection) {
    case Connection::CONNECTED:
        return STATE_ONLINE;
    case Connection::NO_ANSWER:
    case Connection::CHECKING:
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
    publishing = true;
    lastSerial.clear();
    SetFrameHook(PublishFrame);
    SetParametersExchangedHook(PublishParameterSet);
    return true;
}

void StopPublishing() {
    SetFrameHook(nullptr);
    SetParametersExchangedHook(nullptr);
    publisher.Stop();
    publishing = false;
}

bool Publishing() {
    return publishing;
}

BrokerStatus PublishingState() {
    return publisher.State();
}

uint64_t PublishingDropped() {
    return publisher.DroppedCount();
}

void PublishConnection(const ConnectionView &view) {
    if (!publishing || view.connection == Connection::CHECKING)
        return;
    SensorStatus status;
    status.state = StateOf(view.connection);
    status.series = SensorModel(sensor);
    status.firmware = SensorFirmwareNumber(sensor);
    status.serialNumber = SensorSerialNumber(sensor);
    if (status.serialNumber.empty())
        status.serialNumber = lastSerial;
    lastSerial = status.serialNumber;
    status.port = PortName(linkState.com);
    status.program = PROGRAM_NAME;
    status.programVersion = PROGRAM_VERSION;
    publisher.PublishStatus(status);
}

void PublishParameterSet() {
    if (publishing)
        publisher.PublishParameters(params, sensor.softversion, SlopeScale());
}
