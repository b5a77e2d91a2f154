// Run mode and video mode: the two loops that poll measurement frames until STOP, a time-out or
// another callback raises stop_flag. Both run nested in their button's callback and let events
// (the serial notification, STOP, every other callback) run on each pass.
#include "gui/acquisition.h"

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/frame_rate.h"
#include "gui/measurement.h"
#include "gui/recording.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

// The pass after the deadline must see more than TIMEOUT elapsed, never exactly TIMEOUT.
constexpr double DEADLINE_MARGIN = 0.001;

void SetAcquisitionButtonsDimmed(int dimmed) {
    SetCtrlAttribute(panels.pHandle, PANEL_VIDEO, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(panels.pHandle, PANEL_RUN, ATTR_DIMMED, dimmed);
}

void ShowGraphForMode(bool video) {
    SetCtrlAttribute(panels.pHandle, video ? PANEL_STRIPCHART : PANEL_VIDEOGRAPH, ATTR_VISIBLE, 0);
    SetCtrlAttribute(panels.pHandle, video ? PANEL_VIDEOGRAPH : PANEL_STRIPCHART, ATTR_VISIBLE, 1);
}

// Acquisition talks to the sensor's RAM; a later SEND or GET goes there too.
void SelectRamTarget() {
    SetCtrlVal(panels.pHandle, PANEL_RBTRAM, 1);
    params.target = RAM;
    SetCtrlVal(panels.pHandle, PANEL_RBTEEPROM, 0);
    SetCtrlVal(panels.pHandle, PANEL_RBTFILE, 0);
}

void EndAcquisitionButtons() {
    SetAcquisitionButtonsDimmed(0);
    SetCtrlAttribute(panels.pHandle, PANEL_AFTERACQ, ATTR_DIMMED, 0);
}

FrameHook frameHook = nullptr;

// Per drawn frame: its recording line, the frame count and the hook. One timer read serves both
// the first two.
void FrameDrawn(bool videoMode) {
    const double now = Timer();
    RecordFrame(now);
    CountFrame(now);
    if (frameHook)
        frameHook(videoMode);
}

void LoopEnded() {
    FlushRecording();
    ShowIdleFrameRate();
    EndLoopDrawing();
}

void ReadVideoSamples() {
    if (sensor.pcbtype == 0 || sensor.pcbtype == 100) {
        for (int start = 0; start < VIDEO_SAMPLES; start += 64) {
            // Only the last block of a picture is flagged.
            sensor.ref_flag = start + 64 == VIDEO_SAMPLES ? 1 : 0;
            ReadData64(start, sensor.ref_flag);
        }
    } else {
        ReadData256();
    }
}

} // namespace

void SetFrameHook(FrameHook hook) {
    frameHook = hook;
}

void PushRUN() {
    LinkState &link = linkState;

    ShowGraphForMode(false);
    SetAcquisitionButtonsDimmed(1);
    SelectRamTarget();

    CopyVarsToPP();
    SendRequest(ORDER_MEASUREMENT);
    LineClaim claim;
    if (link.nBytesW == FRAME_LEN)
        ShowStatusText("Line Ok!");
    link.tstart = Timer();
    link.stop_flag = 0;
    link.graphrefresh = 0;

    do {
        // A command, SEND or GET nested in the last event processing used the line and flushed
        // our reply: ask again, with the parameter set as it is now.
        const bool takenOver = claim.TakenOver();
        // A reply is decoded before the next request rebuilds pp: the notification only runs in
        // the event processing at the end of the pass.
        const bool decoded = !takenOver && claim.Answered();
        if (decoded)
            DecodeMeasurementFrame();
        link.graphrefresh = 0;
        if (decoded || takenOver) {
            CopyVarsToPP();
            SendRequest(ORDER_MEASUREMENT);
            claim.Renew();
            // Drawn while the reply is on its way (36 byte times at least): the displays read
            // only the decoded values, and nothing is drawn as the reply comes in.
            if (decoded) {
                PlotVIDEOBarGraph();
                PlotRAWGraphX8();
                FrameDrawn(false);
            }
            ProcessDrawEvents();
        }
        link.tdiff = Timer() - link.tstart;
        if (link.tdiff > TIMEOUT) {
            ShowStatusText("Timeout RS232-Line!");
            link.stop_flag = 1;
            break;
        }
        // Sleeps until the reply, a user action or the time-out; never spins.
        ProcessEventsUntil(link.tstart + TIMEOUT + DEADLINE_MARGIN);
    } while (link.stop_flag == 0);

    link.rx_flag = 0;
    QuietLine();
    link.graphrefresh = 0;
    EndAcquisitionButtons();
    LoopEnded();
}

void PushVIDEO() {
    LinkState &link = linkState;

    ShowGraphForMode(true);
    SetAcquisitionButtonsDimmed(1);
    SelectRamTarget();
    SetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0,
                       sensor.ccdvirtpixel);
    link.stop_flag = 0;

    do {
        // pp is sent as it stands: from the second cycle on, the previous measurement frame.
        SendRequest(ORDER_MEASUREMENT);
        // The last cycle's picture is drawn while the reply is on its way, not between the
        // last block and this request.
        ProcessDrawEvents();
        if (!WaitForReply()) {
            // A port closed during the wait (the program is ending) timed nothing out.
            if (GetInQLen(link.com) != COM_PORT_NOT_OPEN)
                ShowStatusText("Timeout RS232-Line!");
            link.stop_flag = 1;
        } else {
            DecodeMeasurementFrame();
            // The video blocks have no frame header: the notification would take their first
            // 36 bytes for a frame and flush the rest.
            RemoveFrameNotification();
            QuietLine();
            ReadVideoSamples();
            InstallFrameNotification();
            PlotVIDEOBarGraph();
            PlotVIDEOCurve(sensor.adcbuf, sensor.xArray8);
            FrameDrawn(true);
        }
        ProcessSystemEvents();
    } while (link.stop_flag == 0);

    EndAcquisitionButtons();
    InstallFrameNotification();
    QuietLine();
    LoopEnded();
}
