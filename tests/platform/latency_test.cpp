// Low latency of USB serial adapters: the opening asks the serial driver for its low-latency flag
// and the closing puts the flag back. A pseudo-terminal has no such request, so this binary stands
// in for the driver: it takes the program's ioctl calls (every other request goes on to the
// system) and answers the two serial-info requests itself when the test says so.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/pty_pair.h"

#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr int PORT = 5;

struct DriverCall {
    unsigned long request;
    int flags; // as asked for (TIOCSSERIAL) or reported (TIOCGSERIAL)
};

struct FakeDriver {
    std::mutex lock;
    bool on = false;          // answer the serial-info requests as a USB adapter's driver
    int startFlags = 0;       // the driver's flags before anyone changed them
    std::map<int, int> flags; // by descriptor
    std::vector<DriverCall> calls;
};
FakeDriver driver;

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl system = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    if (request != TIOCGSERIAL && request != TIOCSSERIAL)
        return system(fd, request, argument);
    std::lock_guard<std::mutex> guard(driver.lock);
    auto *info = static_cast<serial_struct *>(argument);
    if (!driver.on) {
        driver.calls.push_back({request, 0});
        return system(fd, request, argument);
    }
    if (request == TIOCGSERIAL) {
        std::memset(info, 0, sizeof *info);
        info->flags = driver.flags.count(fd) ? driver.flags[fd] : driver.startFlags;
    } else {
        driver.flags[fd] = info->flags;
    }
    driver.calls.push_back({request, info->flags});
    return 0;
}

namespace {

class LowLatency : public ::testing::Test {
protected:
    void SetUp() override {
        MapComPort(PORT, pty.slavePath());
        std::lock_guard<std::mutex> guard(driver.lock);
        driver.calls.clear();
        driver.flags.clear();
    }
    void TearDown() override {
        CloseCom(PORT);
        MapComPort(PORT, "");
        std::lock_guard<std::mutex> guard(driver.lock);
        driver.on = false;
    }
    static void Driver(bool on, int startFlags) {
        std::lock_guard<std::mutex> guard(driver.lock);
        driver.on = on;
        driver.startFlags = startFlags;
    }
    // The flag settings asked of the driver, in order: true for low latency on.
    static std::vector<bool> Settings() {
        std::lock_guard<std::mutex> guard(driver.lock);
        std::vector<bool> settings;
        for (const DriverCall &call : driver.calls)
            if (call.request == TIOCSSERIAL)
                settings.push_back((call.flags & ASYNC_LOW_LATENCY) != 0);
        return settings;
    }
    static int Open() { return OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096); }

    // The port still carries bytes both ways.
    void ExpectLineWorks() {
        pty.write({0x55, 0xAA});
        const double deadline = Timer() + 2.0;
        EXPECT_EQ(WaitComInput(PORT, 2, deadline), 2);
        char in[2] = {};
        EXPECT_EQ(ComRd(PORT, in, 2), 2);
        EXPECT_EQ(ComWrt(PORT, "ok", 2), 2);
    }

    PtyPair pty;
};

TEST_F(LowLatency, AskedForAtOpeningAndPutBackAtClosing) {
    constexpr int OTHER_FLAG = ASYNC_SKIP_TEST; // the driver's other flags stay as they were
    Driver(true, OTHER_FLAG);
    ASSERT_EQ(Open(), 0) << ComLastErrorText(PORT);
    EXPECT_EQ(Settings(), std::vector<bool>{true});
    ExpectLineWorks();
    EXPECT_EQ(CloseCom(PORT), 0);
    EXPECT_EQ(Settings(), (std::vector<bool>{true, false}));
    std::lock_guard<std::mutex> guard(driver.lock);
    for (const auto &[fd, flags] : driver.flags)
        EXPECT_EQ(flags, OTHER_FLAG);
}

TEST_F(LowLatency, ADriverAlreadyInLowLatencyIsLeftAsItIs) {
    Driver(true, ASYNC_LOW_LATENCY);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(CloseCom(PORT), 0);
    EXPECT_TRUE(Settings().empty());
}

// A pseudo-terminal does not know the request: nothing is changed and nothing is said.
TEST_F(LowLatency, APseudoTerminalWithoutTheRequestIsSilent) {
    Driver(false, 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_TRUE(ComLastErrorText(PORT).empty()) << ComLastErrorText(PORT);
    EXPECT_TRUE(Settings().empty());
    ExpectLineWorks();
    EXPECT_EQ(CloseCom(PORT), 0);
    EXPECT_TRUE(Settings().empty());
}

} // namespace
