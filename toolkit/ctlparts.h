// Skin parts and metrics (framework table 3) that the controls and the
// layout draw and measure with.
#pragma once

#include "foundation/base.h"

constexpr u32 CTL_PART_SIZE_GRIP = 0x30005;
constexpr u32 CTL_PART_TEXT = 0x30008; // colour 3: control texts by state
constexpr u32 CTL_PART_SEPARATOR = 0x3000a;
constexpr u32 CTL_PART_SPLITTER = 0x3000b; // value 0: the thickness
constexpr u32 CTL_PART_BUTTON = 0x3000c;
constexpr u32 CTL_PART_BUTTON_TOOL = 0x3000d;
constexpr u32 CTL_PART_BUTTON_ALT = 0x3000e;
constexpr u32 CTL_PART_TOGGLE = 0x3000f;
constexpr u32 CTL_METRIC_SEPARATOR = 0x80030004;
constexpr u32 CTL_METRIC_CONTROL_HEIGHT = 0x80030008;
// Framework styles a control's creator takes out of the caller's style.
constexpr u32 CTL_STYLE_DROPPED = 0x00300000u | 0x20u;
