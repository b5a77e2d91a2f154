// The window program publishing against a real broker and the simulated sensor: every drawn frame
// in run and video mode, the parameter set after GET and SEND, the broker's state beside the
// connection indicator, an outage of the broker in the middle of run mode, and the last will of a
// program that is killed.

#include "app/publishing.h"
#include "tests/e2e/program_fixture.h"
#include "tests/publish/broker.h"
#include "tests/support/child_program.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>

using namespace testbroker;

namespace {

constexpr const char *STATUS = "pdux/00417/status";
constexpr const char *MEASUREMENT = "pdux/00417/measurement";
constexpr const char *PARAMETERS = "pdux/00417/parameters";

std::string BrokerLabel() {
    char text[512] = {};
    GetCtrlVal(panels.pHandle, PANEL_BROKER, text, sizeof text);
    return text;
}

class PublishingProgram : public ProgramTest {
protected:
    void SetUp() override {
        broker.Configure();
        broker.Start();
        ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#"));
        PublishOptions options;
        options.url = broker.Url();
        std::string error;
        ASSERT_TRUE(window.publishing.Start(options, error)) << error;
        ProgramTest::SetUp();
    }
    void TearDown() override {
        ProgramTest::TearDown();
        window.publishing.Stop();
    }

    // Lets the program run until `done` holds for what the subscriber has.
    bool UntilArrived(const std::function<bool(const std::vector<Message> &)> &done,
                      double seconds = 20) {
        return Until([&] { return done(sub.Messages()); }, seconds);
    }

    TempFolder folder;
    Broker broker{folder.path};
    Subscriber sub;
};

TEST_F(PublishingProgram, EveryDrawnFrameInRunAndVideoModeWithItsMode) {
    ASSERT_TRUE(UntilArrived([](auto &m) { return CountWith(m, STATUS, "\"online\"") > 0; }));
    const int p = panels.pHandle;
    const char *previous = nullptr;
    for (const int button : {PANEL_RUN, PANEL_VIDEO}) {
        const char *mode = button == PANEL_RUN ? "\"mode\":\"run\"" : "\"mode\":\"video\"";
        SCOPED_TRACE(mode);
        const size_t before = sub.On(MEASUREMENT).size();
        const size_t ofModeBefore = CountWith(sub.On(MEASUREMENT), MEASUREMENT, mode);
        const uint64_t requests = sensorSim->requestCount(int(ORDER_MEASUREMENT));
        OnTick([&] {
            if (sensorSim->requestCount(int(ORDER_MEASUREMENT)) >= requests + 40)
                ClickCtrl(p, PANEL_STOP);
        });
        ASSERT_EQ(ClickCtrl(p, button), 0);
        OnTick(nullptr);
        // Each answered request is one drawn frame; the last request may go unanswered.
        const uint64_t asked = sensorSim->requestCount(int(ORDER_MEASUREMENT)) - requests;
        ASSERT_TRUE(UntilArrived([&](auto &m) {
            return CountWith(m, MEASUREMENT, mode) + 1 >= ofModeBefore + asked;
        })) << CountWith(sub.On(MEASUREMENT), MEASUREMENT, mode) - ofModeBefore
            << " of " << asked;
        // In the order drawn: the last frames of the pass before may still have been on their
        // way when this pass began, then this pass's frames only.
        const std::vector<Message> got = sub.On(MEASUREMENT);
        size_t i = before;
        while (previous && i < got.size() && got[i].payload.find(previous) != std::string::npos)
            ++i;
        EXPECT_LE(got.size() - i, asked);
        for (; i < got.size(); ++i)
            EXPECT_NE(got[i].payload.find(mode), std::string::npos) << got[i].payload;
        previous = mode;
    }
    EXPECT_EQ(window.publishing.Dropped(), 0u);
    EXPECT_TRUE(Until([] { return BrokerLabel() == "Broker: connected"; }, 5)) << BrokerLabel();
}

TEST_F(PublishingProgram, ParametersAfterGetAndSend) {
    ASSERT_TRUE(UntilArrived([](auto &m) { return CountWith(m, PARAMETERS, "\"power\"") > 0; }))
        << "the start-up's read was not published";
    const int p = panels.pHandle;
    SetCtrlVal(p, PANEL_POWER, 321);
    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    ASSERT_TRUE(UntilArrived(
        [](auto &m) { return CountWith(m, PARAMETERS, "\"power\":{\"value\":321,") > 0; }));
    // GET shows the sensor's value again over an edit, and says so on the broker too.
    const size_t sent = sub.On(PARAMETERS).size();
    SetCtrlVal(p, PANEL_POWER, 111);
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    ASSERT_TRUE(UntilArrived([&](auto &m) { return CountWith(m, PARAMETERS, "") > sent; }));
    EXPECT_NE(sub.On(PARAMETERS).back().payload.find("\"power\":{\"value\":321,"),
              std::string::npos);
}

TEST_F(PublishingProgram, BrokerAwayAndBackRunModeGoesOnAndTheLabelCountsTheDropped) {
    ASSERT_TRUE(UntilArrived([](auto &m) { return CountWith(m, STATUS, "\"online\"") > 0; }));
    const int p = panels.pHandle;
    enum Stage { RUNNING, AWAY, BACK, DONE };
    Stage stage = RUNNING;
    uint64_t requestsWhenAway = 0;
    std::string awayLabel;
    std::unique_ptr<Subscriber> later;
    const double start = Timer();
    OnTick([&] {
        const uint64_t requests = sensorSim->requestCount(int(ORDER_MEASUREMENT));
        switch (stage) {
        case RUNNING:
            if (sub.On(MEASUREMENT).size() >= 30) {
                broker.Kill();
                requestsWhenAway = requests;
                stage = AWAY;
            }
            break;
        case AWAY:
            // The loop keeps asking the sensor while the broker is gone, and says what is lost.
            if (requests >= requestsWhenAway + 50 &&
                BrokerLabel().find("messages dropped") != std::string::npos) {
                awayLabel = BrokerLabel();
                broker.Start();
                later = std::make_unique<Subscriber>();
                later->Subscribe(broker.port, "pdux/#");
                stage = BACK;
            }
            break;
        case BACK:
            if (later->On(MEASUREMENT).size() >= 20) {
                stage = DONE;
                ClickCtrl(p, PANEL_STOP);
            }
            break;
        case DONE:
            break;
        }
        if (Timer() - start > 60)
            ClickCtrl(p, PANEL_STOP);
    });
    ASSERT_EQ(ClickCtrl(p, PANEL_RUN), 0);
    OnTick(nullptr);
    ASSERT_EQ(stage, DONE) << "stage " << stage << ", broker: " << BrokerLabel();
    EXPECT_EQ(awayLabel.rfind("Broker: reconnecting", 0), 0u) << awayLabel;
    EXPECT_GT(window.publishing.Dropped(), 0u);
    // The broker kept nothing: the status was said again.
    EXPECT_GT(CountWith(later->Messages(), STATUS, "\"online\""), 0u);
    // Connected again, in its colour, still counting what was lost.
    EXPECT_TRUE(Until(
        [p] {
            int color = -1;
            GetCtrlAttribute(p, PANEL_BROKER, ATTR_TEXT_BGCOLOR, &color);
            return color == MakeColor(27, 110, 50) &&
                   BrokerLabel().rfind("Broker: connected \u00B7 ", 0) == 0;
        },
        5))
        << BrokerLabel();
}

TEST(PublishingLogin, AWrongPasswordIsShownRefusedInPlainWordsWithoutThePassword) {
    TempFolder folder;
    Broker broker{folder.path};
    broker.Configure({{"plant", "right-one"}});
    broker.Start();
    const std::string file = folder.path + "/password";
    std::ofstream(file) << "not-the-one\n";
    char layout[PATH_BUFFER_SIZE];
    FindLayoutFile(nullptr, layout, sizeof layout);
    PublishOptions options;
    options.url = broker.Url();
    options.user = "plant";
    options.passwordFile = file;
    std::string error;
    Window window;
    ASSERT_TRUE(window.publishing.Start(options, error)) << error;
    ASSERT_EQ(StartUp(window, layout), 0);
    const bool refused =
        WaitFor([] { return BrokerLabel().find("refused") != std::string::npos; }, 20);
    const std::string label = BrokerLabel();
    ShutDown(window);
    window.publishing.Stop();
    ASSERT_TRUE(refused) << label;
    EXPECT_EQ(label, "Broker: refused\nwrong user name or password");
}

// The real program, killed: the broker says "offline" for it, and keeps saying it.
TEST(PublishingProgramKilled, TheLastWillSaysOfflineAndIsRetained) {
    TempFolder folder;
    Broker broker{folder.path};
    broker.Configure();
    broker.Start();
    Subscriber sub;
    ASSERT_TRUE(sub.Subscribe(broker.port, "pdux/#"));
    const ChildProgram program =
        StartChildProgram(PDUX_KA_PROGRAM, {"--simulate", "--publish", broker.Url()}, "offscreen");
    ASSERT_GT(program.pid, 0);
    const bool online =
        sub.WaitFor([](auto &m) { return CountWith(m, STATUS, "\"online\"") > 0; }, 30);
    kill(program.pid, SIGKILL);
    waitpid(program.pid, nullptr, 0);
    close(program.out);
    close(program.err);
    ASSERT_TRUE(online);
    ASSERT_TRUE(sub.WaitFor([](auto &m) { return CountWith(m, STATUS, "\"offline\"") > 0; }));
    Subscriber later;
    ASSERT_TRUE(later.Subscribe(broker.port, STATUS));
    ASSERT_TRUE(later.WaitFor([](auto &m) { return !m.empty(); }));
    const Message kept = later.Messages().front();
    EXPECT_TRUE(kept.retained);
    EXPECT_NE(kept.payload.find("\"state\":\"offline\",\"series\":\"P-DUX-KA-102\""),
              std::string::npos)
        << kept.payload;
}

} // namespace
