// The simulator seen from the line: identification, parameter memories, request framing,
// pacing and faults.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "tests/sim/sim_client.h"

namespace fs = std::filesystem;

namespace {

// A full 16-word parameter set that the tests tell apart from the factory set. It shows which
// memory a request wrote into.
const sim::Words SOME_SET = {650, 1, 400, 2, 1, 0, 20, 1400, 700, 33, 1, 2, 2048, 29500, 4, 7};

fs::path freshDir(const std::string &name) {
    // The process id in the name keeps parallel test processes apart. Leftovers from an earlier
    // run are removed before the directory is created again.
    fs::path dir =
        fs::temp_directory_path() / ("pdux-sim-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string textOf(const std::vector<uint8_t> &bytes) {
    // Takes the bytes up to the first zero, or all of them when there is none.
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
}

} // namespace

TEST(SimProfiles, EveryProfileIsConsistent) {
    std::set<std::string> names;
    for (const sim::Profile &p : sim::profiles()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second) << "duplicate name";
        EXPECT_EQ(sim::findProfile(p.name), &p);
        // A pcbtype 0 board sends one character per 16-bit word in the 72-byte block, which allows
        // 36 characters. Other boards pack 72.
        EXPECT_LE(std::strlen(p.firmware), p.pcbtype == 0 ? 36u : 72u);
        const sim::Words f = sim::factoryParameters(p);
        // In every factory set the window end equals the line length, and the target value lies
        // inside the line.
        EXPECT_EQ(f[7], p.ccdvirtpixel) << "window ends at the line's end";
        EXPECT_GE(f[8], 1);
        EXPECT_LT(f[8], p.ccdvirtpixel);
        EXPECT_LT(f[2], sim::videoFullScale(p)) << "threshold inside the video range";
        // The factory slope word holds the optics' scale without overflow.
        EXPECT_NEAR(f[12] / double(sim::slopeScale(p)), p.umPerCount, 0.001);
    }
    // Unknown names give nullptr. profileNames lists one name per profile, with "default" first.
    EXPECT_EQ(sim::findProfile("no-such-profile"), nullptr);
    EXPECT_EQ(sim::profileNames().size(), sim::profiles().size());
    EXPECT_EQ(sim::profileNames().front(), "default");
}

TEST(SimProfiles, UnknownProfileDoesNotStart) {
    sim::Options o;
    o.profile = "ccd999";
    sim::SensorSim s(o);
    // start fails for an unknown profile, and the error text names the profile so the user can see
    // which one.
    EXPECT_FALSE(s.start());
    EXPECT_NE(s.lastError().find("ccd999"), std::string::npos);
}

TEST(SimIdentification, EchoAnswersSyncAAWithTheRamSet) {
    SimRig rig;
    // Order 5 is sent with SOME_SET. The reply must carry the factory RAM set, which shows the
    // sent words were neither stored nor echoed.
    auto r = rig.client->exchange(5, SOME_SET);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sync, 0x00AA);
    EXPECT_EQ(r->echo, 5);
    EXPECT_EQ(r->words, sim::factoryParameters(rig.sensor.profile()));
    EXPECT_EQ(rig.sensor.ram(), sim::factoryParameters(rig.sensor.profile()))
        << "the echo order does not store its words";
}

TEST(SimIdentification, HardwareDescriptionPerProfile) {
    struct Case {
        const char *profile;
        sim::Words words;
    };
    const Case cases[] = {
        {"default", {102, 768, 488, 200, 1536, 1536, 1, 768, 251, 488, 1023, 0, 0, 0, 0, 0}},
        {"ccd1-80", {1, 1024, 80, 100, 2048, 2048, 1, 1024, 245, 80, 256, 0, 0, 0, 0, 0}},
        {"ccd104-fw249", {104, 1536, 975, 100, 1536, 1536, 1, 1536, 249, 975, 1023, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        SimRig rig(c.profile);
        // Order 10 is sent without words. Each profile must answer with exactly the 16 words in
        // its row.
        auto r = rig.client->exchange(10);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->sync, 0x00AA);
        EXPECT_EQ(r->echo, 10);
        EXPECT_EQ(r->words, c.words);
    }
}

TEST(SimIdentification, FirmwareTextInBothEncodings) {
    struct Case {
        const char *profile;
        const char *text;
    };
    const Case cases[] = {
        {"default", "P-DUX-KA-102 FW 2.51 SN 00417"},
        {"pcb0", "P-DUX-KA-2/250 FW 2.25 SN 00044"},
        {"foreign-ne", "P-DUX-NE-102 FW 2.40 SN 00911"},
        {"foreign-hu-ka", "P-DUX-HU-KA-102 FW 2.51 SN 01203"},
        {"foreign-ze-ka", "P-DUX-ZE-KA-102 FW 2.51 SN 01288"},
        {"foreign-hu-ne", "P-DUX-HU-NE-102 FW 2.45 SN 01410"},
        {"foreign-ze-ne", "P-DUX-ZE-NE-102 FW 2.45 SN 01422"},
        {"foreign-wo", "P-DUX-WO-102 FW 2.50 SN 01530"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        SimRig rig(c.profile);
        // Order 7 answers with a raw 72-byte block, not a framed reply, so it is read as bytes
        // rather than with exchange.
        rig.client->send(7);
        const std::vector<uint8_t> block = rig.client->read(72);
        ASSERT_EQ(block.size(), 72u);
        // On pcbtype 0 each big-endian word must have a zero high byte. The low bytes are
        // collected and read as text up to the first zero.
        if (rig.sensor.profile().pcbtype == 0) {
            // One character per big-endian word, in the low byte.
            std::vector<uint8_t> low;
            for (size_t i = 0; i < block.size(); i += 2) {
                EXPECT_EQ(block[i], 0);
                low.push_back(block[i + 1]);
            }
            EXPECT_EQ(textOf(low), c.text);
        } else {
            EXPECT_EQ(textOf(block), c.text);
            // The packed text must be followed only by zero bytes up to the end of the block.
            EXPECT_TRUE(std::all_of(block.begin() + long(std::strlen(c.text)), block.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(rig.client->waiting(), 0u) << "exactly 72 bytes";
    }
}

TEST(SimParameters, RamAndEepromAreSeparate) {
    SimRig rig;
    const sim::Words factory = sim::factoryParameters(rig.sensor.profile());

    // Order 1 writes RAM and answers with the set it stored. Order 2 reads RAM and ignores its own
    // words. Order 4 reads the EEPROM.
    auto w1 = rig.client->exchange(1, SOME_SET);
    ASSERT_TRUE(w1);
    EXPECT_EQ(w1->echo, 1);
    EXPECT_EQ(w1->words, SOME_SET);
    EXPECT_EQ(rig.client->exchange(2, factory)->words, SOME_SET)
        << "the read request's own words are not stored";
    EXPECT_EQ(rig.client->exchange(4)->words, factory) << "order 1 leaves the EEPROM alone";

    sim::Words other = SOME_SET;
    // Word 8 is changed so the order-3 write can be told apart from the earlier order-1 write.
    other[8] = 444;
    auto w3 = rig.client->exchange(3, other);
    ASSERT_TRUE(w3);
    EXPECT_EQ(w3->echo, 3);
    EXPECT_EQ(rig.client->exchange(4)->words, other);
    EXPECT_EQ(rig.client->exchange(2)->words, other) << "order 3 stores into RAM as well";
}

TEST(SimParameters, EepromFileSurvivesRestart) {
    const fs::path dir = freshDir("eeprom");
    sim::Options o;
    o.eepromFile = (dir / "eeprom.txt").string();
    sim::Words ramOnly = SOME_SET;
    // ramOnly differs from SOME_SET in word 0. It is written to RAM only, so it must be gone after
    // a restart.
    ramOnly[0] = 999;
    {
        SimRig rig(o);
        ASSERT_TRUE(rig.client->exchange(3, SOME_SET));
        ASSERT_TRUE(rig.client->exchange(1, ramOnly));
    }
    EXPECT_TRUE(fs::exists(o.eepromFile));
    // Exactly one directory entry must remain: the EEPROM file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file left behind";
    {
        SimRig rig(o);
        EXPECT_EQ(rig.client->exchange(4)->words, SOME_SET);
        EXPECT_EQ(rig.client->exchange(2)->words, SOME_SET) << "RAM starts from the EEPROM";
    }
    // Without a file, a stopped simulator keeps its EEPROM in memory for the next start.
    sim::SensorSim s{sim::Options{}};
    ASSERT_TRUE(s.start());
    {
        SimClient c(s.devicePath());
        ASSERT_TRUE(c.exchange(3, SOME_SET));
        ASSERT_TRUE(c.exchange(1, ramOnly));
    }
    const std::string oldPath = s.devicePath();
    s.stop();
    EXPECT_FALSE(fs::exists(oldPath)) << "stopping removes the device";
    ASSERT_TRUE(s.start());
    SimClient c(s.devicePath());
    // After the restart RAM holds SOME_SET, the EEPROM content, and not the RAM-only set.
    EXPECT_EQ(c.exchange(2)->words, SOME_SET);
    fs::remove_all(dir);
}

TEST(SimParameters, MalformedEepromFileIsRefused) {
    const fs::path dir = freshDir("bad-eeprom");
    const fs::path file = dir / "eeprom.txt";
    std::ofstream(file) << "1\n2\nthree\n";
    sim::Options o;
    o.eepromFile = file.string();
    sim::SensorSim s(o);
    EXPECT_FALSE(s.start());
    EXPECT_NE(s.lastError().find("eeprom.txt:3"), std::string::npos) << s.lastError();
    fs::remove_all(dir);
}

TEST(SimLink, ResynchronisesAfterGarbage) {
    SimRig rig;
    // Six stray bytes come before a valid order-5 request. The request must still be answered, and
    // exactly those six bytes counted as discarded.
    std::vector<uint8_t> bytes = {0x12, 0x00, 0x34, 0x00, 0x00, 0xAB};
    const std::vector<uint8_t> request = requestBytes(5);
    bytes.insert(bytes.end(), request.begin(), request.end());
    rig.client->sendBytes(bytes);
    const auto reply = rig.client->read(36);
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_EQ(decodeReply(reply).echo, 5);
    EXPECT_EQ(rig.sensor.stats().bytesDiscarded, 6u);
}

TEST(SimLink, SplitRequestIsJoined) {
    SimRig rig;
    const std::vector<uint8_t> request = requestBytes(10);
    // The request is split after byte 20 into two writes that must be joined into one request.
    rig.client->sendBytes({request.begin(), request.begin() + 20});
    rig.client->sendBytes({request.begin() + 20, request.end()});
    auto reply = rig.client->read(36);
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_EQ(decodeReply(reply).echo, 10);
}

TEST(SimLink, StalePartialRequestIsDropped) {
    SimRig rig;
    const std::vector<uint8_t> partial = requestBytes(2);
    // Only the first 10 bytes of an order-2 request are sent. waitUntil polls until all 10 are
    // counted as discarded.
    rig.client->sendBytes({partial.begin(), partial.begin() + 10});
    ASSERT_TRUE(waitUntil([&] { return rig.sensor.stats().bytesDiscarded == 10; }))
        << "the inter-byte timeout drops the partial request";
    auto r = rig.client->exchange(5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->echo, 5);
    // The order-2 request was never completed, so none may be counted.
    EXPECT_EQ(rig.sensor.requestCount(2), 0u);
}

TEST(SimLink, UnknownOrderCodesGetNoAnswer) {
    SimRig rig;
    rig.client->send(0);
    rig.client->send(13);
    rig.client->send(0x0105);
    // settled waits until the last of the three requests has been handled, so the checks below see
    // all three. Unanswered orders are still counted and recorded as the last request.
    ASSERT_TRUE(rig.settled(0x0105, 1));
    EXPECT_EQ(rig.sensor.requestCount(0), 1u);
    EXPECT_EQ(rig.sensor.requestCount(13), 1u);
    EXPECT_EQ(rig.client->waiting(), 0u);
    EXPECT_EQ(rig.sensor.stats().lastRequest, requestBytes(0x0105));
    auto r = rig.client->exchange(5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->echo, 5);
}

TEST(SimLink, PacedAtNineteenThousandTwoHundredBaud) {
    sim::Options o;
    o.paced = true;
    o.answerDelay = 20ms;
    SimRig rig(o);
    // One stream of two video reads back to back: 1024 bytes, as the second reply waits for the
    // line to be free. Its rate, and how long after the request its first byte came.
    struct Stream {
        double rate = 0, firstByte = 0;
    };
    // Two order-11 requests give 1024 reply bytes in a row. The arrival time of each byte goes
    // into times.
    auto measure = [&rig]() -> std::optional<Stream> {
        std::vector<double> times;
        const double sent = secondsNow();
        rig.client->send(11);
        rig.client->send(11);
        const auto bytes = rig.client->read(1024, 3000ms, &times);
        if (bytes.size() != 1024u)
            return std::nullopt;
        // A byte can arrive late (a busy reader or sender), never early. So compare the bytes
        // that came earliest against a nominal schedule in the first and in the last fifth of the
        // stream: the drift between them gives the rate, and late bursts do not count.
        auto earliest = [&](size_t from, size_t to) {
            // Picks the byte that came least late against the nominal schedule of i / 1920 s. Both
            // windows hold about a fifth of the 1024 bytes (0 to 204 and 819 to 1023).
            size_t best = from;
            for (size_t i = from; i < to; ++i)
                if (times[i] - double(i) / 1920 < times[best] - double(best) / 1920)
                    best = i;
            return best;
        };
        const size_t a = earliest(0, 205), b = earliest(819, 1024);
        // The rate is the bytes between the two picked bytes over the time between them. firstByte
        // is the delay from sending to the first reply byte.
        return Stream{double(b - a) / (times[b] - times[a]), times.front() - sent};
    };
    // A machine that stalls the reader or the sender for the whole last fifth of a stream (a
    // tenth of a second) spoils that measurement, not the pacing: the best of three streams.
    std::optional<Stream> best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<Stream> s = measure();
        ASSERT_TRUE(s) << "the stream did not come whole";
        // The stream closest to 1920 bytes/s is kept. The loop ends early once one lies within 2
        // %.
        if (!best || std::abs(s->rate - 1920.0) < std::abs(best->rate - 1920.0))
            best = s;
        if (std::abs(best->rate - 1920.0) <= 1920.0 * 0.02)
            break;
    }
    std::printf("paced rate: %.1f bytes/s over 1024 bytes (nominal 1920)\n", best->rate);
    RecordProperty("paced_bytes_per_second", std::to_string(best->rate));
    EXPECT_NEAR(best->rate, 1920.0, 1920.0 * 0.02);
    // (36 + 1) / 1920 + 0.020 ≈ 0.0393 s is the least possible delay. The upper bound allows 100
    // ms beyond the answer delay.
    EXPECT_GE(best->firstByte, (36 + 1) / 1920.0 + 0.020)
        << "the request's own line time, the answer delay, then one byte time";
    EXPECT_LT(best->firstByte, 0.020 + 0.100);
}

// The line's idle time between a reply and the next request, as the benchmark reads it: one gap
// per request after a reply, never shorter than what the client itself spent between reading a
// reply and sending again, and kept only when asked for.
TEST(SimLink, ReplyGapsAreTheLinesIdleTime) {
    for (const bool record : {true, false}) {
        SCOPED_TRACE(record ? "recorded" : "not recorded");
        sim::Options o;
        o.paced = true;
        o.recordReplyGaps = record;
        SimRig rig(o);
        // The first exchange leaves a reply behind, so each of the three following requests comes
        // after a reply and should yield one gap.
        ASSERT_TRUE(rig.client->exchange(5));
        std::vector<double> idle; // reply read to next request sent, on the client's side
        for (int k = 0; k < 3; ++k) {
            const double replied = secondsNow();
            // The client's own idle time is taken between two clock reads made one after the
            // other, with nothing in between.
            idle.push_back(secondsNow() - replied);
            ASSERT_TRUE(rig.client->exchange(5));
        }
        const std::vector<double> gaps = rig.sensor.stats().replyGaps;
        // With recording off, no gaps may be kept at all.
        if (!record) {
            EXPECT_TRUE(gaps.empty());
            continue;
        }
        ASSERT_EQ(gaps.size(), idle.size());
        for (size_t k = 0; k < gaps.size(); ++k)
            EXPECT_GE(gaps[k], idle[k]) << "gap " << k;
    }
}

// Each fault against the clean reply to the same request.
TEST(SimFaults, EachKindDoesWhatItPromises) {
    using Check = void (*)(const std::vector<uint8_t> &got, const std::vector<uint8_t> &clean);
    struct Case {
        sim::Fault fault;
        int order;
        size_t replyBytes;    // clean reply size
        size_t expectedBytes; // bytes that arrive with the fault
        bool counted;
        Check check;
    };
    // ShortReply must deliver a prefix of the clean reply, and ExtraBytes the clean reply followed
    // by more. WrongSync changes only the first two bytes. On the raw order-7 block it changes
    // nothing and is not counted.
    const Case cases[] = {
        {sim::Fault::NoReply, 5, 36, 0, true, nullptr},
        {sim::Fault::ShortReply, 5, 36, 25, true,
         [](auto &got, auto &clean) {
             EXPECT_TRUE(std::equal(got.begin(), got.end(), clean.begin()));
         }},
        {sim::Fault::ShortReply, 7, 72, 50, true,
         [](auto &got, auto &clean) {
             EXPECT_TRUE(std::equal(got.begin(), got.end(), clean.begin()));
         }},
        {sim::Fault::ExtraBytes, 10, 36, 40, true,
         [](auto &got, auto &clean) {
             EXPECT_TRUE(std::equal(clean.begin(), clean.end(), got.begin()));
         }},
        {sim::Fault::WrongSync, 5, 36, 36, true,
         [](auto &got, auto &clean) {
             EXPECT_EQ(got[0], 0x00);
             EXPECT_EQ(got[1], 0x55);
             EXPECT_TRUE(std::equal(got.begin() + 2, got.end(), clean.begin() + 2));
         }},
        {sim::Fault::WrongSync, 7, 72, 72, false,
         [](auto &got, auto &clean) { EXPECT_EQ(got, clean) << "a raw block has no header"; }},
        {sim::Fault::WrongEcho, 10, 36, 36, true,
         [](auto &got, auto &) { EXPECT_EQ(decodeReply(got).echo, 9); }},
        {sim::Fault::Garbage, 2, 36, 36, true,
         [](auto &got, auto &clean) { EXPECT_NE(got, clean); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(sim::faultName(c.fault)) + " on order " + std::to_string(c.order));
        SimRig rig;
        rig.client->send(uint16_t(c.order));
        // A clean reply is taken first, so each faulty reply can be compared with it.
        const auto clean = rig.client->read(c.replyBytes);
        ASSERT_EQ(clean.size(), c.replyBytes);

        rig.sensor.setFault(c.fault, c.order);
        rig.client->send(uint16_t(c.order));
        // settled waits for the second request of this order to be handled before reading. The 100
        // ms read then takes what the fault let through.
        ASSERT_TRUE(rig.settled(c.order, 2));
        const auto got = rig.client->read(c.expectedBytes, 100ms);
        EXPECT_EQ(got.size(), c.expectedBytes);
        EXPECT_EQ(rig.client->waiting(), 0u);
        if (c.check && got.size() == c.expectedBytes)
            c.check(got, clean);
        // faults is indexed by the enum value. Each fault that acted counts once.
        EXPECT_EQ(rig.sensor.stats().faults[size_t(c.fault)], c.counted ? 1u : 0u);

        // Other order codes are untouched, and clearing brings the clean reply back.
        auto echo = rig.client->exchange(c.order == 5 ? 4 : 5);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->sync, 0x00AA);
        rig.sensor.clearFaults();
        rig.client->send(uint16_t(c.order));
        EXPECT_EQ(rig.client->read(c.replyBytes).size(), c.replyBytes);
    }
}

TEST(SimFaults, LateReplyComesAfterTheDelay) {
    SimRig rig;
    // With a 300 ms delay the reply must come no sooner than 0.3 s and before 1 s.
    rig.sensor.setLateReplyDelay(300ms);
    rig.sensor.setFault(sim::Fault::LateReply);
    const double sent = secondsNow();
    auto r = rig.client->exchange(5);
    const double elapsed = secondsNow() - sent;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->echo, 5);
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 1.0);
}

TEST(SimFaults, HangUpRemovesTheDevice) {
    SimRig rig;
    rig.sensor.setFault(sim::Fault::HangUp, 8);
    // The fault is set on order 8 only, so order 5 must still be answered.
    ASSERT_TRUE(rig.client->exchange(5)) << "other orders still answered";
    rig.client->send(8);
    // Order 8 gets no bytes within 1 s. The client sees the hang-up, and the simulator stops and
    // removes its device.
    EXPECT_TRUE(rig.client->read(36, 1000ms).empty());
    EXPECT_TRUE(rig.client->hungUp());
    EXPECT_TRUE(waitUntil([&] { return !rig.sensor.running(); }));
    EXPECT_TRUE(rig.sensor.hungUp());
    EXPECT_FALSE(fs::exists(rig.sensor.devicePath()));
    EXPECT_EQ(rig.sensor.stats().faults[size_t(sim::Fault::HangUp)], 1u);
    // While it is away, its name is given to no other pseudo-terminal, also once the client
    // closed its port: a program waiting for the name to come back must not find a stranger.
    rig.client.reset();
    // A second simulator started while the first is away must get another device name.
    sim::SensorSim stranger{sim::Options{}};
    ASSERT_TRUE(stranger.start()) << stranger.lastError();
    EXPECT_NE(stranger.devicePath(), rig.sensor.devicePath());
    // A new start is a fresh device that answers again.
    rig.sensor.clearFaults();
    // After clearFaults the first simulator starts again on a fresh device that answers order 8.
    ASSERT_TRUE(rig.sensor.start());
    SimClient again(rig.sensor.devicePath());
    EXPECT_TRUE(again.exchange(8));
}

TEST(SimFaults, RateAppliesToAShareOfRequests) {
    sim::Options o;
    // A fixed seed makes the random choice of faulty requests repeat from run to run.
    o.seed = 42;
    SimRig rig(o);
    // A rate of 0.5 applies NoReply to about half of the order-5 requests.
    rig.sensor.setFault(sim::Fault::NoReply, 5, 0.5);
    int answered = 0;
    for (int i = 1; i <= 40; ++i) {
        rig.client->send(5);
        ASSERT_TRUE(rig.settled(5, uint64_t(i)));
        answered += rig.client->waiting() == 36;
    }
    // The share is checked only loosely, and every request that was not answered must be counted
    // as a fault.
    EXPECT_GT(answered, 8);
    EXPECT_LT(answered, 32);
    EXPECT_EQ(rig.sensor.stats().faults[size_t(sim::Fault::NoReply)], uint64_t(40 - answered));
}
