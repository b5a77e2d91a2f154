#pragma once
// The frame protocol and the link state: request and reply frames of 36 bytes (sync word, order
// code, sixteen data words, every value high byte first), the receive notification that decodes
// each reply into `pp`, and the waits that every exchange with the sensor uses.

#include <cstdint>

constexpr int PNUM = 16;                // data words in every frame
constexpr int FRAME_LEN = PNUM * 2 + 4; // 36 bytes
constexpr double TIMEOUT = 1.5;         // reply limit in seconds
constexpr int EVENT_MASK = 0x8006;      // events the frame notification is installed for
constexpr int NOTIFY_COUNT = FRAME_LEN; // bytes that trigger the notification
constexpr uint16_t REPLY_SYNC = 0x00AA; // first word of every reply frame
constexpr int IO_BUFFER_SIZE = 1024;
constexpr int STATUS_LEN = 72; // characters of a status text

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
    char szStatus[STATUS_LEN + 1] = {}; // status text shown on PANEL_STATUS
    int nInQ = 0;                       // bytes the last block exchange found waiting
    // Frames written so far: an acquisition loop tells from it that an exchange nested in its
    // event processing (a command, SEND, GET) has used the line since the loop's own request.
    unsigned requestCount = 0;
    int awaitedOrder = 0; // order code of the command exchange under way
};
extern LinkState linkState;

// Builds the 36-byte request for `order` with `words` as data in szWriteBuf; sends nothing.
void FillTxBuf(int order, const uint16_t *words);
// Decodes `count` data words of the reply frame in szReadBuf into pp.
void GetRxBuf(int count);
// The frame notification: on COM_EVENT_NOTIFY_COUNT reads 36 bytes from port `com`, decodes them
// into pp, sets rx_flag and graphrefresh and flushes the rest of the input queue.
void RX_Receive_Function(int portNumber, int eventMask, void *callbackData);
void InstallFrameNotification(); // on port com, mask EVENT_MASK, notify count 36, char sync
void RemoveFrameNotification();  // same call with mask 0 and no handler

// Text helpers: szStatus is at most 72 characters.
void SetStatus(const char *text);      // szStatus = text (cut to 72 characters)
void ShowStatus();                     // PANEL_STATUS shows szStatus
void ShowStatusText(const char *text); // PANEL_STATUS shows text; szStatus unchanged

// Writes the frame built from `order` and pp, without flushing or waiting (SEND). Returns nBytesW.
int WriteFrame(int order);
// Command exchange, first half: flushes the output and input queues of com, clears rx_flag,
// builds the request from `order` and pp, writes it, stores the count in nBytesW and sets tstart.
// Returns nBytesW.
int SendRequest(int order);
// Command exchange, second half: processes events (blocking, never spinning) until rx_flag is 1
// or more than TIMEOUT has passed since tstart; tdiff is kept up to date. Returns 1 when the
// reply came (also when the limit passed in the same pass), 0 on a time-out. While waiting for
// any other order, a frame echoing order 8 is a measurement reply of the acquisition loop that
// was still on its way: it is not taken as this reply.
int WaitForReply();
// Order echo (bytes 2-3) of the last reply frame.
uint16_t ReplyOrderEcho();

// Block exchange: flushes both queues, writes the request built from `order` and `words` (the
// caller has removed the notification), waits until `blockBytes` bytes are queued or TIMEOUT
// passes, then reads the waiting bytes (at most the buffer) into szReadBuf. With
// `processEvents` the wait lets user events run; without, it blocks without dispatching them.
// `waitingText`, when given, is shown on PANEL_STATUS once the request is written (szStatus
// unchanged). Returns the bytes read (nBytesR); the block is complete only when that equals
// blockBytes. On a time-out `timeoutText` goes into szStatus. The queue length the wait ended
// with goes into nInQ. A command nested in the wait makes it ask for the block again.
int BlockExchange(int order, const uint16_t *words, int blockBytes, bool processEvents,
                  const char *timeoutText, const char *waitingText);

// Byte order on the wire: every 16-bit value high byte first.
constexpr uint16_t ReadU16be(const uint8_t *bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}
constexpr void WriteU16be(uint8_t *bytes, uint16_t value) {
    bytes[0] = uint8_t(value >> 8);
    bytes[1] = uint8_t(value & 0xFF);
}

// Frames as hex for diagnosis: "00 55 00 05 ...", cut to fit `size` (always terminated).
// Returns the characters written.
int DumpFrame(const uint8_t *bytes, int count, char *text, int size);
// Wire trace for support: every request ("tx"), reply frame ("rx") and raw block ("block") is
// appended to `path` as a line "2026-12-17T01:02:03.456 tx      36  00 55 00 08 ...". False
// when the file cannot be opened. Off until opened; CloseLinkTrace flushes and closes it.
bool OpenLinkTrace(const char *path);
void CloseLinkTrace();

// Puts the link state back to its power-on values (tests).
void ResetLinkState();
