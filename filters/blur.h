// The Gaussian blur filter: the tile blur of pixel/gauss.h (third-order
// recursion, cost independent of the radius) over the current layer. Edges
// are extended by their own samples for nine sigma, so nothing dark
// or transparent creeps in at the canvas border.
#pragma once

#include "foundation/base.h"

struct Canvas;

// The radii (sigmas) the blur takes; others are held to them.
constexpr double kBlurSigmaLow = 0.1, kBlurSigmaHigh = 1000.0;

// A sigma held to kBlurSigmaLow .. kBlurSigmaHigh; no number is the low end.
double blur_sigma_held(double sigma);

// Blurs w x h pixels of n channels (1, 2 or 4: the 16-bit one-channel, grey
// and colour formats, interleaved) into out with the sigma held, on the
// calling thread and the worker pool; the same bits with any worker count.
// False for a size or channel count it does not take, or when memory ran out.
bool blur_pixels(const u16* src, i32 w, i32 h, i32 n, double sigma, u16* out);

// The filter's descriptor and a fresh state record of its defaults (freed
// by the descriptor's free_state).
struct FilterDescriptor;
const FilterDescriptor* blur_gauss_descriptor();
void* blur_gauss_state_new();

// User-interface thread: the dialog and preview on the current layer,
// inside the selection; 0, or -1 when refused.
int filter_blur_gauss_open(Canvas* canvas);
void blur_filter_save();
void blur_filter_term();
