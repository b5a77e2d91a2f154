/*
 * Drives the calibration popup: it switches the sensor's calibration mode on and off, takes two
 * reference objects, fits a line through them and writes that line into the sensor RAM. Every
 * callback receives the same CalibrationProcedure as its callback data, and its sensor and
 * CalibrationState carry the flags, points and fit results from one call to the next. The dimming
 * of controls sets the order: activate, tick a step and accept its object, do this twice, then
 * fit, then save. Fit opens only when both objects are in, and save only after a fit in range. A
 * refused fit reopens the steps, and discard stops calibration mode and hides the popup.
 */
#include "popup/calibration.h"

#include <cmath>
#include <cstdio>

#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/acquisition.h"
#include "gui/panel_binding.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

constexpr const char *WAITING_TEXT = "Reset Max/Min values...";
constexpr const char *TIMEOUT_TEXT = "Timeout-RS-232...";

void SetPopupDimmed(int control, int dimmed) {
    SetCtrlAttribute(panels.pPopup, control, ATTR_DIMMED, dimmed);
}

void ShowFinalStatus(LinkState &link, const char *text) {
    SetStatus(link, text);
    ShowStatus(link);
}

// The callback data must point to a live CalibrationProcedure; there is no null check.
CalibrationProcedure &ProcedureOf(void *callbackData) {
    return *static_cast<CalibrationProcedure *>(callbackData);
}

// The popup says where the procedure stands itself: the main window's status line is behind it,
// and run mode's texts replace what a command said there.
void ShowCalibrationState(const char *text) {
    SetCtrlVal(panels.pPopup, POPUP_CALSTATE, text);
}

// A refused fit says why, on the status line and on the popup, and opens both steps again so
// that the objects can be accepted anew without leaving calibration mode.
void RefuseFit(LinkState &link, const char *status, const char *why) {
    ShowFinalStatus(link, status);
    ShowCalibrationState(why);
    SetPopupDimmed(POPUP_CHECKSTEP1, 0);
    SetPopupDimmed(POPUP_CHECKSTEP2, 0);
}

// Shows the calibration words that an order-12 reply brought.
void ShowSensorCalibration(CalibrationProcedure &c) {
    // The shown gain is the slope word divided by the sensor's slope scale, and the shown offset
    // is the intersect word minus YOFFSET. Both pass through float, so they show float precision.
    const ParameterSet &params = c.sensor.params;
    const double scale = SlopeScale(c.sensor.info);
    SetCtrlVal(panels.pPopup, POPUP_SLOPE, double(float(params.slope / scale)));
    SetCtrlVal(panels.pPopup, POPUP_INTERSECT, double(float(int(params.intersect) - YOFFSET)));
    TakeSensorCalibrationCopy(c.copy, c.sensor.info);
}

// Ticking one step unticks the other and enables its accept button; unticking disables both.
void SelectStep(int checkBox, int otherCheckBox, int acceptButton, int otherAcceptButton) {
    int ticked = 0;
    GetCtrlVal(panels.pPopup, checkBox, &ticked);
    if (ticked) {
        SetCtrlVal(panels.pPopup, otherCheckBox, 0);
        SetPopupDimmed(acceptButton, 0);
        SetPopupDimmed(otherAcceptButton, 1);
    } else {
        SetPopupDimmed(acceptButton, 1);
        SetPopupDimmed(otherAcceptButton, 1);
    }
}

// Stores the live value as object index's measured pixels and the field's reference size as its
// micrometres. It sets the step flag through the reference, so accepting the second object enables
// the fit in the same call. Accepting again after a refusal overwrites that object's point.
void AcceptObject(CalibrationProcedure &c, int index, uint16_t &flag, int objectField, int checkBox,
                  int acceptButton) {
    CalibrationState &cal = c.state;
    // The value is read when the button is pressed, so the object must already be in the beam.
    const uint16_t measured = c.liveValue;
    flag = 1;
    unsigned short reference = 0;
    GetCtrlVal(panels.pPopup, objectField, &reference);
    cal.pixel[index] = double(measured);
    cal.umeter[index] = double(reference);
    if (cal.flagstep1 == 1 && cal.flagstep2 == 1)
        SetPopupDimmed(POPUP_DOFIT, 0);
    SetPopupDimmed(checkBox, 1);
    SetCtrlVal(panels.pPopup, checkBox, 0);
    SetPopupDimmed(acceptButton, 1);
    char text[120];
    if (cal.flagstep1 == 1 && cal.flagstep2 == 1)
        std::snprintf(text, sizeof text,
                      "Object %d accepted at %u px. Both objects are in: fit the line.", index + 1,
                      unsigned(measured));
    else
        std::snprintf(text, sizeof text, "Object %d accepted at %u px. Now the other object.",
                      index + 1, unsigned(measured));
    ShowCalibrationState(text);
}

} // namespace

// Encodes the line as two 16-bit words. The gain word is slope × scale truncated toward zero, and
// the offset word is YOFFSET + intercept truncated. With a scale of 1000, a slope of 0.5 gives
// 500, while a slope of 0.0009 gives 0 and is refused. On refusal, both output words are left
// untouched.
bool CalibrationWordsFromLine(double slope, double intercept, uint16_t slopeScale,
                              uint16_t *slopeWord, uint16_t *intersectWord) {
    const double scaledGain = std::trunc(slope * slopeScale);
    const double biasedOffset = std::trunc(YOFFSET + intercept);
    // This test must come first: NaN fails every comparison and would pass the range test below.
    if (!std::isfinite(scaledGain) || !std::isfinite(biasedOffset))
        return false;
    // A gain word of 0 would make every object measure the offset.
    if (scaledGain < 1 || scaledGain > 65535 || biasedOffset < 0 || biasedOffset > 65535)
        return false;
    *slopeWord = uint16_t(scaledGain);
    *intersectWord = uint16_t(biasedOffset);
    return true;
}

// Dims both steps, both accept buttons, fit and save, unticks both steps and clears the step
// flags. The stored points and fit results are kept.
void ResetCalibrationPopup(CalibrationState &cal) {
    for (int control : {POPUP_ACCEPT1, POPUP_ACCEPT2, POPUP_CHECKSTEP1, POPUP_CHECKSTEP2,
                        POPUP_DOFIT, POPUP_SAVECAL})
        SetPopupDimmed(control, 1);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP1, 0);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP2, 0);
    cal.flagstep1 = 0;
    cal.flagstep2 = 0;
}

int CC_CheckStep1(int, int, int event, void *, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectStep(POPUP_CHECKSTEP1, POPUP_CHECKSTEP2, POPUP_ACCEPT1, POPUP_ACCEPT2);
    return 0;
}

int CC_CheckStep2(int, int, int event, void *, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectStep(POPUP_CHECKSTEP2, POPUP_CHECKSTEP1, POPUP_ACCEPT2, POPUP_ACCEPT1);
    return 0;
}

int CC_ButtonAcceptObject1(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    if (event == EVENT_COMMIT)
        AcceptObject(c, 0, c.state.flagstep1, POPUP_OBJECT1, POPUP_CHECKSTEP1, POPUP_ACCEPT1);
    return 0;
}

int CC_ButtonAcceptObject2(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    if (event == EVENT_COMMIT)
        AcceptObject(c, 1, c.state.flagstep2, POPUP_OBJECT2, POPUP_CHECKSTEP2, POPUP_ACCEPT2);
    return 0;
}

int CC_ButtonDoFit(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    Sensor &sensor = c.sensor;
    CalibrationState &cal = c.state;
    if (event != EVENT_COMMIT)
        return 0;
    // Fit is dimmed at once. Because a refusal leaves both step flags at 1, accepting either
    // object again is enough to reopen it.
    SetPopupDimmed(POPUP_DOFIT, 1);
    // Two points with the same measured value give no finite line: refuse instead of showing
    // and later writing infinities.
    if (cal.pixel[0] == cal.pixel[1]) {
        RefuseFit(sensor.link, "Fit refused: both objects gave the same measured value.",
                  "Fit refused: both objects gave the same measured value, so no line passes "
                  "through them. Put each object into the beam and accept it again.");
        return 0;
    }
    // A least-squares line through two points passes through both. For example, 100 µm at 200 px
    // and 300 µm at 600 px give a slope of 0.5 µm/px and an intercept of 0.
    LinFit(cal.pixel, cal.umeter, 2, cal.zarray, &cal.slopeval, &cal.interval, &cal.mse);
    SetCtrlVal(panels.pPopup, POPUP_FITSLOPE, cal.slopeval);
    SetCtrlVal(panels.pPopup, POPUP_FITINTERCEPT, cal.interval);
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    // This is the same range check that saving repeats, so a fit refused here never gets the save
    // button.
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, SlopeScale(sensor.info), &slopeWord,
                                  &intersectWord)) {
        // A level line comes out of the fit as -0: say 0.
        const double gain = cal.slopeval + 0.0;
        // snprintf cuts a status longer than STATUS_LEN to fit the buffer.
        char status[STATUS_LEN + 1];
        std::snprintf(status, sizeof status,
                      "Fit refused: gain %.4g or offset %.0f µm out of range.", gain, cal.interval);
        char why[320];
        std::snprintf(why, sizeof why,
                      "Fit refused: the sensor takes a gain above 0 up to %.3f µm/px and an "
                      "offset of %d to %d µm; this line has a gain of %.4g µm/px and an offset "
                      "of %.0f µm. Check the reference sizes, then accept the objects again.",
                      MaxGain(SlopeScale(sensor.info)), MIN_OFFSET, MAX_OFFSET, gain, cal.interval);
        RefuseFit(sensor.link, status, why);
        return 0;
    }
    SetPopupDimmed(POPUP_SAVECAL, 0);
    ShowCalibrationState("Line fitted: write it to the sensor RAM.");
    return 0;
}

// The stop is sent only while this procedure has the mode marked on. Clearing the mark makes a
// second call do nothing; the evaluation mode is not restored here.
void StopCalibrationModeOnExit(CalibrationProcedure &c) {
    if (c.state.modeActive != 1)
        return;
    SendCalibrationStop(c.sensor);
    c.state.modeActive = 0;
}

int CC_ActivateCalibration(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    Sensor &sensor = c.sensor;
    CalibrationState &cal = c.state;
    if (event != EVENT_COMMIT)
        return 0;
    // On a timeout nothing else changes: modeActive stays as it was and the steps stay dimmed.
    if (!CalibrationCommand(sensor, CAL_ACTIVATE, WAITING_TEXT)) {
        ShowFinalStatus(sensor.link, TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor: calibration mode was not switched on.");
        return 0;
    }
    ShowSensorCalibration(c);
    ShowFinalStatus(sensor.link, "Calibration activated!");
    // The evaluation mode is saved before the main panel shows mode 2, so discard can put it back.
    // Only the control changes here; sensor.params.eMode keeps its value.
    cal.oldMode = sensor.params.eMode;
    cal.modeActive = 1;
    SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
    ProcessSystemEvents();
    SetPopupDimmed(POPUP_CHECKSTEP1, 0);
    SetPopupDimmed(POPUP_CHECKSTEP2, 0);
    ShowCalibrationState("Calibration mode is on: tick an object, put it into the beam and accept "
                         "its live value.");
    // PushRUN is called only when the link's stop flag is 1, and CC_DiscardCalibration sets that
    // flag before stopping calibration.
    if (sensor.link.stop_flag == 1)
        PushRUN(sensor);
    return 0;
}

int CC_DiscardCalibration(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    Sensor &sensor = c.sensor;
    CalibrationState &cal = c.state;
    if (event != EVENT_COMMIT)
        return 0;
    // The stop flag is set before the stop command, whatever its outcome.
    sensor.link.stop_flag = 1;
    if (CalibrationCommand(sensor, CAL_STOP, WAITING_TEXT)) {
        ShowSensorCalibration(c);
        ShowFinalStatus(sensor.link, "Calibration stopped successfully!");
        // Without an activation there is no evaluation mode to go back to: it stays as it is.
        if (cal.modeActive == 1) {
            sensor.params.eMode = cal.oldMode;
            SetCtrlVal(panels.pHandle, PANEL_EMODE, int(sensor.params.eMode));
        }
        // This is cleared only on success. After a timeout modeActive stays 1, so
        // StopCalibrationModeOnExit still sends a stop.
        cal.modeActive = 0;
        ShowCalibrationState("Calibration mode is off.");
        ProcessSystemEvents();
    } else {
        ShowFinalStatus(sensor.link, TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor when calibration mode was to be stopped.");
    }
    // The popup is reset and hidden after either outcome, and the main panel's PANEL_PARAII
    // control is set to 0.
    ResetCalibrationPopup(cal);
    HidePanel(panels.pPopup);
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 0);
    return 0;
}

int CC_ButtonSaveCalValues(int, int, int event, void *data, int, int) {
    CalibrationProcedure &c = ProcedureOf(data);
    Sensor &sensor = c.sensor;
    CalibrationState &cal = c.state;
    if (event != EVENT_COMMIT)
        return 0;
    // A line the words cannot hold would wrap into a wrong calibration: refuse before anything
    // is stored or sent.
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    // The check is repeated because the fit results live on in the state, so saving never relies
    // on the fit having passed.
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, SlopeScale(sensor.info), &slopeWord,
                                  &intersectWord)) {
        ShowFinalStatus(sensor.link,
                        "Calibration not written: the fitted line is out of the sensor's range.");
        SetPopupDimmed(POPUP_SAVECAL, 1);
        return 0;
    }
    // The words are stored in the parameters before CAL_WRITE and stay there even if the sensor
    // gives no answer.
    sensor.params.slope = slopeWord;
    sensor.params.intersect = intersectWord;
    if (CalibrationCommand(sensor, CAL_WRITE, WAITING_TEXT)) {
        ShowSensorCalibration(c);
        ShowFinalStatus(sensor.link, "New Calibration values in activated in RAM!");
        sensor.params.eMode = cal.oldMode;
        SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
        // The popup is reset only on success. After a timeout it stays as it was, but save is
        // dimmed either way.
        ResetCalibrationPopup(cal);
        char text[240];
        std::snprintf(text, sizeof text,
                      "New line in the sensor RAM: gain %.6f µm/px, offset %d µm. To keep it "
                      "after power-off: stop calibration first, then SEND to Sensor EEPROM.",
                      GainFromSlopeWord(sensor.params.slope, SlopeScale(sensor.info)),
                      OffsetFromIntersectWord(sensor.params.intersect));
        ShowCalibrationState(text);
    } else {
        ShowFinalStatus(sensor.link, TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor: the line was not written. Activate "
                             "calibration mode again, accept an object and fit anew.");
    }
    SetPopupDimmed(POPUP_SAVECAL, 1);
    ProcessSystemEvents();
    return 0;
}

int CC_ButtonReset(int, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    LinkState &link = ProcedureOf(data).sensor.link;
    // The Max/Min reset uses only the link's command exchange and works whether calibration mode
    // is on or off.
    ShowFinalStatus(link, CommandExchange(link, ORDER_RESET_MAXMIN, WAITING_TEXT)
                              ? "Reset of analog-output Max/Min OK!"
                              : TIMEOUT_TEXT);
    return 0;
}
