// Keyboard shortcuts of the main panel's buttons, pressed through the platform: they run what a
// click runs, and nothing on a dimmed button.

#include "app_fixture.h"

#include "tests/support/layout_panels.h"

namespace {

struct KeyCase {
    const char *keys;
    int control;
    int order; // the frame the button's callback sends
};

// SEND acts on the left click, which the shortcut's click raises as the mouse does.
const KeyCase KEY_CASES[] = {
    {"Ctrl+G", PANEL_GET, 2},
    {"Ctrl+Shift+S", PANEL_SEND, 1},
    {"Ctrl+T", PANEL_TEACH, 6},
};

} // namespace

class Shortcuts : public AppTest {
protected:
    void SetUp() override {
        sensor_ = MakeSensor("default");
        Start(sensor_->devicePath());
        DisplayPanel(panels.pHandle); // keys go to a shown window
    }
    void TearDown() override {
        AppTest::TearDown();
        sensor_.reset();
    }
    std::unique_ptr<sim::SensorSim> sensor_;
};

TEST_F(Shortcuts, KeysSendWhatTheButtonsSendAndAreNamedInTheirTooltips) {
    const int p = panels.pHandle;
    for (const KeyCase &c : KEY_CASES) {
        SCOPED_TRACE(c.keys);
        const uint64_t before = sensor_->requestCount(c.order);
        ASSERT_EQ(PressKeys(p, c.keys), 0);
        // SEND does not wait for the sensor: its frame may still be on the line.
        EXPECT_TRUE(WaitFor([&] { return sensor_->requestCount(c.order) == before + 1; }, 2.0));
        char tip[256] = {};
        GetCtrlAttribute(p, c.control, ATTR_TOOLTIP_TEXT, tip, sizeof tip);
        EXPECT_NE(std::string(tip).find(std::string("(") + c.keys + ")"), std::string::npos) << tip;
    }
}

// F5 starts run mode; Esc, pressed while it runs, stops it. With RUN dimmed, F5 does nothing.
TEST_F(Shortcuts, F5StartsRunModeEscStopsItAndADimmedRunIgnoresF5) {
    const int p = panels.pHandle;
    {
        ActionFromInside user([] { PressKeys(panels.pHandle, "Esc"); },
                              [&] { return sensor_->requestCount(8) >= 5; });
        ASSERT_EQ(PressKeys(p, "F5"), 0); // returns when run mode has ended
        user.Join();
        EXPECT_EQ(user.runs(), 1);
    }
    EXPECT_GE(sensor_->requestCount(8), 5u);
    EXPECT_EQ(window().sensor.link.stop_flag, 1);
    EXPECT_EQ(Attr(p, PANEL_RUN, ATTR_DIMMED), 0);
    EXPECT_NE(TextVal(p, PANEL_STATUS), "Timeout RS232-Line!");

    SetCtrlAttribute(p, PANEL_RUN, ATTR_DIMMED, 1);
    const uint64_t frames = sensor_->requestCount(8);
    ASSERT_EQ(PressKeys(p, "F5"), 0);
    EXPECT_EQ(sensor_->requestCount(8), frames);
    EXPECT_EQ(window().sensor.link.stop_flag, 1);
}
