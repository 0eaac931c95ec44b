// What the tool panel's files share: the logical sizes scaled, and the
// skin's colour-table entries the panel draws with.
#pragma once

#include "foundation/base.h"
#include "toolkit/uictx.h"

namespace toolpanel_detail {

// Colour-table entries: window background, control face, separator line,
// text, list background, selection, accent.
constexpr u32 k_colour_window = 18, k_colour_face = 19, k_colour_line = 23, k_colour_text = 24, k_colour_list = 26,
              k_colour_selection = 27, k_colour_accent = 2;

inline i32 scaled(i32 logical, i32 scale) { return logical * scale / 256; }

// The entry as 0x00RRGGBB; the fallback without a skin.
inline u32 table_colour(const UiContext* ui, u32 index, u32 fallback)
{
    return ui && ui->colour_table ? ui->colour_table[index] & 0xFFFFFF : fallback;
}

} // namespace toolpanel_detail
