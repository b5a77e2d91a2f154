// The command exchange, the block exchanges (firmware text, video blocks) and the hardware reply
// over a pseudo-terminal, with a scripted sensor on the other side.

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "link_fixture.h"
#include "tests/support/files.h"

using CommandExchange = LinkOnPty;

TEST_F(CommandExchange, RequestGoesOutByteForByteAndTheReplyLandsInPp) {
    FrameWords words{};
    for (int i = 0; i < PNUM; ++i)
        words[i] = uint16_t(0x0101 * i + 0x1200);
    std::memcpy(link.pp, words.data(), sizeof link.pp);

    EXPECT_EQ(SendRequest(link, 2), FRAME_LEN);
    EXPECT_EQ(link.rx_flag, 0);
    EXPECT_EQ(pty.read(FRAME_LEN), Frame(0x0055, 2, words));

    FrameWords reply{};
    reply[0] = 0x1234;
    reply[15] = 0xFFFF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(link), 1);
    EXPECT_EQ(link.rx_flag, 1);
    EXPECT_EQ(PpWords(link), std::vector<uint16_t>(reply.begin(), reply.end()));
    EXPECT_EQ(Bytes(link.szReadBuf, link.szReadBuf + FRAME_LEN), ReplyFrame(2, reply));
    EXPECT_LT(link.tdiff, TIMEOUT);
}

TEST_F(CommandExchange, FortyBytesGiveOneDecodeAndTheSurplusIsDiscarded) {
    FrameWords reply{};
    reply[0] = 11;
    reply[15] = 22;
    Bytes bytes = ReplyFrame(8, reply);
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});

    SendRequest(link, 8);
    pty.read(FRAME_LEN);
    pty.write(bytes);
    ASSERT_EQ(WaitForReply(link), 1);
    EXPECT_EQ(PpWords(link), std::vector<uint16_t>(reply.begin(), reply.end()));
    // Bytes 36-39 were flushed with the decode, so no second frame can ever be built from them.
    EXPECT_EQ(GetInQLen(TEST_PORT), 0);
}

// An exchange that works from request to reply: the link listens for frames again.
void ExpectExchangeWorks(LinkState &link, PtyPair &pty, uint16_t word0) {
    SendRequest(link, 2);
    ASSERT_EQ(pty.read(FRAME_LEN).size(), size_t(FRAME_LEN));
    FrameWords reply{};
    reply[0] = word0;
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(link), 1);
    EXPECT_EQ(link.pp[0], word0);
}

// Bytes that nobody awaits, a frame among them, change nothing, and the link stops listening
// until its next request instead of reading a babbling line.
TEST_F(CommandExchange, AFrameNobodyAwaitsIsDiscarded) {
    FrameWords reply{};
    reply[4] = 4444;
    pty.write(ReplyFrame(1, reply));
    ASSERT_TRUE(WaitFor([] { return GetInQLen(TEST_PORT) == 0; }, 2.0));
    EXPECT_EQ(link.rx_flag, 0);
    EXPECT_EQ(link.graphrefresh, 0);
    EXPECT_EQ(link.pp[4], 0);
    // Not listening: what comes now waits in the queue, and the next request flushes it.
    pty.write(ReplyFrame(2, reply));
    EXPECT_TRUE(WaitFor([] { return GetInQLen(TEST_PORT) == FRAME_LEN; }, 2.0));
    EXPECT_EQ(link.pp[4], 0);
    ExpectExchangeWorks(link, pty, 77);
}

TEST_F(CommandExchange, ShortReplyTimesOutAndTheNextExchangeStartsClean) {
    SendRequest(link, 2);
    pty.read(FRAME_LEN);
    Bytes partial = ReplyFrame(2);
    partial.resize(20);
    pty.write(partial);
    EXPECT_EQ(WaitForReply(link), 0);
    EXPECT_EQ(link.rx_flag, 0);

    FrameWords reply{};
    reply[1] = 321;
    SendRequest(link, 2);
    pty.read(FRAME_LEN);
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(link), 1);
    EXPECT_EQ(link.pp[1], 321);
}

TEST_F(CommandExchange, LateReplyIsDroppedAndTheNextExchangeTakesItsOwn) {
    SendRequest(link, 2);
    pty.read(FRAME_LEN);
    EXPECT_EQ(WaitForReply(link), 0);
    EXPECT_GT(link.tdiff, TIMEOUT);
    EXPECT_LT(link.tdiff, TIMEOUT + 0.5); // ends at the limit, not at some later event

    // The reply comes after the wait gave up (about 1.6 s after the request): the exchange was
    // reported as failed, so its words must not change pp behind the user's back.
    FrameWords reply{};
    reply[0] = 0xBEEF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_TRUE(WaitFor([] { return GetInQLen(TEST_PORT) == 0; }, 2.0));
    EXPECT_EQ(link.rx_flag, 0);
    EXPECT_EQ(link.pp[0], 0);
    ExpectExchangeWorks(link, pty, 0xCAFE);
}

// Whatever stands before the awaited reply in the input queue costs only itself: the reply is
// found behind it and taken whole.
TEST_F(CommandExchange, TheAwaitedReplyIsFoundBehindAnythingElse) {
    FrameWords measurement{};
    for (int i = 0; i < PNUM; ++i)
        measurement[i] = uint16_t(0x00AA + 0x0100 * i); // words that look like sync words
    const Bytes otherReply = ReplyFrame(8, measurement);
    struct Case {
        std::string name;
        Bytes before;
    };
    std::vector<Case> cases;
    for (int cut = 1; cut < FRAME_LEN; ++cut)
        cases.push_back({"tail of a frame cut after " + std::to_string(cut) + " bytes",
                         Bytes(otherReply.begin() + cut, otherReply.end())});
    cases.push_back({"a whole frame of another order", otherReply});
    cases.push_back({"a frame with the request's sync word", Frame(0x0055, 12)});
    cases.push_back({"a sync word that echoes another order", Bytes{0x00, 0xAA, 0x00, 0x0B}});
    cases.push_back({"a lone 00 before the reply", Bytes{0x00}});
    Bytes noise;
    for (int i = 0; i < 500; ++i)
        noise.push_back(uint8_t(i * 37 + 11));
    cases.push_back({"500 bytes of noise", noise});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        link.pp[1] = 0;
        SendRequest(link, 12);
        ASSERT_EQ(pty.read(FRAME_LEN).size(), size_t(FRAME_LEN));
        FrameWords reply{};
        reply[0] = 2;
        reply[1] = 31234;
        Bytes bytes = c.before;
        const Bytes own = ReplyFrame(12, reply);
        bytes.insert(bytes.end(), own.begin(), own.end());
        pty.write(bytes);
        ASSERT_EQ(WaitForReply(link), 1);
        EXPECT_EQ(PpWords(link), std::vector<uint16_t>(reply.begin(), reply.end()));
        EXPECT_EQ(ReplyOrderEcho(link), 12);
    }
}

// A frame that never comes right is no reply: the wait ends in its time-out, with pp untouched.
TEST_F(CommandExchange, OnlySpoiltFramesTimeOut) {
    FrameWords words{};
    words[0] = 999;
    Bytes bytes = Frame(0x0055, 2, words);
    const Bytes wrongEcho = ReplyFrame(1, words);
    bytes.insert(bytes.end(), wrongEcho.begin(), wrongEcho.end());
    SendRequest(link, 2);
    pty.read(FRAME_LEN);
    pty.write(bytes);
    EXPECT_EQ(WaitForReply(link), 0);
    EXPECT_EQ(link.rx_flag, 0);
    EXPECT_EQ(link.pp[0], 0);
}

// A request never cuts the one before it: a SEND frame that the sensor has not taken yet goes
// out whole ahead of the next request.
TEST_F(CommandExchange, TheNextRequestLetsAnUnsentFrameGoOutWhole) {
    link.pp[0] = 0x1111;
    EXPECT_EQ(WriteFrame(link, 1), FRAME_LEN);
    SendRequest(link, 2);
    const Bytes line = pty.read(2 * FRAME_LEN);
    ASSERT_EQ(line.size(), size_t(2 * FRAME_LEN));
    FrameWords words{};
    words[0] = 0x1111;
    EXPECT_EQ(Bytes(line.begin(), line.begin() + FRAME_LEN), Frame(0x0055, 1, words));
    EXPECT_EQ(Bytes(line.begin() + FRAME_LEN, line.end()), Frame(0x0055, 2, words));
}

TEST_F(CommandExchange, WaitingUsesAlmostNoCpu) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto wallStart = std::chrono::steady_clock::now();
    SendRequest(link, 2);
    EXPECT_EQ(WaitForReply(link), 0);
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

TEST_F(HardwareReply, WrongOrderEchoLeavesTheDescriptionAsItWas) {
    const FrameWords words{2, 1024, 350, 0, 0, 4096, 1, 1024, 245, 350, 1023};
    const SensorInfo before = s.info;
    Bytes frame = ReplyFrame(9, words);
    // The decoder alone: a frame of another order says nothing about the hardware.
    EXPECT_EQ(DecodeHardwareReply(frame.data(), s.info), 0);
    EXPECT_EQ(s.info.ccdtype, before.ccdtype);
    // On the line such a frame is no reply at all.
    ScriptedPeer peer(pty, [&](const Bytes &) { return frame; });
    EXPECT_EQ(GetHARDWAREInfo(s), 0);
    EXPECT_EQ(peer.requests().at(0), Frame(0x0055, 10));
    EXPECT_STREQ(link.szStatus, "Timeout-RS-232...");
    EXPECT_EQ(s.info.ccdtype, before.ccdtype);
    EXPECT_EQ(s.info.ccdvirtpixel, before.ccdvirtpixel);
    EXPECT_EQ(s.info.softversion, before.softversion);
    EXPECT_EQ(s.info.pixE, before.pixE);
    EXPECT_EQ(s.info.xArray8[1], 0.0);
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
        s.info.pcbtype = c.pcbtype;
        Bytes block = c.block;
        block.resize(72, 0);
        ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
        EXPECT_EQ(GetVERSIONInfo(s), c.result) << c.name;
        EXPECT_EQ(std::string(s.info.szVersion), c.version) << c.name;
        EXPECT_EQ(std::string(link.szStatus), c.version) << c.name;
        EXPECT_EQ(link.nBytesR, 72) << c.name;
        EXPECT_EQ(peer.requests().at(0)[3], 7) << c.name;
    }
}

TEST_F(FirmwareRead, SurplusBytesLeaveTheVersionEmptyAndTheStatusAsItWas) {
    SetStatus(link, "Echo Check - Line Ok!");
    std::strcpy(s.info.szVersion, "old text");
    ScriptedPeer peer(pty, [](const Bytes &) { return PaddedText("P-DUX-NE surplus", 76); });
    EXPECT_EQ(GetVERSIONInfo(s), 76); // not refused: the text was never taken
    EXPECT_EQ(link.nBytesR, 76);
    EXPECT_STREQ(s.info.szVersion, "");
    EXPECT_STREQ(link.szStatus, "Echo Check - Line Ok!");
}

// The hardware reply of a start-up comes after its wait gave up, right behind the firmware
// request: it is no part of the firmware text, which is read whole. Without a wait that gave up,
// a block is taken as it comes, also when it begins like a reply frame.
TEST_F(FirmwareRead, ALateReplyInFrontOfTheBlockIsDropped) {
    const Bytes text = PaddedText("P-DUX-KA-102 FW 2.51 SN 00417");
    Bytes lateThenText = ReplyFrame(ORDER_HARDWARE, FrameWords{102, 768});
    lateThenText.insert(lateThenText.end(), text.begin(), text.end());
    for (const bool gaveUp : {true, false}) {
        SCOPED_TRACE(gaveUp ? "after a wait that gave up" : "after an answered exchange");
        Sensor fresh; // owes no late reply from the round before
        fresh.link.com = TEST_PORT;
        InstallFrameNotification(fresh.link);
        ScriptedPeer peer(pty, [&](const Bytes &request) {
            const int order = ReadU16be(request.data() + 2);
            if (order == ORDER_HARDWARE)
                return gaveUp ? Bytes{} : ReplyFrame(ORDER_HARDWARE);
            return order == ORDER_FIRMWARE ? lateThenText : Bytes{};
        });
        SendRequest(fresh.link, ORDER_HARDWARE);
        EXPECT_EQ(WaitForReply(fresh.link), gaveUp ? 0 : 1);
        const int result = GetVERSIONInfo(fresh);
        if (gaveUp) {
            EXPECT_EQ(result, 72);
            EXPECT_STREQ(fresh.info.szVersion, "P-DUX-KA-102 FW 2.51 SN 00417");
        } else {
            EXPECT_NE(result, 72);
            EXPECT_STREQ(fresh.info.szVersion, "") << "a block is not cut on a guess";
        }
        RemoveFrameNotification(fresh.link);
    }
}

TEST_F(FirmwareRead, FiftyBytesWithinTheLimitTimeOut) {
    {
        ScriptedPeer peer(pty, [](const Bytes &) { return PaddedText("P-DUX-KA short", 50); });
        EXPECT_EQ(GetVERSIONInfo(s), 50);
    }
    EXPECT_GT(link.tdiff, TIMEOUT);
    EXPECT_STREQ(link.szStatus, "Timeout - reading firmware info!");
    EXPECT_STREQ(s.info.szVersion, "");
    // The frame notification is back.
    EXPECT_EQ(link.rx_flag, 0);
    ExpectExchangeWorks(link, pty, 99);
}

// The video loop removes the frame notification around its block reads.
class VideoBlocks : public LinkOnPty {
protected:
    void SetUp() override {
        LinkOnPty::SetUp();
        RemoveFrameNotification(link);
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
        s.info = {};
        link.pp[0] = 0x7777; // the video requests do not carry pp, nor change it
        Bytes block = SampleBytes(c.words, 1000);
        block[0] = 0x03, block[1] = 0xFF;
        ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
        EXPECT_EQ(c.start < 0 ? ReadData256(s) : ReadData64(s, c.start, c.flag), 1);
        EXPECT_EQ(peer.requests().at(0), c.request) << c.name;
        EXPECT_STREQ(link.szStatus, c.status) << c.name;
        EXPECT_EQ(link.order, c.start < 0 ? 11 : 9);
        EXPECT_EQ(link.pp[0], 0x7777) << c.name;
        const int first = c.start < 0 ? 0 : c.start;
        EXPECT_EQ(s.info.adcbuf[first], 1023) << c.name;
        EXPECT_EQ(s.info.adcbuf[first + c.words - 1], 1000 + c.words - 1) << c.name;
        if (c.start > 0) {
            EXPECT_EQ(s.info.adcbuf[c.start - 1], 0) << c.name;
        }
    }
}

TEST_F(VideoBlocks, SurplusBytesDecodeTheFirstBlockAndKeepTheStatus) {
    SetStatus(link, "Data[64] block received!  (earlier)");
    const Bytes block = SampleBytes(65, 500); // 130 bytes
    ScriptedPeer peer(pty, [&](const Bytes &) { return block; });
    EXPECT_EQ(ReadData64(s, 0, 0), 1);
    EXPECT_EQ(link.nBytesR, 130);
    EXPECT_STREQ(link.szStatus, "Data[64] block received!  (earlier)");
    EXPECT_EQ(s.info.adcbuf[0], 500);
    EXPECT_EQ(s.info.adcbuf[63], 563);
    EXPECT_EQ(s.info.adcbuf[64], 0);
}

TEST_F(VideoBlocks, ShortBlockDecodesOnlyWhatArrived) {
    // Samples left by an older picture, and older bytes in the receive buffer.
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        s.info.adcbuf[i] = 111;
    std::memset(link.szReadBuf, 0x22, sizeof link.szReadBuf);
    ScriptedPeer peer(pty, [](const Bytes &) { return SampleBytes(50, 700); }); // 100 bytes
    EXPECT_EQ(ReadData64(s, 64, 0), 1);
    EXPECT_GT(link.tdiff, TIMEOUT);
    EXPECT_EQ(link.nBytesR, 100);
    EXPECT_STREQ(link.szStatus, "Timeout-RS-232 while reading 64 data-words!");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(s.info.adcbuf[64 + i], 700 + i) << i;
    // No stale bytes shown as samples: the rest of the block reads 0, other blocks are kept.
    for (int i = 50; i < 64; ++i)
        EXPECT_EQ(s.info.adcbuf[64 + i], 0) << i;
    EXPECT_EQ(s.info.adcbuf[63], 111);
    EXPECT_EQ(s.info.adcbuf[128], 111);
}

TEST_F(CommandExchange, TraceFileHoldsTheFramesByteForByte) {
    char path[] = "/tmp/pdux-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(OpenLinkTrace(link, path));
    link.pp[0] = 0x1234;
    SendRequest(link, 2);
    pty.read(FRAME_LEN);
    FrameWords reply{};
    reply[15] = 0xBEEF;
    pty.write(ReplyFrame(2, reply));
    ASSERT_EQ(WaitForReply(link), 1);
    CloseLinkTrace(link);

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

// A trace that can no longer be written (a file size limit stands in for a full disk) ends at its
// last whole line and says so once on the status line; the exchanges go on untraced.
using TraceShown = LinkWithStatusDisplay;

TEST_F(TraceShown, WriteErrorIsSaidOnceAndTracingStops) {
    char path[] = "/tmp/pdux-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(OpenLinkTrace(link, path));
    const auto exchange = [this] {
        SendRequest(link, 2);
        pty.read(FRAME_LEN);
        pty.write(ReplyFrame(2));
        return WaitForReply(link);
    };
    ASSERT_EQ(exchange(), 1);
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    const off_t whole = st.st_size; // two lines

    {
        FileSizeLimit limit(rlim_t(whole) + 50); // room for a part of the next line only
        EXPECT_EQ(exchange(), 1);
    }
    EXPECT_EQ(shown(), "Trace stopped: the file has reached its size limit");

    ShowStatusText(link, "after");
    EXPECT_EQ(exchange(), 1);
    EXPECT_EQ(shown(), "after"); // said once
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_size, whole); // no torn line, nothing after it
    CloseLinkTrace(link);
    std::remove(path);
}
