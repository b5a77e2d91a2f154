// Frames, the receive notification and the two waits every exchange with the sensor is made of.

#include "com232/link.h"
#include "platform/os.h"
#include "platform/runtime.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The platform closes a port whose device went away (an unplugged adapter, a hung-up line) and
// keeps why, beginning with "device" ("device disconnected", "device error: ..."); a port that
// failed to open or that the program closed itself has another reason or none.
bool PortLost(int port) {
    if (GetInQLen(port) != COM_PORT_NOT_OPEN)
        return false;
    return ComLastErrorText(port).rfind("device", 0) == 0;
}

namespace {

// A little past the limit, so that the pass that wakes at the deadline always sees tdiff > TIMEOUT.
constexpr double WAIT_EPSILON = 0.001;

// The longest a frame already written may take to leave the output queue: 36 bytes at 19200
// baud and as much again for a driver that is slow to start.
constexpr double FRAME_LEAVE_SECONDS = 2.0 * FRAME_LEN / 1920.0;
constexpr double OUTPUT_POLL_SECONDS = 0.001;

constexpr double LATE_REPLY_SECONDS = 2 * TIMEOUT; // from its request

// Off, it costs one test per frame. On, each line is written out whole as it is made, so a
// trace is complete up to the last frame even when the program is killed.
void Trace(LinkState &link, const char *what, const uint8_t *bytes, int count) {
    if (!link.traceFile || count <= 0)
        return;
    char text[IO_BUFFER_SIZE * 3 + 1];
    DumpFrame(bytes, count, text, int(sizeof text));
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
    const std::tm local = LocalTime(seconds);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const int n =
        std::fprintf(link.traceFile, "%s.%03d %-5s %4d  %s\n", stamp, millis, what, count, text);
    if (n >= 0 && !std::ferror(link.traceFile)) {
        link.traceBytes += n;
        return;
    }
    // The trace ends at its last whole line, and the user is told once, as Record's failures are.
    const std::string why = FileWriteErrorText(errno);
    const int fd = dup(fileno(link.traceFile));
    CloseLinkTrace(link);
    if (fd >= 0) {
        (void)!ftruncate(fd, link.traceBytes);
        close(fd);
    }
    char message[STATUS_LEN * 2];
    std::snprintf(message, sizeof message, "Trace stopped: %s", why.c_str());
    ShowStatusText(link, message);
}

// Once the device is gone every exchange fails the same way: the status line keeps one message
// that names the device, rather than each exchange's own time-out text, until a port is opened.
void ShowOnStatusLine(LinkState &link, const char *text) {
    char buffer[STATUS_LEN * 2 + 1];
    char lost[PATH_BUFFER_SIZE + 96];
    if (PortLost(link.com)) {
        std::snprintf(lost, sizeof lost,
                      "Sensor disconnected: %s \u2014 plug it in again to reconnect",
                      ComPortDevice(link.com).c_str());
        text = lost;
    }
    if (link.statusDisplay)
        link.statusDisplay(link.statusData, DisplayText(text, buffer, int(sizeof buffer)));
}

void SetListening(LinkState &link, bool on) {
    if (on)
        InstallComCallback(link.com, EVENT_MASK, NOTIFY_COUNT, link.sync, RX_Receive_Function,
                           &link);
    else
        InstallComCallback(link.com, 0, NOTIFY_COUNT, link.sync, nullptr, nullptr);
    link.listening = on;
}

// Frames already written go out whole: discarding them from the output queue would cut a
// request on the line, and the sensor would take its start and the next request's end for one
// frame. Only a line that does not move at all is flushed.
void LetOutputLeave(int port) {
    int queued = GetOutQLen(port);
    if (queued <= 0)
        return;
    for (const double end = Timer() + FRAME_LEAVE_SECONDS; queued > 0 && Timer() < end;
         queued = GetOutQLen(port))
        Delay(OUTPUT_POLL_SECONDS);
    if (queued > 0)
        FlushOutQ(port);
}

int WriteBuiltFrame(LinkState &link, const uint8_t *frame, int awaitedOrder) {
    ++link.requestCount;
    link.awaitedOrder = awaitedOrder;
    link.nBytesW = ComWrt(link.com, reinterpret_cast<const char *>(frame), FRAME_LEN);
    Trace(link, "tx", frame, FRAME_LEN);
    return link.nBytesW;
}

// The request `frame` after a quiet line; its reply, if it has one, is awaited from now on.
int WriteRequest(LinkState &link, const uint8_t *frame, int awaitedOrder) {
    LetOutputLeave(link.com);
    FlushInQ(link.com);
    if (awaitedOrder != 0 && link.frameNotificationOn && !link.listening)
        SetListening(link, true);
    return WriteBuiltFrame(link, frame, awaitedOrder);
}

void DropInput(LinkState &link, int count) {
    char scratch[FRAME_LEN];
    const int got = ComRd(link.com, scratch, count);
    Trace(link, "drop", reinterpret_cast<const uint8_t *>(scratch), got);
}

// A block exchange's first look at what came (`waiting` bytes): a late reply at the front is
// dropped. Either way no late reply is owed any more: one that comes behind the block's first
// bytes cannot be told from them. Returns the bytes still waiting.
int DropLateReply(LinkState &link, int waiting) {
    if (link.lateReply.order == 0 || waiting < FRAME_LEN)
        return waiting;
    uint8_t head[FRAME_LEN];
    const bool owed = Timer() <= link.lateReply.until;
    if (owed && ComPeek(link.com, reinterpret_cast<char *>(head), FRAME_LEN) == FRAME_LEN &&
        ReadU16be(head) == REPLY_SYNC && ReadU16be(head + 2) == uint16_t(link.lateReply.order)) {
        DropInput(link, FRAME_LEN);
        waiting -= FRAME_LEN;
    }
    link.lateReply = {};
    return waiting;
}

} // namespace

uint16_t ReplyOrderEcho(const LinkState &link) {
    return ReadU16be(link.szReadBuf + 2);
}

void FillTxBuf(LinkState &link, int order, const uint16_t *words) {
    uint8_t *buf = link.szWriteBuf;
    WriteU16be(buf, uint16_t(link.sync));
    WriteU16be(buf + 2, uint16_t(order));
    for (int i = 0; i < PNUM; ++i)
        WriteU16be(buf + 4 + 2 * i, words[i]);
}

void GetRxBuf(LinkState &link, int count) {
    for (int i = 0; i < count && i < PNUM; ++i)
        link.pp[i] = ReadU16be(link.szReadBuf + 4 + 2 * i);
}

void RX_Receive_Function(int /*portNumber*/, int eventMask, void *callbackData) {
    if (!(eventMask & COM_EVENT_NOTIFY_COUNT) || !callbackData)
        return;
    LinkState &link = *static_cast<LinkState *>(callbackData);
    const int port = link.com;
    if (link.awaitedOrder == 0) {
        FlushInQ(port);
        SetListening(link, false);
        return;
    }
    uint8_t head[FRAME_LEN];
    while (ComPeek(port, reinterpret_cast<char *>(head), FRAME_LEN) == FRAME_LEN) {
        const int skip = ReplyFrameSkip(head, link.awaitedOrder, link.anySyncOnce);
        link.anySyncOnce = false;
        if (skip > 0) {
            DropInput(link, skip);
            continue;
        }
        ComRd(port, reinterpret_cast<char *>(link.szReadBuf), FRAME_LEN);
        Trace(link, "rx", link.szReadBuf, FRAME_LEN);
        GetRxBuf(link, PNUM);
        link.rx_flag = 1;
        link.graphrefresh = 1;
        link.replyRequest = link.requestCount;
        link.awaitedOrder = 0;
        // Bytes behind the reply are surplus.
        FlushInQ(port);
        return;
    }
}

void InstallFrameNotification(LinkState &link) {
    SetListening(link, true);
    // The notification acts on whole frames only.
    SetComWakeCount(link.com, NOTIFY_COUNT);
    link.frameNotificationOn = true;
}

void RemoveFrameNotification(LinkState &link) {
    SetListening(link, false);
    SetComWakeCount(link.com, 1);
    link.frameNotificationOn = false;
}

namespace {

// Length of the valid UTF-8 sequence at `s`, 0 when it is not one.
int Utf8SequenceLength(const unsigned char *s) {
    int len = s[0] < 0x80           ? 1
              : (s[0] >> 5) == 0x6  ? 2
              : (s[0] >> 4) == 0xE  ? 3
              : (s[0] >> 3) == 0x1E ? 4
                                    : 0;
    for (int i = 1; i < len; ++i)
        if ((s[i] >> 6) != 0x2)
            return 0;
    return len;
}

} // namespace

// Our own texts are UTF-8 already; a firmware text may carry 8-bit characters, which are shown
// as Latin-1 instead of as broken sequences.
const char *DisplayText(const char *text, char *buffer, int size) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    bool valid = true;
    for (int i = 0; s[i] && valid;) {
        int len = Utf8SequenceLength(s + i);
        valid = len > 0;
        i += len;
    }
    if (valid)
        return text;
    int out = 0;
    for (int i = 0; s[i] && out + 2 < size; ++i) {
        if (s[i] < 0x80) {
            buffer[out++] = char(s[i]);
        } else {
            buffer[out++] = char(0xC0 | s[i] >> 6);
            buffer[out++] = char(0x80 | (s[i] & 0x3F));
        }
    }
    buffer[out] = '\0';
    return buffer;
}

void SetStatusDisplay(LinkState &link, StatusDisplay display, void *data) {
    link.statusDisplay = display;
    link.statusData = data;
}

void SetStatus(LinkState &link, const char *text) {
    char *status = link.szStatus;
    std::strncpy(status, text, STATUS_LEN);
    status[STATUS_LEN] = '\0';
    // Never leave half a UTF-8 character at the cut.
    if (std::strlen(text) > size_t(STATUS_LEN)) {
        int end = STATUS_LEN;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        status[end] = '\0';
    }
}

void ShowStatus(LinkState &link) {
    ShowOnStatusLine(link, link.szStatus);
}

void ShowStatusText(LinkState &link, const char *text) {
    ShowOnStatusLine(link, text);
}

int WriteFrame(LinkState &link, int order) {
    FillTxBuf(link, order, link.pp);
    return WriteBuiltFrame(link, link.szWriteBuf, 0);
}

int SendRequest(LinkState &link, int order, bool callerJudgesSync) {
    FillTxBuf(link, order, link.pp);
    WriteRequest(link, link.szWriteBuf, order);
    link.anySyncOnce = callerJudgesSync;
    link.rx_flag = 0;
    link.tstart = Timer();
    return link.nBytesW;
}

int WaitForReply(LinkState &link) {
    // A command pressed while video mode reads a raw block finds the notification removed: it is
    // put back for this wait only, and the block read asks for its block again afterwards.
    struct NotificationForReply {
        LinkState &link;
        bool restore = !link.frameNotificationOn;
        explicit NotificationForReply(LinkState &line) : link(line) {
            if (restore)
                InstallFrameNotification(link);
        }
        ~NotificationForReply() {
            if (restore)
                RemoveFrameNotification(link);
        }
    } notification(link);
    // Our request as it went out: szWriteBuf and pp belong to whichever exchange runs next.
    uint8_t request[FRAME_LEN];
    std::memcpy(request, link.szWriteBuf, FRAME_LEN);
    const int order = link.awaitedOrder;
    const bool anySync = link.anySyncOnce;
    LineClaim claim(link);
    double deadline = link.tstart + TIMEOUT + WAIT_EPSILON;
    if (PortLost(link.com)) {
        ShowStatus(link);
        return 0;
    }
    for (;;) {
        ProcessEventsUntil(deadline);
        if (claim.TakenOver()) {
            // An exchange nested in the wait used the line and flushed our reply: ask again.
            WriteRequest(link, request, order);
            link.anySyncOnce = anySync;
            claim.Renew();
            link.rx_flag = 0;
            link.tstart = Timer();
            deadline = link.tstart + TIMEOUT + WAIT_EPSILON;
        }
        if (claim.Answered()) {
            link.sensorAnswers = 1;
            // The sensor answers in turn: a reply still owed to an earlier request came before.
            link.lateReply = {};
            return 1;
        }
        link.tdiff = Timer() - link.tstart;
        if (link.tdiff > TIMEOUT) {
            link.awaitedOrder = 0;
            link.sensorAnswers = 0;
            link.lateReply = {order, link.tstart + LATE_REPLY_SECONDS};
            return 0;
        }
        // Nothing can come from a device that is gone (say so now instead of at the deadline),
        // nor from a port closed meanwhile (the main panel closed during the wait).
        if (GetInQLen(link.com) == COM_PORT_NOT_OPEN) {
            link.awaitedOrder = 0;
            if (PortLost(link.com))
                ShowStatus(link);
            return 0;
        }
    }
}

void QuietLine(LinkState &link) {
    link.awaitedOrder = 0;
    LetOutputLeave(link.com);
    FlushInQ(link.com);
}

int BlockExchange(LinkState &link, int order, const uint16_t *words, int blockBytes,
                  bool processEvents, const char *timeoutText, const char *waitingText) {
    const int port = link.com;
    FillTxBuf(link, order, words);
    uint8_t request[FRAME_LEN];
    std::memcpy(request, link.szWriteBuf, FRAME_LEN);
    WriteRequest(link, request, 0);
    LineClaim claim(link);
    if (waitingText)
        ShowStatusText(link, waitingText);
    // The block takes the line for a while: what changed on the displays is drawn now rather
    // than as the block comes in.
    ProcessDrawEvents();

    link.tstart = Timer();
    double deadline = link.tstart + TIMEOUT + WAIT_EPSILON;
    int n = 0;
    for (;;) {
        // A command nested in this wait flushed the block and used the line: ask again.
        if (claim.TakenOver()) {
            WriteRequest(link, request, 0);
            claim.Renew();
            link.tstart = Timer();
            deadline = link.tstart + TIMEOUT + WAIT_EPSILON;
        }
        if (processEvents) {
            // A block that is complete already must not wait for another event to wake us, nor
            // a port that is not open (any more) for events that cannot come.
            n = GetInQLen(port);
            if (n >= blockBytes) {
                ProcessSystemEvents();
            } else if (n >= 0) {
                // Woken by the whole block, not by each of its bytes (set again each pass: a
                // command nested in the wait sets its own).
                SetComWakeCount(port, blockBytes);
                ProcessEventsUntil(deadline);
            }
            if (n >= 0)
                n = GetInQLen(port);
        } else {
            n = WaitComInput(port, blockBytes, deadline);
        }
        n = DropLateReply(link, n);
        link.tdiff = Timer() - link.tstart;
        // A port that is not open (any more) answers at once: waiting on would spin.
        if (link.tdiff > TIMEOUT || n < 0) {
            SetStatus(link, timeoutText);
            break;
        }
        if (n >= blockBytes)
            break;
    }

    if (processEvents)
        SetComWakeCount(port, link.frameNotificationOn ? NOTIFY_COUNT : 1);
    if (n >= 0)
        link.sensorAnswers = n > 0;
    link.nInQ = n;
    const int wanted = n < 0 ? 0 : n > IO_BUFFER_SIZE ? IO_BUFFER_SIZE : n;
    const int got = wanted > 0 ? ComRd(port, reinterpret_cast<char *>(link.szReadBuf), wanted) : 0;
    link.nBytesR = got < 0 ? 0 : got;
    Trace(link, "block", link.szReadBuf, link.nBytesR);
    return link.nBytesR;
}

int DumpFrame(const uint8_t *bytes, int count, char *text, int size) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    if (size <= 0)
        return 0;
    int out = 0;
    for (int i = 0; i < count && out + 3 <= size - (i > 0); ++i) {
        if (i > 0)
            text[out++] = ' ';
        text[out++] = HEX[bytes[i] >> 4];
        text[out++] = HEX[bytes[i] & 0xF];
    }
    text[out] = '\0';
    return out;
}

bool OpenLinkTrace(LinkState &link, const char *path) {
    CloseLinkTrace(link);
    // A FIFO or a device is refused before it can block the start or take the lines.
    const int fd = OpenFileByName(path, FILE_APPEND);
    if (fd < 0)
        return false;
    struct stat st {};
    link.traceFile = fstat(fd, &st) == 0 ? fdopen(fd, "a") : nullptr;
    if (!link.traceFile) {
        close(fd);
        return false;
    }
    link.traceBytes = st.st_size;
    std::setvbuf(link.traceFile, nullptr, _IOLBF, 4096);
    return true;
}

void CloseLinkTrace(LinkState &link) {
    if (link.traceFile)
        std::fclose(link.traceFile);
    link.traceFile = nullptr;
}

LinkState::~LinkState() {
    // The port may outlive this link: its notification must not call back into it.
    if (listening)
        SetListening(*this, false);
    CloseLinkTrace(*this);
}
