/*
 * Shows the progress of a running operation in a small topmost window that is created on the first
 * reply and reused for later ones. Progress values are copied into a session reply record and
 * queued, then handed to their reply function on the user-interface thread; by default that is
 * progress_popup_show. The window, its controls and its layout are tracked in the single
 * progress_popup state, which the window procedure clears when the window goes.
 * progress_module_init must run before replies can take this path.
 */
#include "app/progress.h"

#include "app/app.h"
#include "app/notice.h"
#include "document/session.h"
#include "foundation/msgtab.h"
#include "foundation/wmx.h"
#include "toolkit/dialog.h"
#include "toolkit/layout.h"
#include "toolkit/smallctl.h"
#include "toolkit/valuectl.h"
#include "toolkit/winproc.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

ProgressPopupState progress_popup;

namespace {

// WS_VISIBLE is not among these bits, so the window stays hidden until it has been centred and
// ShowWindow is called.
const u32 POPUP_STYLE = 0x80402030u;
const u32 POPUP_EX_STYLE = 8u; // WS_EX_TOPMOST

// Gives an empty string for id 0 or a missing text, so callers never have to handle null.
const wchar_t* message_text(StringId id)
{
    const wchar_t* t = id ? msgtab_text(id) : nullptr;
    return t ? t : L"";
}

// Runs from WM_CREATE, before win_create returns, so progress_popup.message must already be set.
// Returning -1 makes the creation fail.
int popup_create(HWND w)
{
    progress_popup.window = w;
    LayoutContext* layout = layout_create_for_dialog(w, nullptr);
    if (!layout) return -1;
    progress_popup.layout = layout;
    LayoutElement* root = layout_root(layout);
    layout_list_set_insets(root, 4, 4);
    layout_add_vgap(root, 0, 4);
    LayoutElement* label = layout_add_label_text(layout_add_hlist(root, 0, 0, 0), 0, 0, PROGRESS_LABEL_ID,
                                                 message_text(progress_popup.message), DT_SINGLELINE | DT_NOPREFIX);
    layout_add_vgap(root, 0, 1);
    LayoutElement* bar = layout_add_slider(layout_add_hlist(root, 0, 0, 0), 0, 0, PROGRESS_BAR_ID, nullptr, 0,
                                           SLIDER_READ_ONLY, 300, 0, L"%d%%", 0, 100);
    layout_add_vgap(root, 0, 4);
    progress_popup.label = layout_element_window(label);
    progress_popup.bar = layout_element_window(bar);
    dialog_place(w, layout);
    return 0;
}

LRESULT popup_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WM_CREATE:
        return popup_create(w);
    case WM_SIZE:
        // The layout check is needed because a size message can arrive before popup_create has
        // made the layout.
        if (progress_popup.layout) layout_resize(progress_popup.layout, (i16)LOWORD(lp), (i16)HIWORD(lp));
        break;
    case WMX_DPICHANGED:
        if (progress_popup.layout) layout_rerun(progress_popup.layout);
        break;
    case WM_NCDESTROY:
        if (progress_popup.window == w) {
            if (progress_popup.layout) layout_destroy(progress_popup.layout);
            progress_popup = {};
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

void centre_over_main(HWND w) { win_place_near(w, app_main_window, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE); }

// A reply queued for the user-interface thread.
struct ProgressReplyRecord {
    // Must stay the first member: the queue hands the record back as a Session pointer, and
    // run_reply casts it to this type.
    SessionReplyHead head;
    ProgressReply values;
    ProgressReplyFn fn;
};

void run_reply(Session* record, u32)
{
    auto* r = (ProgressReplyRecord*)record;
    if (r->fn) r->fn(&r->values);
}

// Copies the values into the record, so the caller's own may go out of scope once this returns.
void post_reply(ProgressReplyFn fn, const ProgressReply* values)
{
    auto* r = (ProgressReplyRecord*)session_reply_alloc(192);
    if (!r) return; // a skipped percentage is not worth a failure
    r->values = *values;
    r->fn = fn;
    session_post_reply(r, run_reply);
}

} // namespace

static_assert(sizeof(ProgressReplyRecord) <= 192, "the reply fits its 192-byte record");

void progress_popup_show(const ProgressReply* reply)
{
    if (!progress_popup.window) {
        progress_popup.message = reply->message;
        progress_popup.meter_percent = 0;
        HWND w = win_create(app_main_window, popup_proc, nullptr, nullptr, POPUP_STYLE, POPUP_EX_STYLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, 0, 0, nullptr);
        if (!w) {
            progress_popup = {};
            return;
        }
        centre_over_main(w);
        ShowWindow(w, SW_SHOWNOACTIVATE);
    } else if (progress_popup.message != reply->message) {
        progress_popup.message = reply->message;
        // The text goes through "%s" so that a percent sign in a message is not read as a format.
        // The layout is then rerun before the window is fitted and centred, since both depend on
        // the new label width.
        label_printf(progress_popup.label, L"%s", message_text(reply->message));
        layout_rerun(progress_popup.layout);
        layout_fit_window(progress_popup.layout);
        centre_over_main(progress_popup.window);
        RedrawWindow(progress_popup.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
    }
    if (!progress_popup.window) return;
    slider_set_value(progress_popup.bar, reply->percent, false);
    // Paints at once, without waiting for the message loop to become idle.
    UpdateWindow(progress_popup.window);
    // Limits meter refreshes to steps of at least 10 points: after 0, a reply of 7 is skipped, 12
    // refreshes, and the next comes at 22 or later.
    if (reply->percent >= progress_popup.meter_percent + 10) {
        progress_popup.meter_percent = reply->percent;
        memory_meter_update(false);
    }
}

void progress_popup_close()
{
    // DestroyWindow runs WM_NCDESTROY before it returns, and that frees the layout; clearing the
    // state first would lose the pointer.
    if (progress_popup.window) DestroyWindow(progress_popup.window);
    progress_popup = {};
}

void progress_module_init()
{
    progress_default_reply = progress_popup_show;
    progress_poster = post_reply;
}

// Removes the poster first, then the default reply only if it is still this popup's, so a
// replacement installed by others survives.
void progress_module_exit()
{
    progress_poster = nullptr;
    if (progress_default_reply == progress_popup_show) progress_default_reply = nullptr;
    progress_popup_close();
}
