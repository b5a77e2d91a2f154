#pragma once
// The simulated sensor: answers every order code of the frame protocol on the master side of a
// pseudo-terminal, so the program (or a test) opens the slave side as its serial port. Plain
// C++ and POSIX, no Qt. Used by the tests, by the program's --simulate and by pdux-sensor-sim.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

constexpr int WORDS = 16; // data words of every frame
constexpr int FRAME_BYTES = WORDS * 2 + 4;
constexpr int BYTES_PER_SECOND = 1920; // 19200 baud, 8N1: ten bit times a byte
constexpr int VIDEO_SAMPLES = 256;
constexpr int FIRMWARE_BYTES = 72;

using Words = std::array<uint16_t, WORDS>;

// One hardware variant of the family: what order 10 reports, the firmware text of order 7, and
// the optics' scale that the factory calibration is made from.
struct Profile {
    const char *name;
    const char *description;
    uint16_t ccdtype;
    uint16_t ccdmaxpixel;
    uint16_t ccdresolution;
    uint16_t pcbtype;
    uint16_t ccdvirtpixel; // position counts of the line, 1 .. ccdvirtpixel
    uint16_t ccdsubpixel;
    uint16_t softversion;
    uint16_t hwtype;
    uint16_t adcmax;
    const char *firmware; // at most 36 characters with pcbtype 0, 72 otherwise
    double umPerCount;    // micrometres per position count (factory calibration)
};

const std::vector<Profile> &profiles();
const Profile *findProfile(std::string_view name);
std::vector<std::string> profileNames();

// Full scale of the video samples: 255 for 8-bit video (adcmax 256, and CCD types 102 to 104
// with firmware 220 to 239), 1023 otherwise. Threshold and line-end levels use the same counts.
uint16_t videoFullScale(const Profile &p);
// Divisor of the slope word: 512 for CCD type 104 below firmware 250, else 1024.
uint16_t slopeScale(const Profile &p);
// Distance in position counts between two video samples, as the program places them.
int videoStep(int ccdvirtpixel);
// The parameter set a new sensor of this profile leaves the factory with (also its EEPROM).
Words factoryParameters(const Profile &p);
// Data words of the order-10 reply.
Words hardwareWords(const Profile &p);
// The profile's firmware text with the number after "SN" replaced by `serialNumber` (empty: as
// it is).
std::string firmwareText(const Profile &p, const std::string &serialNumber);
// The 72-byte answer to order 7 carrying `text` (one character per big-endian word with pcbtype
// 0).
std::array<uint8_t, FIRMWARE_BYTES> firmwareBlock(const Profile &p, const std::string &text);

enum class Fault {
    None,
    NoReply,    // the request is carried out, nothing is sent
    LateReply,  // the reply starts after the late-reply delay (1.6 s unless set)
    ShortReply, // only the first 70% of the reply's bytes
    ExtraBytes, // four surplus bytes after the reply
    WrongSync,  // reply frame with sync word 00 55 (frames only; raw blocks have no header)
    WrongEcho,  // reply frame whose order echo is the order code minus one (frames only)
    Garbage,    // random bytes of the reply's length instead of the reply
    HangUp,     // closes the master side instead of answering: the device disappears
};
constexpr int FAULT_KINDS = 9;
const char *faultName(Fault f); // "no-reply", "late-reply", ...
std::optional<Fault> parseFault(std::string_view name);

struct Options {
    std::string profile = "default";
    // 1920 bytes/s on the line, both ways: replies are sent byte by byte at that rate, and a
    // request counts as received 36 byte times after its first byte.
    bool paced = false;
    std::chrono::microseconds answerDelay{0}; // from the end of a request to its reply
    std::chrono::milliseconds lateReplyDelay{1600};
    std::string eepromFile; // empty: the EEPROM lives in memory only
    // This unit of the profile: its serial number in the firmware text (empty: the profile's)
    // and the calibration its factory gave it, gain in micrometres per position count and
    // offset in micrometres (gain 0: the profile's scale with offset 0).
    std::string serialNumber;
    // The whole firmware text instead (tests: a sensor that reports odd text).
    std::string firmwareText;
    double factoryGain = 0;
    double factoryOffset = 0;
    uint64_t seed = 1;         // noise and random faults
    bool motion = true;        // false: the object rests mid-line
    bool brightObject = false; // true: a lit slit on a dark line
    // Keeps every gap between a reply's last byte and the next request in Stats::replyGaps
    // (benchmarks): off by default, so that a long-running simulator does not grow.
    bool recordReplyGaps = false;
    // Keeps every complete request in Stats::requestLog (tests of what went on the line when):
    // off by default, for the same reason.
    bool recordRequests = false;
    // Diagnostics (request and reply bytes as hex, faults); called on the simulator's thread.
    std::function<void(const std::string &)> log;
};

// A complete request as the sensor took it: its order, its data words and when its first byte
// came (seconds on a steady clock).
struct LoggedRequest {
    int order = 0;
    Words words{};
    double at = 0;
};

struct Stats {
    std::map<int, uint64_t> requests; // complete requests received, per order code
    std::vector<uint8_t> lastRequest; // bytes of the last complete request
    uint64_t replies = 0;             // replies queued for the line
    uint64_t bytesSent = 0;           // bytes written to the line
    uint64_t bytesDiscarded = 0;      // skipped while resynchronising or timed out
    size_t pendingBytes = 0;          // reply bytes not yet on the line
    bool replyHeld = false;           // a reply waits at its cut (cutNextReply) for a request
    // Seconds from the last byte of a reply to the first byte of the request after it: how long
    // the line stood idle waiting for the PC (with Options::recordReplyGaps).
    std::vector<double> replyGaps;
    std::vector<LoggedRequest> requestLog;      // with Options::recordRequests
    std::array<uint64_t, FAULT_KINDS> faults{}; // faults injected, indexed by Fault
};

class SensorSim {
public:
    explicit SensorSim(Options options);
    ~SensorSim(); // stops
    SensorSim(const SensorSim &) = delete;
    SensorSim &operator=(const SensorSim &) = delete;

    // Powers the sensor on: loads the EEPROM (file or memory) into RAM, creates the
    // pseudo-terminal and starts the thread. False with lastError() on failure. Starting a
    // stopped simulator again is a power cycle on a new device.
    bool start();
    // Stops the thread and closes the pseudo-terminal (the device disappears). Joins.
    void stop();
    bool running() const;
    bool hungUp() const;                   // a hang-up fault closed the device
    const std::string &devicePath() const; // slave side, e.g. /dev/pts/3
    const std::string &lastError() const;
    const Profile &profile() const;

    // Faults: for one order code or for all (-1); a per-code setting wins over the general one.
    // Each request of that code gets the fault with probability `rate`.
    void setFault(Fault fault, int orderCode = -1, double rate = 1.0);
    void clearFaults();
    void setLateReplyDelay(std::chrono::milliseconds delay);
    void setAnswerDelay(std::chrono::microseconds delay);

    // Test aids for a line that is not clean. cutNextReply: the next reply to `orderCode` stops
    // after `bytes` bytes and goes on only once the first byte of a later request has come in,
    // as a reply still on its way when the PC sends its next request (the PC has flushed its
    // input by then, cutting that reply at exactly `bytes`). injectNoise: `bytes` random bytes
    // go on the line now, ahead of any reply that comes after them, at line pace when paced.
    void cutNextReply(int orderCode, size_t bytes);
    void injectNoise(size_t bytes);
    // The next reply to `orderCode` goes out with bit `bit` (0: the least significant) of its
    // byte `byte` flipped: one bit error on a line whose frames carry no checksum.
    void flipBitOfNextReply(int orderCode, size_t byte, int bit);

    // A sensor whose memory stores parameter word `word` wrong: every write to RAM or EEPROM
    // keeps it with its lowest bit flipped (-1: stores every word right).
    void setStoredWordFault(int word);

    // Pins the object at `centre` with shadow `width` (position counts); release lets it drift.
    void holdObject(double centre, double width);
    void releaseObject();

    Words ram() const;
    Words eeprom() const;
    bool calibrationActive() const;
    Stats stats() const;
    uint64_t requestCount(int orderCode) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim
