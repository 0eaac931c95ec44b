// The text object as undo must give it back: the whole layout block, the
// whole style block and the characters. Not its pointers (the layer, the
// canvas, the hook of the live object) nor its grey byte, which belong to
// the layer it sits in now.
#pragma once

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
