/*
 * A fixed-seed fuzz run of the property text reader, fed with random strings and with damaged
 * copies of a valid text. That base text comes from reading k_six, adding two string values and
 * writing the set out again. Accepted input must survive a write, read and write cycle unchanged,
 * while refused input must leave no set behind.
 */
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/propset.h"

// The reader logs a line for every text it refuses, thousands here.
#include "quiet_log.h"

#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {

std::string write_set(PropertySet* set)
{
    std::vector<char> buf(1 << 16);
    u32 pos = 0;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
    EXPECT_EQ(propset_write_text(buf.data(), (u32)buf.size(), true, &pos, set), 0u);
    return std::string(buf.data());
}

PropertySet* read_set(const std::string& text)
{
    PropertySet* set = nullptr;
    u32 pos = 0, line = 1;
    // The code is dropped: callers see a refusal as a null set.
    propset_read_text(&set, text.c_str(), 0, L"t.txt", &pos, &line);
    return set;
}

const char k_six[] = "a=I:-5\nb=F:1065353216\nc=D:4607182418800017408\nd=S: x\ne=U:abc\nf=R:00FF\n.\n";

} // namespace

TEST(PropsetText, RandomAndMutatedTextsNeverCrashTheReader)
{
    std::mt19937 rng(1234);
    PropertySet* seed = read_set(k_six);
    ASSERT_NE(seed, nullptr);
    propset_set_str(seed, "multi", "a\nb");
    propset_set_wstr(seed, "w", L"\u20AC\U0001F600");
    std::string base = write_set(seed);
    propset_free(&seed);
    const char alphabet[] = "aZ_09=:.-+ \t\r\nIFDSUWRA\x80\xFF\x01";
    int good = 0;
    for (int iter = 0; iter < 2000; iter++) {
        std::string t;
        if (iter % 3 == 0) {
            size_t n = rng() % 200;
            // The -1 keeps the literal's closing zero out, since c_str() would end the text there.
            for (size_t k = 0; k < n; k++) t += alphabet[rng() % (sizeof alphabet - 1)];
        } else {
            t = base;
            int edits = 1 + rng() % 4;
            for (int k = 0; k < edits && !t.empty(); k++) {
                size_t at = rng() % t.size();
                switch (rng() % 4) {
                case 0: t[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: t.erase(at, 1 + rng() % 8); break;
                case 2: t.insert(at, 1 + rng() % 3, alphabet[rng() % (sizeof alphabet - 1)]); break;
                // A cut at 0 empties the text, which ends the edits before the next rng() %
                // t.size() divides by zero.
                case 3: t.resize(at); break;
                }
            }
        }
        u32 pos = 0, line = 1;
        PropertySet* set = nullptr;
        ErrorCode r = propset_read_text(&set, t.c_str(), 0, nullptr, &pos, &line);
        // The position may pass the closing zero by one, no further.
        ASSERT_LE(pos, t.size() + 1);
        if (r == 0) {
            good++;
            // Whatever was accepted writes and reads back to the same text.
            std::string w1 = write_set(set);
            PropertySet* again = read_set(w1);
            ASSERT_NE(again, nullptr) << w1;
            ASSERT_EQ(write_set(again), w1);
            propset_free(&again);
            propset_free(&set);
        } else {
            ASSERT_EQ(set, nullptr);
        }
    }
    // Guards against a run where nearly everything is refused and the round trip goes untested.
    EXPECT_GT(good, 30);
}

