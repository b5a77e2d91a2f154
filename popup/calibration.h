#pragma once
// Two-point calibration on the second panel: the user takes the measured values of two reference
// objects, a straight line is fitted through them and written into the sensor's RAM as the
// calibration words; the sensor's calibration mode is switched on and off around it.

#include <cstdint>

#include "com232/feed.h"

struct Sensor;
struct SensorCopy;

struct CalibrationState {
    double pixel[2] = {241.0, 662.0};     // measured values of object 1 and 2 (position counts)
    double umeter[2] = {7960.0, 21960.0}; // reference values of object 1 and 2 (micrometres)
    uint16_t flagstep1 = 0;               // object 1 accepted
    uint16_t flagstep2 = 0;               // object 2 accepted
    double slopeval = 0;                  // fitted slope, micrometres per position count
    double interval = 0;                  // fitted intercept, micrometres
    double mse = 0;                       // mean squared error of the last fit
    double zarray[2] = {0, 0};            // fitted values at the two points
    uint16_t oldMode = 0;                 // evaluation mode saved while calibration mode is on
    uint16_t modeActive = 0;              // 1 from an activation until a stop: oldMode is valid
};

// The procedure on one sensor: its state, the sensor it calibrates, the panel's copy of what the
// sensor holds (the calibration words it reports join it), and the live measured value, which it
// takes from the sensor's feed. The popup's callbacks get it as their callback data.
struct CalibrationProcedure : SensorListener {
    CalibrationProcedure(Sensor &s, SensorCopy &c) : sensor(s), copy(c) {}
    void OnFrame(const MeasuredFrame &frame) override { liveValue = frame.values.Mvalue; }

    Sensor &sensor;
    SensorCopy &copy;
    CalibrationState state;
    uint16_t liveValue = 0; // the measured value of the last frame, position counts
};

// Calibration words for a fitted line by the sensor's slope scale, truncated toward zero. False
// (words untouched) when the line cannot be held by the words: a gain whose word would be 0
// (every object would measure the same) or above 65535/scale, an offset outside -30000 .. +35535
// micrometres, or not finite.
bool CalibrationWordsFromLine(double slope, double intercept, uint16_t slopeScale,
                              uint16_t *slopeWord, uint16_t *intersectWord);

// Dims the procedure's controls, unticks both steps and clears both flags.
void ResetCalibrationPopup(CalibrationState &state);

// The program ends: a calibration mode switched on here and not yet stopped is stopped, or the
// sensor would go on measuring in it until power-off. The stop request goes out now; its reply
// comes within the pause before the port is closed, and nobody waits for more.
void StopCalibrationModeOnExit(CalibrationProcedure &procedure);

// The popup's control callbacks, bound by name like every other (app/callbacks.cpp), each with
// its CalibrationProcedure as the callback data.
int CC_ButtonReset(int panel, int control, int event, void *callbackData, int eventData1,
                   int eventData2);
int CC_CheckStep1(int panel, int control, int event, void *callbackData, int eventData1,
                  int eventData2);
int CC_CheckStep2(int panel, int control, int event, void *callbackData, int eventData1,
                  int eventData2);
int CC_ButtonAcceptObject1(int panel, int control, int event, void *callbackData, int eventData1,
                           int eventData2);
int CC_ButtonAcceptObject2(int panel, int control, int event, void *callbackData, int eventData1,
                           int eventData2);
int CC_ButtonDoFit(int panel, int control, int event, void *callbackData, int eventData1,
                   int eventData2);
int CC_ButtonSaveCalValues(int panel, int control, int event, void *callbackData, int eventData1,
                           int eventData2);
int CC_ActivateCalibration(int panel, int control, int event, void *callbackData, int eventData1,
                           int eventData2);
int CC_DiscardCalibration(int panel, int control, int event, void *callbackData, int eventData1,
                          int eventData2);
