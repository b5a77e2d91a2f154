// The operating-system layer: local time with the zone's offset, and files opened and synced.

#include "platform/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(LocalTime, FieldsAndOffsetAcrossZonesAndDaylightSaving) {
    constexpr std::time_t JANUARY = 1768478400; // 2026-01-15 12:00 UTC
    constexpr std::time_t JULY = 1784116800;    // 2026-07-15 12:00 UTC
    const struct {
        const char *zone;
        std::time_t t;
        const char *local;
        long offset;
        const char *offsetText;
    } cases[] = {
        {"UTC0", JANUARY, "2026-01-15 12:00", 0, "+00:00"},
        {"IST-5:30", JANUARY, "2026-01-15 17:30", 19800, "+05:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", JANUARY, "2026-01-15 13:00", 3600, "+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", JULY, "2026-07-15 14:00", 7200, "+02:00"},
        {"NST3:30NDT,M3.2.0,M11.1.0", JANUARY, "2026-01-15 08:30", -12600, "-03:30"},
        {"NST3:30NDT,M3.2.0,M11.1.0", JULY, "2026-07-15 09:30", -9000, "-02:30"},
    };
    // The value is copied into a string because a later setenv may overwrite the storage that
    // getenv's pointer refers to.
    const char *saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        // Makes the C library read the new TZ before the conversion below.
        tzset();
        // Starts at a value no case expects, so a LocalTime that never writes the offset fails
        // even the UTC row, whose expected offset is 0.
        long offset = 1;
        const std::tm local = LocalTime(c.t, &offset);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
        EXPECT_STREQ(text, c.local) << c.zone;
        EXPECT_EQ(offset, c.offset) << c.zone;
        // "+05:30" is six characters plus the terminator, so eight bytes leave one spare.
        char zone[8];
        FormatUtcOffset(offset, true, zone, sizeof zone);
        EXPECT_STREQ(zone, c.offsetText);
        // For -12600 seconds, strftime's %z gives "-0330", the same as the "-03:30" row without
        // its colon.
        FormatUtcOffset(offset, false, zone, sizeof zone); // as strftime's %z on POSIX
        std::strftime(text, sizeof text, "%z", &local);
        EXPECT_STREQ(zone, text);
        const std::tm alone = LocalTime(c.t); // without asking for the offset
        // Compares minutes of the day: 17:30 gives 17 * 60 + 30 = 1050.
        EXPECT_EQ(alone.tm_hour * 60 + alone.tm_min, local.tm_hour * 60 + local.tm_min) << c.zone;
    }
    // Restores the caller's zone, or its absence, then re-reads it so later tests see the original
    // TZ.
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/pdux-os-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Files, OpenedNotInheritedWrittenAndSynced) {
    const std::string path = (dir / "table.csv").string();
    const int fd = OpenFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC); // a child process never holds the file open
    ASSERT_EQ(write(fd, "1,2\n", 4), 4);
    EXPECT_EQ(SyncFile(fd), 0);
    close(fd);
    EXPECT_EQ(fs::file_size(path), 4u);
    EXPECT_EQ(SyncFileByName(path.c_str()), 0);
}

TEST_F(Files, FailuresLeaveTheCauseInErrno) {
    // The folder "none" does not exist, so O_CREAT cannot make the file and the open fails with
    // ENOENT.
    const std::string missing = (dir / "none" / "table.csv").string();
    // Cleared so each check sees the errno of the call just made, not one left from earlier.
    errno = 0;
    EXPECT_EQ(OpenFile(missing.c_str(), O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(SyncFileByName(missing.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(SyncFile(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
