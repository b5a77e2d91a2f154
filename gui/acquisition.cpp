// Run mode and video mode: the two loops that poll measurement frames until STOP, a time-out or
// another callback raises stop_flag. Both run nested in their button's callback and let events
// (the serial notification, STOP, every other callback) run on each pass.
#include "gui/acquisition.h"

#include "com232/commands.h"
#include "com232/feed.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

void SetAcquisitionButtonsDimmed(int dimmed) {
    SetCtrlAttribute(panels.pHandle, PANEL_VIDEO, ATTR_DIMMED, dimmed);
    SetCtrlAttribute(panels.pHandle, PANEL_RUN, ATTR_DIMMED, dimmed);
}

void ShowGraphForMode(bool video) {
    SetCtrlAttribute(panels.pHandle, video ? PANEL_STRIPCHART : PANEL_VIDEOGRAPH, ATTR_VISIBLE, 0);
    SetCtrlAttribute(panels.pHandle, video ? PANEL_VIDEOGRAPH : PANEL_STRIPCHART, ATTR_VISIBLE, 1);
}

// Acquisition talks to the sensor's RAM; a later SEND or GET goes there too.
void SelectRamTarget(Sensor &s) {
    SetCtrlVal(panels.pHandle, PANEL_RBTRAM, 1);
    s.params.target = RAM;
    SetCtrlVal(panels.pHandle, PANEL_RBTEEPROM, 0);
    SetCtrlVal(panels.pHandle, PANEL_RBTFILE, 0);
}

void EndAcquisitionButtons() {
    SetAcquisitionButtonsDimmed(0);
    SetCtrlAttribute(panels.pHandle, PANEL_AFTERACQ, ATTR_DIMMED, 0);
}

void LoopEnded(Sensor &s) {
    s.feed.AcquisitionEnded();
    EndLoopDrawing();
}

void ReadVideoSamples(Sensor &s) {
    if (s.info.pcbtype == 0 || s.info.pcbtype == 100) {
        for (int start = 0; start < VIDEO_SAMPLES; start += 64) {
            // Only the last block of a picture is flagged.
            s.info.ref_flag = start + 64 == VIDEO_SAMPLES ? 1 : 0;
            ReadData64(s, start, s.info.ref_flag);
        }
    } else {
        ReadData256(s);
    }
}

} // namespace

void PushRUN(Sensor &s) {
    LinkState &link = s.link;

    ShowGraphForMode(false);
    SetAcquisitionButtonsDimmed(1);
    SelectRamTarget(s);

    RequestMeasurement(s);
    LineClaim claim(link);
    if (link.nBytesW == FRAME_LEN)
        ShowStatusText(link, "Line Ok!");
    link.tstart = Timer();
    link.stop_flag = 0;
    link.graphrefresh = 0;

    MeasurementFrame values;
    do {
        const MeasurementReply reply = PollMeasurement(s, claim, values);
        link.graphrefresh = 0;
        if (reply == MeasurementReply::CAME) {
            RequestMeasurement(s);
            claim.Renew();
            // Drawn while the reply is on its way (36 byte times at least): the displays read
            // only the decoded values, and nothing is drawn as the reply comes in.
            HandOnFrame(s, values, false);
        }
        if (reply == MeasurementReply::CAME || reply == MeasurementReply::ASKED_AGAIN)
            ProcessDrawEvents();
        // A port that closed (or whose device went away) ends the loop at its time-out, as a
        // sensor that falls silent does: the status line then names the lost device.
        if (reply == MeasurementReply::TIMED_OUT) {
            ShowStatusText(link, "Timeout RS232-Line!");
            link.stop_flag = 1;
            break;
        }
        // Sleeps until the reply, a user action or the time-out; never spins.
        ProcessEventsUntil(link.tstart + TIMEOUT + POLL_DEADLINE_MARGIN);
    } while (link.stop_flag == 0);

    link.rx_flag = 0;
    QuietLine(link);
    link.graphrefresh = 0;
    EndAcquisitionButtons();
    LoopEnded(s);
}

void PushVIDEO(Sensor &s) {
    LinkState &link = s.link;

    ShowGraphForMode(true);
    SetAcquisitionButtonsDimmed(1);
    SelectRamTarget(s);
    SetAxisScalingMode(panels.pHandle, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1.0,
                       s.info.ccdvirtpixel);
    link.stop_flag = 0;

    MeasurementFrame values;
    do {
        // pp is sent as it stands: from the second cycle on, the previous measurement frame.
        SendRequest(link, ORDER_MEASUREMENT);
        // The last cycle's picture is drawn while the reply is on its way, not between the
        // last block and this request.
        ProcessDrawEvents();
        if (!WaitForReply(link)) {
            // A port closed during the wait (the program is ending) timed nothing out.
            if (GetInQLen(link.com) != COM_PORT_NOT_OPEN)
                ShowStatusText(link, "Timeout RS232-Line!");
            link.stop_flag = 1;
        } else {
            DecodeMeasurementReply(s, values);
            // The video blocks have no frame header: the notification would take their first
            // 36 bytes for a frame and flush the rest.
            RemoveFrameNotification(link);
            QuietLine(link);
            ReadVideoSamples(s);
            InstallFrameNotification(link);
            HandOnFrame(s, values, true);
        }
        ProcessSystemEvents();
    } while (link.stop_flag == 0);

    EndAcquisitionButtons();
    InstallFrameNotification(link);
    QuietLine(link);
    LoopEnded(s);
}
