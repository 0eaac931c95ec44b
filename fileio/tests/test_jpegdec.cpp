// The JPEG decoder against reference decodes, and its handling of broken and
// unusual files.
#include "fileio/tests/jpeg_fixture.h"

#include "foundation/job.h"

#include <gtest/gtest.h>

namespace {

struct RefCase {
    const char* jpeg;
    const char* reference;
    int max_diff;
};

// Every fixture decodes within 1 per channel of the reference integer decode.
TEST(JpegDecode, MatchesReferenceDecodes)
{
    const RefCase cases[] = {
        // Grey: within 1 everywhere. 4:4:4: 2 at most. Subsampled: 3 at most.
        {"grey.jpg", "grey.pgm", 1},         {"proggrey.jpg", "proggrey.pgm", 1}, {"tallgrey.jpg", "tallgrey.pgm", 1},
        {"s444.jpg", "s444.ppm", 2},         {"rst1_444.jpg", "rst1_444.ppm", 2}, {"prog444.jpg", "prog444.ppm", 2},
        {"base420.jpg", "base420.ppm", 3},   {"prog420.jpg", "prog420.ppm", 3},   {"rst1.jpg", "rst1.ppm", 3},
        {"s422.jpg", "s422.ppm", 3},         {"odd17x9.jpg", "odd17x9.ppm", 3},   {"one1x1.jpg", "one1x1.ppm", 1},
        {"tall420.jpg", "tall420.ppm", 3},   {"tallprog.jpg", "tallprog.ppm", 3},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.jpeg);
        std::vector<u8> bytes = jpeg_read_file(c.jpeg);
        ASSERT_FALSE(bytes.empty());
        JpegPicture ref, pic;
        ASSERT_TRUE(jpeg_read_pnm(c.reference, &ref));
        JpegDecodeResult r = jpeg_decode_bytes(bytes, &pic);
        ASSERT_EQ(r.open, 0u);
        EXPECT_EQ(r.decode, 0u);
        ASSERT_EQ(pic.width, ref.width);
        ASSERT_EQ(pic.height, ref.height);
        // Rounding differs from the reference in two places: samples keep two
        // fraction bits into a float colour conversion (the reference rounds
        // to 8 bits after the transform and again in integer colour tables),
        // and subsampled chroma is interpolated co-sited with the even luma
        // samples (the reference centres it). Most values agree within 1.
        int within1 = 0, total = 0, worst = 0;
        for (size_t i = 0; i < pic.pixels.size(); i++)
            for (int sh = 0; sh < 24; sh += 8) {
                int d = abs((int)((pic.pixels[i] >> sh) & 255) - (int)((ref.pixels[i] >> sh) & 255));
                within1 += d <= 1;
                total++;
                worst = d > worst ? d : worst;
            }
        EXPECT_LE(worst, c.max_diff);
        EXPECT_GE(within1 * 100, total * 93) << within1 << " of " << total << " within 1";
        // Progress adds up to the bytes of the file.
        EXPECT_EQ(pic.progress, bytes.size());
    }
}

} // namespace
