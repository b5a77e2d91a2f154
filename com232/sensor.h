#pragma once
// What the connected sensor is (hardware description, firmware text), its video samples, and the
// exchanges that bring the link up and read them.

#include <cstdint>

#include "com232/params.h"

struct SensorInfo {
    uint16_t ccdtype = 0;
    uint16_t ccdmaxpixel = 0;
    uint16_t ccdresolution = 0;
    uint16_t pcbtype = 0;
    uint16_t ccdvirtpixel = 0;
    uint16_t ccdsubpixel = 0;
    uint16_t ccdpixB = 0;
    uint16_t ccdpixE = 0;
    uint16_t softversion = 0;
    uint16_t hwtype = 0;
    uint16_t adcmax = 0;
    uint16_t YMAXADC = 0;   // top of the video graph: 256 or 1024
    uint16_t pixB = 0;      // first usable pixel
    uint16_t pixE = 0;      // last usable pixel
    double xArray8[VIDEO_SAMPLES] = {}; // x position of each video sample
    char szVersion[73] = {};            // firmware text
    uint16_t adcbuf[VIDEO_SAMPLES] = {};// video samples
    int ref_flag = 0;                   // word 1 of the next 64-word read
};
extern SensorInfo sensor;

// Port start-up: opens `port`, checks the line, identifies the sensor, reads its parameters.
void InitRS232(int port);
int CheckComLine(int port);
// Order 10: hardware description. 1 when a reply with order echo 10 came.
int GetHARDWAREInfo();
// Order 7: firmware text. Bytes read, or -1..-6 for a sensor of another series.
int GetVERSIONInfo();
// Video blocks: order 9 (64 words from `start`) and order 11 (256 words). Both return 1.
int ReadData64(int start, int flag);
int ReadData256();

void ResetSensorInfo();
