// The window's side of publishing: what it hands to the publisher, and when.

#include "app/publishing.h"

#include "app/startup.h"
#include "com232/sensor.h"
#include "gui/connection_view.h"

namespace {

// Folds the sensor's states into four published names: CHECKING and UNKNOWN go out as no answer,
// while NOT_OPEN and DISCONNECTED leave the switch and reach the disconnected return.
const char *StateName(SensorState state) {
    switch (state) {
    case SensorState::ONLINE:
        return STATE_ONLINE;
    case SensorState::NO_ANSWER:
    case SensorState::CHECKING:
    case SensorState::UNKNOWN:
        return STATE_NO_ANSWER;
    case SensorState::FOREIGN:
        return STATE_FOREIGN;
    case SensorState::NOT_OPEN:
    case SensorState::DISCONNECTED:
        break;
    }
    return STATE_DISCONNECTED;
}

} // namespace

// An empty URL is not an error: it returns true and the publisher never starts.
bool Publishing::Start(const PublishOptions &options, std::string &error) {
    if (options.url.empty())
        return true;
    if (!publisher_.Start(options, error))
        return false;
    // Cleared only after a successful start, so a new session does not publish under an earlier
    // sensor's number.
    lastSerial_.clear();
    return true;
}

void Publishing::Stop() {
    publisher_.Stop();
}

const std::vector<std::string> &Publishing::Warnings() const {
    return publisher_.Warnings();
}

// Each On... handler checks this first, so nothing is handed to the publisher while its state is
// OFF.
bool Publishing::Active() const {
    return publisher_.State().state != BrokerState::OFF;
}

void Publishing::OnFrame(const MeasuredFrame &frame) {
    if (Active())
        publisher_.PublishMeasurement(frame.values, frame.inTolerance, frame.video);
}

void Publishing::OnParameters(const ParameterSet &params, const SensorInfo &info) {
    if (Active())
        publisher_.PublishParameters(params, info.softversion, SlopeScale(info));
}

void Publishing::OnState(SensorState state) {
    if (!Active() || state == SensorState::CHECKING)
        return;
    SensorStatus status = SensorStatusOf(sensor_.info, StateName(state));
    // For example, after a sensor said "A1", a sensor that gives no number is still published as
    // "A1".
    if (status.serialNumber.empty())
        status.serialNumber = lastSerial_;
    lastSerial_ = status.serialNumber;
    status.port = PortName(sensor_.link.com);
    status.program = PROGRAM_NAME;
    status.programVersion = PROGRAM_VERSION;
    publisher_.PublishStatus(status);
}
