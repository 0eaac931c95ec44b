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

#include "document/canvas.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/ui.h"
#include "view/image32.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"
#include "view/viewsample.h"
#include "view/viewwin.h"

namespace {

struct Log {
    std::vector<std::wstring> asked;
    std::vector<bool> saves; // choose_type of each save
    std::vector<Canvas*> destroyed;
    std::vector<std::pair<double, double>> picks;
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
void pick(ViewRecord*, const double p[2]) { g_log.picks.push_back({p[0], p[1]}); }
int flushed() { return 0; }

void pump_for(int ms)
{
    for (int t = 0; t <= ms; t += 10) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
}

// Real pointer input at a screen point, then the messages it brought.
bool xdo_at(POINT p, const char* then)
{
    if (!xdo_pointer(p, then)) return false;
    pump_for(150);
    return true;
}

std::vector<u32> client_shot(HWND w, i32* cw, i32* ch)
{
    RECT r;
    GetClientRect(w, &r);
    *cw = r.right, *ch = r.bottom;
    return viewtest_read_client(w, r.right, r.bottom);
}

struct ViewWindow : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(gdi_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        job_set_worker_count_exact(2);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(view_module_init(), 0);
        g_log = Log{};
        view_shell = {};
        view_shell.ask = ask;
        view_shell.save = save;
        view_shell.destroy_canvas = destroy;
        view_shell.pick_colour = pick;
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
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        ui_exit();
        tilepool_term();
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

// A right click on an inactive view picks at the canvas point under the
// pointer and leaves the other view active; a left click activates it.
TEST_F(ViewWindow, RightClickOnInactiveViewPicksWithoutActivating)
{
    Canvas* c = canvas(320, 240, L"pick.nev2");
    ASSERT_NE(c, nullptr);
    ViewRecord* a = view_create(c, 1);
    ViewRecord* b = view_create(c, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    place(a, 40, 40);
    place(b, 500, 40);
    ASSERT_EQ(view_active, b);
    POINT p = {100, 70};
    ClientToScreen(a->window, &p);
    ASSERT_TRUE(xdo_at(p, "click 3"));
    pump_for(100);
    ASSERT_EQ(g_log.picks.size(), 1u);
    // 100 % with the canvas centred in the client: client (100, 70) is canvas (100.5, 70.5) moved by the centring.
    const double wx = 100.5 - a->client_width / 2.0 + 160, wy = 70.5 - a->client_height / 2.0 + 120;
    EXPECT_NEAR(g_log.picks[0].first, wx, 1.0);
    EXPECT_NEAR(g_log.picks[0].second, wy, 1.0);
    EXPECT_EQ(view_active, b);
    EXPECT_EQ(a->active, 0);
    EXPECT_EQ(a->pressed_button, 0u) << "released with the button";
    ASSERT_TRUE(xdo_at(p, "click 1"));
    pump_for(100);
    EXPECT_EQ(view_active, a);
    EXPECT_EQ(a->active, 1);
    EXPECT_EQ(b->active, 0);
    EXPECT_EQ(g_log.picks.size(), 1u);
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
        view_render_lock();
        view_compose_setup(v->render);
        view_render_all(v->render);
        view_render_unlock();
        RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        pump_for(30);
        shots[pass] = client_shot(v->window, &cw, &ch);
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
