// Every piece of every framework part in each of its states, drawn at 96
// DPI in both colour schemes into one sheet, shown in a real window and read
// back from the window. The read-back must equal the drawing, and both must
// equal the reviewed reference pictures in tests/data.
//
// NEV_SKIN_SHEET_OUT=<folder> writes the read-back pictures there instead of
// comparing them with the references (to review a change of the skin).
#include <png.h>

#include <cstdlib>
#include <string>

#include "foundation/tests/test_dirs.h"
#include "toolkit/tests/skin_fixture.h"

namespace {

const int cell_w = 48, cell_h = 36, columns = 25;
const u32 backdrop = 0x6A7F96;

// The states a piece shows: its own count, or its children's for groups.
u32 piece_states(const SkinPiece* p, int depth = 0)
{
    u32 n = p->data_count;
    if (p->kind != PIECE_NORMAL && depth < 8)
        for (u32 k = 0; k < p->extra_count; k++) {
            u64 child;
            memcpy(&child, reinterpret_cast<const u8*>(p + 1) + 8 * (p->data_count + k), 8);
            const u32 c = piece_states(reinterpret_cast<const SkinPiece*>(child), depth + 1);
            if (c > n) n = c;
        }
    return n ? n : 1;
}

// Cells in order: part by part, piece by piece, state by state.
template <class F> void each_cell(const SkinContext* c, F&& f)
{
    int cell = 0;
    for (u32 part = 0; part < 26; part++) {
        const SkinPart* p = skin_part(c, 0x30000 | part);
        for (u32 i = 0; i < p->piece_count; i++) {
            const u32 n = piece_states(skin_part_piece(p, i));
            for (u32 k = 0; k < n; k++, cell++) f(cell, p, i, k);
        }
    }
}

Surface* draw_sheet(const SkinContext* c)
{
    int cells = 0;
    each_cell(c, [&](int, const SkinPart*, u32, u32) { cells++; });
    const int rows = (cells + columns - 1) / columns;
    Surface* s = surface_create(SURFACE_DIB, 32, columns * cell_w, rows * cell_h);
    if (!s) return nullptr;
    surface_fill_xywh(s, 0, 0, s->width, s->height, backdrop);
    each_cell(c, [&](int cell, const SkinPart* p, u32 i, u32 k) {
        const int x = cell % columns * cell_w, y = cell / columns * cell_h;
        const Rect target = {x + 3, y + 3, x + cell_w - 3, y + cell_h - 3};
        skin_piece_draw(s, &target, p, i, k);
    });
    return s;
}

LRESULT CALLBACK sheet_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        const auto* s = reinterpret_cast<const Surface*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        const Rect all = {0, 0, s->width, s->height};
        surface_blit_to_dc(dc, &all, s, 0, 0);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// The sheet shown in a window of its size, read back from the window's DC.
Surface* screenshot(Surface* sheet)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = sheet_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"nevSkinSheet";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"skin", WS_POPUP, 0, 0, sheet->width, sheet->height,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return nullptr;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(sheet));
    ShowWindow(w, SW_SHOWNOACTIVATE);
    UpdateWindow(w);
    MSG m;
    for (int i = 0; i < 20; i++) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
    Surface* shot = surface_create(SURFACE_DIB, 32, sheet->width, sheet->height);
    HDC dc = GetDC(w);
    if (shot) BitBlt(shot->dc->dc, 0, 0, sheet->width, sheet->height, dc, 0, 0, SRCCOPY);
    ReleaseDC(w, dc);
    DestroyWindow(w);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    return shot;
}

u32 rgb_at(const Surface* s, int x, int y)
{
    u32 v;
    memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
    return v & 0xFFFFFF;
}

// Pixels differing in red, green or blue; the first few are reported.
int differences(const Surface* a, const u8* b_rows, int b_stride, const char* what)
{
    int n = 0;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++) {
            u32 b;
            memcpy(&b, b_rows + (size_t)y * b_stride + (size_t)x * 4, 4);
            if (rgb_at(a, x, y) != (b & 0xFFFFFF) && n++ < 5)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " " << std::hex << rgb_at(a, x, y) << " vs "
                              << (b & 0xFFFFFF);
        }
    return n;
}

void sheet_test(u32 scheme, const char* name)
{
    SkinSet* set = skin_set_create(scheme);
    ASSERT_NE(set, nullptr);
    const SkinScale* sc = skin_scale_get(set, 96, true);
    ASSERT_NE(sc, nullptr);
    SkinContext c;
    skin_context_fill(&c, sc);
    Surface* sheet = draw_sheet(&c);
    ASSERT_NE(sheet, nullptr);
    Surface* shot = screenshot(sheet);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(differences(sheet, shot->pixels, shot->stride, "window read-back"), 0);

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.format = PNG_FORMAT_BGRA;
    image.width = (u32)shot->width;
    image.height = (u32)shot->height;
    // The read-back has no alpha of its own: make it opaque.
    for (int y = 0; y < shot->height; y++)
        for (int x = 0; x < shot->width; x++) shot->pixels[(size_t)y * shot->stride + (size_t)x * 4 + 3] = 0xFF;
    if (const char* out = std::getenv("NEV_SKIN_SHEET_OUT")) {
        const std::string path = std::string(out) + "/" + name;
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, shot->pixels, shot->stride, nullptr)) << path;
    } else {
        const std::string path = test_source_path("toolkit/tests/data") + "/" + name;
        png_image ref;
        memset(&ref, 0, sizeof ref);
        ref.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&ref, path.c_str())) << path;
        ref.format = PNG_FORMAT_BGRA;
        EXPECT_EQ((int)ref.width, shot->width);
        EXPECT_EQ((int)ref.height, shot->height);
        std::vector<u8> pixels(PNG_IMAGE_SIZE(ref));
        ASSERT_TRUE(png_image_finish_read(&ref, nullptr, pixels.data(), 0, nullptr));
        if (ref.width == (u32)shot->width && ref.height == (u32)shot->height) {
            EXPECT_EQ(differences(shot, pixels.data(), (int)ref.width * 4, "reference"), 0);
        }
    }
    surface_destroy(&shot);
    surface_destroy(&sheet);
    skin_sets_destroy();
}

TEST(SkinSheet, FrameworkPartsInEveryStateLight) { sheet_test(0, "framework_sheet_light.png"); }
TEST(SkinSheet, FrameworkPartsInEveryStateDark) { sheet_test(1, "framework_sheet_dark.png"); }

} // namespace
