// Path plotting's uncommitted point and the end of a plot. While a path is
// plotted its next point already exists, uncommitted (id 0, the path's
// floating_ctlpt): linked as the path's last point while the pointer is
// over the view, it follows the pointer so the path shows where the next
// click puts it. A click commits it, a double click, a tool change, a
// command or another history step on the canvas ends the plot. Neither
// history nor files ever see the uncommitted point (their writers skip id
// 0), so the end records nothing.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct Path;
struct ControlPoint;

// Whether the canvas plots a path, as the session thread sees it after
// everything queued before the question (user-interface thread; false
// within a drag, when no synchronous session may start).
bool vector_plotting(const Canvas* canvas);
// Queues, as a synchronous session after the canvas's sessions, the end of
// the path being plotted, when the user interface knows of one.
void path_plot_end_queue(Canvas* canvas);

// ---- session thread ----

// Ends the plot at once: the uncommitted point goes (a history step is
// beginning).
void vector_plot_end_now(Canvas* canvas);
// A new uncommitted point at the canvas point, linked as the path's last
// point; corner as the tool plots (1 for the line tools). Replaces the one
// it had. Out of memory raises err_abort.
void plot_attach_floating(Path* path, const Vec2& at, u8 corner);
// The uncommitted point linked last and given the path's next id; null
// when the path has none, or when its ids are used up (reported; the
// point stays uncommitted).
ControlPoint* plot_commit_floating(Path* path);
// Removes the plotted path's uncommitted point (the plot goes on from its
// committed points): other edits of the layer never see it.
void plot_drop_floating(Canvas* canvas);
// The view's hover: with inside, the uncommitted point of the canvas's
// plotted path (on the current layer) moves to the canvas point and is
// linked; without, it is unlinked (the pointer left the view). The line
// tools' types make it a corner point on paths that are not cubic Bezier.
void plot_follow_pointer(Canvas* canvas, const double point[2], u32 tool_type, bool inside);
