// The canvas engine's seams into the views (canvas hooks and display
// services) that need the views' records.
#pragma once

void view_seams_install();
void view_seams_remove();

struct ViewRecord;
// A view whose canvas changed its size takes it: new size, the centre moved
// by the pending shift, the render laid out anew and redrawn. False when no
// resize is pending.
bool view_apply_canvas_resize(ViewRecord* view);
