#pragma once
// What the connected sensor is (hardware description, firmware text), its video samples, and the
// exchanges that bring the link up and read them.

#include <cstdint>
#include <optional>
#include <string>

#include "com232/feed.h"
#include "com232/link.h"
#include "com232/params.h"

constexpr int FIRMWARE_BLOCK = 72;    // bytes of the order-7 answer
constexpr int FIRMWARE_TEXT_LEN = 72; // characters of the firmware text

// The on and off texts of the gain switch PANEL_OPMODE.
struct GainLabels {
    const char *on = nullptr; // nullptr: the labels are left as they are
    const char *off = nullptr;
};

// Which of the two controls of word 15 is visible: the trigger mode (firmware 240 and later) or
// the second tolerance.
enum class Word15Control { LEFT_AS_IS, TRIGMODE, DELTATOL };

// What an answered hardware query shows on the panels; the display side's ShowSensorHardware
// (gui/sensor_view.h) makes these writes.
struct CcdDisplay {
    const char *sensorLine = nullptr; // POPUP_CCDINFO line 0; nullptr: both lines left as they are
    const char *rangeLine = nullptr;  // POPUP_CCDINFO line 1
    GainLabels gainLabels{};
    Word15Control word15 = Word15Control::LEFT_AS_IS;
    bool dimRs232Mode = false;               // PANEL_RS232MODE dimmed (nothing undims it)
    std::optional<uint16_t> stripChartTop{}; // PANEL_STRIPCHART's y axis becomes 0 .. this
    uint16_t videoGraphTop = 0;              // PANEL_VIDEOGRAPH's x axis becomes 1 .. this
};

// The CCD type table's verdict on a decoded hardware description.
struct CcdDescription {
    uint16_t pixB = 1;
    uint16_t pixE = 1024;
    std::optional<uint16_t> YMAXADC{}; // none: YMAXADC is left as it was
    CcdDisplay display;
};

// Power-on values are the start values in effect until the first hardware query (InitVars sets
// the same); those without one are 0.
struct SensorInfo {
    uint16_t ccdtype = 0;
    uint16_t ccdmaxpixel = 1024;  // CCD pixels
    uint16_t ccdresolution = 0;   // range code of the optics
    uint16_t pcbtype = 100;       // board type: 0 changes the firmware-text encoding
    uint16_t ccdvirtpixel = 2048; // position counts along the line
    uint16_t ccdsubpixel = 2048;
    uint16_t ccdpixB = 0;
    uint16_t ccdpixE = 0;
    uint16_t softversion = 0;                   // firmware number; 220, 240 and 250 are tested
    uint16_t hwtype = 0;                        // hardware range code
    uint16_t adcmax = 256;                      // ADC full scale
    uint16_t YMAXADC = 0;                       // top of the video graph: 256 or 1024
    uint16_t pixB = 1;                          // first usable pixel
    uint16_t pixE = 1024;                       // last usable pixel
    double xArray8[VIDEO_SAMPLES] = {};         // x position of each video sample
    char szVersion[FIRMWARE_TEXT_LEN + 1] = {}; // firmware text
    uint16_t adcbuf[VIDEO_SAMPLES] = {};        // video samples
    int ref_flag = 0;                           // word 1 of the next 64-word read
    CcdDisplay ccdDisplay;                      // what the last answered query shows
};

// How the last port start-up ended.
enum class LinkOutcome {
    CHECKING,    // the start-up runs
    NOT_OPEN,    // the port did not open
    NO_ANSWER,   // open, but nothing answered the echo order
    WRONG_REPLY, // open, and something answered, but not with this family's reply
    FOREIGN,     // a sensor of another series: refused
    UNKNOWN,     // its firmware text did not come whole or names no series of the family:
                 // refused, for nothing may be written to a sensor of unknown series
    ACCEPTED,    // a sensor of this series
};
struct PortOutcome {
    LinkOutcome outcome = LinkOutcome::NOT_OPEN;
    int series = 0; // the refused series code (-1 .. -6, or another negative code)
};

// One sensor: its line, what it told about itself, its parameter set and how its last port
// start-up ended. Every procedure that talks to a sensor is handed its Sensor; a program makes
// one for each sensor it works with, and a new one for a sensor it starts afresh with.
struct Sensor {
    LinkState link;          // port com, pp, rx_flag, the awaited order, the claim, the trace
    SensorInfo info;         // ccdvirtpixel, firmware text, video samples ...
    ParameterSet params;     // tVal, slope ... and the transfer target
    PortOutcome portOutcome; // of the last port start-up
    SensorFeed feed;         // its frames, parameter sets and states, to whoever listens
};

// The sensor's state from its link and its last port start-up: what the connection indicator and
// the broker's status topic say.
SensorState StateOf(const Sensor &s);

// The slope scale of the sensor: SLOPE_x512 for CCD type 104 below firmware 250, SLOPE_x1024
// otherwise.
uint16_t SlopeScale(const SensorInfo &info);

// The port start-up's steps, with the pause between them in seconds. The window's start-up
// (InitRS232) runs them and shows what they find.
constexpr double STEP_PAUSE = 0.1;
// Opens `port` (which becomes com) at 19200 baud 8N1, quiets it, installs the frame notification
// and checks the line (order 5). True when the echo came with the sync word; else portOutcome
// says why and szStatus holds the text.
bool OpenSensorLine(Sensor &s, int port);
// What the identification found: whether the hardware description came, whether the firmware
// text came and names a series of the family, and 0 for a sensor of this series or the code
// (-1 .. -6) of a refused one.
struct Identification {
    bool hardware = false;
    bool seriesKnown = false;
    int series = 0;
};
// After the line check: pause, hardware description (order 10), pause, firmware text (order 7)
// and the series it names; portOutcome becomes ACCEPTED, FOREIGN or UNKNOWN.
Identification IdentifySensor(Sensor &s);
// Order 5 on the sensor's port: 1 when the reply's sync word is 0x00AA, else 0.
int CheckComLine(Sensor &s);
// Order 10: hardware description. 1 when a reply with order echo 10 came; then the sensor's
// geometry (pixB, pixE, YMAXADC) is derived and sensor.ccdDisplay says what the panels show.
// Touches no panel.
int GetHARDWAREInfo(Sensor &s);
// The CCD type table applied to `info` as DecodeHardwareReply left it; `receivedVirtpixel` is
// word 4 as it came, before an unknown count was replaced (the video graph's x axis takes it).
CcdDescription DescribeCcd(const SensorInfo &info, uint16_t receivedVirtpixel);
// Order 7: firmware text into szVersion. Returns the bytes waiting when the read ended (72 when
// exactly the text came; never below 0), or -1..-6 for a sensor of another series.
int GetVERSIONInfo(Sensor &s);
// Texts of the status line and of the refusal box.
const char *OpenErrorText(int result);
struct RefusalText {
    const char *firstLine;
    const char *secondLine;
};
RefusalText RefusalFor(int series);
// Why the series of a sensor refused as LinkOutcome::UNKNOWN is unknown, for people: its
// firmware text did not come whole, or names no series of the family.
const char *UnknownSeriesReason(const SensorInfo &info);
constexpr const char *REFUSAL_TITLE = "Attention !!!";
// Video blocks: order 9 (64 words from `start`, `flag` as word 1) and order 11 (256 words), into
// adcbuf; the caller removes the frame notification around them. A short block fills only the
// samples whose bytes came and sets the rest of that block to 0. Both return 1.
int ReadData64(Sensor &s, int start, int flag);
int ReadData256(Sensor &s);

// Who the sensor is, for people and files: "P-DUX-KA-102, firmware 2.51, serial number 00417"
// from the firmware text (its first word, the number after "SN") and the firmware number;
// what the text lacks is left out.
std::string SensorIdentity(const SensorInfo &info);
// Its parts: the model (the firmware text's first word, "P-DUX-KA-102") and the serial number
// (the word after "SN" or "S/N", "00417"); empty where the text has none.
std::string SensorModel(const SensorInfo &info);
std::string SensorSerialNumber(const SensorInfo &info);
// The firmware number, "2.51"; empty when the sensor did not say.
std::string SensorFirmwareNumber(const SensorInfo &info);

// Decoders of the sensor's answers (com232/decode.cpp): pure functions over byte buffers, shared
// by the exchanges above and the fuzz targets.

// The series code of a firmware text: 0 for this series or none known, -1..-6 for another.
int FirmwareSeries(const char *text);
// Whether the text begins with the prefix of a series of the family, this one or another.
bool NamesKnownSeries(const char *text);
// The firmware text of a 72-byte order-7 block into `text` (FIRMWARE_TEXT_LEN + 1 bytes, always
// terminated): the bytes themselves, or with `pcbtype` 0 the low byte of each of 36 words.
void DecodeFirmwareText(const uint8_t *block, uint16_t pcbtype, char *text);
// Step between the x positions of the video samples for `virtpixel` position counts; 0 when the
// count is not one the sensors report.
int XArrayStep(uint16_t virtpixel);
// The order-10 reply `frame` (36 bytes): with order echo 10, words 0..10 into the eleven hardware
// globals of `info`, ccdmaxpixel and ccdvirtpixel made valid and xArray8 filled, and 1 is
// returned. Any other echo: 0, and `info` is left as it was.
int DecodeHardwareReply(const uint8_t *frame, SensorInfo &info);
// Samples `start` .. `start` + `words` - 1 of `adcbuf` from a block of which `got` bytes came:
// words whose two bytes came are decoded, the rest of the block set to 0; samples outside 0..255
// are never written. `bytes` holds at least min(got, 2 * words) bytes.
void DecodeVideoBlock(const uint8_t *bytes, int got, int start, int words, uint16_t *adcbuf);
