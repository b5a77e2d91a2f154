#pragma once
// What a sensor hands to whoever listens, as values: each measured frame, the end of an
// acquisition, its parameter set once it was read from or written to the sensor, and its state
// when that changes. The producers (the window's run and video loops, the command-line tool's
// measurement, the start-up and the parameter transfers) hand on; displays, the frame rate,
// Record and the publisher listen. No listener reads a program-wide measurement, and nothing is
// allocated per frame.

#include <cstdint>

#include "com232/measurement_frame.h"

struct ParameterSet;
struct Sensor;
struct SensorInfo;

// One measurement frame, and what derives from it at the moment it was taken.
struct MeasuredFrame {
    MeasurementFrame values;           // edges, measured value (counts, µm), analog max/min ...
    uint16_t setpoint = 0;             // the sensor's setpoint in effect (tVal, word 5)
    bool inTolerance = false;          // the measured value within setpoint +/- tolerance
    bool video = false;                // taken by video mode
    const uint16_t *samples = nullptr; // video mode: this frame's 256 video samples
    double time = 0;                   // Timer() when it was decoded
};

// What the sensor is to the program now, for people and the broker's status topic.
enum class SensorState {
    CHECKING,     // the port start-up runs
    ONLINE,       // a sensor of this series answers
    NO_ANSWER,    // the port is open, but nothing answers as a sensor of the family (any more)
    NOT_OPEN,     // the port did not open
    DISCONNECTED, // the device went away while open
    FOREIGN,      // a sensor of another series: refused
    UNKNOWN,      // a sensor that did not say its series: refused until it does
};

class SensorListener {
public:
    virtual void OnFrame(const MeasuredFrame &) {}
    virtual void OnAcquisitionEnded() {}
    virtual void OnParameters(const ParameterSet &, const SensorInfo &) {}
    virtual void OnState(SensorState) {}

protected:
    ~SensorListener() = default;
};

class SensorFeed {
public:
    static constexpr int MAX_LISTENERS = 8;
    // A listener is called in the order of subscription until it unsubscribes. False when the
    // feed is full.
    bool Subscribe(SensorListener &listener);
    void Unsubscribe(SensorListener &listener);

    void Frame(const MeasuredFrame &frame) const;
    void AcquisitionEnded() const;
    void Parameters(const ParameterSet &params, const SensorInfo &info) const;
    // Handed on only when it differs from the state handed on last.
    void State(SensorState state);
    SensorState LastState() const { return state_; }

private:
    SensorListener *listeners_[MAX_LISTENERS] = {};
    int count_ = 0;
    SensorState state_ = SensorState::NOT_OPEN;
    bool stateSent_ = false;
};

// Hands `values`, the frame just decoded, on to the sensor's listeners with what derives from it
// now: the setpoint in effect, the tolerance verdict, in video mode the video samples, the time.
void HandOnFrame(Sensor &s, const MeasurementFrame &values, bool video);
