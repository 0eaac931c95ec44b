// The settings of the forms that place stamps (brush shapes and the Scatter
// tool), as a stroke holds them after its parameters were read.
#pragma once

#include "brush/randstream.h"
#include "foundation/base.h"

struct ScatterImage;

#define STAMP_GROUPS 3
#define STAMP_MAX 15

// One shape group.
struct StampGroup {
    double base_angle;    // radians
    double angle_jitter;  // fraction of a full turn
    double size_factor;
    double size_jitter;
    double scatter;       // spread, in dab sizes
    double aspect;        // -0.99 .. 0.99: negative narrows across, positive along
    double aspect_jitter;
    double colour_mix;
    double hue_jitter, saturation_jitter, value_jitter;
    u32 angle_source;     // 1 the dab's angle, 2 the sample's azimuth, else none
    float own_size;       // Scatter: the group's own size in pixels
    u32 frequency;        // dabs per stamp in order; weight in random order
    u8 colour_jitter;     // some colour jitter is set
    u8 each_shape;        // vary the colour per shape, not once per stroke
    // Scatter: the stroke-level hue, saturation and value jitter.
    float stroke_hue, stroke_saturation, stroke_value;
};

struct StampSettings {
    StampGroup groups[STAMP_GROUPS];
    u8 stamp_map[STAMP_MAX];   // stamp index -> group
    u8 image_index[STAMP_MAX]; // stamp index -> image of the shape asset
    u32 group_count[STAMP_GROUPS];
    u8 random_order;
    u8 gaussian;        // Gaussian scatter
    u8 along;           // scatter along the direction as well
    u8 pixel_snap;      // stamps land on pixel centres or corners
    u8 area_sampling;   // one level by area average
    u8 own_size;        // Scatter: size from the group's own size
    u8 has_shape;       // the stroke has a shape asset
    u8 colour_images;   // Scatter: the shapes are colour images
    double hardness;    // procedural stamps
    double opacity_factor;
    double spacing_factor;
    u32 count;          // Scatter: shapes per dab 0 .. 20
    double count_jitter;
    ScatterImage* const* images; // the asset's 15 shape slots, or null
};
