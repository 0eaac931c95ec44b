// Rich texts for the stream and edit tests: built from runs of (text,
// style), compared by their characters and the style of each.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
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

// The rich text of a layer as one string: each unit with its style, its
// group and its ruby numbered by first use (an undo may number them anew),
// and each ruby's reading with its styles.
inline std::string rt_model(const TextObject* t)
{
    TextRich r;
    EXPECT_TRUE(text_rich_get(t, &r));
    std::string out;
    auto style = [&](u16 slot) {
        const TextCharStyle& s = r.styles[slot];
        char b[64];
        snprintf(b, sizeof b, "%d/%06x/%x", s.size, s.colour, s.style);
        return std::string(b);
    };
    std::map<u16, u32> groups, rubies;
    std::vector<u16> ruby_order;
    for (size_t i = 0; i < r.text.size(); i++) {
        const u16 g = r.hinv.size() == r.text.size() ? r.hinv[i] : 0;
        const u16 k = r.ruby.size() == r.text.size() ? r.ruby[i] : 0;
        if (g && !groups.count(g)) groups[g] = (u32)groups.size() + 1;
        if (k && !rubies.count(k)) rubies[k] = (u32)rubies.size() + 1, ruby_order.push_back(k);
        // Line breaks and other controls belong to no group or ruby.
        EXPECT_TRUE(r.text[i] >= 32 || (!g && !k)) << "unit " << i << " (" << (int)r.text[i] << ") in a group or ruby";
        char b[64];
        snprintf(b, sizeof b, "%04X %s g%u r%u\n", (unsigned)r.text[i], style(r.slots[i]).c_str(), g ? groups[g] : 0,
                 k ? rubies[k] : 0);
        out += b;
    }
    for (u16 k : ruby_order) {
        out += "reading";
        if (k > r.rubies.size()) {
            out += " missing\n";
            continue;
        }
        const TextRubyText& rt = r.rubies[k - 1];
        for (size_t j = 0; j < rt.text.size(); j++) {
            char b[64];
            // A reading's size comes from its base (the stream keeps none).
            const TextCharStyle* st = j < rt.slots.size() && rt.slots[j] < r.styles.size() ? &r.styles[rt.slots[j]] : nullptr;
            snprintf(b, sizeof b, " %04X %06x/%x", (unsigned)rt.text[j], st ? st->colour : 0xFFFFFFFFu, st ? st->style : 0);
            out += b;
        }
        out += "\n";
    }
    return out;
}
