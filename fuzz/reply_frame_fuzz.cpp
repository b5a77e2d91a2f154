// Reply frames through the receive notification: a request, then the fuzzer's bytes arriving in
// chunks of any size. Only a frame that begins with 00 AA and echoes the request's order is taken,
// whatever stands before it; it is decoded word for word and the rest of the queue is dropped.
// When none comes the wait ends in a time-out, and bytes that come after it change nothing.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com232/link.h"
#include "fuzz/fake_line.h"
#include "platform/runtime.h"

namespace {

using fake::Check;

void CheckDecoded(const LinkState &link) {
    for (int i = 0; i < PNUM; ++i)
        Check(link.pp[i] == ReadU16be(link.szReadBuf + 4 + 2 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int order = data[0] % 13;
    const int dumpSize = data[1] % 120;
    LinkState link;
    fake::Reset(link);
    InstallFrameNotification(link);
    fake::SetReply(fake::Chunks(data + 2, size - 2));

    SendRequest(link, order);
    Check(link.rx_flag == 0);
    if (WaitForReply(link) == 1) {
        Check(link.rx_flag == 1 && link.graphrefresh == 1);
        Check(ReadU16be(link.szReadBuf) == REPLY_SYNC);
        Check(ReplyOrderEcho(link) == order);
        CheckDecoded(link);
        Check(fake::Queued() == 0); // surplus bytes are flushed by the handler
    } else {
        Check(link.rx_flag == 0);
        Check(link.tdiff > TIMEOUT);
    }
    // Whatever is still on its way arrives with nobody waiting and changes nothing.
    uint16_t before[PNUM];
    std::memcpy(before, link.pp, sizeof before);
    const int flag = link.rx_flag;
    for (int pass = 0; pass < 64; ++pass)
        ProcessSystemEvents();
    Check(std::memcmp(before, link.pp, sizeof before) == 0 && link.rx_flag == flag);

    // Where a reply can start: never past the 36 bytes looked at, and 0 only for a real header.
    if (size >= size_t(2 + FRAME_LEN)) {
        const uint8_t *head = data + 2;
        const int skip = ReplyFrameSkip(head, order, false);
        Check(skip >= 0 && skip <= FRAME_LEN);
        Check((skip == 0) == (ReadU16be(head) == REPLY_SYNC && ReadU16be(head + 2) == order));
        if (skip > 0 && skip < FRAME_LEN)
            Check(head[skip] == 0x00);
    }

    // The diagnosis dump never writes past the room it is given.
    std::vector<char> text(size_t(dumpSize) + 1);
    const int written = DumpFrame(link.szReadBuf, FRAME_LEN, text.data(), dumpSize);
    if (dumpSize > 0)
        Check(written < dumpSize && std::strlen(text.data()) == size_t(written));
    return 0;
}
