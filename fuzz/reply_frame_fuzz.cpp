// Reply frames through the receive notification: a request, then the fuzzer's bytes arriving in
// chunks of any size. A reply that comes is decoded word for word and the rest of the queue is
// dropped; one that does not come ends in a time-out; late bytes are still decoded afterwards.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com232/link.h"
#include "fuzz/fake_line.h"
#include "platform/runtime.h"

namespace {

using fake::Check;

void CheckDecoded() {
    for (int i = 0; i < PNUM; ++i)
        Check(linkState.pp[i] == ReadU16be(linkState.szReadBuf + 4 + 2 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int order = data[0] % 13;
    const int dumpSize = data[1] % 120;
    fake::Reset();
    ResetLinkState();
    InstallFrameNotification();
    fake::SetReply(fake::Chunks(data + 2, size - 2));

    SendRequest(order);
    Check(linkState.rx_flag == 0);
    if (WaitForReply() == 1) {
        Check(linkState.rx_flag == 1 && linkState.graphrefresh == 1);
        CheckDecoded();
        Check(fake::Queued() == 0); // surplus bytes are flushed by the handler
    } else {
        Check(linkState.rx_flag == 0);
        Check(linkState.tdiff > TIMEOUT);
    }
    // Whatever is still on its way arrives with nobody waiting and is decoded all the same.
    for (int pass = 0; pass < 64; ++pass)
        ProcessSystemEvents();
    if (linkState.rx_flag == 1)
        CheckDecoded();
    Check(fake::Queued() < size_t(FRAME_LEN));

    // The diagnosis dump never writes past the room it is given.
    std::vector<char> text(size_t(dumpSize) + 1);
    const int written = DumpFrame(linkState.szReadBuf, FRAME_LEN, text.data(), dumpSize);
    if (dumpSize > 0)
        Check(written < dumpSize && std::strlen(text.data()) == size_t(written));
    return 0;
}
