// The command exchange, the block exchanges (firmware text, video blocks) and the hardware reply
// over a pseudo-terminal, with a scripted sensor on the other side.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "link_fixture.h"

using CommandExchange = LinkOnPty;

TEST_F(CommandExchange, RequestGoesOutByteForByteAndTheReplyLandsInPp) {
    FrameWords words{};
    for (int i = 0; i < PNUM; ++i)
        words[i] = uint16_t(0x0101 * i + 0x1200);
    std::memcpy(linkState.pp, words.data(), sizeof linkState.pp);

    EXPECT_EQ(SendRequest(2), FRAME_LEN);
    EXPECT_EQ(linkState.rx_flag, 0);
    EXPECT_EQ(pty.read(FRAME_LEN), Frame(0x0055, 2, words));

    FrameWords reply{};
    reply[0] = 0x1234;
    reply[15] = 0xFFFF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(), 1);
    EXPECT_EQ(linkState.rx_flag, 1);
    EXPECT_EQ(PpWords(), std::vector<uint16_t>(reply.begin(), reply.end()));
    EXPECT_EQ(Bytes(linkState.szReadBuf, linkState.szReadBuf + FRAME_LEN), ReplyFrame(2, reply));
    EXPECT_LT(linkState.tdiff, TIMEOUT);
}

TEST_F(CommandExchange, FortyBytesGiveOneDecodeAndTheSurplusIsDiscarded) {
    FrameWords reply{};
    reply[0] = 11;
    reply[15] = 22;
    Bytes bytes = ReplyFrame(8, reply);
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});

    SendRequest(8);
    pty.read(FRAME_LEN);
    pty.write(bytes);
    ASSERT_EQ(WaitForReply(), 1);
    EXPECT_EQ(PpWords(), std::vector<uint16_t>(reply.begin(), reply.end()));
    // Bytes 36-39 were flushed with the decode, so no second frame can ever be built from them.
    EXPECT_EQ(GetInQLen(TEST_PORT), 0);
}

TEST_F(CommandExchange, AnUnaskedFrameStillChangesPpAndBothFlags) {
    FrameWords reply{};
    reply[4] = 4444;
    pty.write(ReplyFrame(1, reply));
    ASSERT_TRUE(WaitFor([] { return linkState.rx_flag == 1; }, 2.0));
    EXPECT_EQ(linkState.graphrefresh, 1);
    EXPECT_EQ(linkState.pp[4], 4444);
}

TEST_F(CommandExchange, ShortReplyTimesOutAndTheNextExchangeStartsClean) {
    SendRequest(2);
    pty.read(FRAME_LEN);
    Bytes partial = ReplyFrame(2);
    partial.resize(20);
    pty.write(partial);
    EXPECT_EQ(WaitForReply(), 0);
    EXPECT_EQ(linkState.rx_flag, 0);

    FrameWords reply{};
    reply[1] = 321;
    SendRequest(2);
    pty.read(FRAME_LEN);
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(), 1);
    EXPECT_EQ(linkState.pp[1], 321);
}

TEST_F(CommandExchange, LateReplyIsIgnoredByTheWaitButDecodedLater) {
    SendRequest(2);
    pty.read(FRAME_LEN);
    EXPECT_EQ(WaitForReply(), 0);
    EXPECT_GT(linkState.tdiff, TIMEOUT);
    EXPECT_LT(linkState.tdiff, TIMEOUT + 0.5); // ends at the limit, not at some later event

    // The reply comes after the wait gave up (about 1.6 s after the request).
    FrameWords reply{};
    reply[0] = 0xBEEF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_TRUE(WaitFor([] { return linkState.rx_flag == 1; }, 2.0));
    EXPECT_EQ(linkState.pp[0], 0xBEEF);
}

TEST_F(CommandExchange, WaitingUsesAlmostNoCpu) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto wallStart = std::chrono::steady_clock::now();
    SendRequest(2);
    EXPECT_EQ(WaitForReply(), 0);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    EXPECT_GE(wall, TIMEOUT);
    EXPECT_LT(cpu / wall, 0.10) << "cpu " << cpu << " s over " << wall << " s";
}

using HardwareReply = LinkOnPty;

TEST_F(HardwareReply, WrongOrderEchoReplacesTheGlobalsButDerivesNothing) {
    const FrameWords words{2, 1024, 350, 0, 2048, 4096, 1, 1024, 245, 350, 1023};
    ScriptedPeer peer(pty, [&](const Bytes &) { return ReplyFrame(9, words); });
    EXPECT_EQ(GetHARDWAREInfo(), 0);
    EXPECT_EQ(peer.requests().at(0), Frame(0x0055, 10));
    EXPECT_EQ(sensor.ccdtype, 2);
    EXPECT_EQ(sensor.ccdresolution, 350);
    EXPECT_EQ(sensor.pcbtype, 0);
    EXPECT_EQ(sensor.ccdsubpixel, 4096);
    EXPECT_EQ(sensor.ccdpixB, 1);
    EXPECT_EQ(sensor.ccdpixE, 1024);
    EXPECT_EQ(sensor.softversion, 245);
    EXPECT_EQ(sensor.hwtype, 350);
    EXPECT_EQ(sensor.adcmax, 1023);
    // Nothing derived: power-on values stay.
    EXPECT_EQ(sensor.YMAXADC, 0);
    EXPECT_EQ(sensor.pixE, 1024);
    EXPECT_EQ(sensor.xArray8[1], 0.0);
}

using FirmwareRead = LinkOnPty;

Bytes PaddedText(const std::string &text, size_t size = 72) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

TEST_F(FirmwareRead, TextInBothEncodings) {
    struct Case {
        const char *name;
        uint16_t pcbtype;
        Bytes block;
        std::string version;
        int result;
    };
    const std::string seventyTwo = "P-DUX-KA " + std::string(63, '9');
    Bytes wordText{0x00, 'A', 0x00, 'B', 0x00, 0x00, 0x00, 'C'};
    wordText.resize(72, 0x7F); // high bytes and the rest are no part of the text
    Bytes fullWords;
    for (int i = 0; i < 36; ++i)
        fullWords.insert(fullWords.end(), {0x41, uint8_t('a' + i % 26)});
    const Case cases[] = {
        {"text padded with zeros", 100, PaddedText("P-DUX-KA V2.51 CCD102"),
         "P-DUX-KA V2.51 CCD102", 72},
        {"72 characters without a zero", 100, Bytes(seventyTwo.begin(), seventyTwo.end()),
         seventyTwo, 72},
        {"one character per word", 0, wordText, "AB", 72},
        {"36 words without a zero", 0, fullWords, "abcdefghijklmnopqrstuvwxyzabcdefghij", 72},
        {"a sibling series", 100, PaddedText("P-DUX-NE whatever"), "P-DUX-NE whatever", -1},
        {"a sibling series, word encoded", 0,
         Bytes{0, 'P', 0, '-', 0, 'D', 0, 'U', 0, 'X', 0, '-', 0, 'W', 0, 'O', 0, 0}, "P-DUX-WO",
         -6},
    };
    for (const Case &c : cases) {
        sensor.pcbtype = c.pcbtype;
        Bytes block = c.block;
        block.resize(72, 0);
        ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
        EXPECT_EQ(GetVERSIONInfo(), c.result) << c.name;
        EXPECT_EQ(std::string(sensor.szVersion), c.version) << c.name;
        EXPECT_EQ(std::string(linkState.szStatus), c.version) << c.name;
        EXPECT_EQ(linkState.nBytesR, 72) << c.name;
        EXPECT_EQ(peer.requests().at(0)[3], 7) << c.name;
    }
}

TEST_F(FirmwareRead, SurplusBytesLeaveTheVersionEmptyAndTheStatusAsItWas) {
    SetStatus("Echo Check - Line Ok!");
    std::strcpy(sensor.szVersion, "old text");
    ScriptedPeer peer(pty, [](const Bytes &) { return PaddedText("P-DUX-NE surplus", 76); });
    EXPECT_EQ(GetVERSIONInfo(), 76); // not refused: the text was never taken
    EXPECT_EQ(linkState.nBytesR, 76);
    EXPECT_STREQ(sensor.szVersion, "");
    EXPECT_STREQ(linkState.szStatus, "Echo Check - Line Ok!");
}

TEST_F(FirmwareRead, FiftyBytesWithinTheLimitTimeOut) {
    ScriptedPeer peer(pty, [](const Bytes &) { return PaddedText("P-DUX-KA short", 50); });
    EXPECT_EQ(GetVERSIONInfo(), 50);
    EXPECT_GT(linkState.tdiff, TIMEOUT);
    EXPECT_STREQ(linkState.szStatus, "Timeout - reading firmware info!");
    EXPECT_STREQ(sensor.szVersion, "");
    // The frame notification is back: a frame now lands in pp.
    EXPECT_EQ(linkState.rx_flag, 0);
    pty.write(ReplyFrame(2, FrameWords{99}));
    ASSERT_TRUE(WaitFor([] { return linkState.rx_flag == 1; }, 2.0));
    EXPECT_EQ(linkState.pp[0], 99);
}

// The video loop removes the frame notification around its block reads.
class VideoBlocks : public LinkOnPty {
protected:
    void SetUp() override {
        LinkOnPty::SetUp();
        RemoveFrameNotification();
    }
};

Bytes SampleBytes(int words, uint16_t first) {
    Bytes bytes;
    for (int i = 0; i < words; ++i) {
        const uint16_t w = uint16_t(first + i);
        bytes.push_back(uint8_t(w >> 8));
        bytes.push_back(uint8_t(w));
    }
    return bytes;
}

TEST_F(VideoBlocks, RequestsAndCompleteBlocks) {
    struct Case {
        const char *name;
        int start, flag; // start -1: the 256-word read
        Bytes request;
        int words;
        const char *status;
    };
    Bytes request64{0x00, 0x55, 0x00, 0x09, 0x00, 0x40, 0x00, 0x00};
    request64.resize(FRAME_LEN, 0);
    Bytes request192{0x00, 0x55, 0x00, 0x09, 0x00, 0xC0, 0x00, 0x01};
    request192.resize(FRAME_LEN, 0);
    Bytes request256{0x00, 0x55, 0x00, 0x0B};
    request256.resize(FRAME_LEN, 0);
    const Case cases[] = {
        {"64 words from 64", 64, 0, request64, 64, "Data[64] block received!"},
        {"last block of a picture", 192, 1, request192, 64, "Data[64] block received!"},
        {"256 words", -1, 0, request256, 256, "Data[256] block received!"},
    };
    for (const Case &c : cases) {
        ResetSensorInfo();
        linkState.pp[0] = 0x7777; // the video requests do not carry pp, nor change it
        Bytes block = SampleBytes(c.words, 1000);
        block[0] = 0x03, block[1] = 0xFF;
        ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
        EXPECT_EQ(c.start < 0 ? ReadData256() : ReadData64(c.start, c.flag), 1);
        EXPECT_EQ(peer.requests().at(0), c.request) << c.name;
        EXPECT_STREQ(linkState.szStatus, c.status) << c.name;
        EXPECT_EQ(linkState.order, c.start < 0 ? 11 : 9);
        EXPECT_EQ(linkState.pp[0], 0x7777) << c.name;
        const int first = c.start < 0 ? 0 : c.start;
        EXPECT_EQ(sensor.adcbuf[first], 1023) << c.name;
        EXPECT_EQ(sensor.adcbuf[first + c.words - 1], 1000 + c.words - 1) << c.name;
        if (c.start > 0) {
            EXPECT_EQ(sensor.adcbuf[c.start - 1], 0) << c.name;
        }
    }
}

TEST_F(VideoBlocks, SurplusBytesDecodeTheFirstBlockAndKeepTheStatus) {
    SetStatus("Data[64] block received!  (earlier)");
    const Bytes block = SampleBytes(65, 500); // 130 bytes
    ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
    EXPECT_EQ(ReadData64(0, 0), 1);
    EXPECT_EQ(linkState.nBytesR, 130);
    EXPECT_STREQ(linkState.szStatus, "Data[64] block received!  (earlier)");
    EXPECT_EQ(sensor.adcbuf[0], 500);
    EXPECT_EQ(sensor.adcbuf[63], 563);
    EXPECT_EQ(sensor.adcbuf[64], 0);
}

TEST_F(VideoBlocks, ShortBlockDecodesOnlyWhatArrived) {
    // Samples left by an older picture, and older bytes in the receive buffer.
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        sensor.adcbuf[i] = 111;
    std::memset(linkState.szReadBuf, 0x22, sizeof linkState.szReadBuf);
    ScriptedPeer peer(pty, [](const Bytes &) { return SampleBytes(50, 700); }); // 100 bytes
    EXPECT_EQ(ReadData64(64, 0), 1);
    EXPECT_GT(linkState.tdiff, TIMEOUT);
    EXPECT_EQ(linkState.nBytesR, 100);
    EXPECT_STREQ(linkState.szStatus, "Timeout-RS-232 while reading 64 data-words!");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sensor.adcbuf[64 + i], 700 + i) << i;
    // No stale bytes shown as samples: the rest of the block reads 0, other blocks are kept.
    for (int i = 50; i < 64; ++i)
        EXPECT_EQ(sensor.adcbuf[64 + i], 0) << i;
    EXPECT_EQ(sensor.adcbuf[63], 111);
    EXPECT_EQ(sensor.adcbuf[128], 111);
}

TEST_F(CommandExchange, TraceFileHoldsTheFramesByteForByte) {
    char path[] = "/tmp/pdux-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(OpenLinkTrace(path));
    linkState.pp[0] = 0x1234;
    SendRequest(2);
    pty.read(FRAME_LEN);
    FrameWords reply{};
    reply[15] = 0xBEEF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(), 1);
    CloseLinkTrace();

    std::FILE *f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, f))
        lines.emplace_back(line);
    std::fclose(f);
    std::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    // "2026-12-17T01:02:03.456 tx      36  00 55 ..."
    EXPECT_EQ(lines[0].substr(23, 12), " tx      36 ");
    EXPECT_NE(lines[0].find("  00 55 00 02 12 34 00 00"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(23, 12), " rx      36 ");
    EXPECT_NE(lines[1].find("  00 AA 00 02 00 00"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("BE EF\n"), std::string::npos) << lines[1];
}
