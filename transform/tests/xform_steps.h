// The transform's begin and apply run on the calling thread, as the session
// thread runs them, with the frame the test gives.
#pragma once

#include <cstring>

#include "document/session.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"

namespace {

[[maybe_unused]] Session xform_fake_session(Canvas* c)
{
    Session s = {};
    s.object = c;
    s.data = &xform_session;
    return s;
}

// True when the begin found targets and opened the step.
[[maybe_unused]] bool xform_begin(Canvas* c)
{
    xform_session = {};
    xform_session.canvas = c;
    xform_session.undo_pos = -1;
    xform_session.apply_interp = XFORM_SAMPLE_BILINEAR;
    Session s = xform_fake_session(c);
    xform_session_begin(&s);
    return xform_session.started && !(s.state & SESSION_STATE_FAILED);
}

// The end with the frame's map x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5
// over the content's bounds: applied, or cancelled.
[[maybe_unused]] void xform_end_with(Canvas* c, const double m[6], bool commit)
{
    xform_frame_reset(&xform_session.rendered, &xform_session.source_rect);
    std::memcpy(xform_session.rendered.m, m, sizeof(double) * 6); // affine: the reset's last row stays
    xform_session.has_rendered = 1;
    xform_session.commit = commit ? 1 : 0;
    Session s = xform_fake_session(c);
    xform_session_apply(&s);
}

} // namespace
