// The File commands that make and close documents, run in the program in
// this process: the names New suggests, new canvases from an image on the
// clipboard (put there by this process, by crafted blocks, and by another
// program on the X clipboard), Close with a window that refuses, and the
// recent-files question.
#include "app/tests/program_run.h"
#include "app/tests/clipboard_support.h"

#include "app/clipowner.h"
#include "app/commands.h"
#include "app/filecmds.h"
#include "app/recent.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "fileio/clipboard.h"
#include "fileviewer/pathlist.h"
#include "pixel/convert.h"
#include "ui/canvasdialogs.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

u32 id_of(const wchar_t* key) { return ui_text_id(key); }

// The New Canvas dialog as the user answers it.
struct NewAnswers {
    std::vector<std::wstring> suggested;
    int result = 1;
    i32 width = 64, height = 48;
};
NewAnswers new_answers;

int answer_new_canvas(HWND, CanvasCreateParams* s)
{
    new_answers.suggested.push_back(s->path);
    s->format.width = new_answers.width;
    s->format.height = new_answers.height;
    return new_answers.result;
}

// Rows of an 8-bit image 4 wide: the index x * 40 + y * 7.
std::vector<u8> rows8(i32 height)
{
    std::vector<u8> r((size_t)height * 4);
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < 4; x++) r[(size_t)(height - 1 - y) * 4 + x] = (u8)(x * 40 + y * 7);
    return r;
}

class FileCommands : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        new_answers = NewAnswers{};
        canvas_dialogs.new_canvas = answer_new_canvas;
        clear_clipboard();
    }
    void TearDown() override
    {
        canvas_dialogs = {};
        view_create_probe = nullptr;
        clear_clipboard();
        ProgramRun::TearDown();
    }
};

} // namespace

// Two New commands in a row suggest "NewCanvas1", then "NewCanvas2"; a
// cancelled dialog and a canvas whose view failed leave the counter; a size
// no canvas can have gives the error box and nothing stays open.
TEST_F(FileCommands, NewSuggestsNumberedNamesCountingCanvasesThatGotAView)
{
    run([&] {
        const u32 file_new = id_of(L"File_New");
        command_run(file_new);
        ASSERT_EQ(canvas_count(), 1u);
        Canvas* first = app_current_canvas;
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->file_name, L"NewCanvas1");
        EXPECT_EQ(first->width, 64);
        EXPECT_EQ(first->height, 48);
        EXPECT_NE(first->history, nullptr);
        EXPECT_NE(first->views.first, nullptr);
        ASSERT_NE(first->current_layer, nullptr) << "a first layer to paint on";

        new_answers.result = 0; // Cancel
        command_run(file_new);
        EXPECT_EQ(canvas_count(), 1u);

        new_answers.result = 1;
        view_create_probe = [](ViewRecord* v) { DestroyWindow(v->window); };
        command_run(file_new);
        view_create_probe = nullptr;
        EXPECT_EQ(canvas_count(), 2u) << "the canvas stays open without a view";
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back().text.find(L"View construction failed."), std::wstring::npos) << boxes_shown();

        command_run(file_new);
        EXPECT_EQ(canvas_count(), 3u);
        EXPECT_STREQ(app_current_canvas->file_name, L"NewCanvas2");

        const size_t shown = boxes.size();
        new_answers.width = 0;
        command_run(file_new);
        EXPECT_EQ(canvas_count(), 3u);
        ASSERT_EQ(boxes.size(), shown + 1);
        EXPECT_NE(boxes.back().text.find(L"Cannot create the new canvas."), std::wstring::npos) << boxes_shown();

        const std::vector<std::wstring> want = {L"NewCanvas1", L"NewCanvas2", L"NewCanvas2", L"NewCanvas2",
                                                L"NewCanvas3"};
        EXPECT_EQ(new_answers.suggested, want);
    });
}

// Images another program put on the clipboard: an 8-bit image with the grey
// ramp as palette makes a greyscale canvas, any other palette a colour one;
// the resolution is the larger of the two fields, 2835 per metre for none.
TEST_F(FileCommands, NewFromAClipboardImageTakesItsModeSizeResolutionAndPixels)
{
    run([&] {
        const u32 open_cb = id_of(L"File_OpenCB");
        std::vector<u32> off_ramp = grey_ramp();
        off_ramp[200] = 0x00C8C8C9u; // one entry not grey
        const struct {
            const char* name;
            std::vector<u32> palette;
            i32 xppm, yppm;
            u8 mode;
            u32 resolution;
        } cases[] = {
            {"grey ramp", grey_ramp(), 0, 0, 1, (2835u * 65536 + 50) / 100},
            {"other palette", off_ramp, 3000, 5000, 0, (5000u * 65536 + 50) / 100},
            {"x field larger", grey_ramp(), 6000, 100, 1, (6000u * 65536 + 50) / 100},
        };
        for (const auto& c : cases) {
            put_on_clipboard(CF_DIBV5, dib_block(4, 3, 8, c.palette, c.xppm, c.yppm, rows8(3)));
            const u32 before = canvas_count();
            command_run(open_cb);
            ASSERT_EQ(canvas_count(), before + 1) << c.name << " " << boxes_shown();
            Canvas* cv = app_current_canvas;
            EXPECT_EQ(cv->width, 4) << c.name;
            EXPECT_EQ(cv->height, 3) << c.name;
            EXPECT_EQ(cv->format.color_mode, c.mode) << c.name;
            EXPECT_EQ(cv->format.resolution, c.resolution) << c.name;
            EXPECT_NE(cv->history, nullptr);
            for (i32 y = 0; y < 3; y++)
                for (i32 x = 0; x < 4; x++) {
                    const u32 g = c.palette[(u32)(x * 40 + y * 7)] & 0xFFFFFF;
                    EXPECT_EQ(pixel_at(cv, x, y), 0xFF000000u | g) << c.name << " at " << x << "," << y;
                }
        }
    });
}

// Blocks that do not hold what their header says never get read beyond
// their end: each is reported and no canvas is made.
TEST_F(FileCommands, CraftedClipboardImagesAreReportedAndMakeNothing)
{
    run([&] {
        const u32 open_cb = id_of(L"File_OpenCB");
        const std::vector<u8> good = dib_block(4, 3, 8, grey_ramp(), 0, 0, rows8(3));
        std::vector<std::pair<const char*, std::vector<u8>>> blocks;
        blocks.push_back({"header only", std::vector<u8>(good.begin(), good.begin() + sizeof(BITMAPV5HEADER))});
        blocks.push_back({"one row short", std::vector<u8>(good.begin(), good.end() - 4)});
        blocks.push_back({"palette cut", std::vector<u8>(good.begin(), good.begin() + sizeof(BITMAPV5HEADER) + 100)});
        blocks.push_back({"shorter than a header", std::vector<u8>(good.begin(), good.begin() + 20)});
        auto patched = [&](const char* name, size_t at, i32 value) {
            std::vector<u8> b = good;
            memcpy(b.data() + at, &value, 4);
            blocks.push_back({name, b});
        };
        patched("header size beyond the block", 0, 100000);
        patched("very tall", offsetof(BITMAPV5HEADER, bV5Height), 0x7FFFFFF);
        patched("very wide", offsetof(BITMAPV5HEADER, bV5Width), 16777216);
        patched("no rows", offsetof(BITMAPV5HEADER, bV5Height), 0);
        patched("run-length coded", offsetof(BITMAPV5HEADER, bV5Compression), BI_RLE8);
        patched("palette larger than the bits allow", offsetof(BITMAPV5HEADER, bV5ClrUsed), 257);
        patched("palette of 2^31 entries", offsetof(BITMAPV5HEADER, bV5ClrUsed), 0x7FFFFFFF);
        std::vector<u8> png_head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        blocks.push_back({"PNG: the signature alone", png_head});
        png_head.resize(200, 0x5A);
        blocks.push_back({"PNG: garbage after the signature", png_head});
        blocks.push_back({"PNG: a DIB in the PNG format", good});
        const std::vector<u8> small_png = png_of(2, 2, {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu});
        blocks.push_back({"PNG: 100000 x 100000 claimed by a few bytes", png_claiming(small_png, 100000, 100000)});
        blocks.push_back({"PNG: 2^31 - 1 square claimed", png_claiming(small_png, 0x7FFFFFFF, 0x7FFFFFFF)});
        blocks.push_back({"PNG: a row of 2^24 claimed", png_claiming(small_png, 16777216, 1)});
        for (const auto& b : blocks) {
            const bool png = !strncmp(b.first, "PNG", 3);
            put_on_clipboard(png ? clipboard_png_format() : CF_DIBV5, b.second);
            const u32 reported = error_log_entries();
            command_run(open_cb);
            EXPECT_EQ(canvas_count(), 0u) << b.first;
            EXPECT_GT(error_log_entries(), reported) << b.first << ": no report";
        }
        // The good block still opens.
        put_on_clipboard(CF_DIBV5, good);
        command_run(open_cb);
        EXPECT_EQ(canvas_count(), 1u) << boxes_shown();
    });
}

// Another program puts a PNG on the X clipboard: Wine offers it (as a "PNG"
// block) and the new canvas has the pixels ImageMagick reads from the file.
TEST_F(FileCommands, NewFromAPngOnTheXClipboard)
{
    ScratchDir files;
    const std::wstring wpng = files.file(L"clip.png");
    const std::string png = unix_path_of(wpng), txt = png + ".txt";
    auto sh = [&](const std::string& command) { return run_unix(command); };
    ASSERT_EQ(sh("convert -size 7x5 -define gradient:angle=45 gradient:'#ff2000-#10c0f0' -depth 8 PNG24:" + png), 0);
    ASSERT_EQ(sh("convert " + png + " -depth 8 txt:- > " + txt), 0);
    const auto expected = magick_txt_pixels(wpng + L".txt");
    ASSERT_EQ(expected.size(), 35u);
    // xclip stays behind to serve the selection until another program takes it.
    ASSERT_EQ(sh("xclip -selection clipboard -t image/png -i " + png), 0);
    run([&] {
        bool offered = false;
        for (int i = 0; i < 100 && !(offered = (command_enable_state() & CMDSTATE_IMAGE) != 0); i++) Sleep(50);
        ASSERT_TRUE(offered) << "Wine did not offer the X clipboard's image";
        command_run(id_of(L"File_OpenCB"));
        ASSERT_EQ(canvas_count(), 1u) << boxes_shown();
        Canvas* c = app_current_canvas;
        EXPECT_EQ(c->width, 7);
        EXPECT_EQ(c->height, 5);
        u32 wrong = 0;
        for (const auto& e : expected) {
            const u32 got = pixel_at(c, e.first.first, e.first.second);
            if (got != (0xFF000000u | e.second) && wrong++ < 5)
                ADD_FAILURE() << e.first.first << "," << e.first.second << ": " << std::hex << got << " want "
                              << e.second;
        }
        EXPECT_EQ(wrong, 0u);
    });
    clear_clipboard();
}

// Close asks every window of the current canvas in turn; the first that
// refuses keeps itself and the ones after it.
TEST_F(FileCommands, CloseStopsAtTheFirstWindowThatRefuses)
{
    run([&] {
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        for (u8 floating : {0, 1}) {
            u8 f = floating;
            ASSERT_EQ(session_run_sync(nullptr, nullptr, view_open_reply, c, &f), 0);
        }
        std::vector<HWND> windows;
        for (ViewRecord* v = c->views.first; v; v = v->next) windows.push_back(v->window);
        ASSERT_EQ(windows.size(), 3u);
        static WNDPROC before;
        before = (WNDPROC)SetWindowLongPtrW(windows[1], GWLP_WNDPROC, (LONG_PTR)(WNDPROC)[](HWND w, UINT m, WPARAM wp,
                                                                                          LPARAM lp) -> LRESULT {
            if (m == WM_CLOSE) return 0; // this window does not let itself be closed
            return CallWindowProcW(before, w, m, wp, lp);
        });
        command_run(id_of(L"File_Close"));
        EXPECT_FALSE(IsWindow(windows[0]));
        EXPECT_TRUE(IsWindow(windows[1]));
        EXPECT_TRUE(IsWindow(windows[2]));
        u32 left = 0;
        for (ViewRecord* v = c->views.first; v; v = v->next) left++;
        EXPECT_EQ(left, 2u);
        SetWindowLongPtrW(windows[1], GWLP_WNDPROC, (LONG_PTR)before);
        command_run(id_of(L"File_Close"));
        EXPECT_EQ(canvas_count(), 0u) << "an unchanged canvas closes without a question: " << boxes_shown();
    });
}

TEST_F(FileCommands, ClearRecentAsksAndTheSwitchesFlip)
{
    run([&] {
        ASSERT_NE(app_recent, nullptr);
        recent_list_touch(app_recent, RECENT_MAX, L"C:\\a.png");
        question_answer = IDNO;
        command_run(id_of(L"Recent_Clear"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Clear Recent Files List");
        EXPECT_NE(app_recent->first, nullptr);
        question_answer = IDYES;
        command_run(id_of(L"Recent_Clear"));
        EXPECT_EQ(app_recent->first, nullptr);

        const u8 floview = app_settings.floviewf, usefv = app_settings.usefvf;
        EXPECT_EQ(cmd_toggle_floview(0, nullptr, nullptr), floview ? 0 : 1);
        EXPECT_EQ(app_settings.floviewf, floview ? 0 : 1);
        EXPECT_EQ(cmd_toggle_usefv(0, nullptr, nullptr), usefv ? 0 : 1);
        EXPECT_EQ(cmd_toggle_floview(0, nullptr, nullptr), floview);
        EXPECT_EQ(app_settings.floviewf, floview);
        cmd_toggle_usefv(0, nullptr, nullptr);
    });
}
