// The canvas engine's seams into the views (canvas hooks and display
// services) that need the views' records.
#pragma once

void view_seams_install();
void view_seams_remove();
