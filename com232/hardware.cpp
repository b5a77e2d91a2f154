// Order 10: the sensor's hardware description, the values derived from it and the CCD texts.

#include "com232/link.h"
#include "com232/sensor.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <cstdio>
#include <cstring>

SensorInfo sensor;

namespace {

const char *const HI_GAIN[2] = {"HI-GAIN", "LO-GAIN"};
const char *const ADC_CNV[2] = {"ADC-CNV", "DIG-CMP"};

// A line of 37 blanks: the range line of an unknown CCD.
constexpr char BLANK_LINE[] = "                                     ";
static_assert(sizeof BLANK_LINE == 38);

void ShowCcdLines(const char *sensorLine, const char *rangeLine) {
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, sensorLine);
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 1, rangeLine);
}

void SetGainLabels(const char *const labels[2]) {
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_ON_TEXT, labels[0]);
    SetCtrlAttribute(panels.pHandle, PANEL_OPMODE, ATTR_OFF_TEXT, labels[1]);
}

// Word 15 of the frame is the trigger mode from firmware 240 on, the second tolerance below.
void ApplyFirmwareSwitch() {
    const bool trigger = sensor.softversion >= 240;
    SetCtrlAttribute(panels.pHandle, PANEL_TRIGMODE, ATTR_VISIBLE, trigger ? 1 : 0);
    SetCtrlAttribute(panels.pHandle, PANEL_DELTATOL, ATTR_VISIBLE, trigger ? 0 : 1);
}

void DimRs232Mode() {
    SetCtrlAttribute(panels.pHandle, PANEL_RS232MODE, ATTR_DIMMED, 1);
}

void ApplyStandardTail() {
    sensor.YMAXADC = sensor.adcmax == 256 ? 256 : 1024;
    sensor.pixB = 1;
    sensor.pixE = sensor.ccdvirtpixel;
}

void ApplyCcdType1() {
    if (sensor.hwtype == 80 || sensor.ccdresolution == 80) {
        if (sensor.ccdresolution == 20)
            ShowCcdLines("CCD-SENSOR:1024 pixel; 4096 subpixel",
                         "8.0mm working range; 2µm resolution");
        else
            ShowCcdLines("CCD-SENSOR:1024 pixel; 2048 subpixel",
                         "8.0mm working range; 4µm resolution");
        ApplyFirmwareSwitch();
        DimRs232Mode();
    }
    SetGainLabels(HI_GAIN);
    ApplyStandardTail();
}

void ApplyCcdType2() {
    if (sensor.hwtype == 350 || sensor.ccdresolution == 350) {
        ShowCcdLines("CCD-SENSOR:1024 pixel; 2048 subpixel", "35mm working range; 17µm resolution");
        ApplyFirmwareSwitch();
    } else if (sensor.hwtype == 250 || sensor.ccdresolution == 250) {
        ShowCcdLines("CCD-SENSOR:1024 pixel; 2048 subpixel",
                     "25.6mm working range; 12.5µm resolution");
        ApplyFirmwareSwitch();
    } else if (sensor.ccdresolution == 750) {
        ShowCcdLines("CCD-SENSOR:1024 pixel; 25µm pixel-pitch;", "opt.-lense, 75mm working range");
    }
    SetGainLabels(HI_GAIN);
    ApplyStandardTail();
}

void ApplyCcdType3() {
    ShowCcdLines("CCD-SENSOR:512 pixel; 25µm pixel-pitch;", "12,8mm working range");
    SetGainLabels(HI_GAIN);
    ApplyFirmwareSwitch();
    if (sensor.softversion >= 240)
        DimRs232Mode();
    ApplyStandardTail();
}

void ApplyCcdType4() {
    ShowCcdLines("CCD-SENSOR:512 pixel; 12,5µm pixel-pitch;", "6,4mm working range");
    SetAxisScalingMode(panels.pHandle, PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0,
                       double(sensor.ccdmaxpixel));
    sensor.pixB = 1;
    sensor.pixE = 512;
}

void ApplyCcdType101() {
    ShowCcdLines("CCD-SENSOR:256 pixel; 63.5µm pixel-pitch;",
                 "Working-Range: 16.25mm, Resolution: 31.75µm (subpixel x2)");
    SetGainLabels(ADC_CNV);
    ApplyFirmwareSwitch();
    ApplyStandardTail();
}

// Types 102 to 104: the 63.5 µm line sensors; firmware 220 to 239 delivers 8-bit video.
void ApplyCcdType10x(const char *sensorLine, const char *rangeLine) {
    ShowCcdLines(sensorLine, rangeLine);
    SetGainLabels(ADC_CNV);
    ApplyStandardTail();
    ApplyFirmwareSwitch();
    if (sensor.softversion >= 220 && sensor.softversion <= 239)
        sensor.YMAXADC = 256;
}

void ApplyUnknownCcdType() {
    ShowCcdLines("CCD-SENSOR: no information avialable!", BLANK_LINE);
    SetGainLabels(ADC_CNV);
    sensor.pixB = 1;
    sensor.pixE = 1024;
}

void ApplyCcdType() {
    switch (sensor.ccdtype) {
    case 1:
        ApplyCcdType1();
        break;
    case 2:
        ApplyCcdType2();
        break;
    case 3:
        ApplyCcdType3();
        break;
    case 4:
        ApplyCcdType4();
        break;
    case 101:
        ApplyCcdType101();
        break;
    case 102:
        ApplyCcdType10x("CCD-SENSOR:768 pixel; 63.5µm pixel-pitch;",
                        "Working-Range: 48,8mm, Resolution: 31.75µm (subpixel x2)");
        break;
    case 103:
        ApplyCcdType10x("CCD-SENSOR:1180 pixel; 63.5µm pixel-pitch;",
                        "Working-Range: 74,9mm,   Resolution: 31.75µm (subpixel x2)");
        break;
    case 104:
        ApplyCcdType10x("CCD-SENSOR:1536 pixel; 63.5µm pixel-pitch;",
                        sensor.softversion >= 250
                            ? "Working-Range: 97,5mm, Resolution: 31.75µm (subpixel x2)"
                            : "Working-Range: 97,5mm, Resolution: 63.5µm");
        break;
    default:
        ApplyUnknownCcdType();
        break;
    }
}

} // namespace

int GetHARDWAREInfo() {
    SendRequest(ORDER_HARDWARE);
    if (!WaitForReply()) {
        SetStatus("Timeout-RS-232...");
        return 0;
    }
    // The graph's axis takes the count as received, before an unknown one is replaced.
    const uint16_t receivedVirtpixel = linkState.pp[4];
    if (DecodeHardwareReply(linkState.szReadBuf, sensor) == 0)
        return 0;
    SetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0,
                       double(receivedVirtpixel));

    ApplyCcdType();
    return 1;
}

void ResetSensorInfo() {
    sensor = SensorInfo{};
    portOutcome = {};
}

std::string SensorIdentity(const SensorInfo &info) {
    const std::string text(info.szVersion);
    std::string identity;
    const size_t wordEnd = text.find(' ');
    identity = text.substr(0, wordEnd);
    if (info.softversion != 0) {
        char firmware[32];
        std::snprintf(firmware, sizeof firmware, "firmware %d.%02d", info.softversion / 100,
                      info.softversion % 100);
        identity += (identity.empty() ? "" : ", ") + std::string(firmware);
    }
    // "... SN 00417" or "... S/N 00417": the word after the mark.
    for (const char *mark : {" SN ", " S/N "}) {
        const size_t at = text.find(mark);
        if (at == std::string::npos)
            continue;
        const size_t from = at + std::strlen(mark);
        const std::string serial = text.substr(from, text.find(' ', from) - from);
        if (!serial.empty())
            identity += (identity.empty() ? "" : ", ") + ("serial number " + serial);
        break;
    }
    return identity;
}
