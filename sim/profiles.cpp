// The hardware variants the simulator can be: every CCD type the program knows, firmware on both
// sides of 220, 240 and 250, the three board types, and the sibling series it must refuse.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/sensor_sim.h"

namespace sim {

namespace {

// Range codes are working ranges in tenths of a millimetre; umPerCount is that range over the
// position counts, which is what the factory calibration writes into the slope word.
const std::vector<Profile> PROFILES = {
    {"default", "CCD 102, 768 px, 1536 counts, firmware 2.51, board 200 (256-word video read)", 102,
     768, 488, 200, 1536, 1536, 251, 488, 1023, "P-DUX-KA-102 FW 2.51 SN 00417", 31.75},
    {"ccd1-80", "CCD 1, 1024 px, 8 mm range, 4 um resolution, firmware 2.45, 8-bit video", 1, 1024,
     80, 100, 2048, 2048, 245, 80, 256, "P-DUX-KA-1/80 FW 2.45 SN 00102", 3.90625},
    {"ccd1-20", "CCD 1, 1024 px, 8 mm range, 2 um resolution, firmware 2.36, 8-bit video", 1, 1024,
     20, 100, 4096, 4096, 236, 80, 256, "P-DUX-KA-1/20 FW 2.36 SN 00087", 1.953125},
    {"ccd1-160",
     "CCD 1, 1024 px, 16 mm range (the program has no range text for it), firmware 2.31", 1, 1024,
     160, 100, 2048, 2048, 231, 160, 256, "P-DUX-KA-1/160 FW 2.31 SN 00140", 7.8125},
    {"ccd2-350", "CCD 2, 1024 px, 35 mm range, firmware 2.46", 2, 1024, 350, 100, 2048, 2048, 246,
     350, 1023, "P-DUX-KA-2/350 FW 2.46 SN 00233", 17.08984375},
    {"ccd2-250", "CCD 2, 1024 px, 25.6 mm range, firmware 2.38", 2, 1024, 250, 100, 2048, 2048, 238,
     250, 1023, "P-DUX-KA-2/250 FW 2.38 SN 00251", 12.5},
    {"ccd2-750", "CCD 2, 1024 px behind a 75 mm lens, firmware 2.33", 2, 1024, 750, 100, 2048, 2048,
     233, 750, 1023, "P-DUX-KA-2/750 FW 2.33 SN 00198", 36.62109375},
    {"ccd3", "CCD 3, 512 px, 25 um pitch, 12.8 mm range, firmware 2.42, 8-bit video", 3, 512, 128,
     100, 1024, 1024, 242, 128, 256, "P-DUX-KA-3 FW 2.42 SN 00305", 12.5},
    {"ccd4", "CCD 4, 512 px, 12.5 um pitch, 6.4 mm range, firmware 2.28, 8-bit video", 4, 512, 64,
     100, 512, 512, 228, 64, 256, "P-DUX-KA-4 FW 2.28 SN 00311", 12.5},
    {"ccd101", "CCD 101, 256 px, 16.25 mm range, firmware 2.51", 101, 256, 163, 200, 512, 512, 251,
     163, 1023, "P-DUX-KA-101 FW 2.51 SN 00520", 31.75},
    {"ccd102-fw219", "CCD 102, firmware 2.19 (10-bit video, deltaTol), board 100", 102, 768, 488,
     100, 1536, 1536, 219, 488, 1023, "P-DUX-KA-102 FW 2.19 SN 00022", 31.75},
    {"ccd102-fw220", "CCD 102, firmware 2.20 (8-bit video, deltaTol), board 100", 102, 768, 488,
     100, 1536, 1536, 220, 488, 1023, "P-DUX-KA-102 FW 2.20 SN 00031", 31.75},
    {"ccd102-fw239", "CCD 102, firmware 2.39 (8-bit video, deltaTol), board 100", 102, 768, 488,
     100, 1536, 1536, 239, 488, 1023, "P-DUX-KA-102 FW 2.39 SN 00140", 31.75},
    {"ccd102-fw240", "CCD 102, firmware 2.40 (10-bit video, trigMode), board 100", 102, 768, 488,
     100, 1536, 1536, 240, 488, 1023, "P-DUX-KA-102 FW 2.40 SN 00166", 31.75},
    {"ccd103", "CCD 103, 1180 px, 74.9 mm range, firmware 2.51", 103, 1180, 749, 200, 2360, 2360,
     251, 749, 1023, "P-DUX-KA-103 FW 2.51 SN 00612", 31.75},
    {"ccd103-fw230", "CCD 103, firmware 2.30 (8-bit video), board 100", 103, 1180, 749, 100, 2360,
     2360, 230, 749, 1023, "P-DUX-KA-103 FW 2.30 SN 00077", 31.75},
    {"ccd104", "CCD 104, 1536 px, 97.5 mm range, firmware 2.51", 104, 1536, 975, 200, 3072, 3072,
     251, 975, 1023, "P-DUX-KA-104 FW 2.51 SN 00705", 31.75},
    {"ccd104-fw249", "CCD 104 without subpixels, firmware 2.49 (slope scale 512)", 104, 1536, 975,
     100, 1536, 1536, 249, 975, 1023, "P-DUX-KA-104 FW 2.49 SN 00650", 63.5},
    {"ccd104-fw250", "CCD 104, firmware 2.50 (slope scale 1024)", 104, 1536, 975, 100, 3072, 3072,
     250, 975, 1023, "P-DUX-KA-104 FW 2.50 SN 00668", 31.75},
    {"ccd0", "CCD type 0 (no description known to the program)", 0, 1024, 0, 100, 1024, 1024, 210,
     0, 256, "P-DUX-KA-0 FW 2.10 SN 00003", 10.0},
    {"ccd77", "CCD type 77 with 700 px and 1000 counts (both off the program's lists)", 77, 700, 0,
     100, 1000, 1000, 222, 0, 1023, "P-DUX-KA-77 FW 2.22 SN 00009", 10.0},
    {"pcb0", "CCD 2, 25.6 mm range, board 0: firmware text one character per word", 2, 1024, 250, 0,
     2048, 2048, 225, 250, 256, "P-DUX-KA-2/250 FW 2.25 SN 00044", 12.5},
    {"pcb100", "CCD 102, firmware 2.51, board 100 (four 64-word video reads)", 102, 768, 488, 100,
     1536, 1536, 251, 488, 1023, "P-DUX-KA-102 FW 2.51 SN 00388", 31.75},
    {"foreign-ne", "sibling series NE (refused by the program)", 102, 768, 488, 200, 1536, 1536,
     240, 488, 1023, "P-DUX-NE-102 FW 2.40 SN 00911", 31.75},
    {"foreign-hu-ka", "sibling series HU-KA (refused)", 102, 768, 488, 200, 1536, 1536, 251, 488,
     1023, "P-DUX-HU-KA-102 FW 2.51 SN 01203", 31.75},
    {"foreign-ze-ka", "sibling series ZE-KA (refused)", 102, 768, 488, 200, 1536, 1536, 251, 488,
     1023, "P-DUX-ZE-KA-102 FW 2.51 SN 01288", 31.75},
    {"foreign-hu-ne", "sibling series HU-NE (refused)", 102, 768, 488, 200, 1536, 1536, 245, 488,
     1023, "P-DUX-HU-NE-102 FW 2.45 SN 01410", 31.75},
    {"foreign-ze-ne", "sibling series ZE-NE (refused)", 102, 768, 488, 200, 1536, 1536, 245, 488,
     1023, "P-DUX-ZE-NE-102 FW 2.45 SN 01422", 31.75},
    {"foreign-wo", "sibling series WO (refused)", 102, 768, 488, 200, 1536, 1536, 250, 488, 1023,
     "P-DUX-WO-102 FW 2.50 SN 01530", 31.75},
};

} // namespace

// Holds a fixed table of the sensor variants the simulator can play and derives from a chosen
// Profile what such a unit reports: its factory parameter set, its hardware words, its firmware
// text and the firmware block as sent on the line. Lookups hand out references and pointers into
// the one static table, so a Profile found here stays valid for the life of the program.
// videoFullScale and slopeScale pick a scale from the CCD type, firmware version and ADC maximum,
// and factoryParameters builds on both, so a change to either also moves the default threshold and
// slope word.
const std::vector<Profile> &profiles() {
    return PROFILES;
}

// Linear search by exact name over the table in order; returns a pointer into the static table, or
// null when no entry carries that name, e.g. "ccd3" finds the 512-pixel CCD 3 entry and "ccd5"
// finds nothing.
const Profile *findProfile(std::string_view name) {
    for (const Profile &p : PROFILES)
        if (name == p.name)
            return &p;
    return nullptr;
}

// Copies the names in table order, so "default" always comes first.
std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const Profile &p : PROFILES)
        names.emplace_back(p.name);
    return names;
}

// Video is 8-bit (255) when the ADC maximum is 256, or for CCD types 102 to 104 with firmware from
// 220 up to but not including 240; everything else is 10-bit (1023). Example: ccd102-fw219 gives
// 1023, ccd102-fw220 and ccd102-fw239 give 255, ccd102-fw240 gives 1023 again, and ccd1-80 gives
// 255 through its adcmax of 256.
uint16_t videoFullScale(const Profile &p) {
    bool reducedVideo =
        p.ccdtype >= 102 && p.ccdtype <= 104 && p.softversion >= 220 && p.softversion < 240;
    return (p.adcmax == 256 || reducedVideo) ? 255 : 1023;
}

// Only CCD 104 below firmware 250 uses 512; ccd104-fw249 with 63.5 um per count gets round(63.5 ×
// 512) = 32512, the same slope word as ccd104-fw250 with 31.75 × 1024.
uint16_t slopeScale(const Profile &p) {
    return (p.ccdtype == 104 && p.softversion < 250) ? 512 : 1024;
}

// Only an exact match of the virtual pixel count finds a step; 1180 and 1280 share step 5, and
// 2360 gives 10.
int videoStep(int ccdvirtpixel) {
    static const int STEPS[][2] = {{256, 1},   {512, 2},   {768, 3},  {1024, 4},  {1180, 5},
                                   {1280, 5},  {1536, 6},  {2048, 8}, {2360, 10}, {2560, 10},
                                   {3072, 12}, {4096, 16}, {8192, 32}};
    for (const auto &s : STEPS)
        if (s[0] == ccdvirtpixel)
            return s[1];
    return 4; // the program draws any other line as 1024 counts
}

// Builds the sixteen-word parameter set a unit leaves the factory with, scaled to the profile's
// counts and video depth. For "default" (1536 counts, 10-bit video, firmware 251): vThd =
// lround(1023 × 0.45) = 460, eEnd 1536, tVal 768, tTol 76, slope round(31.75 × 1024) = 32512 and
// word 15 = 0; with 8-bit video vThd is lround(114.75) = 115.
Words factoryParameters(const Profile &p) {
    const uint16_t v = p.ccdvirtpixel;
    // Five percent of the counts, floored at 1 so that a count range below 20 still gets a
    // tolerance; 512 counts give 25.
    const uint16_t tol = std::max<uint16_t>(1, v / 20);
    // Rounded to the nearest integer before storing: ccd1-20 has 1.953125 × 1024 = 2000 exactly,
    // and ccd2-750 gives 36.62109375 × 1024 = 37500.
    const double slope = std::round(p.umPerCount * slopeScale(p));
    Words w{};
    w[0] = 800;                                             // power
    w[1] = 0;                                               // rs232Mode
    w[2] = uint16_t(std::lround(videoFullScale(p) * 0.45)); // vThd, in video counts
    w[3] = 0;                                               // anaMode
    w[4] = 1;                                               // polarity: dark object
    w[5] = 3;                                               // eMode: centre
    w[6] = 1;                                               // eBeg
    w[7] = v;                                               // eEnd
    w[8] = v / 2;                                           // tVal
    w[9] = tol;                                             // tTol
    w[10] = 0;                                              // opMode
    w[11] = 0;                                              // eHardware
    // The clamp keeps a large product from wrapping in the 16-bit conversion.
    w[12] = uint16_t(std::min(slope, 65535.0));             // slope
    w[13] = 30000;                                          // intersect: offset 0
    w[14] = 1;                                              // average
    // Word 15 means trigMode from firmware 240 on and deltaTol below it; deltaTol is half of tTol,
    // so 76 gives 38 for ccd102-fw239.
    w[15] = p.softversion >= 240 ? 0 : uint16_t(tol / 2);   // trigMode or deltaTol
    return w;
}

// The order of the profile fields fixes the word positions; word 6 is always 1, word 7 repeats the
// pixel count, and words 11 to 15 are zero.
Words hardwareWords(const Profile &p) {
    return {p.ccdtype,
            p.ccdmaxpixel,
            p.ccdresolution,
            p.pcbtype,
            p.ccdvirtpixel,
            p.ccdsubpixel,
            1,
            p.ccdmaxpixel,
            p.softversion,
            p.hwtype,
            p.adcmax,
            0,
            0,
            0,
            0,
            0};
}

// Replaces the token after " SN ", up to the next space or the end of the text, with the given
// serial number; "P-DUX-KA-3 FW 2.42 SN 00305" with "12345" becomes "P-DUX-KA-3 FW 2.42 SN 12345".
// An empty serial number, or a text without " SN ", returns the text unchanged.
std::string firmwareText(const Profile &p, const std::string &serialNumber) {
    std::string text = p.firmware;
    const size_t mark = text.find(" SN ");
    if (serialNumber.empty() || mark == std::string::npos)
        return text;
    // Skips the four characters of " SN " to reach the first character of the serial token.
    const size_t from = mark + 4;
    const size_t to = text.find(' ', from);
    return text.replace(from, to == std::string::npos ? std::string::npos : to - from,
                        serialNumber);
}

// Board 0 sends one character per two-byte word, in the second byte of each pair with the first
// left zero, so at most FIRMWARE_BYTES / 2 characters fit; every other board gets the bytes packed
// one after another, cut at FIRMWARE_BYTES. Any unused bytes stay zero.
std::array<uint8_t, FIRMWARE_BYTES> firmwareBlock(const Profile &p, const std::string &text) {
    std::array<uint8_t, FIRMWARE_BYTES> block{};
    const size_t len = text.size();
    if (p.pcbtype == 0) {
        for (size_t i = 0; i < len && i < FIRMWARE_BYTES / 2; ++i)
            block[2 * i + 1] = uint8_t(text[i]);
    } else {
        std::memcpy(block.data(), text.data(), std::min<size_t>(len, FIRMWARE_BYTES));
    }
    return block;
}

} // namespace sim
