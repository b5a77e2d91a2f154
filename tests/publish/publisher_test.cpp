// The publisher against a real broker: what arrives, in which order, retained or not; logins,
// TLS, and a broker that goes away and comes back.

#include "publish/publisher.h"
#include "tests/publish/broker.h"
#include "tests/publish/fake_broker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace testbroker;

namespace {

// The raw JSON value of `name` in a flat object: "12", "true", "\"run\"".
std::string Field(const std::string &json, const std::string &name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return "(missing)";
    const size_t from = at + key.size();
    size_t end = from;
    if (json[from] == '"')
        end = json.find('"', from + 1) + 1;
    else
        end = json.find_first_of(",}", from);
    return json.substr(from, end - from);
}

SensorStatus Sensor(const char *serial = "00417") {
    SensorStatus s;
    s.series = "P-DUX-KA-102";
    s.firmware = "2.51";
    s.serialNumber = serial;
    s.port = "COM1 (/dev/ttyUSB0)";
    s.program = "pdux-test";
    s.programVersion = "1.0";
    return s;
}

MeasurementFrame Frame(int i) {
    MeasurementFrame f;
    f.Ledge = uint16_t(i);
    f.Redge = uint16_t(i + 100);
    f.Mvalue = uint16_t(i + 50);
    f.umValue = uint32_t(i * 1000 + 7);
    f.anaMax = uint16_t(i + 3);
    f.anaMin = uint16_t(i + 1);
    return f;
}

class PublishTest : public ::testing::Test {
protected:
    void StartBroker(const std::vector<std::pair<std::string, std::string>> &passwords = {},
                     const BrokerTls *tls = nullptr) {
        broker.Configure(passwords, tls);
        broker.Start();
    }

    // Starts publishing to the broker and names the sensor; false when it did not start.
    bool StartPublisher(PublishOptions options = {}) {
        if (options.url.empty())
            options.url = broker.Url();
        std::string error;
        EXPECT_TRUE(publisher.Start(options, error)) << error;
        publisher.PublishStatus(Sensor());
        return error.empty();
    }

    bool Connected(double seconds = 20) {
        return Eventually([this] { return publisher.State().state == BrokerState::CONNECTED; },
                          seconds);
    }

    std::string WriteFile(const std::string &name, const std::string &text) {
        const std::string path = folder.path + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    TempFolder folder;
    Broker broker{folder.path};
    Publisher publisher;
};

TEST(Payload, ParametersByNameInThePanelsUnitsWithWord15ByFirmware) {
    ParameterSet set;
    set.power = 500;
    set.slope = 2560;              // gain 2.5 at slope scale 1024
    set.intersect = YOFFSET - 120; // offset -120 µm
    set.deltaTol = 7;
    set.trigMode = 2;
    const std::string fw251 = ParametersJson(set, 251, SLOPE_x1024);
    EXPECT_EQ(
        fw251.rfind("{\"power\":{\"value\":500,\"unit\":\"‰\",\"label\":\"Laser power\"},", 0), 0u)
        << fw251;
    EXPECT_NE(fw251.find("\"slope\":{\"value\":2.5,\"unit\":\"µm/px\""), std::string::npos);
    EXPECT_NE(fw251.find("\"intersect\":{\"value\":-120,"), std::string::npos);
    EXPECT_NE(fw251.find("\"trigMode\":{\"value\":2,"), std::string::npos);
    EXPECT_EQ(fw251.find("deltaTol"), std::string::npos);
    const std::string fw236 = ParametersJson(set, 236, SLOPE_x1024);
    EXPECT_NE(fw236.find("\"deltaTol\":{\"value\":7,"), std::string::npos);
    EXPECT_EQ(fw236.find("trigMode"), std::string::npos);
    EXPECT_EQ(fw236.back(), '}');
}

TEST(Payload, TextsAreEscapedIntoValidJson) {
    const std::pair<std::string, std::string> cases[] = {
        {"P-DUX \"KA\" \\ 1", "P-DUX \\\"KA\\\" \\\\ 1"},
        {"tab\there\x01", "tab\\u0009here\\u0001"},
        {"caf\xE9", "caf\xC3\xA9"},                           // a Latin-1 byte
        {"\xC2\xB5m \xE2\x80\xB0", "\xC2\xB5m \xE2\x80\xB0"}, // UTF-8 kept
        {"\xE2\x80", "\xC3\xA2\\u0080"},                      // a cut sequence is Latin-1
        {"\x1B[2J \x7F \x9B \xC2\x9B", "\\u001b[2J \\u007f \\u009b \\u009b"}, // C0, DEL, C1
    };
    for (const auto &[text, escaped] : cases)
        EXPECT_EQ(JsonEscaped(text), escaped) << text;
    EXPECT_EQ(SerialTopicLevel(""), "unknown");
    EXPECT_EQ(SerialTopicLevel("a/b+c#d"), "a_b_c_d");
}

TEST(BrokerUrl, ReadsWhatItMayAndSaysWhatIsWrong) {
    struct Case {
        const char *url;
        bool ok;
        bool tls;
        const char *host;
        int port;
        const char *prefix; // or the start of the error
    };
    const Case cases[] = {
        {"mqtt://broker.plant/pdux", true, false, "broker.plant", 1883, "pdux"},
        {"mqtts://broker:8884/plant/line3/", true, true, "broker", 8884, "plant/line3"},
        {"mqtts://10.0.0.5/pdux", true, true, "10.0.0.5", 8883, "pdux"},
        {"mqtt://[::1]:1999/pdux", true, false, "::1", 1999, "pdux"},
        {"http://broker/pdux", false, false, "", 0, "the broker URL must begin with"},
        {"mqtt://broker", false, false, "", 0, "the broker URL names no topic prefix"},
        {"mqtt:///pdux", false, false, "", 0, "the broker URL names no host"},
        {"mqtt://broker:0/pdux", false, false, "", 0, "the broker URL's port must lie"},
        {"mqtt://broker:70000/pdux", false, false, "", 0, "the broker URL's port must lie"},
        {"mqtt://broker:x1/pdux", false, false, "", 0, "the broker URL's port 'x1'"},
        {"mqtt://broker/pdux/#", false, false, "", 0, "the topic prefix 'pdux/#'"},
        {"mqtt://broker/a//b", false, false, "", 0, "the topic prefix 'a//b'"},
        {"mqtt://user:secret@broker/pdux", false, false, "", 0, "the broker URL must not hold"},
        // What every broker would take without a word and never pass on.
        {"mqtt://broker/$SYS/pdux", false, false, "", 0,
         "the topic prefix '$SYS/pdux' must not begin with '$'"},
        {"mqtt://broker/$pdux", false, false, "", 0, "the topic prefix '$pdux' must not begin"},
        {"mqtt://broker/pdux\xC3", false, false, "", 0, "the topic prefix is not valid UTF-8"},
        {"mqtt://broker/\xC0\xAFpdux", false, false, "", 0, "the topic prefix is not valid UTF-8"},
        {"mqtt://broker/\xED\xA0\x80", false, false, "", 0, "the topic prefix is not valid UTF-8"},
        {"mqtt://broker/pd\tux", false, false, "", 0, "the topic prefix must not hold control"},
        {"mqtt://broker/pdux\x1B[2J", false, false, "", 0,
         "the topic prefix must not hold control"},
        {"mqtt://broker/pdux\x7F", false, false, "", 0, "the topic prefix must not hold control"},
        {"mqtt://broker/p\xC3\xA4"
         "dux/$x/\xF0\x9F\x93\x8F",
         true, false, "broker", 1883,
         "p\xC3\xA4"
         "dux/$x/\xF0\x9F\x93\x8F"}, // UTF-8, '$' past the start
    };
    // The longest prefix taken, and one byte more.
    const std::string longest(1024, 'p');
    BrokerAddress address;
    std::string why;
    EXPECT_TRUE(ParseBrokerUrl("mqtt://broker/" + longest, address, why)) << why;
    EXPECT_FALSE(ParseBrokerUrl("mqtt://broker/" + longest + "p", address, why));
    EXPECT_EQ(why, "the topic prefix is longer than 1024 bytes");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        BrokerAddress a;
        std::string error;
        ASSERT_EQ(ParseBrokerUrl(c.url, a, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(a.tls, c.tls);
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
            EXPECT_EQ(a.prefix, c.prefix);
        } else {
            EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
            EXPECT_EQ(error.find("secret"), std::string::npos);
        }
    }
}

// The environment variable is cleared once read (a child would inherit it); a password file that
// others may read is warned of, as ssh does of a private key.
TEST_F(PublishTest, PasswordComesFromTheFileOrTheEnvironmentAndIsNeverInAMessage) {
    const std::string file = WriteFile("password", "s3cret\r\nsecond line\n");
    chmod(file.c_str(), 0644);
    const std::string own = WriteFile("own", "s3cret\n");
    chmod(own.c_str(), 0600);
    const std::string empty = WriteFile("empty", "\n");
    chmod(empty.c_str(), 0600);
    struct Case {
        const char *user;
        std::string file;
        const char *environment; // nullptr: unset
        bool ok;
        const char *password; // or the start of the error
        bool warned;          // that others can read the file
    };
    const Case cases[] = {
        {"plant", file, "other", true, "s3cret", true},
        {"plant", own, nullptr, true, "s3cret", false},
        {"plant", "", "fromenv", true, "fromenv", false},
        {"", "", nullptr, true, "", false},
        {"", file, nullptr, false, "--mqtt-password-file needs --mqtt-user", false},
        {"", "", "fromenv", false, "PDUX_MQTT_PASSWORD is set but no --mqtt-user", false},
        {"plant", folder.path + "/none", nullptr, false, "cannot read the password file", false},
        {"plant", folder.path, nullptr, false, "the password file", false},
        {"plant", empty, nullptr, false, "the password file", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + " " + (c.environment ? c.environment : "(unset)"));
        if (c.environment)
            setenv("PDUX_MQTT_PASSWORD", c.environment, 1);
        else
            unsetenv("PDUX_MQTT_PASSWORD");
        PublishOptions options;
        options.user = c.user;
        options.passwordFile = c.file;
        std::string password, error;
        std::vector<std::string> warnings;
        EXPECT_EQ(ReadBrokerPassword(options, password, error, warnings), c.ok) << error;
        // Read from the environment: gone from it.
        EXPECT_EQ(std::getenv("PDUX_MQTT_PASSWORD") != nullptr, c.environment && !c.file.empty());
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "the password file " + c.file +
                                       " can be read by others (permissions 0644): let its owner "
                                       "alone read it (chmod 600 " +
                                       c.file + ")");
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        if (c.ok) {
            EXPECT_EQ(password, c.password);
        } else {
            EXPECT_EQ(error.rfind(c.password, 0), 0u) << error;
            EXPECT_EQ(error.find("s3cret"), std::string::npos);
            EXPECT_EQ(error.find("fromenv"), std::string::npos);
        }
    }
    unsetenv("PDUX_MQTT_PASSWORD");
}

TEST_F(PublishTest, ThousandUnpacedFramesArriveInOrderWithTheirFields) {
    StartBroker();
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#"));
    ASSERT_TRUE(StartPublisher());
    ASSERT_TRUE(Connected()) << publisher.State().reason;
    constexpr int FRAMES = 1000;
    for (int i = 0; i < FRAMES; ++i)
        publisher.PublishMeasurement(Frame(i), i % 2 == 0, i % 3 == 0);
    const std::string topic = "pdux/00417/measurement";
    ASSERT_TRUE(sub.WaitFor([&](auto &m) { return CountWith(m, topic, "") >= FRAMES; }))
        << sub.On(topic).size() << " arrived, " << publisher.DroppedCount() << " dropped";
    EXPECT_EQ(publisher.DroppedCount(), 0u);

    const std::vector<Message> got = sub.On(topic);
    ASSERT_EQ(got.size(), size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i) {
        const std::string &json = got[i].payload;
        SCOPED_TRACE(json);
        ASSERT_EQ(Field(json, "left_edge_px"), std::to_string(i));
        EXPECT_EQ(Field(json, "right_edge_px"), std::to_string(i + 100));
        EXPECT_EQ(Field(json, "measured_px"), std::to_string(i + 50));
        char mm[32];
        std::snprintf(mm, sizeof mm, "%d.007", i);
        EXPECT_EQ(Field(json, "measured_mm"), mm);
        EXPECT_EQ(Field(json, "in_tolerance"), i % 2 == 0 ? "true" : "false");
        EXPECT_EQ(Field(json, "analog_max_px"), std::to_string(i + 3));
        EXPECT_EQ(Field(json, "analog_min_px"), std::to_string(i + 1));
        EXPECT_EQ(Field(json, "mode"), i % 3 == 0 ? "\"video\"" : "\"run\"");
        EXPECT_FALSE(got[i].retained);
    }
    // 2026-12-17T16:02:03.456+01:00
    const std::string time = Field(got[0].payload, "time");
    EXPECT_EQ(time.size(), 31u) << time;
    EXPECT_EQ(time[11], 'T');
    EXPECT_EQ(time[20], '.');

    // The status is kept by the broker for a subscriber that comes later.
    Subscriber late;
    ASSERT_TRUE(late.Subscribe(broker.port, "pdux/+/status"));
    ASSERT_TRUE(late.WaitFor([](auto &m) { return !m.empty(); }));
    const Message status = late.Messages().front();
    EXPECT_EQ(status.topic, "pdux/00417/status");
    EXPECT_TRUE(status.retained);
    EXPECT_EQ(status.payload, "{\"state\":\"online\",\"series\":\"P-DUX-KA-102\","
                              "\"firmware\":\"2.51\",\"serial_number\":\"00417\","
                              "\"port\":\"COM1 (/dev/ttyUSB0)\",\"program\":\"pdux-test\","
                              "\"program_version\":\"1.0\"}");
}

TEST_F(PublishTest, RateLimitsTheMeasurementsAndStopLetsTheQueueOutBeforeOffline) {
    StartBroker();
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#"));
    PublishOptions options;
    options.rate = 20;
    ASSERT_TRUE(StartPublisher(options));
    ASSERT_TRUE(Connected());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i)
        publisher.PublishMeasurement(Frame(i), true, false);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    publisher.Stop();
    ASSERT_TRUE(
        sub.WaitFor([](auto &m) { return CountWith(m, "pdux/00417/status", "\"offline\"") > 0; }));
    const size_t sent = sub.On("pdux/00417/measurement").size();
    EXPECT_GE(sent, 1u);
    EXPECT_LE(double(sent), elapsed * options.rate + 2) << "in " << elapsed << " s";
}

TEST_F(PublishTest, AnotherSensorMovesTheTopicsAndLeavesOfflineBehind) {
    StartBroker();
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/+/status"));
    ASSERT_TRUE(StartPublisher());
    ASSERT_TRUE(
        sub.WaitFor([](auto &m) { return CountWith(m, "pdux/00417/status", "online") > 0; }));
    publisher.PublishStatus(Sensor("S/N 7#"));
    ASSERT_TRUE(sub.WaitFor([](auto &m) {
        return CountWith(m, "pdux/00417/status", "\"offline\"") > 0 &&
               CountWith(m, "pdux/S_N 7_/status", "\"online\"") > 0;
    }));
    EXPECT_EQ(publisher.TopicBase(), "pdux/S_N 7_");
}

TEST_F(PublishTest, LoginIsCheckedAndAWrongPasswordIsRefusedPlainly) {
    StartBroker({{"plant", "right-one"}});
    struct Case {
        const char *password;
        BrokerState state;
    };
    for (const Case &c :
         {Case{"right-one", BrokerState::CONNECTED}, Case{"wrong-one", BrokerState::REFUSED}}) {
        SCOPED_TRACE(c.password);
        PublishOptions options;
        options.url = broker.Url();
        options.user = "plant";
        options.passwordFile = WriteFile("password", c.password);
        Publisher p;
        std::string error;
        ASSERT_TRUE(p.Start(options, error)) << error;
        p.PublishStatus(Sensor());
        ASSERT_TRUE(Eventually([&] { return p.State().state == c.state; }))
            << BrokerStatusText(p.State(), 0);
        const std::string text = BrokerStatusText(p.State(), p.DroppedCount());
        if (c.state == BrokerState::REFUSED) {
            EXPECT_EQ(text, "Broker: refused\nwrong user name or password");
        }
        EXPECT_EQ(text.find(c.password), std::string::npos);
    }
}

// A CA, and a broker certificate it signed for 127.0.0.1, made with the openssl program.
BrokerTls MakeCertificates(const std::string &dir, const std::string &name) {
    const std::string ca = dir + "/" + name;
    const std::string commands =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
        " test CA' -keyout " + name + ".key -out " + name +
        ".crt && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + name +
        "-server.key -out " + name + "-server.csr && printf 'subjectAltName=IP:127.0.0.1' > " +
        name + ".ext && openssl x509 -req -in " + name + "-server.csr -CA " + name +
        ".crt -CAkey " + name + ".key -CAcreateserial -days 2 -extfile " + name + ".ext -out " +
        name + "-server.crt";
    EXPECT_EQ(std::system((commands + " >/dev/null 2>&1").c_str()), 0) << commands;
    return {ca + ".crt", ca + "-server.crt", ca + "-server.key"};
}

TEST_F(PublishTest, TlsWithTheBrokersCaAndOnlyWithIt) {
    const BrokerTls tls = MakeCertificates(folder.path, "plant");
    const BrokerTls other = MakeCertificates(folder.path, "other");
    StartBroker({}, &tls);
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#", &tls));

    PublishOptions options;
    options.url = broker.Url("mqtts");
    options.cafile = other.cafile;
    Publisher stranger;
    std::string error;
    ASSERT_TRUE(stranger.Start(options, error)) << error;
    stranger.PublishStatus(Sensor("00001"));

    options.cafile = tls.cafile;
    ASSERT_TRUE(StartPublisher(options));
    ASSERT_TRUE(Connected()) << publisher.State().reason;
    publisher.PublishMeasurement(Frame(1), true, false);
    ASSERT_TRUE(sub.WaitFor(
        [](auto &m) { return CountWith(m, "pdux/00417/measurement", "\"left_edge_px\":1,") > 0; }));
    // The one with the wrong CA never got in.
    EXPECT_NE(stranger.State().state, BrokerState::CONNECTED);
    EXPECT_EQ(sub.On("pdux/00001/status").size(), 0u);
}

TEST_F(PublishTest, BrokerGoneAndBackAcquisitionGoesOnPublishingResumes) {
    StartBroker();
    ASSERT_TRUE(StartPublisher());
    ASSERT_TRUE(Connected());
    // The acquisition: frames as fast as a loop makes them, each handed over without waiting.
    std::atomic<bool> acquiring{true};
    std::atomic<int> frames{0};
    std::thread acquisition([&] {
        while (acquiring) {
            publisher.PublishMeasurement(Frame(frames % 60000), true, false);
            ++frames;
            std::this_thread::sleep_for(200us);
        }
    });
    broker.Kill();
    ASSERT_TRUE(Eventually([&] { return publisher.State().state == BrokerState::RECONNECTING; }));
    const int framesWhenGone = frames;
    const uint64_t droppedWhenGone = publisher.DroppedCount();
    ASSERT_TRUE(Eventually([&] {
        return frames > framesWhenGone + 200 && publisher.DroppedCount() > droppedWhenGone + 100;
    })) << "the acquisition stalled or frames were not counted as dropped";
    EXPECT_NE(
        BrokerStatusText(publisher.State(), publisher.DroppedCount()).find("messages dropped"),
        std::string::npos);

    broker.Start();
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#"));
    ASSERT_TRUE(Connected(40)) << BrokerStatusText(publisher.State(), publisher.DroppedCount());
    // The status is said again to a broker that forgot it, and measurements flow again.
    EXPECT_TRUE(sub.WaitFor([](auto &m) {
        return CountWith(m, "pdux/00417/status", "online") > 0 &&
               CountWith(m, "pdux/00417/measurement", "") > 10;
    }));
    acquiring = false;
    acquisition.join();
}

// The CPU time of every thread of this process but the calling one, in seconds.
double OtherThreadsCpu() {
    timespec process{}, self{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &self);
    return double(process.tv_sec - self.tv_sec) + double(process.tv_nsec - self.tv_nsec) / 1e9;
}

// A publisher connected to `fake`, which has accepted it.
void ConnectTo(FakeBroker &fake, const BrokerTls *tls, Publisher &publisher) {
    PublishOptions options;
    options.url = fake.Url();
    if (tls)
        options.cafile = tls->cafile;
    std::string error;
    ASSERT_TRUE(publisher.Start(options, error)) << error;
    publisher.PublishStatus(Sensor());
    ASSERT_TRUE(fake.Accept());
    ASSERT_TRUE(Eventually([&] { return publisher.State().state == BrokerState::CONNECTED; }))
        << publisher.State().reason;
}

// A broker that floods the client with packets it never asked for is read at a bounded pace (a
// client that only publishes receives a few packets a minute): in 2 s the broker gets no more
// into it than the socket buffers hold and the pace lets through, where it used to push what a
// core could read, at 80% of a core. The connection stays up. Plain and through TLS.
TEST(BrokerFlood, IsReadAtABoundedPace) {
    TempFolder folder;
    const BrokerTls certificates = MakeCertificates(folder.path, "flood");
    // Sixteen packets of a kilobyte: one TLS record.
    std::string packets;
    for (int i = 0; i < 16; ++i)
        packets += FakeBroker::Publish(1000);
    for (const BrokerTls *tls : {static_cast<const BrokerTls *>(nullptr), &certificates}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        FakeBroker fake(tls);
        Publisher publisher;
        ConnectTo(fake, tls, publisher);
        if (HasFatalFailure())
            return;
        const double cpuBefore = OtherThreadsCpu();
        const auto start = std::chrono::steady_clock::now();
        const uint64_t taken = fake.Flood(packets, 2.0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = OtherThreadsCpu() - cpuBefore;
        EXPECT_LT(taken, uint64_t(24) << 20);
        EXPECT_EQ(publisher.State().state, BrokerState::CONNECTED) << publisher.State().reason;
        std::printf("flood, %s: the broker got %.1f MB into the client in %.1f s; the client used "
                    "%.1f%% of a core\n",
                    tls ? "TLS" : "plain", double(taken) / 1e6, seconds, 100 * cpu / seconds);
    }
}

// A broker that announces a packet of 256 MB (the longest MQTT allows) is left at once, before
// any room is made for it: the client takes no packet longer than 4096 bytes. The library would
// allocate it all and fill it as the bytes came. Plain and through TLS.
TEST(BrokerHugePacket, EndsTheConnectionBeforeRoomIsMade) {
    TempFolder folder;
    const BrokerTls certificates = MakeCertificates(folder.path, "huge");
    const std::string body(16000, 'x');
    for (const BrokerTls *tls : {static_cast<const BrokerTls *>(nullptr), &certificates}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        FakeBroker fake(tls);
        Publisher publisher;
        ConnectTo(fake, tls, publisher);
        if (HasFatalFailure())
            return;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const uint64_t taken = fake.Flood(FakeBroker::PublishHeader(268435455) + body, 5.0);
        ASSERT_TRUE(
            Eventually([&] { return publisher.State().state == BrokerState::RECONNECTING; }, 20));
        EXPECT_EQ(publisher.State().reason,
                  "the broker at 127.0.0.1:" + std::to_string(fake.port) +
                      " sent a packet of 268435455 bytes (a client that only publishes takes "
                      "4096 at most)");
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kB";
        EXPECT_LT(taken, uint64_t(16) << 20);
    }
}

} // namespace
