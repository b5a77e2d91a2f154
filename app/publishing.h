#pragma once
// Publishing to an MQTT broker (--publish): the sensor's state as the connection indicator sees
// it, every frame the loops draw, the parameter set after every GET and SEND. Nothing waits for
// the broker; its state is shown beside the connection indicator (connection.h).

#include "app/connection.h"
#include "publish/publisher.h"

#include <cstdint>
#include <string>
#include <vector>

// Starts the broker connection when options.url names one (else nothing is published). False
// with the reason in `error` for options that cannot be used.
bool StartPublishing(const PublishOptions &options, std::string &error);
// What the user should hear once about the options publishing started with (Publisher::Warnings).
const std::vector<std::string> &PublishingWarnings();
// Says "offline" on the status topic and ends the connection.
void StopPublishing();
bool Publishing();
BrokerStatus PublishingState();
uint64_t PublishingDropped();

// The connection indicator's state on the status topic (the start-up in progress is not said;
// what the sensor told of itself is, and a sensor that said no serial number keeps the topics
// of the last one that did).
void PublishConnection(const ConnectionView &view);
