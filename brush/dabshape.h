// The dab-shape model of round dabs: radii, edge profile, opacity and the
// distance to the next dab, from the sample's pressure factors and the
// stroke's parameters.
#pragma once

#include "brush/stroke.h"

// The outputs of dab_size_model.
struct DabSize {
    double o;     // adjusted size
    double outer; // the size that sets the spacing
    double u;     // core size
    double w;     // edge width
    double v;     // opacity factor of dabs smaller than their core
    double g;     // softness
};

// The dab_emit hook of round dabs.
void plain_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample);
// Fills a dab of diameter a from the sample; returns the spacing step.
float dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabNode* dab, const StrokeSample* sample,
               double a);
void dab_size_model(const BrushStroke* stroke, const DabShapeState* state, double a, double density,
                    double density_factor, DabSize* out);
// Flow l, and l x density x factor.
void dab_flow(const BrushStroke* stroke, double a, double o, double density, double factor, double g, double* flow,
              double* flow_density);
// Extra core size that keeps thin lines of small dabs even across pixels.
double pixel_line_boost(const BrushStroke* stroke, StrokeCopy* copy, double x, double y, double o, double d);
void dab_shape_fill(const BrushStroke* stroke, DabNode* dab, double o, double flow, double flow_density,
                    double factor, double blend, double spacing, double wet, double core, double edge, double v,
                    double g, u32 kind);
// The per-dab opacity that dabs at spacing d with this profile accumulate to
// target e at their centre line.
double dab_coverage_solve(double inner, double reach, double blend, double d, double e);
// The same solve over given centre-line profile values p0, p1, ... (at most
// 50): the opacity whose overlapping dabs reach e; 0 below e = 2^-15.
double dab_profile_solve(const double* profile, int n, double e);
double dab_spacing_fraction(const BrushStroke* stroke, double size);
double dab_texture_strength(const BrushStroke* stroke, double x);
double dab_centre_coverage(double x, double y, const DabNode* dab);
double dab_size_taper(const DabShapeState* state, double x);
void dab_edge_ring_set(DabNode* dab, double x, double y, double radius, double width);
// The size a dab of diameter a is drawn with by the small- and mid-size
// tables (a - 1 from 12 pixels on).
double dab_table_size(double a);
// The edge bend of a core size 1 .. 2 and an opacity 0 .. 1.
double dab_edge_bend(double core, double opacity);
