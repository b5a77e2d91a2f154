#pragma once
// The frame protocol and the link state: request and reply frames of 36 bytes (sync word, order
// code, sixteen data words, every value high byte first), the receive notification that decodes
// each reply into `pp`, and the waits that every exchange with the sensor uses.

#include <cstdint>
#include <cstdio>

constexpr int PNUM = 16;                // data words in every frame
constexpr int FRAME_LEN = PNUM * 2 + 4; // 36 bytes
constexpr double TIMEOUT = 1.5;         // reply limit in seconds
constexpr int EVENT_MASK = 0x8006;      // events the frame notification is installed for
constexpr int NOTIFY_COUNT = FRAME_LEN; // bytes that trigger the notification
constexpr uint16_t REPLY_SYNC = 0x00AA; // first word of every reply frame
constexpr int IO_BUFFER_SIZE = 1024;
constexpr int STATUS_LEN = 72; // characters of a status text

// Every order code the program sends, as the protocol numbers them.
enum Order : int {
    ORDER_WRITE_RAM = 1,     // parameter set into RAM (no reply)
    ORDER_READ_RAM = 2,      // parameter set from RAM
    ORDER_WRITE_EEPROM = 3,  // parameter set into the EEPROM (no reply)
    ORDER_READ_EEPROM = 4,   // parameter set from the EEPROM
    ORDER_ECHO = 5,          // line check
    ORDER_TEACH = 6,         // teach the setpoint
    ORDER_FIRMWARE = 7,      // firmware text, a raw block of 72 bytes
    ORDER_MEASUREMENT = 8,   // measurement frame
    ORDER_DATA64 = 9,        // video block of 64 words
    ORDER_HARDWARE = 10,     // hardware and CCD description
    ORDER_DATA256 = 11,      // video block of 256 words
    ORDER_RESET_MAXMIN = 11, // reset the analog output's max/min values (same code)
    ORDER_CALIBRATION = 12,  // calibration command: activate, stop, write to RAM
};

// Where a link's status texts are shown (the window's status line), as UTF-8, with the data it
// was installed with; none (a program without a window): the texts stay in szStatus only.
using StatusDisplay = void (*)(void *data, const char *text);

// One sensor's line and what the exchanges on it keep: the buffers of the frames, `pp`, the
// flags of the waits, the status text, the claim of an exchange and the wire trace. Every
// exchange is handed the link it runs on; the receive notification gets it as its callback data.
struct LinkState {
    int sync = 0x55; // the PC's sync value; its low 16 bits go on the wire
    uint8_t szWriteBuf[IO_BUFFER_SIZE] = {};
    uint8_t szReadBuf[IO_BUFFER_SIZE] = {};
    uint16_t pp[PNUM] = {};             // data words of every frame sent or received
    int rx_flag = 0;                    // 1: a reply frame was decoded since the last request
    int graphrefresh = 0;               // 1: a reply frame came that run mode has not drawn yet
    int stop_flag = 1;                  // 1: no acquisition loop runs (or the running one ends)
    int order = 1;                      // order code last chosen for a request
    int nBytesW = 0;                    // bytes written by the last transmit
    int nBytesR = 0;                    // bytes read by the last raw-block read
    double tstart = 0;                  // start of the current wait (Timer seconds)
    double tdiff = 0;                   // elapsed time of the current wait
    int com = 1;                        // number of the open serial port
    char szStatus[STATUS_LEN + 1] = {}; // the status text
    int nInQ = 0;                       // bytes the last block exchange found waiting
    // Frames written so far. A wait whose request is no longer the last one written knows that
    // an exchange nested in its event processing (a command, SEND, GET) has used the line since.
    unsigned requestCount = 0;
    // The order whose reply frame is taken: only a frame that begins with the sync word 00 AA and
    // echoes it counts. 0 while no reply is awaited; bytes that come then are discarded.
    int awaitedOrder = 0;
    unsigned replyRequest = 0; // the request (its requestCount) that the last reply answered
    // 1 when the last exchange brought an answer, 0 when it timed out with nothing: whether the
    // sensor still answers, for the connection indicator.
    int sensorAnswers = 0;

    // Off only while a raw block is read; a command nested in that wait needs it for its reply.
    bool frameNotificationOn = false;
    // Whether the notification is installed now: it is taken off while nothing is awaited.
    bool listening = false;
    // The echo check's first look at its reply takes it whatever its sync word.
    bool anySyncOnce = false;
    // The reply to a wait that gave up may still come. A frame notification drops it as a frame
    // of no awaited order; a raw block, which has no header, would take it for its first bytes
    // (the firmware text of a start-up whose hardware reply was late). Until it could no longer
    // come, a block drops it from its front.
    struct LateReply {
        int order = 0; // 0: none is owed
        double until = 0;
    } lateReply;
    StatusDisplay statusDisplay = nullptr; // where the status texts are shown
    void *statusData = nullptr;            // handed to statusDisplay
    std::FILE *traceFile = nullptr;        // --trace: every frame and block as a hex line
    long traceBytes = 0;                   // of the trace file, in whole lines

    LinkState() = default;
    ~LinkState(); // closes the trace
    LinkState(const LinkState &) = delete;
    LinkState &operator=(const LinkState &) = delete;
};

// The line as one exchange holds it: the request it wrote last. An exchange nested in its event
// processing (a command, SEND, GET) writes a request of its own and so takes the line over; the
// reply to the first one is then flushed, and it has to ask again.
struct LineClaim {
    explicit LineClaim(const LinkState &line) : link(line), request(line.requestCount) {}
    const LinkState &link;
    unsigned request; // taken right after the exchange's request
    bool TakenOver() const { return link.requestCount != request; }
    // The reply to this request came (and not the reply to a request that took the line over).
    bool Answered() const { return link.rx_flag == 1 && link.replyRequest == request; }
    void Renew() { request = link.requestCount; } // after asking again
};

// Builds the 36-byte request for `order` with `words` as data in szWriteBuf; sends nothing.
void FillTxBuf(LinkState &link, int order, const uint16_t *words);
// Decodes `count` data words of the reply frame in szReadBuf into pp.
void GetRxBuf(LinkState &link, int count);
// The frame notification. While a reply is awaited it takes the first frame in the input queue
// that begins with 00 AA and echoes the awaited order: into szReadBuf, its words decoded into pp,
// rx_flag and graphrefresh set, the rest of the queue flushed. Bytes before it (the tail of a
// reply cut by a flush, noise, a frame of another order) are dropped up to the next place a
// frame can begin, so a spoilt frame costs only itself. While no reply is awaited it discards
// the queue and stops listening until the next request: a babbling line costs nothing. Its
// callback data is the LinkState it serves.
void RX_Receive_Function(int portNumber, int eventMask, void *callbackData);
// On port com, mask EVENT_MASK, notify count 36, char sync, with `link` as callback data.
void InstallFrameNotification(LinkState &link);
void RemoveFrameNotification(LinkState &link); // same call with mask 0 and no handler

// Text helpers: szStatus is at most 72 characters.
void SetStatus(LinkState &link, const char *text);      // szStatus = text (cut to 72 characters)
void ShowStatus(LinkState &link);                       // the status display shows szStatus
void ShowStatusText(LinkState &link, const char *text); // shows text; szStatus unchanged
// Where ShowStatus and ShowStatusText put the link's texts; nullptr: nowhere. Once the device is
// gone, every text shown is the one that names it.
void SetStatusDisplay(LinkState &link, StatusDisplay display, void *data);
// `text` as UTF-8: itself when it is valid UTF-8, else read as Latin-1 (8-bit characters of a
// firmware text) and converted into `buffer` of `size` bytes.
const char *DisplayText(const char *text, char *buffer, int size);

// The device of `port` went away under the program (unplugged, hung up): the platform closed the
// port for that reason. Until a port is opened again the status line names the lost device.
bool PortLost(int port);

// Writes the frame built from `order` and pp, without flushing or waiting (SEND): no reply is
// awaited. Returns nBytesW.
int WriteFrame(LinkState &link, int order);
// Command exchange, first half: lets the frames still leaving the output queue go out whole (a
// request never cuts an earlier one on the line), flushes the input queue, clears rx_flag,
// builds the request from `order` and pp, writes it, stores the count in nBytesW and sets
// tstart; from now on the reply to `order` is awaited. With `callerJudgesSync` (the echo check)
// the first 36 bytes are taken whatever their sync word, so that the caller can say it is
// wrong; a frame with the right sync word must still echo `order`. Returns nBytesW.
int SendRequest(LinkState &link, int order, bool callerJudgesSync = false);
// Command exchange, second half: processes events (blocking, never spinning) until the reply to
// this request has come or more than TIMEOUT has passed since tstart; tdiff is kept up to date.
// An exchange nested in the wait that used the line flushed this reply: the same request is
// sent again. Returns 1 when the reply came (also when the limit passed in the same pass), 0 on
// a time-out or when the port closed meanwhile; then its reply is no longer awaited.
int WaitForReply(LinkState &link);
// Ends the exchange under way: no reply is awaited any more, the input queue is discarded and
// the frames still leaving the output queue go out whole.
void QuietLine(LinkState &link);
// Order echo (bytes 2-3) of the last reply frame.
uint16_t ReplyOrderEcho(const LinkState &link);

// Block exchange: quiets the line as a request does, writes the request built from `order` and
// `words` (the caller has removed the notification), waits until `blockBytes` bytes are queued or
// TIMEOUT passes, then reads the waiting bytes (at most the buffer) into szReadBuf. With
// `processEvents` the wait lets user events run; without, it blocks without dispatching them.
// `waitingText`, when given, is shown on the status display once the request is written (szStatus
// unchanged). Returns the bytes read (nBytesR); the block is complete only when that equals
// blockBytes. On a time-out `timeoutText` goes into szStatus. The queue length the wait ended
// with goes into nInQ. A command nested in the wait makes it ask for the block again. No reply
// frame is awaited meanwhile.
int BlockExchange(LinkState &link, int order, const uint16_t *words, int blockBytes,
                  bool processEvents, const char *timeoutText, const char *waitingText);

// Byte order on the wire: every 16-bit value high byte first.
constexpr uint16_t ReadU16be(const uint8_t *bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}
constexpr void WriteU16be(uint8_t *bytes, uint16_t value) {
    bytes[0] = uint8_t(value >> 8);
    bytes[1] = uint8_t(value & 0xFF);
}

// Where the reply awaited for `order` stands in `head`, the 36 bytes at the front of the input
// queue: 0 when they are it (sync word 00 AA, order echo `order`; with `anySync` also any head
// without the sync word), else the bytes to drop before the next place a reply frame can begin
// (its sync word, or a 00 as the last byte). Pure, for the notification and the fuzz targets.
int ReplyFrameSkip(const uint8_t *head, int order, bool anySync);

// Frames as hex for diagnosis: "00 55 00 05 ...", cut to fit `size` (always terminated).
// Returns the characters written.
int DumpFrame(const uint8_t *bytes, int count, char *text, int size);
// Wire trace for support: every request ("tx"), reply frame ("rx") and raw block ("block") is
// appended to `path` as a line "2026-12-17T01:02:03.456 tx      36  00 55 00 08 ...". False
// when the file cannot be opened. Off until opened; CloseLinkTrace flushes and closes it.
bool OpenLinkTrace(LinkState &link, const char *path);
void CloseLinkTrace(LinkState &link);
