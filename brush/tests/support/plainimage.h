// The plain display images of document/tests/support/plainimage.h under the
// names the stroke tests and benchmarks use.
#pragma once

#include "document/tests/support/plainimage.h"

inline void stroke_images_install() { plain_images_install(); }
inline void stroke_images_uninstall() { plain_images_uninstall(); }
