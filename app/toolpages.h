// Connects the tool option pages to the program: the settings the move,
// zoom and dropper pages edit, and the transform, modal operation and view
// calls of the selection pages.
#pragma once

void tool_pages_app_install();
void tool_pages_app_remove();
// The running transform samples as the marquee's resampling options say
// (while dragging, for the preview, for the result).
void tool_pages_transform_resampling();
