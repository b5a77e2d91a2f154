// Serial-port operations against a pseudo-terminal: the test plays the device on the master side.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/lock_file.h"
#include "tests/support/pty_pair.h"
#include "tests/support/unprivileged.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int PORT = 7;
constexpr int FRAME = 36;

// Processes events until `done` holds or `seconds` pass; true when it held.
bool PumpUntil(const std::function<bool()> &done, double seconds = 2.0) {
    const double deadline = Timer() + seconds;
    while (!done()) {
        if (Timer() >= deadline)
            return false;
        ProcessEventsUntil(std::min(deadline, Timer() + 0.05));
    }
    return true;
}

// Runs what is pending a few times over, without waiting for anything new.
void RunPending(int passes = 5) {
    for (int i = 0; i < passes; ++i)
        ProcessSystemEvents();
}

std::vector<uint8_t> Bytes(int count, int first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[size_t(i)] = uint8_t(first + i);
    return v;
}

// CPU time of this thread over the wall time of `work`.
double CpuShare(const std::function<void()> &work) {
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpu(), wall0 = Timer();
    work();
    const double wall = Timer() - wall0;
    return wall > 0 ? (cpu() - cpu0) / wall : 1.0;
}

// Processes events for 0.3 s: a wait of the program with nothing to do.
void IdleEvents() {
    const double deadline = Timer() + 0.3;
    while (Timer() < deadline)
        ProcessEventsUntil(deadline);
}

// What a test callback saw.
struct Seen {
    int calls = 0;    // calls with the notify-count bit
    int allCalls = 0; // calls with any bit
    int lastMask = 0;
    int depth = 0; // callbacks running now
    int maxDepth = 0;
    int readEach = FRAME; // bytes the callback reads per call (0: leaves them waiting)
    int port = 0;
    std::vector<uint8_t> data;
};

void Record(int port, int eventMask, void *callbackData) {
    auto *s = static_cast<Seen *>(callbackData);
    s->port = port;
    s->maxDepth = std::max(s->maxDepth, ++s->depth);
    ++s->allCalls;
    s->lastMask = eventMask;
    if (eventMask & COM_EVENT_NOTIFY_COUNT) {
        ++s->calls;
        if (s->readEach > 0) {
            char buf[4096];
            const int n = ComRd(port, buf, s->readEach);
            if (n > 0)
                s->data.insert(s->data.end(), buf, buf + n);
        } else {
            // Looking at the queue from inside the callback must not call it again.
            GetInQLen(port);
        }
    }
    --s->depth;
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        MapComPort(PORT, pty.slavePath());
        ASSERT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), 0) << ComLastErrorText(PORT);
        ASSERT_EQ(SetComTime(PORT, 1.5), 0);
        ASSERT_EQ(SetCTSMode(PORT, 0), 0);
    }
    void TearDown() override { CloseCom(PORT); }

    void Notify(int count = FRAME, int mask = COM_EVENT_NOTIFY_COUNT) {
        ASSERT_EQ(InstallComCallback(PORT, mask, count, 0x55, Record, &seen), 0);
    }
    // Waits, processing events, until `count` bytes wait in the input queue.
    void AwaitQueue(int count) {
        ASSERT_TRUE(PumpUntil([&] { return GetInQLen(PORT) >= count; }))
            << "queue holds " << GetInQLen(PORT);
    }

    PtyPair pty;
    Seen seen;
};

// ---------------------------------------------------------------------------------------------

TEST(SerialPortTable, MapListAndUnmap) {
    MapComPort(30, "/dev/pdux-test-b");
    MapComPort(29, "/dev/pdux-test-a");
    MapComPort(0, "/dev/ignored");
    MapComPort(MAX_COM_PORT + 1, "/dev/ignored");
    EXPECT_EQ(ComPortDevice(29), "/dev/pdux-test-a");
    EXPECT_EQ(ComPortDevice(0), "");

    const std::vector<ComPortInfo> list = ListComPorts();
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(list[i - 1].port, list[i].port);
    int found = 0;
    for (const ComPortInfo &info : list) {
        EXPECT_FALSE(info.device.empty());
        EXPECT_NE(info.device, "/dev/ignored");
        found += info.port == 29 || info.port == 30;
    }
    EXPECT_EQ(found, 2);

    MapComPort(30, "");
    EXPECT_EQ(ComPortDevice(30), "");
    for (const ComPortInfo &info : ListComPorts())
        EXPECT_NE(info.port, 30);
}

TEST(SerialOpen, ErrorsByCause) {
    char fileName[] = "/tmp/pdux-serial-XXXXXX";
    const int fd = mkstemp(fileName);
    ASSERT_GE(fd, 0);
    close(fd);
    MapComPort(20, "");
    MapComPort(21, "/nonexistent/ttyPDUX0");
    MapComPort(22, "/tmp");
    MapComPort(23, fileName);

    struct Case {
        int port;
        int expected;
        const char *what;
    };
    const Case cases[] = {
        {0, COM_INVALID_PORT_NUMBER, "port 0"},
        {MAX_COM_PORT + 1, COM_INVALID_PORT_NUMBER, "port 33"},
        {-1, COM_INVALID_PORT_NUMBER, "negative port"},
        {20, COM_NO_SERIAL_PORT, "number without a device"},
        {21, COM_NO_SERIAL_PORT, "device that does not exist"},
        {22, COM_CANNOT_OPEN_PORT, "a folder"},
        {23, COM_CANNOT_OPEN_PORT, "a plain file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenComConfig(c.port, "", 19200, 0, 8, 1, 4096, 4096), c.expected);
        EXPECT_FALSE(ComLastErrorText(c.port).empty());
        EXPECT_EQ(GetInQLen(c.port), c.port >= 1 && c.port <= MAX_COM_PORT
                                         ? COM_PORT_NOT_OPEN
                                         : COM_INVALID_PORT_NUMBER);
    }
    EXPECT_NE(ComLastErrorText(22).find("folder"), std::string::npos);
    EXPECT_NE(ComLastErrorText(23).find("not a serial device"), std::string::npos);
    std::remove(fileName);
}

TEST(SerialOpen, InvalidLineSettings) {
    PtyPair pty;
    MapComPort(PORT, pty.slavePath());
    struct Case {
        long baud;
        int parity, dataBits, stopBits;
    };
    for (const Case &c : {Case{0, 0, 8, 1}, Case{19200, 7, 8, 1}, Case{19200, 0, 9, 1},
                          Case{19200, 0, 4, 1}, Case{19200, 0, 8, 3}}) {
        EXPECT_EQ(OpenComConfig(PORT, "", c.baud, c.parity, c.dataBits, c.stopBits, 4096, 4096),
                  COM_INVALID_PARAMETER);
        EXPECT_EQ(GetInQLen(PORT), COM_PORT_NOT_OPEN);
    }
}

TEST(SerialOpen, DeviceWithoutPermission) {
    if (!RunsAsOrdinaryUser())
        return;
    PtyPair pty;
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0), 0);
    MapComPort(PORT, pty.slavePath());
    EXPECT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), COM_CANNOT_OPEN_PORT);
    EXPECT_NE(ComLastErrorText(PORT).find("dialout"), std::string::npos) << ComLastErrorText(PORT);
    chmod(pty.slavePath().c_str(), 0620);
}

// Qt locks the device: the same pseudo-terminal under a second number is refused while the first
// holds it, and opens again once it is closed.
TEST(SerialOpen, SecondOpenerIsRefusedUntilClosed) {
    PtyPair pty;
    MapComPort(PORT, pty.slavePath());
    MapComPort(PORT + 1, pty.slavePath());
    ASSERT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), 0) << ComLastErrorText(PORT);
    EXPECT_TRUE(ComLastErrorText(PORT).empty()) << ComLastErrorText(PORT);
    EXPECT_EQ(OpenComConfig(PORT + 1, "", 19200, 0, 8, 1, 4096, 4096), COM_CANNOT_OPEN_PORT);
    EXPECT_NE(ComLastErrorText(PORT + 1).find("in use"), std::string::npos)
        << ComLastErrorText(PORT + 1);
    EXPECT_EQ(CloseCom(PORT), 0);
    EXPECT_EQ(CloseCom(PORT), COM_PORT_NOT_OPEN);
    EXPECT_EQ(OpenComConfig(PORT + 1, "", 19200, 0, 8, 1, 4096, 4096), 0);
    EXPECT_EQ(CloseCom(PORT + 1), 0);
}

// ---------------------------------------------------------------------------------------------
// Locks: one per device, whatever name opens it

int Open(int port) {
    return OpenComConfig(port, "", 19200, 0, 8, 1, 4096, 4096);
}

// A link and its device are one device: whichever name opens it first, the other is refused
// ("in use") until it is closed. Two instances of the program once both took one line this way.
TEST(SerialLock, TwoNamesOfOneDeviceAreOneDevice) {
    PtyPair pty;
    const std::string link = "/tmp/pdux-serial-link-" + std::to_string(getpid());
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    MapComPort(PORT, link);
    MapComPort(PORT + 1, pty.slavePath());
    for (const auto &[first, second] : {std::pair{PORT, PORT + 1}, std::pair{PORT + 1, PORT}}) {
        ASSERT_EQ(Open(first), 0) << ComLastErrorText(first);
        EXPECT_EQ(Open(second), COM_CANNOT_OPEN_PORT);
        EXPECT_NE(ComLastErrorText(second).find("in use"), std::string::npos)
            << ComLastErrorText(second);
        EXPECT_EQ(CloseCom(first), 0);
    }
    EXPECT_EQ(Open(PORT), 0) << ComLastErrorText(PORT);
    EXPECT_EQ(CloseCom(PORT), 0);
    unlink(link.c_str());
}

// The lock file is only a convention (root may delete it, another program may not know it): the
// device itself is locked too, for as long as it is open, and that lock holds for root as well.
TEST(SerialLock, DeviceLockHoldsWithoutTheLockFile) {
    PtyPair pty;
    MapComPort(PORT, pty.slavePath());
    MapComPort(PORT + 1, pty.slavePath());
    ASSERT_EQ(Open(PORT), 0) << ComLastErrorText(PORT);
    const std::string lockFile = LockFileOf(pty.slavePath());
    ASSERT_FALSE(lockFile.empty());
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    EXPECT_EQ(Open(PORT + 1), COM_CANNOT_OPEN_PORT);
    EXPECT_EQ(ComLastErrorText(PORT + 1), pty.slavePath() + " is in use by another program");
    EXPECT_EQ(CloseCom(PORT), 0);

    // Another program that locks the device the same way, without any lock file.
    const int other = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Open(PORT), COM_CANNOT_OPEN_PORT);
    EXPECT_EQ(ComLastErrorText(PORT), pty.slavePath() + " is in use by another program");
    close(other);
    EXPECT_EQ(Open(PORT), 0) << ComLastErrorText(PORT);
    EXPECT_EQ(CloseCom(PORT), 0);
}

// A lock file that names a process that has ended (reaped or not) is stale: the port opens as if
// it were not there, and nothing is said. One that names a running process is respected, whatever
// program it names and whether or not that process has the device open: programs lock first and
// open after, and such a lock used to be deleted.
TEST(SerialLock, StaleLockIsTakenOverSilently) {
    PtyPair pty;
    MapComPort(PORT, pty.slavePath());
    ASSERT_EQ(Open(PORT), 0);
    const std::string lockFile = LockFileOf(pty.slavePath());
    ASSERT_FALSE(lockFile.empty());
    CloseCom(PORT);
    ASSERT_NE(access(lockFile.c_str(), F_OK), 0) << "the lock goes with the port";

    const pid_t ended = fork(); // a process that has ended, and its number
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // One that has ended but is not reaped yet: its number still answers, its devices are closed.
    const pid_t unreaped = fork();
    if (unreaped == 0)
        _exit(0);
    for (char state = 0; state != 'Z';) {
        std::ifstream stat("/proc/" + std::to_string(unreaped) + "/stat");
        std::string pid, name;
        stat >> pid >> name >> state;
    }
    const std::string staleLocks[] = {
        std::to_string(ended) + "\npdux-ka\n" + host + "\n", // as the program writes them
        "     " + std::to_string(ended) + "\n",              // as other serial programs do
        std::to_string(unreaped) + "\n" + self + "\n" + host + "\n",
    };
    for (const std::string &content : staleLocks) {
        std::ofstream(lockFile) << content;
        ASSERT_EQ(Open(PORT), 0) << ComLastErrorText(PORT);
        EXPECT_EQ(ComLastErrorText(PORT), "");
        EXPECT_EQ(CloseCom(PORT), 0);
        EXPECT_NE(access(lockFile.c_str(), F_OK), 0);
    }
    waitpid(unreaped, nullptr, 0);

    // A running process, with the device open or not yet (it has locked it and opens it next).
    const auto runningProcess = [](const std::string &device) {
        int ready[2];
        if (pipe(ready) != 0)
            return pid_t(-1);
        const pid_t pid = fork();
        if (pid == 0) {
            // Nothing inherited stays open, the pseudo-terminal's ends among it.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1])
                    close(fd);
            const int fd = device.empty() ? 0 : open(device.c_str(), O_RDWR | O_NOCTTY);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(fd >= 0 ? 0 : 1);
        }
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        return pid;
    };
    const pid_t holding = runningProcess(pty.slavePath());
    const pid_t lockedFirst = runningProcess("");
    const std::string liveLocks[] = {
        std::to_string(holding) + "\n" + self + "\n" + host + "\n",
        "     " + std::to_string(holding) + "\n", // no program name: a running process counts
        std::to_string(holding) + "\nminicom\n" + host + "\n", // whatever program it names
        std::to_string(lockedFirst) + "\n" + self + "\n" + host + "\n",
        "     " + std::to_string(lockedFirst) + "\n",
    };
    for (const std::string &live : liveLocks) {
        SCOPED_TRACE(live);
        std::ofstream(lockFile) << live;
        const std::string pid = std::to_string(std::stol(live));
        EXPECT_EQ(Open(PORT), COM_CANNOT_OPEN_PORT);
        EXPECT_EQ(ComLastErrorText(PORT),
                  pty.slavePath() + " is in use by another program (process " + pid + ")");
        std::ifstream in(lockFile);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), live);
    }
    for (const pid_t pid : {holding, lockedFirst}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unlink(lockFile.c_str());
}

TEST(SerialOpen, ExplicitDeviceNameAndReopen) {
    PtyPair pty;
    MapComPort(PORT, "");
    ASSERT_EQ(OpenComConfig(PORT, pty.slavePath().c_str(), 19200, 0, 8, 1, 4096, 4096), 0);
    // Opening an open port closes it first.
    ASSERT_EQ(OpenComConfig(PORT, pty.slavePath().c_str(), 19200, 0, 8, 1, 4096, 4096), 0);
    const std::vector<uint8_t> frame = Bytes(FRAME);
    EXPECT_EQ(ComWrt(PORT, reinterpret_cast<const char *>(frame.data()), FRAME), FRAME);
    EXPECT_EQ(pty.read(FRAME), frame);
    CloseCom(PORT);
}

// Bytes that waited before the opening are not delivered.
TEST(SerialOpen, DiscardsWhatWaitedBefore) {
    PtyPair pty;
    MapComPort(PORT, pty.slavePath());
    pty.write(Bytes(20));
    ASSERT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
    EXPECT_EQ(GetInQLen(PORT), 0);
    CloseCom(PORT);
}

// ---------------------------------------------------------------------------------------------

TEST_F(SerialPort, WriteReachesTheDeviceUnchanged) {
    // Every byte value, the line-discipline specials included, passes unchanged.
    const std::vector<uint8_t> all = Bytes(256);
    EXPECT_EQ(ComWrt(PORT, reinterpret_cast<const char *>(all.data()), 256), 256);
    EXPECT_EQ(pty.read(256), all);
    EXPECT_EQ(ComWrt(PORT, "", 0), 0);
    EXPECT_EQ(ComWrt(PORT, nullptr, 5), COM_INVALID_PARAMETER);
}

TEST_F(SerialPort, ReadGetsWhatTheDeviceSent) {
    const std::vector<uint8_t> all = Bytes(256);
    pty.write(all);
    std::vector<uint8_t> got(256);
    // ComRd waits, up to the time limit, for bytes still on their way.
    EXPECT_EQ(ComRd(PORT, reinterpret_cast<char *>(got.data()), 256), 256);
    EXPECT_EQ(got, all);
    EXPECT_EQ(GetInQLen(PORT), 0);
}

TEST_F(SerialPort, ReadReturnsWhatCameWithinTheTimeLimit) {
    ASSERT_EQ(SetComTime(PORT, 0.2), 0);
    pty.write(Bytes(10, 100));
    char buf[64];
    const double start = Timer();
    EXPECT_EQ(ComRd(PORT, buf, 20), 10);
    EXPECT_GE(Timer() - start, 0.2);
    EXPECT_EQ(uint8_t(buf[0]), 100);
    EXPECT_EQ(SetComTime(PORT, -1), COM_INVALID_PARAMETER);
}

TEST_F(SerialPort, QueueLengthSeesBytesWithoutEventProcessing) {
    seen.readEach = 10;
    Notify(10);
    pty.write(Bytes(10));
    const double deadline = Timer() + 2;
    int n = 0;
    while ((n = GetInQLen(PORT)) < 10 && Timer() < deadline) {
    }
    EXPECT_EQ(n, 10);
    // The notification is never run from inside another operation...
    EXPECT_EQ(seen.allCalls, 0);
    // ...but at the next event processing.
    EXPECT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
}

TEST_F(SerialPort, WaitComInputReturnsAtTheCount) {
    Notify(FRAME);
    std::thread device([&] {
        for (uint8_t b : Bytes(FRAME))
            pty.write({b});
    });
    const double deadline = Timer() + 2;
    const int n = WaitComInput(PORT, FRAME, deadline);
    device.join();
    EXPECT_EQ(n, FRAME);
    EXPECT_LT(Timer(), deadline);
    EXPECT_EQ(seen.allCalls, 0);
    EXPECT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
}

TEST_F(SerialPort, WaitComInputReturnsAtTheDeadline) {
    pty.write(Bytes(5));
    const double deadline = Timer() + 0.2;
    EXPECT_EQ(WaitComInput(PORT, 10, deadline), 5);
    EXPECT_GE(Timer(), deadline);
    // A deadline that has passed, or a count already there: what waits now, at once.
    EXPECT_EQ(WaitComInput(PORT, 10, Timer() - 1), 5);
    const double far = Timer() + 5;
    EXPECT_EQ(WaitComInput(PORT, 0, far), 5);
    EXPECT_LT(Timer(), far - 4);
    EXPECT_EQ(WaitComInput(PORT, 1 << 20, Timer() + 1), COM_INVALID_PARAMETER);
}

TEST_F(SerialPort, FlushInQDiscardsWhatWaits) {
    pty.write(Bytes(50));
    AwaitQueue(50);
    EXPECT_EQ(FlushInQ(PORT), 0);
    EXPECT_EQ(GetInQLen(PORT), 0);
    pty.write(Bytes(3, 7));
    char buf[8];
    EXPECT_EQ(ComRd(PORT, buf, 3), 3);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(FlushOutQ(PORT), 0);
}

// ---------------------------------------------------------------------------------------------
// The receive notification

// With a wake count the driver holds the bytes back; the queue length still counts them.
TEST_F(SerialPort, NotifyOnceForAFrameArrivingByteByByte) {
    for (int wakeCount : {1, FRAME}) {
        SCOPED_TRACE(wakeCount);
        seen = Seen{};
        Notify();
        ASSERT_EQ(SetComWakeCount(PORT, wakeCount), 0);
        const std::vector<uint8_t> frame = Bytes(FRAME, 1);
        for (int i = 0; i < FRAME; ++i) {
            pty.write({frame[size_t(i)]});
            if (i < FRAME - 1) {
                AwaitQueue(i + 1);
                RunPending(2);
                ASSERT_EQ(seen.allCalls, 0) << "after byte " << i + 1;
            }
        }
        ASSERT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
        RunPending();
        EXPECT_EQ(seen.allCalls, 1);
        EXPECT_EQ(seen.port, PORT);
        EXPECT_EQ(seen.lastMask, COM_EVENT_NOTIFY_COUNT);
        EXPECT_EQ(seen.data, frame);
    }
}

// Bytes held back by the driver are there for every reader at once: a read, a flush, a wait.
TEST_F(SerialPort, WakeCountHidesNoByte) {
    Notify();
    EXPECT_EQ(SetComWakeCount(PORT, 0), COM_INVALID_PARAMETER);
    ASSERT_EQ(SetComWakeCount(PORT, FRAME), 0);
    char buf[FRAME];
    pty.write(Bytes(5, 3));
    EXPECT_EQ(WaitComInput(PORT, 5, Timer() + 2.0), 5);
    EXPECT_EQ(ComRd(PORT, buf, 5), 5);
    EXPECT_EQ(buf[4], 7);
    pty.write(Bytes(7));
    EXPECT_EQ(ComRd(PORT, buf, 7), 7);
    pty.write(Bytes(9));
    AwaitQueue(9);
    EXPECT_EQ(FlushInQ(PORT), 0);
    EXPECT_EQ(GetInQLen(PORT), 0);
    pty.write(Bytes(FRAME));
    ASSERT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
    EXPECT_EQ(seen.allCalls, 1);
}

TEST_F(SerialPort, NotifyCountsTheQueue) {
    struct Case {
        int bytes;
        int calls;
        int left; // bytes waiting afterwards; the callback reads one frame
    };
    const Case cases[] = {{40, 1, 4}, {35, 0, 35}, {FRAME, 1, 0}, {2 * FRAME, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        seen = Seen{};
        Notify();
        pty.write(Bytes(c.bytes));
        AwaitQueue(c.calls ? 0 : c.bytes);
        ASSERT_TRUE(PumpUntil([&] { return seen.calls >= c.calls && GetInQLen(PORT) == c.left; }));
        RunPending();
        EXPECT_EQ(seen.calls, c.calls);
        EXPECT_EQ(GetInQLen(PORT), c.left);
        FlushInQ(PORT);
    }
}

TEST_F(SerialPort, RemovedNotificationStaysQuiet) {
    struct Case {
        int mask;
        ComCallbackPtr callback;
    };
    for (const Case &c :
         {Case{0, Record}, Case{0, nullptr}, Case{COM_EVENT_NOTIFY_COUNT, nullptr}}) {
        seen = Seen{};
        Notify();
        ASSERT_EQ(InstallComCallback(PORT, c.mask, FRAME, 0x55, c.callback, &seen), 0);
        pty.write(Bytes(FRAME));
        AwaitQueue(FRAME);
        RunPending();
        EXPECT_EQ(seen.allCalls, 0);
        FlushInQ(PORT);
    }
}

TEST_F(SerialPort, NotifyFiresAfterReinstallWhenTheCountCameMeanwhile) {
    Notify();
    ASSERT_EQ(InstallComCallback(PORT, 0, FRAME, 0x55, nullptr, nullptr), 0);
    pty.write(Bytes(FRAME));
    AwaitQueue(FRAME);
    RunPending();
    Notify();
    EXPECT_EQ(seen.allCalls, 0); // not from inside the installation
    EXPECT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
    EXPECT_EQ(GetInQLen(PORT), 0);
}

// A callback that leaves the bytes waiting is called again at each event processing, as a full
// queue would call it, but never from inside itself.
TEST_F(SerialPort, UnreadQueueRepeatsWithoutRecursion) {
    seen.readEach = 0;
    Notify();
    pty.write(Bytes(FRAME));
    ASSERT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
    for (int i = 0; i < 10; ++i)
        ProcessSystemEvents();
    EXPECT_GE(seen.calls, 3);
    EXPECT_LE(seen.calls, 11);
    EXPECT_EQ(seen.maxDepth, 1);
    ASSERT_EQ(FlushInQ(PORT), 0);
    const int calls = seen.calls;
    RunPending();
    EXPECT_LE(seen.calls, calls + 1);
    EXPECT_EQ(GetInQLen(PORT), 0);
}

TEST_F(SerialPort, EventCharacterAndTransmitEmpty) {
    Notify(FRAME, COM_EVENT_CHAR | COM_EVENT_TX_EMPTY | COM_EVENT_NOTIFY_COUNT);
    pty.write({0x10, 0x20});
    AwaitQueue(2);
    RunPending();
    EXPECT_EQ(seen.allCalls, 0);

    pty.write({0x55});
    ASSERT_TRUE(PumpUntil([&] { return seen.lastMask & COM_EVENT_CHAR; }));
    EXPECT_EQ(seen.calls, 0);

    seen.lastMask = 0;
    EXPECT_EQ(ComWrt(PORT, "ab", 2), 2);
    EXPECT_EQ(seen.lastMask, 0);
    ASSERT_TRUE(PumpUntil([&] { return seen.lastMask & COM_EVENT_TX_EMPTY; }));
    EXPECT_EQ(InstallComCallback(PORT, 0x0100, FRAME, 0x55, Record, &seen), COM_INVALID_PARAMETER);
    EXPECT_EQ(InstallComCallback(PORT, COM_EVENT_NOTIFY_COUNT, 0, 0x55, Record, &seen),
              COM_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// The other end hangs up

TEST_F(SerialPort, HangUpClosesThePortOnce) {
    // Found by event processing, by a queue query, by a write and by a wait.
    enum Finder { EVENTS, QUEUE_LENGTH, WRITE, WAIT };
    for (Finder finder : {EVENTS, QUEUE_LENGTH, WRITE, WAIT}) {
        SCOPED_TRACE(int(finder));
        auto device = std::make_unique<PtyPair>();
        MapComPort(PORT, device->slavePath());
        ASSERT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
        seen = Seen{};
        Notify();
        device->closeMaster();
        switch (finder) {
        case EVENTS:
            EXPECT_TRUE(PumpUntil([] { return !ComLastErrorText(PORT).empty(); }));
            break;
        case QUEUE_LENGTH:
            EXPECT_EQ(GetInQLen(PORT), COM_PORT_NOT_OPEN);
            break;
        case WRITE:
            EXPECT_LT(ComWrt(PORT, "abc", 3), 0);
            break;
        case WAIT:
            EXPECT_EQ(WaitComInput(PORT, FRAME, Timer() + 2), COM_PORT_NOT_OPEN);
            break;
        }
        EXPECT_EQ(ComLastErrorText(PORT), "device disconnected");
        char buf[4];
        EXPECT_EQ(GetInQLen(PORT), COM_PORT_NOT_OPEN);
        EXPECT_EQ(ComRd(PORT, buf, 4), COM_PORT_NOT_OPEN);
        EXPECT_EQ(ComWrt(PORT, "x", 1), COM_PORT_NOT_OPEN);
        EXPECT_EQ(FlushInQ(PORT), COM_PORT_NOT_OPEN);
        EXPECT_EQ(InstallComCallback(PORT, COM_EVENT_NOTIFY_COUNT, FRAME, 0, Record, &seen),
                  COM_PORT_NOT_OPEN);
        EXPECT_EQ(CloseCom(PORT), COM_PORT_NOT_OPEN);
        // Nothing storms after the hang-up.
        EXPECT_LT(CpuShare(IdleEvents), 0.1);
        EXPECT_EQ(seen.allCalls, 0);
    }
    // The number is free for the next device.
    MapComPort(PORT, pty.slavePath());
    ASSERT_EQ(OpenComConfig(PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
    EXPECT_EQ(ComLastErrorText(PORT), "");
}

// Waiting on an idle port sleeps: a correctness check of the design, not a speed measurement.
TEST_F(SerialPort, IdleWaitsUseNoProcessor) {
    Notify();
    EXPECT_LT(CpuShare([] { EXPECT_EQ(WaitComInput(PORT, FRAME, Timer() + 0.3), 0); }), 0.1);
    EXPECT_LT(CpuShare(IdleEvents), 0.1);
}

} // namespace

// A port whose pending input is flushed between the event loop's poll and its turn reads nothing;
// that is no hang-up: the port stays open and keeps reporting.
TEST(SerialStaleReadiness, FlushedReadinessIsNoHangUp) {
    constexpr int A = 11, B = 12;
    PtyPair devA, devB;
    MapComPort(A, devA.slavePath());
    MapComPort(B, devB.slavePath());
    ASSERT_EQ(OpenComConfig(A, "", 19200, 0, 8, 1, 4096, 4096), 0);
    ASSERT_EQ(OpenComConfig(B, "", 19200, 0, 8, 1, 4096, 4096), 0);
    static int flushes;
    flushes = 0;
    ASSERT_EQ(InstallComCallback(
                  A, COM_EVENT_NOTIFY_COUNT, 1, 0,
                  [](int port, int, void *) {
                      FlushInQ(port);
                      FlushInQ(B);
                      ++flushes;
                  },
                  nullptr),
              0);
    Seen seen;
    ASSERT_EQ(InstallComCallback(B, COM_EVENT_NOTIFY_COUNT, FRAME, 0, Record, &seen), 0);
    for (int round = 0; round < 20; ++round) {
        devB.write(Bytes(4));
        devA.write({1});
        ASSERT_TRUE(PumpUntil([&] { return flushes > round; }));
    }
    RunPending();
    EXPECT_EQ(ComLastErrorText(B), "");
    devB.write(Bytes(FRAME));
    EXPECT_TRUE(PumpUntil([&] { return seen.calls == 1; }));
    CloseCom(A);
    CloseCom(B);
}
