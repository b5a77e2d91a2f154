#pragma once
// The indicators beside the port list and the frame rate: the connection indicator
// (PANEL_CONNECTION), what the sensor is to the program now, with the cause and the remedy where
// one helps; the broker's state beside it (PANEL_BROKER); and the recording mark (PANEL_RECMARK).
// Each indicator paints its own background with white text, legible on a light and on a dark
// desktop, and is set only when what it shows changes.

#include <string>

#include "com232/feed.h"

struct Sensor;

struct ConnectionView {
    SensorState state;
    std::string text; // what the indicator says
};

// The connection indicator's view of the sensor: its state (StateOf) with the words for people.
ConnectionView DescribeConnection(const Sensor &s);
// Why a port is not open, for people: the port, the device, the likely cause and the remedy,
// from the reason the serial layer gave.
std::string PortDetailText(int port, const std::string &device, const std::string &reason);
// "COM1 (/dev/ttyUSB0)", or "COM1" when the port maps to no device.
std::string PortName(int port);
// "0:01:23 · 1234 lines" for the recording mark.
std::string RecordingMarkText(double seconds, long lines);

// How good a state is, for its colour.
enum class Tone { GOOD, WARNING, FAULT };

// What the indicators show now, kept to set a control only when it changes.
struct IndicatorsShown {
    std::string text;
    int color = -1;
    std::string mark;
    std::string broker;
    int brokerColor = -1;
};
// Paints the recording mark's colours and forgets what was shown (a fresh panel).
void PrepareIndicators(IndicatorsShown &shown);
void ShowConnection(IndicatorsShown &shown, const ConnectionView &view);
// The broker's state beside the indicator; an empty text hides it (not publishing).
void ShowBrokerState(IndicatorsShown &shown, const std::string &text, Tone tone);
// The recording mark: shown while recording, with the elapsed time and the lines written.
void ShowRecordingMark(IndicatorsShown &shown, bool recording, double seconds, long lines);
