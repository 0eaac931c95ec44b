// A real view window on a real canvas with the session thread running (its
// replies drained by this thread): the base of the behaviour tests that
// start drag sessions. The shells start empty; a test sets what it needs.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>

#include "document/canvas.h"
#include "document/session.h"
#include "view/tests/support/viewtest.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

struct SessionViewFixture : ::testing::Test {
    void SetUp() override
    {
        viewtest_modules_start();
        if (HasFatalFailure()) return;
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr);
        view_shell = {};
        view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
        view_input_shell = {};
        behaviour_shell = {};
    }
    void TearDown() override
    {
        if (GetCapture()) ReleaseCapture();
        if (canvas) views_destroy_for_canvas(canvas);
        viewtest_pump(20);
        session_system_shutdown();
        session_system_stop();
        behaviour_shell = {};
        view_input_shell = {};
        view_shell = {};
        viewtest_modules_stop();
    }
    // The canvas of w x h (with the creation flags) and its view, active, at
    // the screen's (60, 60).
    void open_view(i32 w, i32 h, u32 flags, const wchar_t* name)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED | flags);
        ASSERT_NE(canvas, nullptr);
        wcscpy(canvas->file_name, name);
        view = view_create(canvas, 1);
        ASSERT_NE(view, nullptr);
        SetWindowPos(view->window, HWND_TOPMOST, 60, 60, 0, 0, SWP_NOSIZE);
        for (int i = 0; i < 5; i++) {
            session_drain_replies();
            viewtest_pump(10);
        }
        ASSERT_EQ(view_active, view);
    }
    // A second canvas in a view of its own, away from the first view, which
    // is made current again; the test destroys it (views_destroy_for_canvas).
    void open_other_view(Canvas** other)
    {
        CanvasCreateParams p = {};
        p.format.width = 64;
        p.format.height = 48;
        p.format.resolution = 1857713;
        *other = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(*other, nullptr);
        ViewRecord* second = view_create(*other, 1);
        ASSERT_NE(second, nullptr);
        SetWindowPos(second->window, nullptr, 700, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        view_make_current(view);
        for (int i = 0; i < 5; i++) {
            session_drain_replies();
            viewtest_pump(10);
        }
        ASSERT_EQ(view_active, view);
    }
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
};
