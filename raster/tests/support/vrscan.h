// Test helpers of the sweeps: whole-clip scans through each sweep, read the
// way their consumers read them, and an exact area reference of polygons
// that does not share the sweeps' code (slabs between all vertex and
// crossing heights, each covered trapezoid clipped to every pixel).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "raster/vraster_cover.h"

struct VectorLayerStyle;

// Unit-walk policy of the mask and edges scans: the consumers' walk (a unit
// without buffers is skipped after result 0, filled with the uniform value
// after 1, resolved after 2) or every unit resolved.
enum VrscanWalk { vrscan_consumer_walk, vrscan_resolve_all };

// Coverage 0..0x4000 of the clip, row-major, clip width wide; the runs of a
// row add up (saturated). rows: the unit rows to scan (all when empty).
std::vector<u16> vrscan_mask(const VectorRasteriser* r, CoverageContext* c, VrscanWalk walk = vrscan_consumer_walk);
// The surface cells read as the consumers do: v = carry + area per pixel,
// the non-zero coverage through the table (16 i when null). Runs add up.
std::vector<u16> vrscan_surface(const VectorRasteriser* r, CoverageContext* c, const u16* table = nullptr);
// The raw signed sums v of the surface cells in pixels (v / 65536), one run.
std::vector<double> vrscan_surface_signed(const VectorRasteriser* r, CoverageContext* c);
std::vector<u32> vrscan_colour(const VectorRasteriser* r, CoverageContext* c, VrscanWalk walk = vrscan_consumer_walk);
std::vector<u64> vrscan_layer(const VectorRasteriser* r, CoverageContext* c, const VectorLayerStyle* style);
// The mask scan of the unit rows y with y % count == index only (the rest
// left 0), for splitting a scan over workers.
void vrscan_mask_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, std::vector<u16>* out);
void vrscan_colour_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, std::vector<u32>* out);

// Exact covered fraction of each pixel of [0, w) x [0, h) by the closed
// contours under the winding mask (1 even-odd, -1 non-zero).
using Contours = std::vector<std::vector<Vec2>>;
std::vector<double> vrref_coverage(const Contours& contours, int mask, int w, int h);
// Exact colour sums per pixel (channel k = byte k of the colour, times the
// covered area) of paths painted in order, each part of a pixel taking the
// colour of the last path covering it under that path's rule.
struct RefPath {
    Contours contours;
    int mask;
    u32 colour;
};
std::vector<std::array<double, 4>> vrref_colour(const std::vector<RefPath>& paths, int w, int h);
// Fills the contours into r as one path (closed subpaths).
void vrref_fill(VectorRasteriser* r, const Contours& contours, u8 winding, i32 paint);

// A rasteriser and a coverage context over one clip, freed together; the
// scans prepare the coverage first. lists=false asks the context for cells
// without run lists.
struct VrScan {
    VectorRasteriser* r;
    CoverageContext* c;
    VrScan(Rect clip, int shift, bool lists = true)
        : r(vraster_create(&clip, shift, false)), c(vraster_coverage_create(shift, !lists))
    {
    }
    ~VrScan()
    {
        vraster_coverage_destroy(&c);
        vraster_destroy(&r);
    }
    VrScan(const VrScan&) = delete;
    VrScan& operator=(const VrScan&) = delete;
    std::vector<u16> mask(VrscanWalk walk = vrscan_consumer_walk)
    {
        EXPECT_EQ(vraster_coverage_prepare(c, r), 0);
        return vrscan_mask(r, c, walk);
    }
    std::vector<u32> colour(VrscanWalk walk = vrscan_consumer_walk)
    {
        EXPECT_EQ(vraster_coverage_prepare(c, r), 0);
        return vrscan_colour(r, c, walk);
    }
    std::vector<u16> surface(const u16* table = nullptr)
    {
        EXPECT_EQ(vraster_coverage_prepare(c, r), 0);
        return vrscan_surface(r, c, table);
    }
};

// An axis-aligned rectangle contour, clockwise on screen unless reversed.
inline Contours vrref_rect(double x0, double y0, double x1, double y1, bool reverse = false)
{
    if (reverse) return {{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}};
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}
