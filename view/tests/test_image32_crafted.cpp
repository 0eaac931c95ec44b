// Block images of crafted sizes: sizes whose strips would not fit a 32-bit
// length give null at once, without arithmetic overflow (this test runs in
// the checked build, where an overflow traps).
#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "view/image32.h"

namespace {

TEST(Image32Crafted, SizesPastTheStripLengthGiveNull)
{
    ASSERT_EQ(mem_init(), 0);
    const i32 sizes[][2] = {{0x7FFFFFFF, 1}, {1, 0x7FFFFFFF}, {0x7FFFFF01, 3}, {2, 0x7FFFFF01}};
    for (auto& s : sizes) EXPECT_EQ(image32_create(s[0], s[1], nullptr, 0), nullptr) << s[0] << " x " << s[1];
    // The largest side whose strips still fit is not refused for its size.
    Image32* im = image32_create(70000, 1, nullptr, 5);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->strips->width, 274 * 256);
    image32_release(&im);
}

} // namespace
