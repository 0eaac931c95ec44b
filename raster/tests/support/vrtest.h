// Test helpers of the rasteriser: the distinct edges in its buckets, a check
// that every bucket entry lies inside the clip and in the rows of its bucket,
// and an exact-area signed coverage of the inserted edges (independent of
// the sweeps): with straight, pixel-aligned shapes each pixel's value is its
// winding number.
#pragma once

#include <string>
#include <vector>

#include "raster/vraster.h"

std::vector<const RasterEdge*> vrtest_edges(const VectorRasteriser* r);
// Empty when sound, else a description of the first fault.
std::string vrtest_check_buckets(const VectorRasteriser* r);
// Signed accumulated coverage of the clip rectangle, row-major, clip width wide.
std::vector<double> vrtest_coverage(const VectorRasteriser* r);
// Covered area: the sum of min(|coverage|, 1) over the clip.
double vrtest_area(const VectorRasteriser* r);
// Coverage at pixel (x, y) in clip coordinates.
double vrtest_at(const VectorRasteriser* r, const std::vector<double>& cov, int x, int y);
