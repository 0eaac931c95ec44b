// The layer transform in the program: its modal operation and the calls the
// views and the layer commands make into the transform engine.
#pragma once

void xform_app_install();
void xform_app_remove();
