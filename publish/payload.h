#pragma once
// The JSON payloads of the three topics. Pure functions: the same input gives the same text.

#include "com232/commands.h"
#include "com232/measurement_text.h"
#include "com232/params.h"
#include "com232/sensor.h"

#include <cstddef>
#include <ctime>
#include <string>

// The states of the status topic, as they are written.
constexpr const char *STATE_ONLINE = "online";
constexpr const char *STATE_NO_ANSWER = "no answer";
constexpr const char *STATE_DISCONNECTED = "disconnected";
constexpr const char *STATE_FOREIGN = "foreign series";
constexpr const char *STATE_OFFLINE = "offline"; // also the connection's last will

// What the status topic says about the sensor and the program that publishes.
struct SensorStatus {
    std::string state = STATE_ONLINE;
    std::string series;       // "P-DUX-KA-102"; empty: not known
    std::string firmware;     // "2.51"; empty: not known
    std::string serialNumber; // "00417"; empty: not known (the topic then says "unknown")
    std::string port;         // "COM1 (/dev/ttyUSB0)"
    std::string program;      // "pdux-ka"
    std::string programVersion;
    bool operator==(const SensorStatus &) const = default;
};

// The topic level of a serial number: "unknown" for none, and the characters MQTT gives a
// meaning in a topic ('/', '+', '#') or that a broker refuses replaced by '_'.
std::string SerialTopicLevel(const std::string &serialNumber);

// The status of the sensor the link identified (`info`: series, firmware, serial number) in
// `state`; the caller adds the port and the program.
SensorStatus SensorStatusOf(const SensorInfo &info, const char *state);

std::string StatusJson(const SensorStatus &status);

// Longest measurement payload, with room to spare.
constexpr size_t MEASUREMENT_JSON_SIZE = 320;
// One measurement taken at `time` into `out` (MEASUREMENT_JSON_SIZE bytes): its length. No
// allocation: it runs once per frame.
size_t MeasurementJson(char *out, TimestampClock &clock, const timespec &time,
                       const MeasurementFrame &frame, bool inTolerance, bool videoMode);

// The sixteen words by name, each with its value in the panel's unit, the unit and the label;
// word 15 by the firmware, the gain by the slope scale.
std::string ParametersJson(const ParameterSet &set, uint16_t softversion, uint16_t slopeScale);

// `text` as the contents of a JSON string (without the quotes): quotes, backslashes and control
// characters (C0, DEL, C1) escaped; UTF-8 kept, any other byte above 127 taken as Latin-1 (a
// firmware text may hold such bytes).
std::string JsonEscaped(const std::string &text);
