// The parameter file reader: any bytes as a file. A file it takes must hold sixteen numbers that
// write back and read again unchanged; a file it refuses leaves the values alone.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/fake_line.h"
#include "platform/runtime.h"

namespace {

using fake::Check;

constexpr int COUNT = 16;
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// A folder of this run's own: a save looks through the target's folder for temporary files that
// an earlier save left.
const std::string &Folder() {
    static const std::string folder = [] {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pdux-fuzz-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return folder;
}

std::string TempPath(const char *what) {
    return Folder() + "/" + what + ".dat";
}

void RemoveFolder() {
    for (const char *what : {"in", "again"})
        std::remove(TempPath(what).c_str());
    rmdir(Folder().c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string input = TempPath("in");
    static const std::string again = TempPath("again");
    static const int cleanUp = std::atexit(RemoveFolder);
    (void)cleanUp;
    FILE *f = std::fopen(input.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    uint32_t values[COUNT];
    for (uint32_t &v : values)
        v = UNTOUCHED;
    const int result = FileToArray(input.c_str(), values, COUNT);
    if (result < 0) {
        for (uint32_t v : values)
            Check(v == UNTOUCHED);
        return 0;
    }
    Check(result == 0);
    Check(ArrayToFile(again.c_str(), values, COUNT, 5) == 0);
    uint32_t back[COUNT] = {};
    Check(FileToArray(again.c_str(), back, COUNT) == 0);
    for (int i = 0; i < COUNT; ++i)
        Check(back[i] == values[i]);
    return 0;
}
