// Frame bytes, the parameter words and the link's fixed texts: no port, no panels.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "com232/sensor.h"
#include "tests/com232/frames.h"

// Each case fills a fresh link's write buffer through FillTxBuf and compares its first FRAME_LEN
// bytes with a frame built by the test helper from sync word 0x0055, the order and the words, so
// header and word layout are checked together.
TEST(FrameCodec, RequestBytes) {
    struct Case {
        const char *name;
        int order;
        FrameWords words;
        Bytes expected;
    };
    // Only words 0 and 15 are set, so the first and last word slots are both checked, and 0xFFFF
    // shows the top word keeps both bytes.
    FrameWords w1234{};
    w1234[0] = 0x1234;
    w1234[15] = 0xFFFF;
    // The third case passes 0x1000B, and only its low 16 bits, 0x000B = 11, reach bytes 2 and 3.
    const Case cases[] = {
        {"echo with zeros", 5, {}, Frame(0x0055, 5)},
        {"word 0x1234 high byte first", 2, w1234, Frame(0x0055, 2, w1234)},
        {"only the low 16 bits of the order", 0x1000B, {}, Frame(0x0055, 11)},
    };
    for (const Case &c : cases) {
        // A new LinkState per case keeps bytes from the previous case out of the comparison.
        LinkState link;
        FillTxBuf(link, c.order, c.words.data());
        EXPECT_EQ(Bytes(link.szWriteBuf, link.szWriteBuf + FRAME_LEN), c.expected) << c.name;
    }
    // The first edge case spelled out: 00 55 00 05 and 32 zero bytes.
    Bytes echo{0x00, 0x55, 0x00, 0x05};
    // Padding with zeros brings the four header bytes up to FRAME_LEN, which is what Frame
    // produces for an all-zero word array.
    echo.resize(FRAME_LEN, 0);
    EXPECT_EQ(Frame(0x0055, 5), echo);
    // Bytes 4 and 5 hold word 0 right after the header, high byte first: 0x1234 gives 0x12 then
    // 0x34.
    EXPECT_EQ(Frame(0x0055, 2, w1234)[4], 0x12);
    EXPECT_EQ(Frame(0x0055, 2, w1234)[5], 0x34);
}

TEST(FrameCodec, ReplyWordsAreUnsignedHighByteFirst) {
    struct Case {
        uint8_t high, low;
        uint16_t word;
    };
    // 0x8000 and 0xFFFF check that a set top bit is read as an unsigned value and not as a
    // negative one.
    const Case cases[] = {{0x12, 0x34, 0x1234},
                          {0xFF, 0xFF, 65535},
                          {0x03, 0xFF, 1023},
                          {0x80, 0x00, 0x8000},
                          {0x00, 0x00, 0}};
    for (const Case &c : cases) {
        LinkState link;
        // The header is not examined: a wrong sync word still decodes.
        link.szReadBuf[0] = 0x12;
        // Word i sits at bytes 4 + 2i (high) and 5 + 2i (low), after the four header bytes.
        for (int i = 0; i < PNUM; ++i) {
            link.szReadBuf[4 + 2 * i] = c.high;
            link.szReadBuf[5 + 2 * i] = c.low;
        }
        // GetRxBuf decodes the given count of words from szReadBuf into link.pp.
        GetRxBuf(link, PNUM);
        EXPECT_EQ(PpWords(link), std::vector<uint16_t>(PNUM, c.word))
            << int(c.high) << " " << int(c.low);
    }
    // A partial decode touches only the first words.
    LinkState link;
    // 77 in pp[3] is a marker: decoding only three words must leave it in place.
    link.pp[3] = 77;
    // Byte 5 is the low byte of word 0 and byte 4 is zero, so pp[0] becomes 9.
    link.szReadBuf[5] = 9;
    GetRxBuf(link, 3);
    EXPECT_EQ(link.pp[0], 9);
    EXPECT_EQ(link.pp[3], 77);
}

// DumpFrame writes two uppercase hex digits per byte with single spaces between them, and it
// returns the text length: 4 bytes give 4 * 3 - 1 = 11 characters.
TEST(FrameCodec, DumpFrameFormatsHexAndFitsTheBuffer) {
    const uint8_t bytes[] = {0x00, 0x55, 0x0A, 0xFF};
    char text[32];
    EXPECT_EQ(DumpFrame(bytes, 4, text, sizeof text), 11);
    EXPECT_STREQ(text, "00 55 0A FF");
    // Six chars hold "00 55" plus the terminator, so the cut text has no trailing space and no
    // partial byte.
    char small[6];
    DumpFrame(bytes, 4, small, sizeof small);
    EXPECT_STREQ(small, "00 55");
    // A zero byte count gives length 0 and an empty, terminated string.
    EXPECT_EQ(DumpFrame(bytes, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(ParameterFrame, PackingOrderAndWord15ByFirmware) {
    struct Case {
        uint16_t softversion;
        uint16_t word15;
    };
    // deltaTol = 5, trigMode = 9.
    const Case cases[] = {{0, 5}, {239, 5}, {240, 9}, {251, 9}};
    for (const Case &c : cases) {
        Sensor s;
        s.info.softversion = c.softversion;
        ParameterSet &p = s.params;
        p.power = 500, p.rs232Mode = 1, p.vThd = 512, p.anaMode = 3, p.polarity = 1, p.eMode = 2;
        p.eBeg = 10, p.eEnd = 1000, p.tVal = 512, p.tTol = 100, p.opMode = 1, p.eHardware = 3;
        p.slope = 1024, p.intersect = 30000, p.average = 64, p.deltaTol = 5, p.trigMode = 9;
        CopyVarsToPP(s);
        // The expected words follow the assignment order above, which is the frame order of words
        // 0 to 14.
        const std::vector<uint16_t> expected{500, 1,   512, 3, 1,    2,     10, 1000,
                                             512, 100, 1,   3, 1024, 30000, 64, c.word15};
        EXPECT_EQ(PpWords(s.link), expected) << "softversion " << c.softversion;
    }
}

TEST(ParameterFrame, UnpackingStoresEveryWordUnchecked) {
    for (uint16_t softversion : {uint16_t(0), uint16_t(239), uint16_t(250)}) {
        Sensor s;
        s.info.softversion = softversion;
        // Words 14 and 15 are both 7, so deltaTol and trigMode both read 7 whatever the firmware.
        // Values like 65535 for vThd show no range check is applied.
        const uint16_t words[PNUM] = {5000, 7, 65535, 9, 2, 8, 0, 9999, 1, 2, 3, 4, 5, 6, 7, 7};
        std::memcpy(s.link.pp, words, sizeof words);
        CopyPPtoVars(s);
        const ParameterSet &p = s.params;
        EXPECT_EQ(p.power, 5000);
        EXPECT_EQ(p.rs232Mode, 7);
        EXPECT_EQ(p.vThd, 65535);
        EXPECT_EQ(p.anaMode, 9);
        EXPECT_EQ(p.eEnd, 9999);
        EXPECT_EQ(p.slope, 5);
        EXPECT_EQ(p.intersect, 6);
        EXPECT_EQ(p.average, 7);
        EXPECT_EQ(p.deltaTol, 7) << softversion;
        EXPECT_EQ(p.trigMode, 7) << softversion;
        // And back: the same words again (word 15 is the same in both variables).
        CopyVarsToPP(s);
        // The round trip is exact because both variables that word 15 can come from hold the same
        // value.
        EXPECT_EQ(PpWords(s.link), std::vector<uint16_t>(words, words + PNUM));
    }
}

TEST(ParameterFrame, CalibrationWords) {
    struct Case {
        uint16_t ccdtype, softversion;
        double gain;
        uint16_t slope;
    };
    // The gain is multiplied by the scale from SlopeScale and truncated. Type 102 and type 104
    // from firmware 250 use 1024, so 1.5 gives 1536. Type 104 before 250 uses 512, so 1.5 gives
    // 768. 0.99999 * 1024 = 1023.99 gives 1023, and 127.99 * 512 = 65530.88 gives 65530.
    const Case cases[] = {
        {102, 251, 1.5, 1536},
        {104, 249, 1.5, 768},
        {104, 250, 1.5, 1536},
        {102, 251, 0.99999, 1023},
        {104, 249, 127.99, 65530},
        // Beyond what the word holds: the nearest word, never the low 16 bits.
        {102, 251, -0.5, 0},
        {102, 251, 64.0, 65535},
        {102, 251, 70.0, 65535},
        {102, 251, 1e300, 65535},
        {102, 251, -1e300, 0},
    };
    for (const Case &c : cases) {
        SensorInfo info;
        info.ccdtype = c.ccdtype;
        info.softversion = c.softversion;
        const uint16_t scale = SlopeScale(info);
        EXPECT_EQ(SlopeWordFromGain(c.gain, scale), c.slope) << c.ccdtype << " " << c.gain;
        // 1.5 is exact on both scales, so gain to word and back returns it unchanged.
        EXPECT_DOUBLE_EQ(GainFromSlopeWord(SlopeWordFromGain(1.5, scale), scale), 1.5);
    }
    // The word is the offset plus YOFFSET, which is 30000 as the next cases show: -120 gives
    // 29880.
    EXPECT_EQ(IntersectWordFromOffset(-120), 29880);
    EXPECT_EQ(IntersectWordFromOffset(-120.9), 29879); // 29879.1 truncated toward zero
    EXPECT_EQ(IntersectWordFromOffset(0), YOFFSET);
    // -30001 + 30000 = -1 is held at 0, and 40000 + 30000 = 70000 is held at 65535.
    EXPECT_EQ(IntersectWordFromOffset(-30001), 0);
    EXPECT_EQ(IntersectWordFromOffset(40000), 65535);
    EXPECT_EQ(OffsetFromIntersectWord(29880), -120);
    // Decoding subtracts YOFFSET, so the top word gives 65535 - 30000 = 35535.
    EXPECT_EQ(OffsetFromIntersectWord(65535), 35535);
}

TEST(ParameterFrame, ToleranceInMillimetres) {
    struct Case {
        uint16_t counts, slope, slopeScale;
        double mm;
    };
    const Case cases[] = {
        {100, 1024, SLOPE_x1024, 0.1},                 // gain 1 µm per count
        {100, 1024, SLOPE_x512, 0.2},                  // the same word on the half scale: gain 2
        {3, 1536, SLOPE_x1024, 0.0045},                // gain 1.5: fractions are kept
        {0, 1024, SLOPE_x1024, 0.0},                   // no tolerance
        {100, 0, SLOPE_x1024, 0.0},                    // no gain
        {65535, 65535, SLOPE_x512, 8388.352001953125}, // both words at their top: no wrap
    };
    // The tolerance grows with the expected value, so the large case is compared relatively and
    // the zero cases almost exactly.
    for (const Case &c : cases)
        EXPECT_NEAR(ToleranceMillimetres(c.counts, c.slope, c.slopeScale), c.mm, 1e-9 * (1 + c.mm))
            << c.counts << " counts, slope " << c.slope << " / " << c.slopeScale;
}

TEST(ParameterFrame, WordTableInThePanelsUnits) {
    // Frame order, every word once and word 15 by firmware.
    for (int w = 0; w < 15; ++w)
        EXPECT_EQ(ParameterWordFor(w, 251).word, w);
    // The name of word 15 switches at the same firmware boundary that CopyVarsToPP uses.
    EXPECT_STREQ(ParameterWordFor(15, 239).name, "deltaTol");
    EXPECT_STREQ(ParameterWordFor(15, 240).name, "trigMode");
    struct Case {
        int word;
        uint16_t raw, slopeScale;
        const char *text;
    };
    // The gain word is shown as word / slopeScale: 32512 / 1024 = 31.75, and 32563 / 1024 =
    // 31.7998046875, cut to four decimals. The offset word is shown minus YOFFSET.
    const Case cases[] = {
        {12, 32512, SLOPE_x1024, "31.75"},   // the gain of the default sensor
        {12, 32563, SLOPE_x1024, "31.7998"}, // to four decimals
        {12, 32512, SLOPE_x512, "63.5"},     // the same word on the half scale
        {12, 1024, SLOPE_x1024, "1"},        // no decimal point without decimals
        {13, 29880, SLOPE_x1024, "-120"},    // offsets are signed
        {13, 65535, SLOPE_x1024, "35535"},   // the top of the offset
        {8, 1234, SLOPE_x1024, "1234"},      // a word as it is
    };
    for (const Case &c : cases) {
        // The rows come from firmware 251. Only rows 12 and 13 are converted, and row 8 is shown
        // as the raw word.
        const ParameterWord &row = ParameterWordFor(c.word, 251);
        EXPECT_EQ(WordValueText(row, c.raw, c.slopeScale), c.text) << row.name;
        // What a listing shows reads back as the same word.
        EXPECT_EQ(WordOfValue(row, WordValue(row, c.raw, c.slopeScale), c.slopeScale), c.raw)
            << row.name;
    }
    // Values beyond a word are held at its ends, never wrapped.
    EXPECT_EQ(WordOfValue(ParameterWordFor(13, 251), 40000, SLOPE_x1024), 65535);
    // -1 given for the gain is held at word 0.
    EXPECT_EQ(WordOfValue(ParameterWordFor(12, 251), -1, SLOPE_x1024), 0);
}

TEST(LinkTexts, StatusIsCutTo72Characters) {
    LinkState link;
    const std::string longText(100, 'x');
    SetStatus(link, longText.c_str());
    // Only the first 72 characters are kept.
    EXPECT_EQ(std::string(link.szStatus), std::string(72, 'x'));
    // A cut never leaves half a UTF-8 character behind.
    const std::string micro = std::string(71, 'y') + "µm";
    // "µ" takes two bytes in UTF-8, so 71 + 2 + 1 bytes exceed the limit with µ across the 72-byte
    // cut. The whole character is dropped, leaving the 71 y characters.
    SetStatus(link, micro.c_str());
    EXPECT_EQ(std::string(link.szStatus), std::string(71, 'y'));
    // A text under the limit is kept whole.
    SetStatus(link, "Echo Check - Line Ok!");
    EXPECT_STREQ(link.szStatus, "Echo Check - Line Ok!");
}

TEST(LinkTexts, OpenErrorTexts) {
    struct Case {
        int result;
        const char *text;
    };
    // Codes -1 to -7, -13 and -99 have texts of their own. Every other code listed here, including
    // -1000, reads "RS-232 error!".
    const Case cases[] = {
        {-1, "Unknown system error"}, {-2, "Invalid port number"}, {-3, "Port is not open"},
        {-4, "Unknown I/0 error"},    {-5, "RS-232 error!"},       {-6, "No serial port found"},
        {-7, "Cannot open port"},     {-8, "RS-232 error!"},       {-10, "RS-232 error!"},
        {-12, "RS-232 error!"},       {-13, "Invalid parameter"},  {-99, "Timeout"},
        {-14, "RS-232 error!"},       {-1000, "RS-232 error!"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(OpenErrorText(c.result), c.text) << c.result;
}

TEST(LinkTexts, SeriesPrefixesAndRefusals) {
    struct Case {
        const char *firmware;
        int series;
        const char *firstLine;
        const char *secondLine;
    };
    // HU-KA and ZE-KA firmware share the GI-KA refusal, and HU-NE and ZE-NE share GI-NE.
    const char *GI_KA[2] = {"P-DUX-GI-KA-series hardware detected!",
                            "USE P-DUX-GI-KA-Dedez Software!"};
    const char *GI_NE[2] = {"P-DUX-GI-NE-series hardware detected!",
                            "USE P-DUX-GI-NE-Dedez Software!"};
    // A match needs the whole prefix: "P-DUX-HU-KX", the short "P-DUX-K" and the empty string all
    // give series 0 and are accepted.
    const Case cases[] = {
        {"P-DUX-KA V2.51", 0, nullptr, nullptr},
        {"P-DUX-NEanything", -1, "P-DUX-NE-series hardware detected!",
         "USE P-DUX-NE-Dedez Software!"},
        {"P-DUX-HU-KA 1.0", -2, GI_KA[0], GI_KA[1]},
        {"P-DUX-ZE-KA", -3, GI_KA[0], GI_KA[1]},
        {"P-DUX-HU-NE", -4, GI_NE[0], GI_NE[1]},
        {"P-DUX-ZE-NE 2", -5, GI_NE[0], GI_NE[1]},
        {"P-DUX-WOx", -6, "P-DUX-WO-series hardware detected!", "USE P-DUX-WO-Dedez Software!"},
        // Differs in the eleventh character: no prefix matches, accepted.
        {"P-DUX-HU-KX", 0, nullptr, nullptr},
        {"P-DUX-K", 0, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FirmwareSeries(c.firmware), c.series) << c.firmware;
        // Refusal texts are only looked up for a negative series, since 0 means accepted.
        if (c.series < 0) {
            EXPECT_STREQ(RefusalFor(c.series).firstLine, c.firstLine) << c.firmware;
            EXPECT_STREQ(RefusalFor(c.series).secondLine, c.secondLine) << c.firmware;
        }
    }
    // -7 is no series FirmwareSeries returns here, and it gets the general incompatibility texts.
    EXPECT_STREQ(RefusalFor(-7).firstLine, "Incompatible hardware detected!");
    EXPECT_STREQ(RefusalFor(-7).secondLine, "Can not be used with P-DUX-KA-Dedez Software!");
}

TEST(LinkTexts, StepTable) {
    struct Case {
        uint16_t virtpixel;
        int step;
    };
    // Multiples of 256 give count / 256, and 1180 and 2360 share the steps of 1280 and 2560.
    // Counts not in the table, such as 1000 and 0, give 0.
    const Case cases[] = {{256, 1},   {512, 2},   {768, 3},   {1024, 4},  {1180, 5},
                          {1280, 5},  {1536, 6},  {2048, 8},  {2360, 10}, {2560, 10},
                          {3072, 12}, {4096, 16}, {8192, 32}, {1000, 0},  {0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(XArrayStep(c.virtpixel), c.step) << c.virtpixel;
}
