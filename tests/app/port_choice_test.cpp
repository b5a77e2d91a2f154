// The port ring's "Other..." entry and the connection indicator's words for a port that does not
// open.

#include "app_fixture.h"

#include "app/connection.h"

#include "tests/support/pty_pair.h"

namespace {

int RingCount() {
    int count = 0;
    GetNumListItems(panels.pHandle, PANEL_COMPORT, &count);
    return count;
}

std::string RingLabel(int index) {
    char label[320] = {};
    GetLabelFromIndex(panels.pHandle, PANEL_COMPORT, index, label, sizeof label);
    return label;
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

class PortChoice : public AppTest {
protected:
    void SetUp() override {
        // Only the ports a test maps: the lowest free number must not depend on the machine.
        for (int port = 1; port <= MAX_COM_PORT; ++port)
            MapComPort(port, "");
    }
    void TearDown() override {
        SetPromptPopupHook(nullptr);
        AppTest::TearDown();
    }
    // Answers the "Other..." prompt with `answer` (nullptr: cancels) and counts the prompts.
    void AnswerPrompt(const char *answer) {
        SetPromptPopupHook([this, answer](const PromptRequest &, std::string &response) {
            ++prompts_;
            if (!answer)
                return 0;
            response = answer;
            return 1;
        });
    }
    int prompts_ = 0;
};

// Ports 1 and 2 are taken by devices that do not open; a typed device gets number 3, joins the
// ring above "Other..." and the port change connects to the sensor there. Typing it again finds
// the same number.
TEST_F(PortChoice, TypedDeviceGetsTheLowestFreeNumberAndConnects) {
    auto sensor = MakeSensor("default");
    MapComPort(2, "/nonexistent/ttyPDUX2");
    Start("/nonexistent/ttyPDUX1");
    const int p = panels.pHandle;
    ASSERT_EQ(TextVal(p, PANEL_STATUS), "No serial port found");
    ASSERT_EQ(TextVal(p, PANEL_CONNECTION).rfind("Port not open: COM1", 0), 0u);
    EXPECT_EQ(RingLabel(RingCount() - 1), "Other...");

    AnswerPrompt(sensor->devicePath().c_str());
    ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, PORT_OTHER), 0);
    EXPECT_EQ(prompts_, 1);
    EXPECT_EQ(ComPortDevice(3), sensor->devicePath());
    EXPECT_EQ(window().sensor.link.com, 3);
    EXPECT_EQ(IntVal(p, PANEL_COMPORT), 3);
    EXPECT_EQ(TextVal(p, PANEL_COMPORT), "COM3  " + sensor->devicePath());
    ASSERT_EQ(RingCount(), 4);
    EXPECT_EQ(RingLabel(3), "Other...");
    EXPECT_EQ(sensor->requestCount(2), 1u); // identified and its parameters read
    EXPECT_EQ(TextVal(p, PANEL_STATUS).rfind(sensor->profile().firmware, 0), 0u)
        << TextVal(p, PANEL_STATUS);
    // Open now: the indicator names the sensor instead of the failed port 1.
    EXPECT_EQ(TextVal(p, PANEL_CONNECTION).rfind("Connected: ", 0), 0u);

    ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, PORT_OTHER), 0);
    EXPECT_EQ(window().sensor.link.com, 3);
    EXPECT_EQ(ComPortDevice(4), "");
    EXPECT_EQ(RingCount(), 4);
    EXPECT_EQ(sensor->requestCount(2), 2u);
}

// Cancelling the prompt, or answering nothing, leaves the link and the ring as they were: the
// port is not closed, no frame is sent and no number is mapped.
TEST_F(PortChoice, CancelChangesNothing) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    const std::string status = TextVal(p, PANEL_STATUS);
    const int entries = RingCount();
    const uint64_t echoes = sensor->requestCount(5);

    for (const char *answer : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(answer ? "empty answer" : "cancel");
        AnswerPrompt(answer);
        ASSERT_EQ(OperateCtrl(p, PANEL_COMPORT, PORT_OTHER), 0);
        EXPECT_EQ(window().sensor.link.com, 1);
        EXPECT_EQ(IntVal(p, PANEL_COMPORT), 1);
        EXPECT_EQ(RingCount(), entries);
        EXPECT_EQ(ComPortDevice(2), "");
        EXPECT_GE(GetInQLen(1), 0); // still open
        EXPECT_EQ(sensor->requestCount(5), echoes);
        EXPECT_EQ(TextVal(p, PANEL_STATUS), status);
    }
    EXPECT_EQ(prompts_, 2);
}

// The status line keeps the described text; the connection indicator names the port, the
// device, the cause and what to do.
TEST_F(PortChoice, DetailsLineExplainsAPortThatDoesNotOpen) {
    PtyPair line;
    // Qt locks a serial device: a second opener finds it in use.
    MapComPort(9, line.slavePath());
    ASSERT_GE(OpenComConfig(9, "", 19200, 0, 8, 1, 64, 64), 0);

    struct Case {
        std::string device;
        const char *status;
        const char *detail;
    };
    const Case cases[] = {
        {::testing::TempDir(), "Cannot open port",
         ": not a serial device \u2014 choose another port"},
        {"/nonexistent/ttyPDUX", "No serial port found",
         ": no such device \u2014 check the cable or choose another port"},
        {line.slavePath(), "Cannot open port",
         ": in use by another program \u2014 close the other program that uses it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        Start(c.device);
        const int p = panels.pHandle;
        EXPECT_EQ(TextVal(p, PANEL_STATUS), c.status);
        const std::string detail = TextVal(p, PANEL_CONNECTION);
        EXPECT_EQ(detail.rfind("Port not open: COM1 (" + c.device + ")", 0), 0u) << detail;
        EXPECT_TRUE(EndsWith(detail, c.detail)) << detail;
        ShutDown(window());
    }
    CloseCom(9);
}

// Reasons the serial layer gives, beyond those a test can provoke as any user.
TEST(PortDetail, NamesTheRemedyForTheReason) {
    struct Case {
        const char *device;
        const char *reason;
        const char *text;
    };
    const Case cases[] = {
        {"/dev/ttyS0", "no permission to open /dev/ttyS0: add the user to the dialout group",
         "COM1 (/dev/ttyS0): no permission to open it \u2014 add your user to the dialout group, "
         "then log in again"},
        {"/dev/ttyUSB0", "device disconnected",
         "COM1 (/dev/ttyUSB0): the device was disconnected \u2014 plug it in again to reconnect, "
         "or choose another port"},
        {"", "no serial device is known as port 1",
         "COM1: no such device \u2014 check the cable or choose another port"},
        {"/dev/ttyACM0", "cannot open /dev/ttyACM0: Input/output error",
         "COM1 (/dev/ttyACM0): cannot open /dev/ttyACM0: Input/output error \u2014 check the "
         "cable or choose another port"},
        // Another user's stale lock file, which this user may not remove: named as it is.
        {"/dev/ttyUSB0",
         "locked by a program that has ended: remove its lock file /run/lock/LCK..ttyUSB0 as its "
         "owner or as root",
         "COM1 (/dev/ttyUSB0): locked by a program that has ended: remove its lock file "
         "/run/lock/LCK..ttyUSB0 as its owner or as root"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PortDetailText(1, c.device, c.reason), c.text);
}
