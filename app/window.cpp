// The window's listeners in the order a frame reaches them: it is drawn, recorded, counted for
// the frame rate and the statistics, published, and the calibration takes its live value.

#include "app/window.h"

Window::Window() {
    sensor.feed.Subscribe(displays);
    sensor.feed.Subscribe(recording);
    sensor.feed.Subscribe(frameRate);
    sensor.feed.Subscribe(statistics);
    sensor.feed.Subscribe(publishing);
    sensor.feed.Subscribe(calibration);
}

Window::~Window() {
    for (SensorListener *listener : std::initializer_list<SensorListener *>{
             &calibration, &publishing, &statistics, &frameRate, &recording, &displays})
        sensor.feed.Unsubscribe(*listener);
}
