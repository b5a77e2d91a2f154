#include "popup/calibration.h"

#include <cmath>
#include <cstdio>

#include "com232/commands.h"
#include "com232/link.h"
#include "com232/params.h"
#include "gui/acquisition.h"
#include "gui/measurement.h"
#include "gui/panel_binding.h"
#include "layout/controls.h"
#include "platform/runtime.h"

CalibrationState cal;

namespace {

constexpr const char *WAITING_TEXT = "Reset Max/Min values...";
constexpr const char *TIMEOUT_TEXT = "Timeout-RS-232...";

void SetPopupDimmed(int control, int dimmed) {
    SetCtrlAttribute(panels.pPopup, control, ATTR_DIMMED, dimmed);
}

void ShowFinalStatus(const char *text) {
    SetStatus(text);
    ShowStatus();
}

// The popup says where the procedure stands itself: the main window's status line is behind it,
// and run mode's texts replace what a command said there.
void ShowCalibrationState(const char *text) {
    SetCtrlVal(panels.pPopup, POPUP_CALSTATE, text);
}

// A refused fit says why, on the status line and on the popup, and opens both steps again so
// that the objects can be accepted anew without leaving calibration mode.
void RefuseFit(const char *status, const char *why) {
    ShowFinalStatus(status);
    ShowCalibrationState(why);
    SetPopupDimmed(POPUP_CHECKSTEP1, 0);
    SetPopupDimmed(POPUP_CHECKSTEP2, 0);
}

// Shows the calibration words that an order-12 reply brought.
void ShowSensorCalibration() {
    const double scale = SlopeScale();
    SetCtrlVal(panels.pPopup, POPUP_SLOPE, double(float(params.slope / scale)));
    SetCtrlVal(panels.pPopup, POPUP_INTERSECT, double(float(int(params.intersect) - YOFFSET)));
    TakeSensorCalibrationCopy();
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

void AcceptObject(int index, uint16_t &flag, int objectField, int checkBox, int acceptButton) {
    flag = 1;
    unsigned short reference = 0;
    GetCtrlVal(panels.pPopup, objectField, &reference);
    cal.pixel[index] = double(meas.Mvalue);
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
                      unsigned(meas.Mvalue));
    else
        std::snprintf(text, sizeof text, "Object %d accepted at %u px. Now the other object.",
                      index + 1, unsigned(meas.Mvalue));
    ShowCalibrationState(text);
}

} // namespace

bool CalibrationWordsFromLine(double slope, double intercept, uint16_t *slopeWord,
                              uint16_t *intersectWord) {
    const double scaledGain = std::trunc(slope * SlopeScale());
    const double biasedOffset = std::trunc(YOFFSET + intercept);
    if (!std::isfinite(scaledGain) || !std::isfinite(biasedOffset))
        return false;
    // A gain word of 0 would make every object measure the offset.
    if (scaledGain < 1 || scaledGain > 65535 || biasedOffset < 0 || biasedOffset > 65535)
        return false;
    *slopeWord = uint16_t(scaledGain);
    *intersectWord = uint16_t(biasedOffset);
    return true;
}

void ResetCalibrationPopup() {
    for (int control : {POPUP_ACCEPT1, POPUP_ACCEPT2, POPUP_CHECKSTEP1, POPUP_CHECKSTEP2,
                        POPUP_DOFIT, POPUP_SAVECAL})
        SetPopupDimmed(control, 1);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP1, 0);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP2, 0);
    cal.flagstep1 = 0;
    cal.flagstep2 = 0;
}

void ResetCalibrationState() {
    cal = CalibrationState{};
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

int CC_ButtonAcceptObject1(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT)
        AcceptObject(0, cal.flagstep1, POPUP_OBJECT1, POPUP_CHECKSTEP1, POPUP_ACCEPT1);
    return 0;
}

int CC_ButtonAcceptObject2(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT)
        AcceptObject(1, cal.flagstep2, POPUP_OBJECT2, POPUP_CHECKSTEP2, POPUP_ACCEPT2);
    return 0;
}

int CC_ButtonDoFit(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    SetPopupDimmed(POPUP_DOFIT, 1);
    // Two points with the same measured value give no finite line: refuse instead of showing
    // and later writing infinities.
    if (cal.pixel[0] == cal.pixel[1]) {
        RefuseFit("Fit refused: both objects gave the same measured value.",
                  "Fit refused: both objects gave the same measured value, so no line passes "
                  "through them. Put each object into the beam and accept it again.");
        return 0;
    }
    LinFit(cal.pixel, cal.umeter, 2, cal.zarray, &cal.slopeval, &cal.interval, &cal.mse);
    SetCtrlVal(panels.pPopup, POPUP_FITSLOPE, cal.slopeval);
    SetCtrlVal(panels.pPopup, POPUP_FITINTERCEPT, cal.interval);
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, &slopeWord, &intersectWord)) {
        // A level line comes out of the fit as -0: say 0.
        const double gain = cal.slopeval + 0.0;
        char status[STATUS_LEN + 1];
        std::snprintf(status, sizeof status,
                      "Fit refused: gain %.4g or offset %.0f µm out of range.", gain, cal.interval);
        char why[320];
        std::snprintf(why, sizeof why,
                      "Fit refused: the sensor takes a gain above 0 up to %.3f µm/px and an "
                      "offset of %d to %d µm; this line has a gain of %.4g µm/px and an offset "
                      "of %.0f µm. Check the reference sizes, then accept the objects again.",
                      MaxGain(), MIN_OFFSET, MAX_OFFSET, gain, cal.interval);
        RefuseFit(status, why);
        return 0;
    }
    SetPopupDimmed(POPUP_SAVECAL, 0);
    ShowCalibrationState("Line fitted: write it to the sensor RAM.");
    return 0;
}

void StopCalibrationModeOnExit() {
    if (cal.modeActive != 1)
        return;
    SendCalibrationStop();
    cal.modeActive = 0;
}

int CC_ActivateCalibration(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    if (!CalibrationCommand(CAL_ACTIVATE, WAITING_TEXT)) {
        ShowFinalStatus(TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor: calibration mode was not switched on.");
        return 0;
    }
    ShowSensorCalibration();
    ShowFinalStatus("Calibration activated!");
    cal.oldMode = params.eMode;
    cal.modeActive = 1;
    SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
    ProcessSystemEvents();
    SetPopupDimmed(POPUP_CHECKSTEP1, 0);
    SetPopupDimmed(POPUP_CHECKSTEP2, 0);
    ShowCalibrationState("Calibration mode is on: tick an object, put it into the beam and accept "
                         "its live value.");
    if (linkState.stop_flag == 1)
        PushRUN();
    return 0;
}

int CC_DiscardCalibration(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    linkState.stop_flag = 1;
    if (CalibrationCommand(CAL_STOP, WAITING_TEXT)) {
        ShowSensorCalibration();
        ShowFinalStatus("Calibration stopped successfully!");
        // Without an activation there is no evaluation mode to go back to: it stays as it is.
        if (cal.modeActive == 1) {
            params.eMode = cal.oldMode;
            SetCtrlVal(panels.pHandle, PANEL_EMODE, int(params.eMode));
        }
        cal.modeActive = 0;
        ShowCalibrationState("Calibration mode is off.");
        ProcessSystemEvents();
    } else {
        ShowFinalStatus(TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor when calibration mode was to be stopped.");
    }
    ResetCalibrationPopup();
    HidePanel(panels.pPopup);
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 0);
    return 0;
}

int CC_ButtonSaveCalValues(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    // A line the words cannot hold would wrap into a wrong calibration: refuse before anything
    // is stored or sent.
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, &slopeWord, &intersectWord)) {
        ShowFinalStatus("Calibration not written: the fitted line is out of the sensor's range.");
        SetPopupDimmed(POPUP_SAVECAL, 1);
        return 0;
    }
    params.slope = slopeWord;
    params.intersect = intersectWord;
    if (CalibrationCommand(CAL_WRITE, WAITING_TEXT)) {
        ShowSensorCalibration();
        ShowFinalStatus("New Calibration values in activated in RAM!");
        params.eMode = cal.oldMode;
        SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
        ResetCalibrationPopup();
        char text[240];
        std::snprintf(text, sizeof text,
                      "New line in the sensor RAM: gain %.6f µm/px, offset %d µm. To keep it "
                      "after power-off: stop calibration first, then SEND to Sensor EEPROM.",
                      GainFromSlopeWord(params.slope), OffsetFromIntersectWord(params.intersect));
        ShowCalibrationState(text);
    } else {
        ShowFinalStatus(TIMEOUT_TEXT);
        ShowCalibrationState("No answer from the sensor: the line was not written. Activate "
                             "calibration mode again, accept an object and fit anew.");
    }
    SetPopupDimmed(POPUP_SAVECAL, 1);
    ProcessSystemEvents();
    return 0;
}

int CC_ButtonReset(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    ShowFinalStatus(CommandExchange(ORDER_RESET_MAXMIN, WAITING_TEXT)
                        ? "Reset of analog-output Max/Min OK!"
                        : TIMEOUT_TEXT);
    return 0;
}
