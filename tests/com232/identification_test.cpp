// Identification: the CCD type table of the hardware query, with no panels and no line.

#include <gtest/gtest.h>

#include "tests/com232/ccd_cases.h"

using namespace ccd_cases;

TEST(CcdTypeTable, EveryRowInItsOrder) {
    for (const CcdCase &c : CCD_CASES) {
        SCOPED_TRACE(c.name);
        const Bytes frame = ReplyFrame(10, ReplyWords(c));
        SensorInfo info;
        ASSERT_EQ(DecodeHardwareReply(frame.data(), info), 1);
        const CcdDescription d = DescribeCcd(info, c.ccdvirtpixel);

        EXPECT_STREQ(d.display.sensorLine, c.sensorLine);
        EXPECT_STREQ(d.display.rangeLine, c.rangeLine);
        EXPECT_STREQ(d.display.gainLabels.on, c.gainLabels.on);
        EXPECT_STREQ(d.display.gainLabels.off, c.gainLabels.off);
        EXPECT_EQ(d.display.word15, c.word15);
        EXPECT_EQ(d.display.dimRs232Mode, c.dimRs232Mode);
        EXPECT_EQ(d.display.stripChartTop, c.stripChartTop);
        // The video graph's x axis takes the count as received, before any replacement.
        EXPECT_EQ(d.display.videoGraphTop, c.ccdvirtpixel);

        EXPECT_EQ(d.YMAXADC, c.YMAXADC);
        EXPECT_EQ(d.pixB, 1);
        EXPECT_EQ(d.pixE, c.pixE);
        EXPECT_EQ(info.xArray8[1], c.step);
        EXPECT_EQ(info.xArray8[255], 255 * c.step);
    }
}
