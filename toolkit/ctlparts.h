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
constexpr u32 CTL_PART_EDIT = 0x30015;     // colour 0 text, 1 selection (background: part 0x30008 colour 1)
constexpr u32 CTL_PART_SLIDER = 0x30016;   // colours 0 background, 1 fill
constexpr u32 CTL_PART_TRACK = 0x30017;    // values 0-3 insets; pieces back, full, left, right, thumb, text
constexpr u32 CTL_PART_VALUEBAR = 0x30018; // values 0 and 2 insets; pieces back, value area, thumb
constexpr u32 CTL_METRIC_KEYPAD_BUTTON = 0x80030009;
constexpr u32 CTL_METRIC_KEYPAD_EDIT = 0x8003000b;
