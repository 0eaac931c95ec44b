// The main window as clipboard owner: a copy offers the marker and the three
// image formats without data; a request renders the format from the copy
// buffer (CF_DIB from the CF_DIBV5 already rendered); a request while a
// session runs stays unanswered and everything is rendered once the sessions
// are done; emptying the clipboard lets the buffer go; a program outside
// Wine (xclip, then ImageMagick) reads the copied pixels back.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/clipowner.h"
#include "app/tests/unix_shell.h"
#include "document/session.h"
#include "fileio/clipboard.h"
#include "fileio/tests/clipfix.h"
#include "foundation/err.h"
#include "vector/copyshapes.h"

namespace {

// The bytes of a block made for the test, which is freed.
std::vector<u8> taken(HGLOBAL g)
{
    std::vector<u8> v = clipfix_bytes(g);
    GlobalFree(g);
    return v;
}

struct ClipOwner : ::testing::Test {
    HistCanvas* hc = nullptr;
    HWND window = nullptr;
    void SetUp() override
    {
        clipfix_start(2);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr);
        hc = new HistCanvas(70, 40);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"nevClipOwnerMain";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(app_clipboard_start(window), 0);
    }
    void TearDown() override
    {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        app_clipboard_stop();
        DestroyWindow(window);
        UnregisterClassW(L"nevClipOwnerMain", GetModuleHandleW(nullptr));
        delete hc;
        session_system_shutdown();
        session_system_stop();
        clipfix_stop();
    }
    // A finished copy of the whole canvas, as the copy command leaves it.
    CopyBuffer* copy()
    {
        histtest_paint(hc->c, hc->layer, nullptr, histtest_random_writes(9116, 0, 0, 3, 2, 8));
        return clipfix_copy_all(hc->c, hc->layer);
    }
    // Pumps messages and replies until done() or ten seconds.
    template <class F> bool pump_until(F done)
    {
        for (int i = 0; i < 2000 && !done(); i++) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            session_drain_replies();
            Sleep(5);
        }
        return done();
    }
};

TEST_F(ClipOwner, RendersOnRequestAndLetsGoWhenEmptied)
{
    CopyBuffer* b = copy();
    const std::vector<u8> want_v5 = taken(clipboard_render_dibv5_sync(b));
    const std::vector<u8> want_dib = taken(clipboard_render_dib_sync(b));
    ASSERT_FALSE(want_v5.empty());
    ASSERT_TRUE(app_clipboard_take(b));
    EXPECT_EQ(app_clipboard.buffer, b);
    for (UINT f : {(UINT)CF_DIBV5, (UINT)CF_DIB, (UINT)CF_BITMAP, app_clipboard.marker_format})
        EXPECT_TRUE(IsClipboardFormatAvailable(f)) << f;
    EXPECT_EQ(app_clipboard.dibv5, nullptr); // nothing rendered before a request

    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE v5 = GetClipboardData(CF_DIBV5);
    ASSERT_NE(v5, nullptr);
    EXPECT_EQ(v5, app_clipboard.dibv5);
    EXPECT_EQ(clipfix_bytes(v5), want_v5);
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib, app_clipboard.dib);
    EXPECT_EQ(clipfix_bytes(dib), want_dib);
    EXPECT_NE(GetClipboardData(CF_BITMAP), nullptr);
    EXPECT_NE(app_clipboard.bitmap, nullptr);
    // Another owner empties it: the buffer and the handles are gone.
    EXPECT_TRUE(EmptyClipboard());
    CloseClipboard();
    EXPECT_EQ(app_clipboard.buffer, nullptr);
    EXPECT_EQ(app_clipboard.dibv5, nullptr);
    EXPECT_EQ(app_clipboard.bitmap, nullptr);
}

HANDLE release_worker;

TEST_F(ClipOwner, RequestWhileASessionRunsIsServedAfterIt)
{
    CopyBuffer* b = copy();
    const std::vector<u8> want_v5 = taken(clipboard_render_dibv5_sync(b));
    ASSERT_TRUE(app_clipboard_take(b));
    release_worker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(session_queue_async([](Session*) { WaitForSingleObject(release_worker, 20000); }, nullptr, nullptr, 1,
                                  nullptr, nullptr, 0),
              0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(CF_DIBV5), nullptr);
    CloseClipboard();
    EXPECT_EQ(app_clipboard.dibv5, nullptr);
    SetEvent(release_worker);
    EXPECT_TRUE(pump_until([] { return app_clipboard.bitmap != nullptr; }));
    EXPECT_NE(app_clipboard.dib, nullptr);
    EXPECT_EQ(app_clipboard.buffer, b); // kept for the next request
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(clipfix_bytes(GetClipboardData(CF_DIBV5)), want_v5);
    CloseClipboard();
    CloseHandle(release_worker);
}

DWORD session_thread;
// Written on the session thread while the test thread polls it.
std::atomic<DWORD> freed_on{0};

// Another program takes the clipboard while the program waits for a
// synchronous session (the wait dispatches messages): the buffer is let go
// on the session thread, which owns its tiles, and no error is reported.
TEST_F(ClipOwner, ClipboardTakenDuringAWaitLetsTheBufferGoOnTheSessionThread)
{
    session_set_main_window(window);
    CopyBuffer* b = copy();
    // A shape list on the item shows which thread frees it.
    static int shape;
    copybuf_first(b)->shapes.first = copybuf_first(b)->shapes.last = &shape;
    copybuf_vector_services.shape_list_free = [](ListHead* list) {
        freed_on.store(GetCurrentThreadId());
        list->first = list->last = nullptr;
    };
    session_thread = 0;
    freed_on.store(0);
    ASSERT_TRUE(app_clipboard_take(b));
    err_clear_categories();
    ASSERT_EQ(session_run_sync_modal_default([](Session*) {
        session_thread = GetCurrentThreadId();
        // As another program does it: the owner is told to let go.
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
    }, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(app_clipboard.buffer, nullptr);
    EXPECT_TRUE(pump_until([] { return freed_on.load() != 0; }));
    EXPECT_NE(session_thread, 0u);
    EXPECT_EQ(freed_on.load(), session_thread);
    EXPECT_NE(freed_on.load(), GetCurrentThreadId());
    ErrorSummary errors;
    err_summary_peek(&errors);
    EXPECT_EQ(errors.count, 0u) << "first category " << (errors.count ? errors.category[0] : 0);
    vector_copybuf_services_install();
    session_set_main_window(nullptr);
}

// The main window closing while the clipboard holds the formats unrendered
// (with or without a session still changing a canvas): everything is
// rendered before the window goes, and the images outlive it.
TEST_F(ClipOwner, ClosingTheWindowLeavesEveryFormatRendered)
{
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        if (!window) {
            window = CreateWindowExW(0, L"nevClipOwnerMain", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
            ASSERT_NE(window, nullptr);
            ASSERT_EQ(app_clipboard_start(window), 0);
        }
        CopyBuffer* b = copy();
        const std::vector<u8> want_v5 = taken(clipboard_render_dibv5_sync(b));
        const std::vector<u8> want_dib = taken(clipboard_render_dib_sync(b));
        ASSERT_FALSE(want_v5.empty());
        ASSERT_TRUE(app_clipboard_take(b));
        HANDLE releaser = nullptr;
        if (busy) {
            release_worker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ASSERT_EQ(session_queue_async([](Session*) { WaitForSingleObject(release_worker, 20000); }, nullptr,
                                          nullptr, 1, nullptr, nullptr, 0),
                      0);
            // The session ends a little after the window has begun to close.
            releaser = CreateThread(nullptr, 0, [](void*) -> DWORD {
                Sleep(300);
                SetEvent(release_worker);
                return 0;
            }, nullptr, 0, nullptr);
            ASSERT_TRUE(session_pending());
        }
        DestroyWindow(window);
        window = nullptr;
        if (releaser) {
            WaitForSingleObject(releaser, INFINITE);
            CloseHandle(releaser);
            CloseHandle(release_worker);
        }
        // Nothing was left to a message the closed window can no longer get.
        EXPECT_EQ(app_clipboard.buffer, nullptr);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_EQ(clipfix_bytes(GetClipboardData(CF_DIBV5)), want_v5);
        EXPECT_EQ(clipfix_bytes(GetClipboardData(CF_DIB)), want_dib);
        EXPECT_NE(GetClipboardData(CF_BITMAP), nullptr);
        EmptyClipboard();
        CloseClipboard();
        app_clipboard_stop();
    }
}

} // namespace

// Another program reads what the copy put on the clipboard: xclip asks the X
// clipboard for the image (the formats are rendered only on that request),
// ImageMagick turns it into plain pixels, and they are the copied pixels
// that CF_DIB carries.
TEST_F(ClipOwner, AnotherProgramReadsTheCopiedImage)
{
    CopyBuffer* b = copy();
    const std::vector<u8> dib = taken(clipboard_render_dib_sync(b));
    ASSERT_GE(dib.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    ASSERT_TRUE(h.biBitCount == 24 || h.biBitCount == 32) << h.biBitCount;
    const i32 w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const size_t bpp = h.biBitCount / 8, stride = ((size_t)w * bpp + 3) & ~(size_t)3;
    const size_t pixels_at = h.biSize + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    ASSERT_EQ(dib.size(), pixels_at + stride * rows);
    ASSERT_TRUE(app_clipboard_take(b));

    // Process ids repeat across Wine prefixes (each has its own server):
    // the counter keeps two runs on other prefixes out of each other's files.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::string dir = "/tmp/nev_xclip_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(now.QuadPart);
    const std::wstring wdir = L"Z:" + std::wstring(dir.begin(), dir.end());
    // Wine makes image/bmp from CF_DIB, the pixels compared here (the copy's
    // PNG block keeps transparency and is read back by the edit commands'
    // test).
    const std::string line = "mkdir -p " + dir + "; cd " + dir +
                             " && xclip -selection clipboard -t TARGETS -o > targets; "
                             "xclip -selection clipboard -t image/bmp -o > image && "
                             "convert image -depth 8 rgba:pixels; echo $? > done";
    const std::wstring done = wdir + L"\\done";
    // Wine takes the X selection on its own clipboard thread a moment after
    // the copy: until then a reader still finds the previous owner (another
    // program's image), so the reading is repeated for a while; a wrong
    // rendering still differs at the end.
    std::vector<u8> got, targets;
    size_t differ = SIZE_MAX;
    for (int attempt = 0; attempt < 20 && differ != 0; attempt++) {
        if (attempt) Sleep(250);
        for (const wchar_t* f : {L"\\targets", L"\\image", L"\\pixels", L"\\done"}) DeleteFileW((wdir + f).c_str());
        ASSERT_TRUE(unix_shell(line));
        ASSERT_TRUE(pump_until([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }))
            << "xclip and convert ended";
        Sleep(50); // the shell's last write
        const std::vector<u8> status = read_file(done);
        targets = read_file(wdir + L"\\targets");
        got = read_file(wdir + L"\\pixels");
        if (status.empty() || status[0] != '0' || got.size() != (size_t)w * rows * 4) continue;
        // The DIB's rows run bottom-up (a positive height), padded to 4 bytes;
        // its pixels are B, G, R (and A); the reader's are R, G, B, A from the top.
        differ = 0;
        for (i32 y = 0; y < rows; y++)
            for (i32 x = 0; x < w; x++) {
                const i32 src_row = h.biHeight > 0 ? rows - 1 - y : y;
                const u8* s = &dib[pixels_at + (size_t)src_row * stride + (size_t)x * bpp];
                const u8* g = &got[((size_t)y * w + x) * 4];
                if (g[0] != s[2] || g[1] != s[1] || g[2] != s[0]) differ++;
            }
    }
    ASSERT_EQ(got.size(), (size_t)w * rows * 4) << std::string(targets.begin(), targets.end());
    EXPECT_EQ(differ, 0u) << "of " << w * rows << " pixels";
    // The copy is not one colour (its red and blue differ somewhere), so a
    // reader that swapped or lost channels shows.
    size_t coloured = 0;
    for (size_t i = 0; i + 3 <= got.size(); i += 4) coloured += got[i] != got[i + 2];
    EXPECT_GT(coloured, 100u);
    unix_shell("rm -rf " + dir);
}
