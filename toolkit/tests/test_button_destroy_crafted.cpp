// A callback that destroys its own button from a notification: the button
// must not touch its freed state afterwards. Guard pages are on so a read of
// the freed record faults here too, not only in the checked build.
#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "toolkit/button.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

UINT destroy_on = 0;

i64 destroying_callback(HWND control, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (code == destroy_on) DestroyWindow(control);
    return 0;
}

class ButtonDestroy : public LayoutWindow {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"NEV_MEM_GUARD", L"1");
        LayoutWindow::SetUp();
        window = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1200, 700, 300, 160, nullptr,
                            0, 0, L"buttons");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(mem_guard_enabled());
    }
};

TEST_F(ButtonDestroy, DestroyedFromItsOwnNotification)
{
    struct Case {
        const char* what;
        UINT code;
        u32 options;
    } cases[] = {
        {"on click", CTLN_CLICKED, 0},
        {"on press", CTLN_PRESSED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_on = c.code;
        HWND b = button_create(window, destroying_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, c.options, 20, 20, 80,
                               40, 5, L"OK", 0x1234, nullptr);
        ASSERT_NE(b, nullptr);
        SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        if (IsWindow(b)) SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_FALSE(IsWindow(b));
    }
}

} // namespace
