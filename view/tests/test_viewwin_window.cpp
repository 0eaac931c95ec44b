// The view window under Wine and Xvfb: closing one of two views, the save
// question of the last one and its answers, a window destroyed while being
// made, the colour pick of a right click on an inactive view (real input
// through xdotool) and WM_PAINT from the screen buffer and from the blocks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <algorithm>
#include <string>
#include <vector>

#include "brush/params.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/image32.h"
#include "view/tests/support/timerticks.h"
#include "view/tests/support/viewtest.h"
#include "toolkit/winframe.h"
#include "view/overlay.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewpaint.h"
#include "view/viewsample.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

namespace {

struct Log {
    std::vector<std::wstring> asked;
    std::vector<bool> saves; // choose_type of each save
    std::vector<Canvas*> destroyed;
    int answer = IDNO;
    int save_result = 1;
} g_log;

int ask(const wchar_t* text, const wchar_t* title)
{
    g_log.asked.push_back(std::wstring(title) + L"|" + text);
    return g_log.answer;
}
int save(Canvas*, bool choose_type)
{
    g_log.saves.push_back(choose_type);
    return g_log.save_result;
}
void destroy(Canvas* c)
{
    g_log.destroyed.push_back(c);
    canvas_destroy(&c);
}
int flushed() { return 0; }

void pump_for(int ms)
{
    for (int t = 0; t <= ms; t += 10) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
}

#define xdo(...) viewtest_xdo(150, __VA_ARGS__)

// Pumps in small steps until done() holds or ms milliseconds passed; what
// done() says at the end. A loaded machine delivers timer ticks late, so an
// effect of several ticks is waited for, not expected within a fixed time.
template <typename Done> bool pump_until(Done done, int ms)
{
    const DWORD start = GetTickCount();
    while (!done() && (int)(GetTickCount() - start) < ms) pump_for(0);
    return done();
}


std::vector<u32> client_shot(HWND w, i32* cw, i32* ch)
{
    RECT r;
    GetClientRect(w, &r);
    *cw = r.right, *ch = r.bottom;
    return viewtest_read_client(w, r.right, r.bottom);
}

// The view's tiles sampled again (as the canvas engine does after a
// change), the whole client repainted, and the client as the screen shows it.
std::vector<u32> sampled_shot(ViewRecord* v, i32* cw, i32* ch)
{
    view_render_lock();
    view_compose_setup(v->render);
    view_render_all(v->render);
    view_render_unlock();
    RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump_for(30);
    return client_shot(v->window, cw, ch);
}

struct ViewWindow : ::testing::Test {
    void SetUp() override
    {
        viewtest_modules_start();
        if (HasFatalFailure()) return;
        g_log = Log{};
        view_shell = {};
        view_shell.ask = ask;
        view_shell.save = save;
        view_shell.destroy_canvas = destroy;
        view_shell.sessions_flush = flushed;
        records = view_record_count();
    }
    void TearDown() override
    {
        view_create_probe = nullptr;
        for (Canvas* c : canvases)
            if (std::find(g_log.destroyed.begin(), g_log.destroyed.end(), c) == g_log.destroyed.end()) views_destroy_for_canvas(c);
        pump_for(20);
        EXPECT_EQ(view_record_count(), records);
        view_shell = {};
        viewtest_modules_stop();
    }
    Canvas* canvas(i32 w, i32 h, const wchar_t* name)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.resolution = 1857713;
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        if (c) {
            wcscpy(c->file_name, name);
            canvases.push_back(c);
        }
        return c;
    }
    // A canvas of w x h in a floating view placed at (x, y); null on failure.
    ViewRecord* placed_view(i32 w, i32 h, const wchar_t* name, i32 x, i32 y)
    {
        Canvas* c = canvas(w, h, name);
        ViewRecord* v = c ? view_create(c, 1) : nullptr;
        if (v) place(v, x, y);
        return v;
    }
    static void place(ViewRecord* v, i32 x, i32 y)
    {
        SetWindowPos(v->window, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        pump_for(30);
    }
    std::vector<Canvas*> canvases;
    i32 records = 0;
};

TEST_F(ViewWindow, ClosingOneOfTwoViewsAsksNothing)
{
    Canvas* c = canvas(300, 200, L"two.nev2");
    ASSERT_NE(c, nullptr);
    c->save_state = CANVAS_SAVE_UNSAVED;
    ViewRecord* a = view_create(c, 1);
    ViewRecord* b = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(view_current(), b);
    EXPECT_EQ(b->active, 1);
    EXPECT_EQ(a->active, 0);
    HWND aw = a->window;
    SendMessageW(aw, WM_CLOSE, 0, 0);
    pump_for(20);
    EXPECT_FALSE(IsWindow(aw));
    EXPECT_TRUE(g_log.asked.empty());
    EXPECT_TRUE(g_log.destroyed.empty());
    EXPECT_EQ(c->views.first, b);
    EXPECT_EQ(c->views.last, b);
    EXPECT_EQ(view_record_count(), records + 1);
}

// The last view asks by the canvas's unsaved state; Cancel and a failed save
// keep it, No closes it and destroys the canvas.
TEST_F(ViewWindow, LastViewAsksToSave)
{
    struct Text {
        u32 save_state, loss;
        const wchar_t* want; // empty: no question
        bool choose_type;
    } texts[] = {
        {CANVAS_SAVE_UNSAVED, 0, L"Save Canvas|\"pic.nev2\" is not saved.\nDo you save this canvas before close?", false},
        {CANVAS_SAVE_SETTINGS, 0, L"Save Canvas|\"pic.nev2\" has unsaved data about layer visiblities.\nDo you save this canvas before close?", false},
        {CANVAS_SAVE_UNSAVED | CANVAS_SAVE_LOW_FIDELITY, 1,
         L"Save Canvas|\"pic.nev2\" is not saved. And this file type has some unsupported data.\nTo save all data, please "
         L"select the file type of NEV2(*.nev2).\nDo you save this canvas as an other file before close?",
         true},
        {CANVAS_SAVE_LOW_FIDELITY, 3,
         L"Save Canvas|\"pic.nev2\" has unsaved data about NEV specific data.\nTo save all data, please select the file type "
         L"of NEV2(*.nev2).\nDo you save this canvas as an other file before close?",
         true},
        {CANVAS_SAVE_LOW_FIDELITY, 1,
         L"Save Canvas|\"pic.nev2\" has unsaved data about layer structure.\nTo save all data, please select the file type "
         L"of NEV2(*.nev2).\nDo you save this canvas as an other file before close?",
         true},
    };
    for (const Text& t : texts) {
        g_log = Log{};
        Canvas* c = canvas(200, 150, L"pic.nev2");
        ASSERT_NE(c, nullptr);
        c->save_state = t.save_state;
        c->export_loss_class = t.loss;
        ViewRecord* v = view_create(c, 1);
        ASSERT_NE(v, nullptr);
        HWND w = v->window;
        // Cancel, then Yes with a failing save: still open.
        g_log.answer = IDCANCEL;
        SendMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_TRUE(IsWindow(w));
        g_log.answer = IDYES;
        g_log.save_result = 0;
        SendMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_TRUE(IsWindow(w));
        ASSERT_EQ(g_log.saves.size(), 1u);
        EXPECT_EQ(g_log.saves[0], t.choose_type);
        // No: closed, the canvas destroyed with its last view.
        g_log.answer = IDNO;
        SendMessageW(w, WM_CLOSE, 0, 0);
        pump_for(10);
        EXPECT_FALSE(IsWindow(w));
        ASSERT_EQ(g_log.asked.size(), 3u);
        for (const auto& a : g_log.asked) EXPECT_EQ(a, t.want);
        ASSERT_EQ(g_log.destroyed.size(), 1u);
        EXPECT_EQ(g_log.destroyed[0], c);
        canvases.pop_back();
    }
    // Saved canvases close without a question; Yes with a good save closes.
    for (u32 state : {0u, (u32)CANVAS_SAVE_UNSAVED}) {
        g_log = Log{};
        g_log.answer = IDYES;
        Canvas* c = canvas(200, 150, L"ok.nev2");
        c->save_state = state;
        ViewRecord* v = view_create(c, 1);
        ASSERT_NE(v, nullptr);
        HWND w = v->window;
        SendMessageW(w, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(g_log.asked.size(), state ? 1u : 0u);
        EXPECT_EQ(g_log.saves.size(), state ? 1u : 0u);
        EXPECT_EQ(g_log.destroyed.size(), 1u);
        canvases.pop_back();
    }
}

TEST_F(ViewWindow, DestroyedWhileBeingMadeFreesTheRecordOnce)
{
    Canvas* c = canvas(200, 150, L"gone.nev2");
    ASSERT_NE(c, nullptr);
    view_create_probe = [](ViewRecord* v) { DestroyWindow(v->window); };
    EXPECT_EQ(view_create(c, 1), nullptr);
    view_create_probe = nullptr;
    EXPECT_EQ(view_record_count(), records);
    EXPECT_EQ(c->views.first, nullptr);
    EXPECT_EQ(c->active_view, nullptr);
    EXPECT_TRUE(g_log.destroyed.empty()) << "the creator keeps the canvas";
    // The canvas still takes a view.
    ViewRecord* v = view_create(c, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(c->views.first, v);
}

// A right click on an inactive view picks the colour at the canvas point
// under the pointer and leaves the other view active; a left click (the
// brush does not pick with it) activates it and picks nothing.
TEST_F(ViewWindow, RightClickOnInactiveViewPicksWithoutActivating)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    Canvas* c = canvas(320, 240, L"pick.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* a = view_create(c, 1);
    ViewRecord* b = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    place(a, 40, 40);
    place(b, 500, 40);
    ASSERT_EQ(view_active, b);
    // 100 % with the canvas centred in the client: client (100, 70) is canvas (100.5, 70.5) moved by the centring.
    const i32 wx = (i32)std::floor(100.5 - a->client_width / 2.0 + 160);
    const i32 wy = (i32)std::floor(70.5 - a->client_height / 2.0 + 120);
    // Blue everywhere but a 3 x 3 red square around that pixel: a pick even
    // two pixels off gives blue.
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &lp, 0);
    ASSERT_NE(l, nullptr);
    l->attrs[LAYER_ATTR_OPAC] = 100;
    canvas_layer_insert(c, nullptr, l);
    c->current_layer = l;
    const u64 blue = 0x4000ull | 0x4000ull << 48, red = 0x4000ull << 32 | 0x4000ull << 48;
    ASSERT_EQ(layer_fill_rect(l, 0, 0, 320, 240, blue), 0);
    ASSERT_EQ(layer_fill_rect(l, wx - 1, wy - 1, wx + 2, wy + 2, red), 0);
    canvas_rebuild_composition(c);
    brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
    POINT p = {100, 70};
    ClientToScreen(a->window, &p);
    ASSERT_TRUE(xdo("mousemove %ld %ld click 3", p.x, p.y));
    // The pick's session may answer late on a loaded machine: waited for
    // (after at least the rounds that let a wrong activation show).
    for (int i = 0; i < 30; i++) {
        session_drain_replies();
        pump_for(10);
    }
    pump_until(
        [&] {
            session_drain_replies();
            return brush_colours.main[0] != 1 && current_drag_session == nullptr;
        },
        10000);
    EXPECT_EQ(brush_colours.main[0], 255);
    EXPECT_EQ(brush_colours.main[1], 0);
    EXPECT_EQ(brush_colours.main[2], 0);
    EXPECT_EQ(view_active, b);
    EXPECT_EQ(a->active, 0);
    EXPECT_EQ(a->pressed_button, 0u) << "released with the button";
    EXPECT_EQ(a->drag_state, 0u) << "the pick ended with the capture";
    EXPECT_EQ(current_drag_session, nullptr);
    brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
    ASSERT_TRUE(xdo("mousemove %ld %ld click 1", p.x, p.y));
    for (int i = 0; i < 10; i++) {
        session_drain_replies();
        pump_for(10);
    }
    pump_until(
        [&] {
            session_drain_replies();
            return view_active == a;
        },
        10000);
    EXPECT_EQ(view_active, a);
    EXPECT_EQ(a->active, 1);
    EXPECT_EQ(b->active, 0);
    EXPECT_EQ(brush_colours.main[0], 1) << "a left click picked";
    views_destroy_for_canvas(c);
    canvases.clear();
    session_system_shutdown();
    session_system_stop();
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
}

// WM_PAINT of the active view (screen buffer) and of the inactive one
// (blocks) give the same screenshot: the canvas's display-level pixels
// inside the canvas, the surround colour around it.
TEST_F(ViewWindow, PaintFromScreenBufferAndFromBlocksAgree)
{
    Canvas* c = canvas(300, 200, L"paint.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* v = view_create(c, 1);
    ASSERT_NE(v, nullptr);
    place(v, 60, 300);
    // A picture in the display level, sampled again.
    Image32* level = c->display_images[0];
    ASSERT_NE(level, nullptr);
    std::vector<u32> px(300 * 200);
    u32 s = 9;
    for (auto& p : px) p = ((s = s * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
    image32_write_block(level, 0, 0, 300, 200, px.data(), 300);
    std::vector<u32> shots[2];
    i32 cw = 0, ch = 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) view_make_current(nullptr); // inactive: painted from the blocks
        EXPECT_EQ(v->render->direct_active, pass == 0 ? 1 : 0);
        shots[pass] = sampled_shot(v, &cw, &ch);
    }
    ASSERT_EQ(shots[0].size(), shots[1].size());
    size_t diff = 0;
    for (size_t i = 0; i < shots[0].size(); i++) diff += shots[0][i] != shots[1][i];
    EXPECT_EQ(diff, 0u);
    // Inside the canvas: the level's pixels exactly.
    const ViewTransform& t = v->transform;
    i32 inside = 0, wrong = 0;
    for (i32 y = 0; y < ch; y++)
        for (i32 x = 0; x < cw; x++) {
            const double rp[2] = {x + t.visible.left + 0.5, y + t.visible.top + 0.5};
            double cp[2];
            view_xform_point_inv(&t, rp, cp);
            const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
            if (cx < 0 || cy < 0 || cx >= 300 || cy >= 200) continue;
            inside++;
            wrong += shots[1][(size_t)y * cw + x] != px[(size_t)cy * 300 + cx];
        }
    EXPECT_EQ(inside, 300 * 200);
    EXPECT_EQ(wrong, 0);
}

} // namespace

namespace {

// The level picture a view of the canvas shows (random, no alpha).
std::vector<u32> fill_level(Canvas* c, u32 seed)
{
    Image32* level = c->display_images[0];
    std::vector<u32> px((size_t)c->width * c->height);
    u32 s = seed;
    for (auto& p : px) p = ((s = s * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
    if (level) image32_write_block(level, 0, 0, c->width, c->height, px.data(), c->width);
    return px;
}

// Client pixels inside the canvas that differ from the level picture, and
// how many lie inside.
struct ShotCheck {
    i32 inside = 0, wrong = 0;
};
ShotCheck check_shot(const ViewRecord* v, const std::vector<u32>& shot, i32 cw, i32 ch, const std::vector<u32>& level,
                     i32 w, i32 h)
{
    ShotCheck out;
    const ViewTransform& t = v->transform;
    for (i32 y = 0; y < ch; y++)
        for (i32 x = 0; x < cw; x++) {
            const double rp[2] = {x + t.visible.left + 0.5, y + t.visible.top + 0.5};
            double cp[2];
            view_xform_point_inv(&t, rp, cp);
            const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
            if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
            out.inside++;
            out.wrong += shot[(size_t)y * cw + x] != level[(size_t)cy * w + cx];
        }
    return out;
}

void paint_client_black(HWND w)
{
    RECT rc;
    GetClientRect(w, &rc);
    HDC dc = GetDC(w);
    FillRect(dc, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH));
    GdiFlush();
    ReleaseDC(w, dc);
}

// Plays the session thread: under the render lock it samples and paints
// every view of the canvas through GetDC, as fast as it can, until stopped.
struct RenderThread {
    static inline Canvas* canvas; // cleared (under the render lock) when the canvas goes
    static inline volatile LONG stop, rounds, pooled;
    HANDLE thread = nullptr;
    static DWORD WINAPI run(void*)
    {
        // Its own worker pool, as the session thread has.
        const bool pool = job_pool_start(nullptr, JOB_AFFINITY_NONE) == 0;
        pooled = pool && job_pool() != nullptr;
        while (!stop) {
            view_render_lock();
            if (canvas)
                for (ViewRecord* v = canvas->views.first; v; v = v->next) {
                    if (!v->render || !v->window) continue;
                    view_compose_setup(v->render);
                    view_render_all(v->render);
                    view_invalidate_rect(v->render, v->window, nullptr, false, nullptr);
                }
            view_render_unlock();
            InterlockedIncrement(&rounds);
            Sleep(0);
        }
        if (pool) job_pool_stop();
        return 0;
    }
    explicit RenderThread(Canvas* c)
    {
        canvas = c;
        stop = 0;
        rounds = 0;
        thread = CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
    }
    ~RenderThread()
    {
        stop = 1;
        if (thread) WaitForSingleObject(thread, 10000), CloseHandle(thread);
        canvas = nullptr;
    }
};

void destroy_and_forget(Canvas* c)
{
    view_render_lock();
    if (RenderThread::canvas == c) RenderThread::canvas = nullptr;
    view_render_unlock();
    destroy(c);
}

} // namespace

// WM_PAINT of part of the client: the invalid rectangles (at odd places,
// across block edges) get the canvas's pixels and nothing else is drawn,
// from the screen buffer and from the blocks alike.
TEST_F(ViewWindow, PartialPaintFillsOnlyTheInvalidParts)
{
    ViewRecord* v = placed_view(700, 500, L"part.nev2", 20, 20);
    ASSERT_NE(v, nullptr);
    Canvas* c = v->canvas;
    const std::vector<u32> level = fill_level(c, 21);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) view_make_current(nullptr);
        ASSERT_EQ(v->render->direct_active, pass == 0 ? 1 : 0);
        i32 cw, ch;
        const std::vector<u32> full = sampled_shot(v, &cw, &ch);
        ASSERT_GT(cw, 300);
        ASSERT_GT(ch, 260);
        const ShotCheck whole = check_shot(v, full, cw, ch, level, 700, 500);
        EXPECT_GT(whole.inside, cw * ch / 2);
        EXPECT_EQ(whole.wrong, 0) << "pass " << pass;
        paint_client_black(v->window);
        const RECT parts[] = {{3, 5, 61, 270}, {250, 17, 301, 33}, {cw - 7, ch - 9, cw, ch}};
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        for (const RECT& p : parts) {
            HRGN one = CreateRectRgnIndirect(&p);
            CombineRgn(rgn, rgn, one, RGN_OR);
            DeleteObject(one);
        }
        InvalidateRgn(v->window, rgn, FALSE);
        UpdateWindow(v->window);
        GdiFlush();
        const std::vector<u32> part = client_shot(v->window, &cw, &ch);
        i32 wrong_in = 0, drawn_out = 0, in = 0;
        for (i32 y = 0; y < ch; y++)
            for (i32 x = 0; x < cw; x++) {
                const size_t i = (size_t)y * cw + x;
                if (PtInRegion(rgn, x, y)) {
                    in++;
                    wrong_in += part[i] != full[i];
                } else {
                    drawn_out += part[i] != 0;
                }
            }
        DeleteObject(rgn);
        EXPECT_EQ(in, 58 * 265 + 51 * 16 + 7 * 9);
        EXPECT_EQ(wrong_in, 0) << "pass " << pass;
        EXPECT_EQ(drawn_out, 0) << "pass " << pass;
    }
}

// A client shrunk to nothing and grown again (wider than the screen, too)
// shows the canvas right each time, active (screen buffer) and inactive.
TEST_F(ViewWindow, ResizedToNothingAndBack)
{
    ViewRecord* v = placed_view(900, 600, L"size.nev2", 0, 0);
    ASSERT_NE(v, nullptr);
    Canvas* c = v->canvas;
    const std::vector<u32> level = fill_level(c, 22);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) view_make_current(nullptr);
        const struct {
            i32 w, h;
        } sizes[] = {{0, 0}, {1, 1}, {0, 300}, {533, 0}, {533, 377}, {1900, 700}, {640, 480}};
        for (const auto& s : sizes) {
            win_set_client_size(v->window, s.w, s.h);
            pump_for(20);
            RECT rc;
            GetClientRect(v->window, &rc);
            EXPECT_EQ(v->client_width, rc.right);
            EXPECT_EQ(v->client_height, rc.bottom);
            if (rc.right < 1 || rc.bottom < 1) continue;
            i32 cw, ch;
            const std::vector<u32> shot = sampled_shot(v, &cw, &ch);
            const ShotCheck k = check_shot(v, shot, cw, ch, level, 900, 600);
            EXPECT_GT(k.inside, 0) << s.w << "x" << s.h;
            EXPECT_EQ(k.wrong, 0) << s.w << "x" << s.h << " pass " << pass;
        }
    }
}

// Another thread samples and paints the views under the render lock all the
// while: views are resized, one is closed, the last one closes and takes
// the canvas with it; every record is freed once and nothing breaks.
TEST_F(ViewWindow, ResizeAndCloseWhileAnotherThreadRenders)
{
    Canvas* c = canvas(800, 600, L"busy.nev2");
    ASSERT_NE(c, nullptr);
    fill_level(c, 23);
    view_shell.destroy_canvas = destroy_and_forget;
    ViewRecord* a = view_create(c, 1);
    ViewRecord* b = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    HWND aw = a->window, bw = b->window;
    {
        RenderThread thread(c);
        for (int i = 0; i < 12; i++) {
            win_set_client_size(i & 1 ? aw : bw, (i * 97) % 700, (i * 61) % 500);
            if (i == 5) view_make_current(a);
            if (i == 8) view_make_current(b);
            pump_for(10);
        }
        const LONG before = RenderThread::rounds;
        pump_for(50);
        EXPECT_GT(RenderThread::rounds, before) << "the other thread keeps rendering";
        EXPECT_TRUE(RenderThread::pooled) << "with workers of its own";
        SendMessageW(aw, WM_CLOSE, 0, 0);
        pump_for(30);
        EXPECT_FALSE(IsWindow(aw));
        EXPECT_EQ(c->views.first, b);
        win_set_client_size(bw, 0, 0);
        pump_for(20);
        win_set_client_size(bw, 500, 400);
        pump_for(20);
        SendMessageW(bw, WM_CLOSE, 0, 0);
        pump_for(30);
        EXPECT_FALSE(IsWindow(bw));
        ASSERT_EQ(g_log.destroyed.size(), 1u);
        EXPECT_EQ(g_log.destroyed[0], c);
        EXPECT_EQ(RenderThread::canvas, nullptr);
    }
    canvases.clear();
    EXPECT_EQ(view_record_count(), records);
    EXPECT_EQ(view_active, nullptr);
}

// Views of a one-pixel canvas and of a 30000 x 16 strip: the fitted window
// shows the canvas's pixels, active and inactive.
TEST_F(ViewWindow, OnePixelAndStripCanvases)
{
    const struct {
        i32 w, h;
    } sizes[] = {{1, 1}, {30000, 16}, {16, 30000}};
    for (const auto& s : sizes) {
        Canvas* c = canvas(s.w, s.h, L"odd.nev2");
        ASSERT_NE(c, nullptr);
        ViewRecord* v = view_create(c, 1);
        ASSERT_NE(v, nullptr);
        place(v, 0, 0);
        EXPECT_GE(v->client_width, 1);
        EXPECT_GE(v->client_height, 1);
        const std::vector<u32> level = fill_level(c, 24);
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) view_make_current(nullptr);
            i32 cw, ch;
            const std::vector<u32> shot = sampled_shot(v, &cw, &ch);
            if (v->transform.zoom == 0x10000) {
                const ShotCheck k = check_shot(v, shot, cw, ch, level, s.w, s.h);
                EXPECT_EQ(k.inside, s.w * s.h) << s.w << "x" << s.h;
                EXPECT_EQ(k.wrong, 0) << s.w << "x" << s.h << " pass " << pass;
            } else {
                // Reduced: the picture is not the surround alone; the canvas
                // covers its size at the zoom, each side at least a pixel.
                size_t other = 0;
                for (u32 p : shot) other += (p & 0xFFFFFF) != (view_render_surround(v->render) & 0xFFFFFF);
                const double f = v->transform.zoom / 65536.0;
                const double covered = std::max(1.0, s.w * f) * std::max(1.0, s.h * f);
                EXPECT_GE((double)other, covered * 0.9) << s.w << "x" << s.h << " zoom " << v->transform.zoom;
            }
        }
        SendMessageW(v->window, WM_CLOSE, 0, 0);
        pump_for(10);
        canvases.pop_back();
        view_make_current(nullptr);
    }
}

namespace {

// What the save question does meanwhile: its message loop may deliver
// another close of the same window, or the shell may close the canvas.
HWND g_asked_window;
Canvas* g_asked_canvas;
i32 g_nested_mode; // 1: WM_CLOSE again; 2: the canvas's views destroyed
std::vector<Canvas*> g_close_sessions;

int ask_while_closing(const wchar_t* text, const wchar_t* title)
{
    const int mode = g_nested_mode;
    g_nested_mode = 0; // the nested call, if any, answers plainly
    if (mode == 1) SendMessageW(g_asked_window, WM_CLOSE, 0, 0);
    if (mode == 2) views_destroy_for_canvas(g_asked_canvas);
    return ask(text, title);
}

void close_sessions(Canvas* c) { g_close_sessions.push_back(c); }

} // namespace

// The save question's message loop lets a second close of the same window
// in, or the shell destroys the canvas's views: the view closes once, the
// canvas is destroyed once, and nothing is done to a canvas that is gone.
TEST_F(ViewWindow, CloseDuringTheSaveQuestion)
{
    for (i32 mode : {1, 2}) {
        g_log = Log{};
        g_close_sessions.clear();
        view_shell.ask = ask_while_closing;
        view_shell.close_sessions = close_sessions;
        Canvas* c = canvas(200, 150, L"twice.nev2");
        ASSERT_NE(c, nullptr);
        c->save_state = CANVAS_SAVE_UNSAVED;
        ViewRecord* v = view_create(c, 1);
        ASSERT_NE(v, nullptr);
        g_asked_window = v->window;
        g_asked_canvas = c;
        g_nested_mode = mode;
        g_log.answer = IDNO;
        SendMessageW(g_asked_window, WM_CLOSE, 0, 0);
        pump_for(10);
        EXPECT_FALSE(IsWindow(g_asked_window)) << mode;
        ASSERT_EQ(g_log.destroyed.size(), 1u) << mode;
        EXPECT_EQ(g_log.destroyed[0], c);
        // The close session runs on the canvas while it lives, and at most once.
        EXPECT_LE(g_close_sessions.size(), 1u) << mode;
        for (Canvas* s : g_close_sessions) EXPECT_NE(s, nullptr);
        if (mode == 1) {
            EXPECT_EQ(g_log.asked.size(), 1u) << "one question for one close";
            EXPECT_EQ(g_close_sessions.size(), 1u);
        } else {
            EXPECT_TRUE(g_close_sessions.empty()) << "the canvas was gone before the answer";
        }
        EXPECT_EQ(view_record_count(), records) << mode;
        canvases.pop_back();
    }
}

namespace {

// A session that renders the canvas's active view for a while, as the
// canvas engine does on the session thread.
struct BusyRender {
    Canvas* canvas;
    HANDLE started;
    volatile LONG rounds, missing, order, ended_at;
};
volatile LONG g_sequence;
volatile LONG g_destroyed_at;

void busy_worker(Session* s)
{
    auto* b = static_cast<BusyRender*>(s->data);
    SetEvent(b->started);
    for (int i = 0; i < 40; i++) {
        view_render_lock();
        ViewRender* r = b->canvas->active_render;
        if (r) {
            view_compose_setup(r);
            view_render_all(r);
            InterlockedIncrement(&b->rounds);
        } else {
            InterlockedIncrement(&b->missing);
        }
        view_render_unlock();
        Sleep(5);
    }
    b->ended_at = InterlockedIncrement(&g_sequence);
}

void destroy_in_order(Canvas* c)
{
    g_destroyed_at = InterlockedIncrement(&g_sequence);
    destroy(c);
}

} // namespace

// The last view is destroyed while a session renders it: the view leaves
// its canvas (and the canvas goes) only once the session thread is done.
TEST_F(ViewWindow, LastViewDestroyedWhileASessionRenders)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    view_shell.destroy_canvas = destroy_in_order;
    Canvas* c = canvas(900, 700, L"session.nev2");
    ASSERT_NE(c, nullptr);
    fill_level(c, 25);
    ViewRecord* v = view_create(c, 1);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(c->active_render, v->render);
    BusyRender busy = {c, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0, 0, 0};
    g_sequence = 0;
    g_destroyed_at = 0;
    ASSERT_EQ(session_queue_async(busy_worker, nullptr, nullptr, 93, c, &busy, 0), 0);
    ASSERT_EQ(WaitForSingleObject(busy.started, 5000), WAIT_OBJECT_0);
    HWND w = v->window;
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(w));
    ASSERT_EQ(g_log.destroyed.size(), 1u);
    EXPECT_EQ(busy.rounds, 40);
    EXPECT_EQ(busy.missing, 0);
    EXPECT_GT(busy.ended_at, 0);
    EXPECT_GT(g_destroyed_at, busy.ended_at) << "the canvas went after the session";
    canvases.clear();
    session_system_shutdown();
    session_system_stop();
    CloseHandle(busy.started);
}

namespace {

// True when another thread can take the render lock within the time.
bool render_lock_free(DWORD ms)
{
    HANDLE got = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* e) -> DWORD {
            view_render_lock();
            SetEvent(static_cast<HANDLE>(e));
            view_render_unlock();
            return 0;
        },
        got, 0, nullptr);
    const bool ok = WaitForSingleObject(got, ms) == WAIT_OBJECT_0;
    if (!ok) {
        // Let the thread finish once the lock comes free, so it ends.
        view_render_unlock();
        WaitForSingleObject(t, 5000);
        view_render_lock();
    } else {
        WaitForSingleObject(t, 5000);
    }
    CloseHandle(t);
    CloseHandle(got);
    return ok;
}

} // namespace

// Window moves hold the render lock from the change's start to its end; a
// move that changes nothing (same place, same size, same order) leaves it
// free for the session thread.
TEST_F(ViewWindow, MovesThatChangeNothingLeaveTheRenderLockFree)
{
    ViewRecord* v = placed_view(300, 200, L"still.nev2", 50, 60);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(render_lock_free(1000));
    RECT wr;
    GetWindowRect(v->window, &wr);
    const struct {
        HWND after;
        i32 x, y, w, h;
        UINT flags;
    } moves[] = {
        {HWND_TOPMOST, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE},
        {nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE},
        {nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE},
        {nullptr, 50, 60, wr.right - wr.left, wr.bottom - wr.top, SWP_NOZORDER | SWP_NOACTIVATE},
        {nullptr, 70, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE},
    };
    for (const auto& m : moves) {
        SetWindowPos(v->window, m.after, m.x, m.y, m.w, m.h, m.flags);
        pump_for(10);
        EXPECT_EQ(v->paint_lock_held, 0) << m.x << "," << m.y << " flags " << m.flags;
        EXPECT_TRUE(render_lock_free(1000)) << m.x << "," << m.y << " flags " << m.flags;
    }
    // A real move and a real resize hold it while the window gets WM_MOVE
    // and WM_SIZE (from within the change).
    static ViewRecord* watched;
    static std::vector<int> held;
    watched = v;
    held.clear();
    HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
            const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
            if (code == HC_ACTION && m->hwnd == watched->window && (m->message == WM_MOVE || m->message == WM_SIZE))
                held.push_back(watched->paint_lock_held);
            return CallNextHookEx(nullptr, code, wp, lp);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    SetWindowPos(v->window, nullptr, 90, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(v->window, nullptr, 0, 0, 333, 222, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UnhookWindowsHookEx(hook);
    ASSERT_GE(held.size(), 2u);
    for (int h : held) EXPECT_EQ(h, 1);
    EXPECT_EQ(v->paint_lock_held, 0);
    EXPECT_TRUE(render_lock_free(1000));
}

// The shell closing a canvas destroys its views without a question; the
// last one takes the canvas, which nothing reads afterwards (guard pages on:
// a freed record faults at once).
TEST_F(ViewWindow, ShellClosingDestroysEveryViewAndTheCanvasOnce)
{
    mem_guard_set(true);
    struct GuardOff {
        ~GuardOff() { mem_guard_set(false); }
    } guard_off;
    for (i32 views : {1, 3}) {
        g_log = Log{};
        Canvas* c = canvas(240, 180, L"shut.nev2");
        ASSERT_NE(c, nullptr);
        c->save_state = CANVAS_SAVE_UNSAVED;
        std::vector<HWND> windows;
        for (i32 i = 0; i < views; i++) {
            ViewRecord* v = view_create(c, 1);
            ASSERT_NE(v, nullptr);
            windows.push_back(v->window);
        }
        views_destroy_for_canvas(c);
        canvases.pop_back();
        for (HWND w : windows) EXPECT_FALSE(IsWindow(w));
        EXPECT_TRUE(g_log.asked.empty());
        ASSERT_EQ(g_log.destroyed.size(), 1u) << views;
        EXPECT_EQ(g_log.destroyed[0], c);
        EXPECT_EQ(view_record_count(), records) << views;
        EXPECT_EQ(view_active, nullptr);
    }
}

// The canvas changes size: its display levels are made anew and the old
// ones freed. A view that is not the one redrawn at once (here the inactive
// one, made current afterwards) samples only the new levels (guard pages
// on: a freed level faults at once).
TEST_F(ViewWindow, ViewsSampleOnlyLiveLevelsAfterTheCanvasChangesSize)
{
    mem_guard_set(true);
    struct GuardOff {
        ~GuardOff() { mem_guard_set(false); }
    } guard_off;
    Canvas* c = canvas(300, 200, L"grow.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* a = view_create(c, 1);
    ViewRecord* b = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(view_active, b);
    ASSERT_TRUE(canvas_resize_to_view(c, 520, 310));
    for (ViewRecord* v : {a, b}) EXPECT_EQ(v->render->levels[0], c->display_images[0]);
    view_make_current(a);
    EXPECT_EQ(view_active, a);
    EXPECT_EQ(a->render->level_image, c->display_images[a->render->xform.level]);
    view_make_current(b);
    EXPECT_EQ(b->render->level_image, c->display_images[b->render->xform.level]);
    RedrawWindow(a->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RedrawWindow(b->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump_for(20);
}

namespace {

// A drag session on the canvas (a view drag, say): its steps and its end
// read the canvas on the session thread.
struct DragProbe {
    Canvas* canvas;
    volatile LONG steps, ended_at, width_seen;
};

void drag_step(Session* s)
{
    auto* d = static_cast<DragProbe*>(s->data);
    view_render_lock();
    d->width_seen = d->canvas->width;
    view_render_unlock();
    InterlockedIncrement(&d->steps);
}

void drag_end(Session* s)
{
    auto* d = static_cast<DragProbe*>(s->data);
    d->width_seen = d->canvas->width;
    d->ended_at = InterlockedIncrement(&g_sequence);
}

} // namespace

// The last view goes while a drag session works on its canvas: the drag is
// ended first, and the canvas goes only after the drag's end ran.
TEST_F(ViewWindow, LastViewDestroyedDuringADragEndsTheDragFirst)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    view_shell.destroy_canvas = destroy_in_order;
    Canvas* c = canvas(640, 480, L"drag.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* v = view_create(c, 1);
    ASSERT_NE(v, nullptr);
    DragProbe probe = {c, 0, 0, 0};
    g_sequence = 0;
    g_destroyed_at = 0;
    ASSERT_EQ(session_drag_begin(&current_drag_session, drag_step, drag_end, nullptr, nullptr, 93, c, &probe, 0,
                                 session_item_alloc_zeroed(16)),
              0);
    ASSERT_EQ(session_drag_push(current_drag_session, session_item_alloc_zeroed(16)), 0);
    DestroyWindow(v->window);
    // Whatever the close did, the drag ends now at the latest.
    if (current_drag_session) session_drag_end(&current_drag_session);
    session_flush();
    ASSERT_EQ(g_log.destroyed.size(), 1u);
    EXPECT_GT(probe.ended_at, 0);
    EXPECT_GT(g_destroyed_at, probe.ended_at) << "the canvas went after the drag ended";
    EXPECT_EQ(probe.width_seen, 640);
    canvases.clear();
    session_system_shutdown();
    session_system_stop();
}

// A second view of a canvas that dies while being made leaves the canvas
// with the view that was active: its active view and render record are the
// first view's again (the canvas engine updates through them).
TEST_F(ViewWindow, SecondViewDyingInCreationLeavesTheFirstActive)
{
    Canvas* c = canvas(260, 190, L"keep.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* a = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(view_active, a);
    ASSERT_EQ(c->active_view, a);
    view_create_probe = [](ViewRecord* v) { DestroyWindow(v->window); };
    EXPECT_EQ(view_create(c, 1), nullptr);
    view_create_probe = nullptr;
    EXPECT_EQ(view_record_count(), records + 1);
    EXPECT_EQ(c->views.first, a);
    EXPECT_EQ(c->views.last, a);
    EXPECT_EQ(view_active, a);
    EXPECT_EQ(c->active_view, a);
    EXPECT_EQ(c->active_render, a->render);
    EXPECT_TRUE(g_log.destroyed.empty());
}

namespace {

// The client as the screen shows it and the display pixels the renderer
// composed for it, read without a message in between.
struct Shot {
    std::vector<u32> screen, composed;
    i32 w = 0, h = 0;
};

Shot shot_of(ViewRecord* v)
{
    Shot s;
    s.screen = client_shot(v->window, &s.w, &s.h);
    view_render_lock();
    s.composed = viewtest_render_pixels(v->render);
    view_render_unlock();
    for (u32& p : s.composed) p &= 0xFFFFFF;
    return s;
}

// The canvas keeps its outline display on and shows pixels whose fourth
// byte marks the selection.
void show_selection(Canvas* c, const std::vector<u32>& px, i32 w, i32 h)
{
    c->selection_outline_display = 1;
    c->selection_has_content = 1;
    image32_write_block(c->display_images[0], 0, 0, w, h, px.data(), w);
}

bool dash_grey(u32 p)
{
    static const u8 greys[] = {160, 208, 255, 96, 48, 0};
    for (u8 g : greys)
        if (p == (g | (u32)g << 8 | (u32)g << 16)) return true;
    return false;
}

} // namespace

TEST_F(ViewWindow, SelectionOutlineAndBrushCircleReachTheScreenAndTheAntsMarch)
{
    ViewRecord* v = placed_view(200, 150, L"ants.nev2", 60, 60);
    ASSERT_NE(v, nullptr);
    pump_for(50);
    ASSERT_EQ(view_active, v);
    // A picture with a marquee selection.
    std::vector<u32> px(200 * 150);
    u32 seed = 5;
    for (i32 y = 0; y < 150; y++)
        for (i32 x = 0; x < 200; x++) {
            seed = seed * 1664525u + 1013904223u;
            const bool inside = x >= 15 && x < 70 && y >= 15 && y < 60;
            px[y * 200 + x] = ((seed >> 8) & 0xFFFFFF) | (inside ? 0x80000000u : 0);
        }
    show_selection(v->canvas, px, 200, 150);
    i32 cw, ch;
    const std::vector<u32> plain = sampled_shot(v, &cw, &ch);

    // The view becomes current again: the outline is taken from the canvas
    // and timer 10 starts.
    view_event(v, 3, nullptr, nullptr);
    pump_for(20);
    const Shot first = shot_of(v);
    ASSERT_EQ(first.screen.size(), plain.size());
    EXPECT_EQ(first.screen, first.composed);
    i32 dashes = 0;
    for (size_t k = 0; k < plain.size(); k++) dashes += first.screen[k] != plain[k] && dash_grey(first.screen[k]);
    // The rectangle's inner boundary: 2 x (55 + 45) - 4 pixels, nearly all
    // of them dash greys that differ from the random picture.
    EXPECT_GT(dashes, 150);

    // The timer moves the dashes, and only the outline pixels change.
    const i32 phase = v->render->outline_phase;
    EXPECT_TRUE(pump_until([&] { return v->render->outline_phase - phase >= 3; }, 5000)) << "the ants stood still";
    const Shot later = shot_of(v);
    EXPECT_GE(v->render->outline_phase - phase, 3);
    EXPECT_EQ(later.screen, later.composed);
    i32 moved = 0;
    for (size_t k = 0; k < plain.size(); k++) {
        if (first.screen[k] == plain[k]) {
            ASSERT_EQ(later.screen[k], plain[k]) << k % cw << "," << k / cw;
        }
        moved += later.screen[k] != first.screen[k];
    }
    EXPECT_GT(moved, 40);

    // A brush circle at the view centre (the tool panel's size preview).
    KillTimer(v->window, VIEW_TIMER_ANIM);
    pump_for(60);
    const Shot still = shot_of(v);
    overlay_add_dot(v->render->overlays_staged, 14, Vec2{0, 0}, 40, 1.3, 0x101, 0xE0000000u);
    view_redraw(v, 0x4000, false, nullptr);
    const Shot circle = shot_of(v);
    EXPECT_EQ(circle.screen, circle.composed);
    // A ring of 1.3 pixels around radius 20: nothing changes inside or
    // away from it.
    i32 ring = 0, elsewhere = 0;
    for (i32 y = 0; y < ch; y++)
        for (i32 x = 0; x < cw; x++) {
            const size_t k = (size_t)y * cw + x;
            const double d = std::hypot(x + 0.5 - cw / 2, y + 0.5 - ch / 2);
            if (circle.screen[k] == still.screen[k]) continue;
            if (d > 17 && d < 23) ring++;
            else elsewhere++;
        }
    EXPECT_GT(ring, 200);
    EXPECT_EQ(elsewhere, 0);

    // Overlays off: the plain picture comes back exactly.
    view_render_lock();
    view_set_overlays_shown(v->render, 0);
    view_render_unlock();
    RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump_for(30);
    EXPECT_EQ(client_shot(v->window, &cw, &ch), plain);
}

namespace {

HWND g_dock;
HWND dock_parent() { return g_dock; }
void dock_area(u8, RECT* out) { *out = {0, 0, 900, 600}; }

struct Deactivation {
    std::vector<Canvas*> text_ended;
    std::vector<ViewRecord*> labels_closed, navigator;
} g_deact;
void text_edit_end(Canvas* c) { g_deact.text_ended.push_back(c); }
void popup_label(ViewRecord* v, const wchar_t* text)
{
    if (!text) g_deact.labels_closed.push_back(v);
}
void navigator_follow(ViewRecord* v) { g_deact.navigator.push_back(v); }

} // namespace

TEST_F(ViewWindow, DockedViewTakesTheZoomOfTheMaximisedAreaWhenAsked)
{
    // The canvas area: a framework window, as the main window's is.
    g_dock = win_create(nullptr, [](HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); },
                        nullptr, nullptr, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 900, 600, nullptr, 0, 0, L"dock");
    ASSERT_NE(g_dock, nullptr);
    view_shell.dock_parent = dock_parent;
    view_shell.view_area = dock_area;
    // A canvas far larger than the area: both fits are below 100 %.
    struct Fit {
        u32 zoom;
        i32 w, h;
    } fits[2];
    // The exact fit, so that the two areas give different zooms (the
    // table's levels could give both the same).
    view_shell.fit_exact = 1;
    const i32 m = view_geometry_settings.min_margin;
    for (int on = 0; on < 2; on++) {
        view_shell.maximize_fit = (u8)on;
        Canvas* c = canvas(3000, 2400, on ? L"max.nev2" : L"share.nev2");
        ViewRecord* v = c ? view_create(c, 0) : nullptr;
        ASSERT_NE(v, nullptr);
        pump_for(20);
        RECT rc;
        GetClientRect(v->window, &rc);
        fits[on] = {v->transform.zoom, rc.right, rc.bottom};
    }
    // Without the setting: 224/256 of the area less the view's frame.
    // With it: the whole area less a maximised view's frame (none), and the
    // window keeps the first fit's client size.
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, WS_CHILD | 0xCF0000, FALSE, 0);
    const double aw = (900 - (frame.right - frame.left)) * 224 / 256, ah = (600 - (frame.bottom - frame.top)) * 224 / 256;
    EXPECT_EQ(fits[0].zoom, (u32)std::nearbyint(std::min((aw - 2 * m) / 3000, (ah - 2 * m) / 2400) * 65536));
    RECT mframe = {0, 0, 0, 0};
    AdjustWindowRectEx(&mframe, WS_CHILD | 0x0B0000, FALSE, 0);
    const double mw = 900 - (mframe.right - mframe.left), mh = 600 - (mframe.bottom - mframe.top);
    EXPECT_EQ(fits[1].zoom, (u32)std::nearbyint(std::min((mw - 2 * m) / 3000, (mh - 2 * m) / 2400) * 65536));
    EXPECT_GT(fits[1].zoom, fits[0].zoom);
    EXPECT_EQ(fits[1].w, fits[0].w);
    EXPECT_EQ(fits[1].h, fits[0].h);
    for (Canvas* c : canvases) views_destroy_for_canvas(c);
    canvases.clear();
    DestroyWindow(g_dock);
    g_dock = nullptr;
}

TEST_F(ViewWindow, DeactivationEndsTextEditingClosesTheLabelAndStopsTheAnts)
{
    g_deact = Deactivation{};
    view_shell.text_edit_end = text_edit_end;
    view_input_shell.popup_label = popup_label;
    view_shell.navigator_follow = navigator_follow;
    ViewRecord* a = placed_view(200, 150, L"a.nev2", 40, 40);
    ASSERT_NE(a, nullptr);
    pump_for(30);
    ASSERT_EQ(view_active, a);
    // a shows an animated outline.
    Canvas* c = a->canvas;
    std::vector<u32> px(200 * 150, 0x00336699u);
    for (i32 y = 20; y < 60; y++)
        for (i32 x = 20; x < 90; x++) px[y * 200 + x] |= 0x80000000u;
    show_selection(c, px, 200, 150);
    view_event(a, 3, nullptr, nullptr);
    pump_for(20);
    ASSERT_EQ(a->render->outline_animated, 1);
    EXPECT_TRUE(pump_until([&] { return a->render->outline_phase > 0; }, 5000));
    EXPECT_GT(a->render->outline_phase, 0);
    g_deact = Deactivation{};

    ViewRecord* b = placed_view(120, 90, L"b.nev2", 400, 40);
    ASSERT_NE(b, nullptr);
    pump_for(30);
    ASSERT_EQ(view_active, b);
    EXPECT_EQ(g_deact.text_ended, std::vector<Canvas*>{c});
    EXPECT_EQ(g_deact.labels_closed, std::vector<ViewRecord*>{a});
    // The navigator leaves a and follows b.
    ASSERT_GE(g_deact.navigator.size(), 2u);
    EXPECT_EQ(g_deact.navigator.front(), nullptr);
    EXPECT_EQ(g_deact.navigator.back(), b);
    // a keeps its outline shown but still: no outline tile, no step.
    EXPECT_EQ(a->render->outline_shown, 1);
    EXPECT_EQ(a->render->outline_animated, 0);
    const i32 phase = a->render->outline_phase;
    pump_for(200);
    EXPECT_EQ(a->render->outline_phase, phase);
    i32 outline_tiles = 0;
    const Rect& v = a->render->map->render_tiles;
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++) outline_tiles += (tilemap_flag(a->render->map, tx, ty) & DTILE_OUTLINE) != 0;
    EXPECT_EQ(outline_tiles, 0);
    view_input_shell.popup_label = nullptr;
}

TEST_F(ViewWindow, FloatingViewIsOwnedByTheMainWindow)
{
    static HWND owner;
    owner = win_create(nullptr, [](HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); },
                       nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 600, nullptr, 0, 0, L"main");
    ASSERT_NE(owner, nullptr);
    view_shell.float_owner = [] { return owner; };
    ViewRecord* v = placed_view(120, 90, L"owned.nev2", 30, 30);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(GetWindow(v->window, GW_OWNER), owner);
    EXPECT_FALSE(GetWindowLongW(v->window, GWL_STYLE) & WS_CHILD);
    // Above its owner even after the owner comes to the top.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    pump_for(20);
    bool view_first = false;
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == v->window) {
            view_first = true;
            break;
        }
        if (w == owner) break;
    }
    EXPECT_TRUE(view_first);
    for (Canvas* c : canvases) views_destroy_for_canvas(c);
    canvases.clear();
    DestroyWindow(owner);
}

// Timer 10 leaves the dashes still while a brush drag (behaviour kind 48 or
// above) runs and moves them during any other drag; a view destroyed while
// its timer is due goes without a late step on its freed render.
TEST_F(ViewWindow, AntsTimerDuringDragsAndDestruction)
{
    ViewRecord* v = placed_view(200, 150, L"drag.nev2", 60, 60);
    ASSERT_NE(v, nullptr);
    pump_for(50);
    ASSERT_EQ(view_active, v);
    std::vector<u32> px(200 * 150, 0x00446688u);
    for (i32 y = 16; y < 100; y++)
        for (i32 x = 16; x < 150; x++) px[y * 200 + x] |= 0x80000000u;
    show_selection(v->canvas, px, 200, 150);
    view_event(v, 3, nullptr, nullptr);
    pump_for(120);
    ASSERT_EQ(v->render->outline_animated, 1);
    struct Case {
        u32 kind;
        bool moves;
    } cases[] = {{48, false}, {60, false}, {47, true}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        v->drag_state = 1;
        v->behaviour_kind = c.kind;
        const i32 phase = v->render->outline_phase;
        if (c.moves) {
            pump_until([&] { return v->render->outline_phase - phase >= 3; }, 5000);
            EXPECT_GE(v->render->outline_phase - phase, 3);
        } else {
            // Still after ticks that came, however late they come.
            EXPECT_GE(viewtest_pump_timer_ticks(v->window, VIEW_TIMER_ANIM, 6, 5000), 6) << "the timer stopped";
            EXPECT_EQ(v->render->outline_phase, phase);
        }
    }
    v->drag_state = 0;
    v->behaviour_kind = 0;

    // Due but not yet handled when the window goes.
    Sleep(120);
    DestroyWindow(v->window);
    pump_for(120);
}
