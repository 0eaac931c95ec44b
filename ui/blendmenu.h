// The order in which the mode menus offer the blend modes.
#pragma once

#include "foundation/base.h"

// Groups of related modes, a line between groups in a menu; a group ends
// at its first 0.
constexpr u8 blend_menu_groups[][4] = {
    {1, 0, 0, 0},     {2, 3, 4, 0},     {5, 6, 7, 0},     {8, 9, 10, 0},
    {19, 20, 23, 33}, {11, 15, 14, 18}, {34, 26, 27, 28}, {29, 30, 31, 32},
};

// The "[TS]" modes, after the groups when the settings offer them.
constexpr u8 blend_menu_ts_modes[] = {13, 17, 22, 12, 16, 21, 24, 25};
