// The resized copy an export with another save size writes: the size asked
// for, every layer with its attributes, and the pixels of the canvas
// resampled directly (as Change Canvas Resolution does) with the same mode,
// for 1, 2, 3 and 8 workers; the source canvas is left as it was.
#include "fileio/tests/imgfile_fixture.h"

#include "document/layer.h"
#include "document/layertag.h"
#include "document/render.h"
#include "fileio/exportcomp.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/movesession.h"
#include "transform/canvas_resample.h"
#include "ui/saveimage.h"

namespace {

// The sampling modes (RESAMPLE_* of transform/resample.h, whose kernel type
// clashes with the image buffers' one of the fixture).
constexpr u32 kNearest = 0, kBilinear = 1, kBicubic = 2, kLanczos3 = 4;

struct SaveImageCopy : ImageWorld {
    // A canvas of two raster layers: the pattern, and over it a layer of a
    // part-transparent pattern in blend mode 2 at 60 % opacity.
    static Canvas* two_layers(i32 w, i32 h)
    {
        Canvas* c = make_canvas(imgtest_pattern(w, h, false, false), 1, 0);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(c, &lp, 0);
        EXPECT_NE(l, nullptr);
        if (!l) return c;
        canvas_layer_insert(c, c->layers.first, l);
        l->attrs[LAYER_ATTR_BLND] = 2;
        l->attrs[LAYER_ATTR_OPAC] = 60;
        layer_setup_render(c, l);
        FileJob job;
        file_job_init(&job);
        EXPECT_EQ(row_sink_begin(&job, l, &c->rect, 1, row_sink_bgra8_to_color), 0u);
        const Pixels8 top = imgtest_pattern(h, w, true, false);
        std::vector<u8> row((size_t)w * 4);
        for (i32 y = 0; y < h; y++) {
            for (i32 x = 0; x < w; x++) {
                // The pattern turned a quarter, premultiplied.
                const u8* p = top.at(y, x);
                for (int k = 0; k < 3; k++) row[4 * x + k] = (u8)((p[k] * p[3] + 127) / 255);
                row[4 * x + 3] = p[3];
            }
            EXPECT_EQ(row_sink_write(&job, 0, w, y, row.data(), 32, nullptr), 0u);
        }
        row_sink_end(&job);
        file_job_release(&job);
        layer_refresh_rect(c, l, nullptr);
        canvas_rebuild_composition(c);
        canvas_update_mip_levels(c, &c->rect);
        return c;
    }
    // The canvas resampled in place, the way the resolution command does it.
    static void resample_directly(Canvas* c, const CanvasFormat& f, u32 mode)
    {
        CanvasHistory* h = history_create(false);
        ASSERT_NE(h, nullptr);
        h->canvas = c;
        c->history = h;
        history_begin_session(c, 7, 0);
        const CanvasFormat old = c->format;
        ASSERT_EQ(canvas_apply_format(c, &f, false), 0);
        canvas_resample(c, &old, mode);
        canvas_resample_effects(c, &old);
        canvas_complete_pending_layers(c);
        canvas_invalidate_all(c);
        canvas_commit_pending(c);
        history_session_free(h->open_session, false);
        h->open_session = nullptr;
        history_flush_and_close(h, false);
        history_free(h);
        c->history = nullptr;
    }
    // The pixels an export writes of the canvas: its composite's level 0.
    static std::vector<u32> composite(Canvas* c)
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = c;
        job.file_type = FILE_TYPE_PNG;
        job.file_options[2 * FILE_TYPE_PNG] = EXPORT_OPTION_RGBA;
        std::vector<u32> out((size_t)c->width * c->height);
        EXPECT_EQ(export_composite_prepare(&job, false), 0u);
        ImageCodec codec = {};
        codec.layout = IMAGE_LAYOUT_BGRA32;
        for (i32 y = 0; y < c->height; y++)
            EXPECT_EQ(img_rows_from_composite(&job, 0, c->width, y, out.data() + (size_t)y * c->width, 32, &codec), 0u);
        export_composite_release(&job);
        job.canvas = nullptr;
        file_job_release(&job);
        return out;
    }
};

} // namespace

TEST_F(SaveImageCopy, ResizedCopyIsTheDirectResample)
{
    struct Case {
        i32 width, height;
        u32 mode;
    } cases[] = {{75, 50, kBicubic}, {40, 29, kNearest}, {301, 111, kLanczos3}, {150, 100, kBilinear}};
    for (i32 n : {1, 2, 3, 8}) {
        start(n);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << n << " workers, " << k.width << "x" << k.height << " mode " << k.mode);
            Canvas* source = two_layers(150, 100);
            Canvas* direct = two_layers(150, 100);
            ASSERT_NE(source, nullptr);
            ASSERT_NE(direct, nullptr);
            const std::vector<u32> before = composite(source);
            CanvasFormat f = source->format;
            f.width = k.width;
            f.height = k.height;
            f.resolution = source->format.resolution / 2;
            Canvas* copy = nullptr;
            ASSERT_EQ(save_image_resize_copy(source, &f, k.mode, &copy), 0u);
            ASSERT_NE(copy, nullptr);
            EXPECT_NE(copy, source);
            EXPECT_EQ(copy->width, k.width);
            EXPECT_EQ(copy->height, k.height);
            EXPECT_EQ(copy->format.resolution, f.resolution);
            EXPECT_EQ(copy->history, nullptr) << "the copy's own history is dropped";
            ASSERT_EQ(copy->layers.count, source->layers.count);
            for (Layer *a = source->layers.first, *b = copy->layers.first; a && b; a = a->next, b = b->next) {
                EXPECT_EQ(b->type, a->type);
                EXPECT_EQ(b->attrs[LAYER_ATTR_BLND], a->attrs[LAYER_ATTR_BLND]);
                EXPECT_EQ(b->attrs[LAYER_ATTR_OPAC], a->attrs[LAYER_ATTR_OPAC]);
            }
            resample_directly(direct, f, k.mode);
            const std::vector<u32> got = composite(copy), want = composite(direct);
            ASSERT_EQ(got.size(), (size_t)k.width * k.height);
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
            EXPECT_EQ(differ, 0u) << "pixels unlike the direct resample";
            EXPECT_EQ(source->width, 150);
            EXPECT_EQ(composite(source), before) << "the source canvas changed";
            canvas_destroy(&copy);
            canvas_destroy(&direct);
            canvas_destroy(&source);
        }
    }
}
