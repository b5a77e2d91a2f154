#pragma once
// What the connected sensor is (hardware description, firmware text), its video samples, and the
// exchanges that bring the link up and read them.

#include <cstdint>

#include "com232/params.h"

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
    uint16_t softversion = 0;            // firmware number; 220, 240 and 250 are tested
    uint16_t hwtype = 0;                 // hardware range code
    uint16_t adcmax = 256;               // ADC full scale
    uint16_t YMAXADC = 0;                // top of the video graph: 256 or 1024
    uint16_t pixB = 1;                   // first usable pixel
    uint16_t pixE = 1024;                // last usable pixel
    double xArray8[VIDEO_SAMPLES] = {};  // x position of each video sample
    char szVersion[73] = {};             // firmware text
    uint16_t adcbuf[VIDEO_SAMPLES] = {}; // video samples
    int ref_flag = 0;                    // word 1 of the next 64-word read
};
extern SensorInfo sensor;

// Port start-up: opens `port` (which becomes com), checks the line, identifies the sensor, reads
// its parameters; szStatus is shown on PANEL_STATUS in every case.
void InitRS232(int port);
// Order 5 on com (both callers pass com): 1 when the reply's sync word is 0x00AA, else 0.
int CheckComLine(int port);
// Order 10: hardware description. 1 when a reply with order echo 10 came.
int GetHARDWAREInfo();
// Step between the x positions of the video samples for `virtpixel` position counts; 0 when the
// count is not one the sensors report.
int XArrayStep(uint16_t virtpixel);
// Order 7: firmware text into szVersion. Returns the bytes waiting when the read ended (72 when
// exactly the text came; never below 0), or -1..-6 for a sensor of another series.
int GetVERSIONInfo();
// The series code of a firmware text: 0 for this series or none known, -1..-6 for another.
int FirmwareSeries(const char *text);
// Texts of the status line and of the refusal box.
const char *OpenErrorText(int result);
struct RefusalText {
    const char *firstLine;
    const char *secondLine;
};
RefusalText RefusalFor(int series);
constexpr const char *REFUSAL_TITLE = "Attention !!!";
// Video blocks: order 9 (64 words from `start`, `flag` as word 1) and order 11 (256 words), into
// adcbuf; the caller removes the frame notification around them. A short block fills only the
// samples whose bytes came and sets the rest of that block to 0. Both return 1.
int ReadData64(int start, int flag);
int ReadData256();

void ResetSensorInfo();
