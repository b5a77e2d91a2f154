// The buffered line writer of Record and pdux-ka-cli measure: when it writes, and what a file
// keeps when a write fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "com232/line_writer.h"
#include "platform/runtime.h"
#include "tests/support/files.h"

namespace {

class LineWriterFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pdux-lines-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::string Contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void SetContents(const std::string &text) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string path;
};

// "line 00 ..." lines of 20 bytes each, line end included.
std::string Line(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "line %02d ...........\n", n);
    return text;
}

void PutLines(LineWriter &out, int count) {
    for (int n = 0; n < count; ++n)
        out.Put(Line(n).c_str());
}

TEST_F(LineWriterFile, WritesWhenASecondHasPassedWhenFullAndAtTheEnd) {
    const std::string firstThree = Line(0) + Line(1) + Line(2);
    {
        LineWriter out(LineWriter::BUFFER_BYTES - 30); // room for one 20-byte line, not two
        std::string why;
        ASSERT_TRUE(out.Open(path.c_str(), FILE_WRITE, why)) << why;
        const double opened = Timer();
        const double aSecondLater = opened + LineWriter::WRITE_INTERVAL;
        out.Put(Line(0).c_str());
        EXPECT_EQ(out.WriteIfDue(opened), 0);
        EXPECT_EQ(Contents(), "") << "room left and less than a second: not due";
        EXPECT_EQ(out.WriteIfDue(aSecondLater), 0);
        EXPECT_EQ(Contents(), Line(0));

        out.Put(Line(1).c_str());
        EXPECT_EQ(out.WriteIfDue(aSecondLater), 0);
        EXPECT_EQ(Contents(), Line(0));
        out.Put(Line(2).c_str());
        EXPECT_EQ(out.WriteIfDue(aSecondLater), 0);
        EXPECT_EQ(Contents(), firstThree) << "no room for another line: due at once";

        out.Put(Line(3).c_str());
        EXPECT_EQ(out.Close(), 0);
        EXPECT_EQ(Contents(), firstThree + Line(3));
        ASSERT_TRUE(out.Open(path.c_str(), FILE_APPEND, why)) << why;
        EXPECT_EQ(out.FileBytes(), 80);
        out.Put(Line(4).c_str());
    }
    EXPECT_EQ(Contents(), firstThree + Line(3) + Line(4))
        << "what waits when the writer ends still reaches the file";
}

// A disk that gives out in the middle of a line (a file size limit stands in for it): the file
// ends at its last whole line, and what it held before the writer began is never cut, whether
// the writer opened it or found it as standard output.
TEST_F(LineWriterFile, AFailedWriteKeepsEveryWholeLineAndWhatWasThereBefore) {
    const std::string before = "timestamp,earlier\n2026-12-17,1\n"; // 31 bytes
    for (const bool standardOutput : {false, true}) {
        SCOPED_TRACE(standardOutput ? "standard output appending to a file" : "a file appended to");
        SetContents(before);
        LineWriter out(100);
        int savedStdout = -1;
        if (standardOutput) {
            std::fflush(stdout);
            savedStdout = dup(STDOUT_FILENO);
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            dup2(fd, STDOUT_FILENO);
            close(fd);
            out.OpenStandardOutput();
        } else {
            std::string why;
            ASSERT_TRUE(out.Open(path.c_str(), FILE_APPEND, why)) << why;
        }
        const long long bytesAtOpen = out.FileBytes();
        PutLines(out, 5);
        int err = 0;
        {
            // Room for two lines and half the third.
            FileSizeLimit limit(rlim_t(before.size() + 50));
            err = out.Write();
        }
        if (standardOutput) {
            dup2(savedStdout, STDOUT_FILENO);
            close(savedStdout);
        }
        // Standard output is ours again: a failure can be reported.
        EXPECT_EQ(bytesAtOpen, (long long)before.size());
        EXPECT_EQ(err, EFBIG);
        EXPECT_FALSE(out.IsOpen()) << "the writer ends at its first failure";
        EXPECT_FALSE(out.ReaderGone()) << "a full disk is no reader that went away";
        EXPECT_EQ(Contents(), before + Line(0) + Line(1));
        EXPECT_EQ(out.Write(), 0) << "nothing more is written";
        EXPECT_EQ(Contents(), before + Line(0) + Line(1));
    }
}

} // namespace
