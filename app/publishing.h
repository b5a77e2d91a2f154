#pragma once
// Publishing to an MQTT broker (--publish): the sensor's state when it changes, every frame the
// loops draw, the parameter set after every GET and SEND, all taken from the sensor's feed.
// Nothing waits for the broker; its state is shown beside the connection indicator.

#include "com232/feed.h"
#include "publish/publisher.h"

#include <cstdint>
#include <string>
#include <vector>

struct Sensor;

class Publishing : public SensorListener {
public:
    explicit Publishing(const Sensor &sensor) : sensor_(sensor) {}
    // Starts the broker connection when options.url names one (else nothing is published). False
    // with the reason in `error` for options that cannot be used.
    bool Start(const PublishOptions &options, std::string &error);
    // Says "offline" on the status topic and ends the connection.
    void Stop();
    // What the user should hear once about the options publishing started with.
    const std::vector<std::string> &Warnings() const;
    bool Active() const;
    BrokerStatus State() const { return publisher_.State(); }
    uint64_t Dropped() const { return publisher_.DroppedCount(); }

    void OnFrame(const MeasuredFrame &frame) override;
    void OnParameters(const ParameterSet &params, const SensorInfo &info) override;
    // The start-up in progress is not said; what the sensor told of itself is, and a sensor that
    // said no serial number keeps the topics of the last one that did.
    void OnState(SensorState state) override;

private:
    const Sensor &sensor_;
    Publisher publisher_;
    std::string lastSerial_; // the sensor of the topics: the last one that said its number
};
