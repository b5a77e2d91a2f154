#pragma once
// Hands the sensor's status, measurements and parameter set to an MQTT broker. The broker
// connection runs on a thread of its own: every call here returns at once, and a measurement
// that cannot be queued is dropped and counted, never waited for. Nothing is ever taken from
// the broker.

#include "publish/payload.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the command line says about publishing.
struct PublishOptions {
    std::string url;          // mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX
    std::string cafile;       // the certificate authorities of an mqtts:// broker
    std::string user;         // empty: no login
    std::string passwordFile; // empty: the password comes from PDUX_MQTT_PASSWORD, if set
    double rate = 0;          // most measurements per second; 0: every frame
};

// Where a URL points.
struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 0; // 1883, or 8883 with TLS, unless the URL names one
    std::string prefix;
};

// Reads "mqtt://HOST[:PORT]/PREFIX" (IPv6 hosts in brackets). False with a reason in `error`.
bool ParseBrokerUrl(const std::string &url, BrokerAddress &address, std::string &error);

// The broker password: the first line of options.passwordFile, else PDUX_MQTT_PASSWORD (which is
// then cleared from the environment), else none (an empty string). False with a reason (that
// never contains the password) in `error`. A password file that others may read adds a warning.
bool ReadBrokerPassword(const PublishOptions &options, std::string &password, std::string &error,
                        std::vector<std::string> &warnings);

enum class BrokerState {
    OFF,          // not started
    CONNECTING,   // the first connection is being made
    CONNECTED,    // messages go out
    RECONNECTING, // the broker went away or could not be reached: tried again with back-off
    REFUSED,      // the broker turned the login down: tried again with back-off
};

struct BrokerStatus {
    BrokerState state = BrokerState::OFF;
    std::string reason; // for people: why it is not connected; empty when connected
};

class Publisher {
public:
    Publisher();
    ~Publisher(); // says "offline" on the status topic, then disconnects
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Checks the options, reads the password and starts the broker thread, which connects once
    // the first status names the sensor. False with a reason in `error` (nothing started).
    bool Start(const PublishOptions &options, std::string &error);
    // The same with the password already read (ReadBrokerPassword): a program that publishes
    // several sensors, each on a connection of its own with its own last will, reads it once.
    bool Start(const PublishOptions &options, const std::string &password, std::string &error);
    // What the user should know about the options of the last Start, to be said once: a password
    // that goes over plain mqtt://, a password file that others may read.
    const std::vector<std::string> &Warnings() const { return warnings; }
    // Says "offline", waits up to a second for it to go out, disconnects and ends the thread.
    void Stop();

    // The retained status of the sensor. A new serial number moves the topics (and the last
    // will) to it; "offline" is left on the old one.
    void PublishStatus(const SensorStatus &status);
    // One measurement, stamped with the time of this call. Skipped (not counted) above the rate,
    // dropped and counted while the broker is away or the queue is full.
    void PublishMeasurement(const MeasurementFrame &frame, bool inTolerance, bool videoMode);
    // The retained parameter set of a sensor of firmware `softversion` whose gain has
    // `slopeScale` (the latest one replaces one not yet sent).
    void PublishParameters(const ParameterSet &set, uint16_t softversion, uint16_t slopeScale);

    BrokerStatus State() const;
    uint64_t DroppedCount() const;
    // "PREFIX/<serial number>" of the topics now in use (empty before the first status).
    std::string TopicBase() const;

    struct Worker;

private:
    bool Launch(const PublishOptions &options, const std::string &password,
                std::vector<std::string> found, std::string &error);

    std::unique_ptr<Worker> worker;
    std::vector<std::string> warnings;
};

// The broker's state for people, "Broker: reconnecting · 12 messages dropped", with the reason on
// a second line where there is one ("wrong user name or password").
std::string BrokerStatusText(const BrokerStatus &status, uint64_t dropped);
