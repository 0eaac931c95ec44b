// Embedded views: child windows that dialogs use to show an image source (a
// set of mip-level images) which the user pans with the left button, the
// scroll bars or the wheel. It opens at 100 % centred on the image. The
// record lives as long as the window or a holder keeps it.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Image32;
struct UiContext;
struct ViewRecord;

typedef void (*EmbeddedRerenderFn)(ViewRecord* view, u8 partial);
typedef void (*EmbeddedAfterFn)(ViewRecord* view);
typedef void (*EmbeddedStatusFn)(ViewRecord* view, void* data);

// A child of the parent's client size over levels (VIEW_LEVELS entries, the
// first width x height); null hooks do nothing. Null on failure.
ViewRecord* embedded_view_create(HWND parent, Image32* const* levels, i32 width, i32 height, EmbeddedRerenderFn rerender,
                                 EmbeddedAfterFn after_render, EmbeddedStatusFn status, void* status_data);
LRESULT embedded_view_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context, void* data);
