// The run-time operations the link library calls, over an in-memory line. A link's status
// display is caught here so that its texts can be checked.

#include "fuzz/fake_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "com232/link.h"
#include "platform/runtime.h"

namespace {

// Each pass of a wait moves the clock by this much, so every wait ends in a bounded number of
// passes, with or without a reply.
constexpr double PASS_SECONDS = 0.05;

struct Line {
    std::deque<std::vector<uint8_t>> script; // chunks still to arrive after the next write
    std::deque<std::vector<uint8_t>> arriving;
    std::vector<uint8_t> input;
    ComCallbackPtr callback = nullptr;
    void *callbackData = nullptr; // the link the notification serves
    int eventMask = 0;
    int notifyCount = 0;
    double now = 1000.0;
};
Line line;

bool ValidUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80           ? 1
                           : (c >> 5) == 0x6  ? 2
                           : (c >> 4) == 0xE  ? 3
                           : (c >> 3) == 0x1E ? 4
                                              : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return false;
        i += len;
    }
    return true;
}

bool NotifyDue() {
    return line.callback && (line.eventMask & COM_EVENT_NOTIFY_COUNT) &&
           int(line.input.size()) >= line.notifyCount;
}

// One pass of event processing: the next chunk arrives, then the notification runs if due.
void Pass() {
    line.now += PASS_SECONDS;
    if (!line.arriving.empty()) {
        const std::vector<uint8_t> &chunk = line.arriving.front();
        line.input.insert(line.input.end(), chunk.begin(), chunk.end());
        line.arriving.pop_front();
    }
    if (NotifyDue())
        line.callback(1, COM_EVENT_NOTIFY_COUNT, line.callbackData);
}

} // namespace

namespace fake {

void SetReply(std::vector<std::vector<uint8_t>> chunks) {
    line.script.assign(chunks.begin(), chunks.end());
}

void ShowOnStatusLine(void *, const char *text) {
    Check(ValidUtf8(text)); // a window takes UTF-8; anything else shows broken characters
}

void CatchStatusTexts(LinkState &link) {
    SetStatusDisplay(link, ShowOnStatusLine, nullptr);
}

void Reset(LinkState &link) {
    const double now = line.now;
    line = Line{};
    line.now = now;
    CatchStatusTexts(link);
}

size_t Queued() {
    return line.input.size();
}

std::vector<std::vector<uint8_t>> Chunks(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i < size) {
        const size_t want = data[i++];
        const size_t len = std::min(want, size - i);
        out.emplace_back(data + i, data + i + len);
        i += len;
    }
    return out;
}

} // namespace fake

// ---------------------------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------------------------

int ComWrt(int, const char *, int count) {
    // The sensor answers what was just written.
    line.arriving = line.script;
    line.script.clear();
    return count;
}

int ComRd(int, char *buffer, int count) {
    const int n = std::min<int>(count, int(line.input.size()));
    if (n <= 0)
        return 0;
    std::memcpy(buffer, line.input.data(), size_t(n));
    line.input.erase(line.input.begin(), line.input.begin() + n);
    return n;
}

int ComPeek(int, char *buffer, int count) {
    const int n = std::min<int>(count, int(line.input.size()));
    if (n <= 0)
        return 0;
    std::memcpy(buffer, line.input.data(), size_t(n));
    return n;
}

int GetOutQLen(int) {
    return 0;
}

int SetComWakeCount(int, int) {
    return 0;
}

int GetInQLen(int) {
    return int(line.input.size());
}

int FlushInQ(int) {
    line.input.clear();
    return 0;
}

int FlushOutQ(int) {
    return 0;
}

int InstallComCallback(int, int eventMask, int notifyCount, int, ComCallbackPtr callback,
                       void *callbackData) {
    line.eventMask = callback ? eventMask : 0;
    line.callback = eventMask ? callback : nullptr;
    line.callbackData = line.callback ? callbackData : nullptr;
    line.notifyCount = notifyCount;
    return 0;
}

int WaitComInput(int, int count, double deadline) {
    // No events run here: bytes arrive, the notification does not.
    while (int(line.input.size()) < count && line.now <= deadline) {
        line.now += PASS_SECONDS;
        if (!line.arriving.empty()) {
            const std::vector<uint8_t> &chunk = line.arriving.front();
            line.input.insert(line.input.end(), chunk.begin(), chunk.end());
            line.arriving.pop_front();
        }
    }
    return int(line.input.size());
}

double Timer() {
    return line.now;
}

void Delay(double seconds) {
    line.now += seconds;
}

int ProcessSystemEvents() {
    Pass();
    return 0;
}

int ProcessDrawEvents() {
    return 0; // nothing to draw
}

int ProcessEventsUntil(double deadline) {
    Pass();
    // Nothing more will come and nothing is due: sleep to the deadline, as the real wait would.
    // A whole frame left in the queue is reported again at the next pass, as the real port does,
    // so the wait wakes for it at once.
    if (line.arriving.empty() && !NotifyDue() && line.now < deadline)
        line.now = deadline;
    return 0;
}

// The port opens at once; its settings mean nothing to an in-memory line.
int OpenComConfig(int, const char *, long, int, int, int, int, int) {
    line.input.clear();
    return 0;
}
int SetComTime(int, double) {
    return 0;
}
int SetCTSMode(int, int) {
    return 0;
}

std::string ComLastErrorText(int) {
    return {};
}
std::string ComPortDevice(int) {
    return {};
}
// No file is opened by name here: the trace stays off.
int OpenFileByName(const char *, int) {
    return -1;
}
std::string FileWriteErrorText(int) {
    return "the file cannot be written";
}
