// The text object as undo must give it back: the whole layout block, the
// whole style block and the characters. Not its pointers (the layer, the
// canvas, the hook of the live object) nor its grey byte, which belong to
// the layer it sits in now.
#pragma once

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "document/layer.h"
#include "text/text_object.h"

inline std::vector<u8> text_object_bytes(const Layer* l)
{
    std::vector<u8> v;
    if (!l || !l->text) return v;
    const TextObject* t = l->text;
    v.assign(t->layout, t->layout + TEXT_LAYOUT_SIZE);
    v.insert(v.end(), t->style, t->style + TEXT_LAYOUT_SIZE);
    const u8* chars = (const u8*)t->content;
    v.insert(v.end(), chars, chars + t->content_length * sizeof(wchar_t));
    return v;
}

// Where two byte strings part ("equal" when they do not).
inline std::string first_difference(const std::vector<u8>& got, const std::vector<u8>& want)
{
    if (got == want) return "equal";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + " (got " +
           std::to_string(got.size()) + " bytes)";
}

// A text object laid out and typed into as the text tool leaves it, its
// layout head away from the defaults a cleared text layer gets (a vertical
// frame of hlen x vlen, turned, with ruby, oblique and hinting settings), a
// character style and some text. False when the text could not be set.
inline bool text_object_fill(TextObject* t, double hlen, double vlen)
{
    TextLayout& l = t->lay;
    l.origin[0] = 12.5;
    l.origin[1] = 30.25;
    l.hvec[0] = 0.8;
    l.hvec[1] = 0.6;
    l.vvec[0] = -0.6;
    l.vvec[1] = 0.8;
    l.hlen = hlen;
    l.vlen = vlen;
    l.layout = 6;
    l.basrtlf = 1;
    const u8 ruby[6] = {60, 1, 2, 90, 1, 3};
    std::memcpy(l.ruby, ruby, sizeof(ruby));
    l.hobliq = 1;
    l.vobliq = 3;
    l.autohinv = 2;
    l.hintf = 1;
    l.aaf = 0;
    l.vertf = 1;
    // The block's bytes after the head's fields go wherever the block goes.
    for (size_t i = offsetof(TextLayout, vertf) + 1; i < TEXT_LAYOUT_SIZE; i++) t->layout[i] = (u8)(i * 5 + 1);
    for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) t->style[i] = (u8)(i * 3 + 7);
    const wchar_t words[] = L"Words in a frame";
    return text_set_content(t, words, (u32)wcslen(words)) == 0;
}
