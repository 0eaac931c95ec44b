// The canvas engine's display settings follow the main window's skin: the
// surround of every view is the canvas area's background colour and the
// layer thumbnails take the skin's size at the window's DPI; a new DPI or
// colour scheme reaches the canvases and their views.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "document/canvaslevels.h"
#include "document/display.h"
#include "toolkit/skin.h"
#include "toolkit/uictx.h"
#include "view/viewrecord.h"
#include "view/viewxform.h"

#include <string>

namespace {

class ProgramDisplaySettings : public ProgramRun {};

u32 skin_fill(HWND window)
{
    return 0xFF000000u | (skin_colour(win_ui_context(window), 0x20000u, 0, 0) & 0xFFFFFFu);
}

// A pixel of the view outside the small canvas, as the screen shows it: the
// client corner farthest from the canvas's centre.
u32 surround_on_screen(const ViewRecord* v)
{
    const double centre[2] = {v->canvas->width / 2.0, v->canvas->height / 2.0};
    double at[2];
    client_of(v, centre[0], centre[1], at);
    const ScreenShot now = settled_view(v);
    if (now.width <= 4 || now.height <= 4) return 0xFFFFFFFFu;
    const i32 x = at[0] < now.width / 2.0 ? now.width - 3 : 2;
    const i32 y = at[1] < now.height / 2.0 ? now.height - 3 : 2;
    return now.at(x, y);
}

void settle()
{
    for (int i = 0; i < 20; i++) {
        session_flush();
        program_pump(25);
    }
}

TEST_F(ProgramDisplaySettings, TheMainWindowsSkinGivesFillAndThumbnailSizeAndTheirChangesReachTheViews)
{
    const std::wstring png = data.path() + L"\\small.png";
    ASSERT_TRUE(png_write_file(png, Image{16, 12, std::vector<u32>(16u * 12u, 0xFF2050A0u)}));
    run(
        [&] {
            settle();
            const UiContext* ui = win_ui_context(app_main_window);
            ASSERT_NE(ui, nullptr);
            const u32 light = skin_fill(app_main_window);
            // The built-in default would not tell the skin's value apart.
            ASSERT_NE(light, 0xFF808080u);
            EXPECT_EQ(display_fill, light);
            EXPECT_EQ(layer_thumbnail_size, 64 * ui->scale / 256);
            ASSERT_EQ(canvas_count(), 1u);
            Canvas* c = documents()[0];
            EXPECT_EQ(c->display_fill, light);
            ASSERT_NE(c->active_view, nullptr);
            EXPECT_EQ(surround_on_screen(c->active_view), light & 0xFFFFFF);

            // The skin is rebuilt in place on this thread, without a lock, so
            // it is read here when it changes; only the values travel to the
            // session thread.
            static DWORD reader;
            static void (*real)(u32*, i32*);
            reader = 0;
            real = display_services.display_settings;
            ASSERT_NE(real, nullptr);
            display_services.display_settings = [](u32* fill, i32* size) {
                reader = GetCurrentThreadId();
                real(fill, size);
            };
            // The dark scheme's canvas area colour becomes every view's surround.
            ui_set_colour_scheme(96, 1);
            settle();
            display_services.display_settings = real;
            EXPECT_EQ(reader, GetCurrentThreadId());
            const u32 dark = skin_fill(app_main_window);
            EXPECT_NE(dark, light);
            EXPECT_EQ(display_fill, dark);
            EXPECT_EQ(c->display_fill, dark);
            EXPECT_EQ(surround_on_screen(c->active_view), dark & 0xFFFFFF);

            // A DPI of 144 scales the thumbnails by half as much again.
            win_rescale(app_main_window, 144);
            settle();
            EXPECT_EQ(layer_thumbnail_size, 96);
            EXPECT_EQ(display_fill, dark);

            ui_set_colour_scheme(96, 0);
            win_rescale(app_main_window, 96);
            settle();
            EXPECT_EQ(display_fill, light);
            EXPECT_EQ(layer_thumbnail_size, 64);
        },
        {png});
}

} // namespace
