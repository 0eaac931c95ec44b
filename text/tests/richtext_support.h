// Rich texts for the stream and edit tests: built from runs of (text,
// style), compared by their characters and the style of each.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "text/richtext.h"

inline TextCharStyle rt_style(i32 size, u32 colour = 0, const wchar_t* family = L"", u16 bits = 0)
{
    TextCharStyle s = {};
    s.size = size;
    s.colour = colour;
    s.xscale = s.yscale = 100;
    s.style = bits;
    wcsncpy(s.family, family, 31);
    return s;
}

struct RtRun {
    std::wstring text;
    TextCharStyle style;
};

inline TextRich rt_make(const std::vector<RtRun>& runs)
{
    TextRich r;
    for (const RtRun& p : runs) {
        const u32 slot = text_rich_intern(&r, p.style);
        r.text.insert(r.text.end(), p.text.begin(), p.text.end());
        r.slots.insert(r.slots.end(), p.text.size(), (u16)slot);
    }
    return r;
}

// The runs as "text|size|colour|bits|family" lines: two rich texts with
// equal descriptions hold the same characters in the same styles.
inline std::string rt_describe(const TextRich& r)
{
    std::string out;
    for (const TextRun& run : text_rich_runs(r)) {
        const TextCharStyle& s = r.styles[run.slot];
        char line[200];
        std::string t;
        for (u32 i = run.start; i < run.end; i++) t += r.text[i] < 128 ? (char)r.text[i] : '?';
        std::string fam;
        for (u32 i = 0; i < 31 && s.family[i]; i++) fam += (char)s.family[i];
        snprintf(line, sizeof line, "%s|%d|%06x|%x|%d,%d,%d,%d,%d|%s\n", t.c_str(), s.size, s.colour, s.style,
                 s.line_gap, s.spacing, s.lift, s.xscale, s.yscale, fam.c_str());
        out += line;
    }
    return out;
}

inline std::vector<u8> rt_bytes(const TextRich& r)
{
    SectorMemoryStream* ms = memstream_create(256, false);
    EXPECT_EQ(text_rich_write(r, ms), 0u);
    std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    return v;
}
