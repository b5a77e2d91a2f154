// The publisher of a build without an MQTT library (the Windows build): nothing starts, and
// --publish says so on either program's command line.
#include "publish/publisher.h"

struct Publisher::Worker {};

// No password is read where nothing can be published.
bool ReadBrokerPassword(const PublishOptions &, std::string &password, std::string &error,
                        std::vector<std::string> &) {
    password.clear();
    error = "this build does not publish: it has no MQTT library";
    return false;
}

Publisher::Publisher() = default;

Publisher::~Publisher() = default;

bool Publisher::Start(const PublishOptions &, std::string &error) {
    error = "this build does not publish: it has no MQTT library";
    return false;
}

bool Publisher::Start(const PublishOptions &options, const std::string &, std::string &error) {
    return Start(options, error);
}

void Publisher::Stop() {}

void Publisher::PublishStatus(const SensorStatus &) {}

void Publisher::PublishMeasurement(const MeasurementFrame &, bool, bool) {}

void Publisher::PublishParameters(const ParameterSet &, uint16_t, uint16_t) {}

BrokerStatus Publisher::State() const {
    return {};
}

uint64_t Publisher::DroppedCount() const {
    return 0;
}

std::string Publisher::TopicBase() const {
    return {};
}
