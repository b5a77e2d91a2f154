// The hardware description (order 10): the fuzzer's bytes as the reply frame. Whatever the words,
// the derived geometry stays usable (a known pixel count, a known step, x positions in order, a
// usable pixel range) and the CCD type table gives a whole description: both text lines or none,
// both gain labels or none, the video graph's axis as received.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com232/link.h"
#include "com232/sensor.h"
#include "fuzz/fake_line.h"

namespace {

using fake::Check;

constexpr uint16_t PIXEL_COUNTS[] = {512, 768, 1024, 1280, 1536, 2048, 3072, 4096};

void CheckGeometry(const SensorInfo &info) {
    bool known = false;
    for (uint16_t c : PIXEL_COUNTS)
        known = known || info.ccdmaxpixel == c;
    Check(known);
    const int step = XArrayStep(info.ccdvirtpixel);
    Check(step > 0);
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        Check(info.xArray8[i] == double(i * step));
}

void CheckDescription(const CcdDescription &d, uint16_t receivedVirtpixel) {
    Check(d.pixB == 1 && d.pixE >= 1);
    Check(!d.YMAXADC || *d.YMAXADC == 256 || *d.YMAXADC == 1024);
    const CcdDisplay &shown = d.display;
    Check((shown.sensorLine == nullptr) == (shown.rangeLine == nullptr));
    Check((shown.gainLabels.on == nullptr) == (shown.gainLabels.off == nullptr));
    Check(shown.videoGraphTop == receivedVirtpixel);
}

// Field by field: a struct's padding is not copied with it.
bool SameDescription(const SensorInfo &a, const SensorInfo &b) {
    return a.ccdtype == b.ccdtype && a.ccdmaxpixel == b.ccdmaxpixel &&
           a.ccdresolution == b.ccdresolution && a.pcbtype == b.pcbtype &&
           a.ccdvirtpixel == b.ccdvirtpixel && a.ccdsubpixel == b.ccdsubpixel &&
           a.ccdpixB == b.ccdpixB && a.ccdpixE == b.ccdpixE && a.softversion == b.softversion &&
           a.hwtype == b.hwtype && a.adcmax == b.adcmax && a.YMAXADC == b.YMAXADC &&
           a.pixB == b.pixB && a.pixE == b.pixE &&
           std::memcmp(a.xArray8, b.xArray8, sizeof a.xArray8) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Straight through the decoder.
    uint8_t frame[FRAME_LEN] = {};
    std::memcpy(frame, data, size < sizeof frame ? size : sizeof frame);
    SensorInfo info;
    if (DecodeHardwareReply(frame, info) == 1) {
        CheckGeometry(info);
        Check(info.ccdtype == ReadU16be(frame + 4) && info.adcmax == ReadU16be(frame + 24));
        const uint16_t receivedVirtpixel = ReadU16be(frame + 12);
        CheckDescription(DescribeCcd(info, receivedVirtpixel), receivedVirtpixel);
    } else {
        // Another order's frame leaves the description as it was.
        Check(SameDescription(info, SensorInfo{}));
    }

    // Through the exchange, with the reply arriving in chunks.
    Sensor s;
    fake::Reset(s.link);
    InstallFrameNotification(s.link);
    fake::SetReply(fake::Chunks(data, size));
    const SensorInfo before = s.info;
    if (GetHARDWAREInfo(s) == 1) {
        CheckGeometry(s.info);
        Check(s.info.pixB == 1 && s.info.pixE >= 1);
        Check(s.info.pixE <= s.info.ccdvirtpixel || s.info.pixE == 1024 || s.info.pixE == 512);
        Check(s.info.YMAXADC == 0 || s.info.YMAXADC == 256 || s.info.YMAXADC == 1024);
    } else if (s.link.rx_flag == 0) {
        // A time-out changes nothing.
        Check(SameDescription(before, s.info));
    }
    return 0;
}
