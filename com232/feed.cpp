// The sensor's feed: a fixed list of listeners, called in turn.

#include "com232/feed.h"

#include "com232/measurement_text.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

// Subscribing the same listener twice is not refused; it is then called twice per event.
bool SensorFeed::Subscribe(SensorListener &listener) {
    if (count_ == MAX_LISTENERS)
        return false;
    listeners_[count_++] = &listener;
    return true;
}

// Removes only the first entry for the listener, shifting the rest down so the call order holds;
// an unknown listener changes nothing.
void SensorFeed::Unsubscribe(SensorListener &listener) {
    for (int i = 0; i < count_; ++i) {
        if (listeners_[i] != &listener)
            continue;
        for (int j = i + 1; j < count_; ++j)
            listeners_[j - 1] = listeners_[j];
        listeners_[--count_] = nullptr;
        return;
    }
}

void SensorFeed::Frame(const MeasuredFrame &frame) const {
    for (int i = 0; i < count_; ++i)
        listeners_[i]->OnFrame(frame);
}

void SensorFeed::AcquisitionEnded() const {
    for (int i = 0; i < count_; ++i)
        listeners_[i]->OnAcquisitionEnded();
}

void SensorFeed::Parameters(const ParameterSet &params, const SensorInfo &info) const {
    for (int i = 0; i < count_; ++i)
        listeners_[i]->OnParameters(params, info);
}

// stateSent_ makes the very first state go out even when it equals the initial NOT_OPEN.
void SensorFeed::State(SensorState state) {
    if (stateSent_ && state == state_)
        return;
    state_ = state;
    stateSent_ = true;
    for (int i = 0; i < count_; ++i)
        listeners_[i]->OnState(state);
}

// `samples` points into the sensor's adcbuf, so a later video block overwrites what it shows; the
// tolerance verdict uses the setpoint as it is now.
void HandOnFrame(Sensor &s, const MeasurementFrame &values, bool video) {
    MeasuredFrame frame;
    frame.values = values;
    frame.setpoint = s.params.tVal;
    frame.inTolerance = InTolerance(values, s.params.tVal, s.info.ccdvirtpixel);
    frame.video = video;
    frame.samples = video ? s.info.adcbuf : nullptr;
    frame.time = Timer();
    s.feed.Frame(frame);
}
