// Run by clipboard_interchange.sh with NEV_CLIP_DIR (the work folder, as a
// Windows path) and NEV_CLIP_READER (the second program). Writes the rendered
// DIB blocks behind a 14-byte BMP file header and the integrated image, for
// ImageMagick to read; then owns the real clipboard with delayed rendering
// while the second program reads every format we render, and compares what
// it got. Without the variables the tests fail.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/session.h"
#include "fileio/clipboard.h"
#include "fileio/tests/clipfix.h"

namespace {

std::wstring env(const wchar_t* name)
{
    // _wgetenv gives null for an unset variable; it becomes an empty string, which the tests'
    // ASSERT_FALSE on the paths turns into a failure.
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

std::vector<u8> read_file(const std::wstring& path)
{
    // A file that cannot be opened yields an empty vector, so a missing reader output fails the
    // later size checks.
    std::ifstream f(path.c_str(), std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool write_file(const std::wstring& path, const std::vector<u8>& bytes)
{
    std::ofstream f(path.c_str(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)f;
}

// A 14-byte BMP file header in front of a DIB block.
std::vector<u8> bmp_file(const std::vector<u8>& dib, u32 pixel_offset)
{
    std::vector<u8> f(14 + dib.size());
    f[0] = 'B';
    f[1] = 'M';
    // Both values count from the start of the file: a block whose pixels begin at byte 40 gets
    // offset 54, one at 136 gets 150.
    const u32 size = (u32)f.size(), offset = 14 + pixel_offset;
    memcpy(&f[2], &size, 4);
    memcpy(&f[10], &offset, 4);
    // An empty block leaves f at 14 bytes, where &f[14] would already be past the end.
    if (!dib.empty()) memcpy(&f[14], dib.data(), dib.size());
    return f;
}

// The odd width makes row padding matter: at 24 bits, 37 pixels take 111 bytes in a stride of 112.
constexpr i32 W = 37, H = 23;

struct Interchange : ::testing::Test {
    HistCanvas* hc = nullptr;
    CopyBuffer* buffer = nullptr;
    void SetUp() override
    {
        clipfix_start(3);
        // Random tiles, an opaque corner, one cleared pixel and a band of
        // rising alpha.
        hc = new HistCanvas(W, H);
        histtest_paint(hc->c, hc->layer, nullptr, histtest_random_writes(1663, 0, 0, 2, 1, 6));
        layer_fill_rect(hc->layer, 0, 0, 5, 5, 0x4000100020003000ull);
        // Right and bottom are exclusive, so this clears the single pixel (20, 10).
        layer_fill_rect(hc->layer, 20, 10, 21, 11, 0);
        // A row band of every alpha from 0 to 1, colours premultiplied.
        for (i32 x = 0; x < W; x++) {
            // 0x4000 is full alpha. Column 0 gets 0, column 18 gets 0x2000 and column 36 gets
            // 0x4000; the colours a/2, a/3 and a never exceed the alpha, as premultiplied pixels
            // require.
            const u64 a = (u64)x * 0x4000 / (W - 1);
            layer_fill_rect(hc->layer, x, 15, x + 1, 22, (a / 2) | (a / 3) << 16 | a << 32 | a << 48);
        }
        // Copied after all painting, since the buffer holds the pixels as they are now; the
        // fixture owns it and frees it in TearDown.
        buffer = clipfix_copy_all(hc->c, hc->layer);
    }
    void TearDown() override
    {
        copybuf_free(&buffer);
        delete hc;
        clipfix_stop();
    }
};

TEST_F(Interchange, BlocksAsBmpFiles)
{
    const std::wstring dir = env(L"NEV_CLIP_DIR");
    ASSERT_FALSE(dir.empty()) << "NEV_CLIP_DIR is not set";
    Canvas* c = copybuf_make_canvas(buffer);
    ASSERT_NE(c, nullptr);
    const std::vector<u32> image = plain_image_pixels(c->display_images[0]);
    HGLOBAL v5 = clipboard_render_dibv5(c);
    HGLOBAL dib = clipboard_render_dib(c, nullptr);
    ASSERT_TRUE(v5 && dib);
    std::vector<u8> raw(image.size() * 4);
    memcpy(raw.data(), image.data(), raw.size());
    EXPECT_TRUE(write_file(dir + L"\\expected.bgra", raw));
    EXPECT_TRUE(write_file(dir + L"\\dibv5.bmp", bmp_file(clipfix_bytes(v5), 136)));
    EXPECT_TRUE(write_file(dir + L"\\dib.bmp", bmp_file(clipfix_bytes(dib), 40)));
    // These blocks were never handed to the clipboard, so they are still ours to free.
    GlobalFree(v5);
    GlobalFree(dib);
    canvas_destroy(&c);
}

// ---- the clipboard owner ----

CopyBuffer* owned;
// The V5 block last given to the clipboard, kept as a source for the other formats. The system
// owns it after SetClipboardData, so it must not be freed here or used once the clipboard is
// emptied.
HGLOBAL rendered_v5;
// Indexed by format number; CF_DIBV5 is 17, the highest one offered, hence 18 slots.
int requests[18];

LRESULT CALLBACK owner_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_RENDERFORMAT && owned) {
        const UINT format = (UINT)wp;
        if (format < 18) requests[format]++;
        HANDLE data = nullptr;
        switch (format) {
        case CF_DIBV5: data = rendered_v5 = clipboard_render_dibv5_sync(owned); break;
        // With a V5 block already rendered the DIB is derived from it; otherwise it is rendered
        // from the copy buffer. CF_BITMAP chooses the same way.
        case CF_DIB: data = rendered_v5 ? clipboard_dib_from_dibv5(rendered_v5) : clipboard_render_dib_sync(owned); break;
        case CF_BITMAP:
            data = rendered_v5 ? clipboard_bitmap_from_dibv5(rendered_v5) : clipboard_render_bitmap_sync(owned);
            break;
        default: return 0;
        }
        // No OpenClipboard here: during WM_RENDERFORMAT the requesting program has the clipboard
        // open, and the owner just supplies the data.
        SetClipboardData(format, data);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Runs the reader for one format, answering the clipboard's requests while
// it runs; its exit status, or -1.
int run_reader(const std::wstring& reader, UINT format, const std::wstring& out)
{
    std::wstring cmd = L"\"" + reader + L"\" " + std::to_wstring(format) + L" \"" + out + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    const DWORD start = GetTickCount();
    for (;;) {
        // Wakes for the process's end or for any message, sent ones included. The one-second limit
        // lets the deadline below be checked even when nothing arrives.
        const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 1000, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) break;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (GetTickCount() - start > 60000) {
            // 9 lies outside the reader's own statuses, 0 to 5.
            TerminateProcess(pi.hProcess, 9);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return (int)code;
}

TEST_F(Interchange, SecondProcessReadsWhatWeRender)
{
    const std::wstring dir = env(L"NEV_CLIP_DIR"), reader = env(L"NEV_CLIP_READER");
    ASSERT_FALSE(dir.empty() || reader.empty()) << "NEV_CLIP_DIR or NEV_CLIP_READER is not set";
    // What the renderings must be, made directly.
    Canvas* c = copybuf_make_canvas(buffer);
    ASSERT_NE(c, nullptr);
    HGLOBAL v5 = clipboard_render_dibv5(c), dib = clipboard_render_dib(c, nullptr);
    const std::vector<u8> want_v5 = clipfix_bytes(v5), want_dib = clipfix_bytes(dib);
    GlobalFree(v5);
    GlobalFree(dib);
    canvas_destroy(&c);

    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = owner_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"nevClipOwnerTest";
    RegisterClassW(&wc);
    // The window belongs to this thread, so its requests are answered by the message loop in
    // run_reader.
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                             nullptr);
    ASSERT_NE(w, nullptr);
    // Set before the formats are offered, because owner_proc ignores render requests while this is
    // null.
    owned = buffer;
    ASSERT_TRUE(OpenClipboard(w));
    ASSERT_TRUE(EmptyClipboard());
    // A null handle promises the format without data; Windows sends WM_RENDERFORMAT to the owner
    // when someone asks for it.
    SetClipboardData(CF_BITMAP, nullptr);
    SetClipboardData(CF_DIB, nullptr);
    SetClipboardData(CF_DIBV5, nullptr);
    ASSERT_TRUE(CloseClipboard());

    struct Read {
        UINT format;
        const wchar_t* name;
    };
    // V5 comes first so that rendered_v5 is set and the DIB and bitmap are then derived from it;
    // another order would take the direct rendering paths.
    const Read reads[] = {{CF_DIBV5, L"got_v5.bin"}, {CF_DIB, L"got_dib.bin"}, {CF_BITMAP, L"got_bitmap.bin"}};
    for (const Read& r : reads) {
        const std::wstring out = dir + L"\\" + r.name;
        // Removes an earlier run's output, which could otherwise pass for this reader's result.
        DeleteFileW(out.c_str());
        EXPECT_EQ(run_reader(reader, r.format, out), 0) << r.format;
        const std::vector<u8> got = read_file(out);
        SCOPED_TRACE(r.format);
        // Once rendered, the data stays on the clipboard, so one read means exactly one request.
        EXPECT_EQ(requests[r.format], 1) << "the owner was not asked for the format";
        if (r.format == CF_DIBV5) {
            // GlobalSize may report more than was asked for, so the received block may be longer
            // and just the expected length is compared.
            ASSERT_GE(got.size(), want_v5.size());
            EXPECT_TRUE(std::equal(want_v5.begin(), want_v5.end(), got.begin()));
        } else if (r.format == CF_DIB) {
            ASSERT_GE(got.size(), want_dib.size());
            EXPECT_TRUE(std::equal(want_dib.begin(), want_dib.end(), got.begin()));
        } else {
            // Rows read back from the device bitmap.
            ASSERT_EQ(got.size(), want_dib.size());
            // The reader builds its own 40-byte header for a bitmap, so the comparison starts at
            // the rows behind it.
            EXPECT_TRUE(std::equal(want_dib.begin() + 40, want_dib.end(), got.begin() + 40));
        }
    }
    // Give the clipboard up before the buffer goes.
    ASSERT_TRUE(OpenClipboard(w));
    // Drops the offered formats while the window still exists, so no later request can reach a
    // freed buffer.
    EmptyClipboard();
    CloseClipboard();
    owned = nullptr;
    rendered_v5 = nullptr;
    DestroyWindow(w);
    // A class can be unregistered only after its windows are destroyed.
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    session_system_shutdown();
    session_system_stop();
}

} // namespace
