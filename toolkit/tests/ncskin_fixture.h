// Starts the window system on the small framework skin of ncpart.skin (one
// part, a colour piece of five states, known metrics and colours) in place
// of the built-in one.
#pragma once

#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "ncpart_skin.h"
#include "toolkit/gdi.h"
#include "toolkit/skin.h"
#include "toolkit/ui.h"

inline void ui_start_on_test_skin()
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ui_exit();
    const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, nc_skin};
    ASSERT_NE(skin_set_create_with(0, nc_colours, blocks), nullptr);
    ASSERT_EQ(ui_init(), 0);
}
