// The thumbnail service with a running session thread: requests served to
// their owner in visible order, the disk cache (current, stale, loaded,
// damaged, folders with equal digits, another box size, dropped folders),
// cancelling and closed owners, an update of a running request, shutdown with
// work queued, and the same pictures whatever the number of workers.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/session.h"
#include "document/tests/session_fixture.h"
#include "fileio/filejob.h"
#include "fileio/tests/imgfile_fixture.h"
#include "fileio/thumbrec.h"
#include "fileviewer/fileviewer.h"
#include "fileviewer/thumbrender.h"
#include "fileviewer/thumbshare.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sha256.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/vdifs.h"
#include "foundation/workerscratch.h"
#include "raster/imgbuf.h"

namespace {

using session_test::Gate;
using session_test::pump_until;

// What a client saw of one item.
struct Got {
    i32 index;
    u32 stage;
    ErrorCode error;
    void* owner; // the owner pointer at the completion
    i32 width, height;
    u32 kind;
    std::vector<u8> pixels;
    u64 stamp = 0; // the item's at its completion
};

struct Client {
    std::vector<Got> items;
    int ends = 0;
    int items_before_end = -1;
};
Client* g_client;

void on_complete(ThumbOwner* owner, ThumbItem* item)
{
    Client* c = g_client;
    if (!item) {
        c->ends++;
        c->items_before_end = (int)c->items.size();
        return;
    }
    Got g = {item->index, item->stage, item->error, owner ? owner->owner : nullptr, 0, 0, 0, {}, item->stamp};
    if (ThumbImage* im = item->thumb_image) {
        g.width = im->width;
        g.height = im->height;
        g.kind = im->kind;
        g.pixels.assign(im->pixels, im->pixels + (size_t)im->width * im->height * thumb_image_pixel_bytes(im));
    }
    c->items.push_back(std::move(g));
}

// The synthetic sources: item i is a (w x h) picture of its own pattern.
i32 src_w(i32 i) { return 20 + (i * 37) % 300; }
i32 src_h(i32 i) { return 16 + (i * 53) % 200; }
u32 src_px(i32 i, i32 x, i32 y) { return (u32)((x * 3 + i) & 255) | (u32)((y * 5) & 255) << 8 | (u32)((x + y + 7 * i) & 255) << 16; }

std::atomic<int> g_renders;
std::vector<i32> g_render_order; // guarded by the render mutex (phase 0)
Gate* g_gate;                    // phase 0 of the first render waits here
std::atomic<int> g_gate_uses;
DWORD g_render_sleep;

ErrorCode synth_render(FileJob* job, bool phase, i32)
{
    ThumbItem* it = job->thumb_item;
    if (!phase) {
        g_renders++;
        g_render_order.push_back(it->index);
        if (g_gate && g_gate_uses++ == 0) g_gate->pass();
        if (g_render_sleep) Sleep(g_render_sleep);
        const i32 i = it->index, w = src_w(i), h = src_h(i);
        ImageBuffer* im = imgbuf_create(w, h, 4);
        if (!im) return it->stage = THUMB_STAGE_FAILED, it->error = ERR_NOMEM;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) imgbuf_row_as<u32>(im, y)[x] = src_px(i, x, y);
        it->result = im;
        it->stage = THUMB_STAGE_DECODED;
        return 0;
    }
    const ErrorCode e = thumb_render_from_imgbuf(job, job->thumb_group, it);
    it->stage = !e ? THUMB_STAGE_DONE : e == ERR_CANCELLED ? THUMB_STAGE_CANCELLED : THUMB_STAGE_FAILED;
    it->error = e;
    return e;
}

// File thumbnails as a file list would ask for them: the reader's preview
// scaled into the box.
ErrorCode file_render(FileJob* job, bool phase, i32 worker)
{
    ThumbItem* it = job->thumb_item;
    ErrorCode e = file_thumb_render(job, phase, worker);
    if (!e && it->stage == THUMB_STAGE_DONE && !it->thumb_image) {
        e = thumb_render_from_imgbuf(job, job->thumb_group, it);
        if (e) it->stage = THUMB_STAGE_FAILED, it->error = e;
    }
    return e;
}

struct ThumbService : ::testing::Test {
    ScratchDir dir;
    Client client;
    int window = 0; // stands for the owner's window
    ThumbOwner* owner = nullptr;
    bool running = false;

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        g_client = &client;
        g_renders = 0;
        g_render_order.clear();
        g_gate = nullptr;
        g_gate_uses = 0;
        g_render_sleep = 0;
        start(1);
    }
    void TearDown() override
    {
        thumb_owner_release(&owner);
        stop();
        g_client = nullptr;
    }
    void start(i32 workers)
    {
        job_set_worker_count_exact(workers);
        ASSERT_EQ(worker_scratch_init(), 0);
        ASSERT_EQ(file_job_module_init(), 0);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr);
        session_set_idle_pass([] { return thumb_service_run(); });
        ASSERT_EQ(thumb_service_init(), 0);
        thumb_cache_set_root(dir.file(L"cache").c_str());
        CreateDirectoryW(dir.file(L"cache").c_str(), nullptr);
        if (!owner) owner = thumb_owner_create(&window);
        running = true;
    }
    void stop()
    {
        if (!running) return;
        running = false;
        thumb_service_shutdown();
        session_set_idle_pass(nullptr);
        if (session_shutdown_state() == 0) session_system_shutdown();
        session_system_stop();
        file_job_module_exit();
        worker_scratch_exit();
    }
    // A request of items [from, to) of folder "src" with the stamps given.
    ThumbRequest* request(u32 kind, i32 from, i32 to, u64 stamp = 1, bool load = false, i32 box = 96,
                          ThumbRenderFn render = synth_render, const wchar_t* folder = L"C:\\work\\Src")
    {
        ThumbRequest* r = thumb_request_create(kind, owner, 7, render, on_complete, box, box, folder);
        EXPECT_NE(r, nullptr);
        for (i32 i = from; i < to; i++) {
            const std::wstring path = std::wstring(folder) + L"\\Pic" + std::to_wstring(i) + L".img";
            ThumbItem* it = load ? thumb_request_add_load(r, i, stamp, path.c_str(), 3)
                                 : thumb_request_add(r, i, stamp, path.c_str(), 3);
            EXPECT_NE(it, nullptr);
        }
        return r;
    }
    // Submits and runs replies until the request's end came.
    bool serve(ThumbRequest* r, i32 first = 0, i32 last = 0)
    {
        client = {};
        thumb_request_submit(r, first, last);
        return pump_until([&] { return client.ends == 1; }, 20000);
    }
    const Got* got(i32 index) const
    {
        for (const Got& g : client.items)
            if (g.index == index) return &g;
        return nullptr;
    }
};

// The picture thumb_render_from_imgbuf must give for a source that fits the
// box: the source itself.
std::vector<u8> source_pixels(i32 i)
{
    std::vector<u8> v;
    for (i32 y = 0; y < src_h(i); y++)
        for (i32 x = 0; x < src_w(i); x++) {
            const u32 p = src_px(i, x, y);
            v.insert(v.end(), {(u8)p, (u8)(p >> 8), (u8)(p >> 16), 0});
        }
    return v;
}

TEST(ThumbQueueOrder, VisibleRangeFirstThenAlternatingOutwards)
{
    struct Case {
        std::vector<i32> indexes; // in adding order
        i32 first, last;
        std::vector<i32> want;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 7, {4, 5, 6, 7, 3, 8, 2, 9, 1, 0}},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 4, 7, {4, 5, 6, 7, 3, 8, 2, 9, 1, 0}}, // sorted first
        {{0, 1, 2, 3, 4, 5}, 2, 9, {2, 3, 4, 5, 1, 0}},                         // no item reaches last
        {{0, 1, 2}, 5, 9, {0, 1, 2}},                                           // none reaches first
        {{0, 2, 2, 4, 6, 8}, 3, 5, {4, 6, 2, 8, 2, 0}},                         // B is the first at or above last
    };
    for (const Case& c : cases) {
        ThumbRequest* r = thumb_request_create(0, nullptr, 0, nullptr, nullptr, 64, 64, nullptr);
        ASSERT_NE(r, nullptr);
        for (size_t k = 0; k < c.indexes.size(); k++)
            ASSERT_NE(thumb_request_add(r, c.indexes[k], k, L"C:\\a\\b", 0), nullptr);
        thumb_queue_order(&r->check, c.first, c.last);
        std::vector<i32> order;
        for (ThumbItem* it = r->check.first; it; it = it->queue_next) order.push_back(it->index);
        EXPECT_EQ(order, c.want) << c.first << ".." << c.last;
        // Equal indexes keep their order of adding (their stamps say it).
        for (ThumbItem* it = r->check.first; it && it->queue_next; it = it->queue_next)
            if (it->index == it->queue_next->index) {
                EXPECT_LT(it->stamp, it->queue_next->stamp);
            }
        thumb_request_discard(&r);
    }
}

// A picture through thumb_render_from_imgbuf into a box.
struct Scaled {
    ErrorCode error;
    i32 width, height;
    std::vector<u8> pixels;
};
Scaled scale_into(ImageBuffer* src, i32 box_w, i32 box_h, bool cancel = false)
{
    ThumbRequest request = {};
    request.target_width = box_w;
    request.target_height = box_h;
    request.cancel = cancel;
    ThumbItem item = {};
    item.result = src;
    item.stamp = 77;
    Scaled out = {thumb_render_from_imgbuf(nullptr, &request, &item), 0, 0, {}};
    if (ThumbImage* im = item.thumb_image) {
        out.width = im->width;
        out.height = im->height;
        EXPECT_EQ(im->kind, (u32)THUMB_PIXELS_RGB);
        EXPECT_EQ(im->user_value, 77u);
        EXPECT_EQ(im->box_width, box_w);
        out.pixels.assign(im->pixels, im->pixels + (size_t)im->width * im->height * 4);
        thumb_image_release(&item.thumb_image);
    }
    return out;
}

TEST(ThumbRenderers, SourcesFitTheBoxWithoutEnlargingByAreaAverage)
{
    ASSERT_EQ(mem_init(), 0);
    struct Case {
        i32 sw, sh, bytes, box;
        i32 w, h;
    };
    const Case cases[] = {
        {4000, 1000, 4, 128, 128, 32}, {64, 64, 4, 128, 64, 64}, {1, 5000, 1, 128, 1, 128}, {300, 7, 1, 96, 96, 2},
    };
    for (const Case& c : cases) {
        ImageBuffer* src = imgbuf_create(c.sw, c.sh, c.bytes);
        ASSERT_NE(src, nullptr);
        for (i32 y = 0; y < c.sh; y++)
            for (i32 x = 0; x < c.sw * c.bytes; x++) imgbuf_row(src, y)[x] = (u8)(x * 7 + y * 3);
        const Scaled s = scale_into(src, c.box, c.box);
        EXPECT_EQ(s.error, 0u);
        EXPECT_EQ(s.width, c.w) << c.sw << "x" << c.sh;
        EXPECT_EQ(s.height, c.h) << c.sw << "x" << c.sh;
        if (c.w == c.sw && c.h == c.sh) {
            // Not scaled: the source's pixels, the fourth byte cleared.
            for (i32 y = 0; y < c.h; y++)
                for (i32 x = 0; x < c.w; x++)
                    for (i32 k = 0; k < 4; k++)
                        ASSERT_EQ(s.pixels[((size_t)y * c.w + x) * 4 + k], k == 3 ? 0 : imgbuf_row(src, y)[4 * x + k]);
        }
        imgbuf_release(&src);
    }
    // Three greys into two pixels: each the mean weighted by its overlap.
    ImageBuffer* src = imgbuf_create(3, 1, 1);
    imgbuf_row(src, 0)[0] = 0, imgbuf_row(src, 0)[1] = 90, imgbuf_row(src, 0)[2] = 180;
    const Scaled s = scale_into(src, 2, 2);
    ASSERT_EQ(s.width, 2);
    ASSERT_EQ(s.height, 1);
    EXPECT_EQ(std::vector<u8>(s.pixels.begin(), s.pixels.end()), (std::vector<u8>{30, 30, 30, 0, 150, 150, 150, 0}));
    // A cancelled request stops with its code and no picture; no source is 13.
    EXPECT_EQ(scale_into(src, 2, 2, true).error, ERR_CANCELLED);
    EXPECT_EQ(scale_into(src, 2, 2, true).width, 0);
    EXPECT_EQ(scale_into(nullptr, 2, 2).error, 13u);
    imgbuf_release(&src);
}

TEST(ThumbRenderers, PointsAreDarkDotsInAGreyDisc)
{
    ASSERT_EQ(mem_init(), 0);
    ThumbRequest request = {};
    request.target_width = request.target_height = 64;
    ThumbItem item = {};
    const double points[][2] = {{0.0, 0.0}, {1.0, 0.0}};
    ASSERT_EQ(thumb_render_points(nullptr, &request, &item, points, 2), 0u);
    ThumbImage* im = item.thumb_image;
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->width, 64);
    auto grey = [&](i32 x, i32 y) {
        const u8* p = im->pixels + ((size_t)y * 64 + x) * 4;
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == 0) << x << "," << y;
        return (i32)p[0];
    };
    EXPECT_EQ(grey(32, 32), 0);
    EXPECT_EQ(grey(33, 32), 112);  // 224 - 224 x 128 / 256
    EXPECT_EQ(grey(31, 31), 182);  // 224 - ceil(224 x 48 / 256)
    EXPECT_EQ(grey(32, 10), 224);  // inside the disc
    EXPECT_EQ(grey(0, 0), 255);    // outside it
    EXPECT_EQ(grey(0, 32), 240);   // the rim: rint((d - 31) x 31 + 224), d = 31.504 from (0.5, 32.5)
    // The point (1, 0) falls on pixel (64, 32), outside: only its left
    // neighbours are darkened, 240 - 240 x 128 / 256 beside it.
    EXPECT_EQ(grey(63, 32), 120);
    thumb_image_release(&item.thumb_image);
}

TEST_F(ThumbService, ItemsReachTheirOwnerInVisibleOrderAndComeFromTheCacheNextTime)
{
    ASSERT_TRUE(serve(request(0, 0, 12), 4, 7));
    // One worker renders in the visible order.
    EXPECT_EQ(g_render_order, (std::vector<i32>{4, 5, 6, 7, 3, 8, 2, 9, 1, 10, 0, 11}));
    ASSERT_EQ(client.items.size(), 12u);
    EXPECT_EQ(client.items_before_end, 12);
    for (i32 i = 0; i < 12; i++) {
        const Got* g = got(i);
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(g->stage, (u32)THUMB_STAGE_DONE) << i;
        EXPECT_EQ(g->owner, &window);
        EXPECT_EQ(g->kind, (u32)THUMB_PIXELS_RGB);
        const double s = std::min({1.0, 96.0 / src_w(i), 96.0 / src_h(i)});
        EXPECT_EQ(g->width, std::max(1, (i32)std::lround(src_w(i) * s))) << i;
        EXPECT_EQ(g->height, std::max(1, (i32)std::lround(src_h(i) * s))) << i;
        if (src_w(i) <= 96 && src_h(i) <= 96) {
            EXPECT_EQ(g->pixels, source_pixels(i)) << i;
        }
    }
    const std::vector<Got> first = client.items;

    // The same stamps: current, nothing rendered.
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 12)));
    EXPECT_EQ(g_renders.load(), 0);
    for (const Got& g : client.items) EXPECT_EQ(g.stage, (u32)THUMB_STAGE_CANCELLED) << g.index;

    // Load items read the stored pictures back, and an unknown one gives nothing.
    ThumbRequest* r = request(0, 0, 13, 1, true);
    ASSERT_TRUE(serve(r));
    EXPECT_EQ(g_renders.load(), 0);
    for (const Got& want : first) {
        const Got* g = got(want.index);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->stage, (u32)THUMB_STAGE_DONE);
        EXPECT_EQ(g->width, want.width);
        EXPECT_EQ(g->pixels, want.pixels) << want.index;
    }
    EXPECT_EQ(got(12)->stage, (u32)THUMB_STAGE_CANCELLED);

    // Another stamp is stale: rendered and stored again; a render-always
    // request renders every item.
    ASSERT_TRUE(serve(request(0, 3, 5, 2)));
    EXPECT_EQ(g_renders.load(), 2);
    EXPECT_EQ(got(3)->stage, (u32)THUMB_STAGE_DONE);
    ASSERT_TRUE(serve(request(0, 0, 12, 2, true)));
    EXPECT_EQ(got(3)->stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_CANCELLED); // stored with stamp 1
    g_renders = 0;
    ASSERT_TRUE(serve(request(THUMB_KIND_RENDER_ALWAYS, 0, 3, 1)));
    EXPECT_EQ(g_renders.load(), 3);
}

// Items whose stamp is their file's last-write time: the service reads it
// (the client passes none), so an unchanged file is current in the cache, a
// rewritten one is made again, and a missing one has stamp 0.
TEST_F(ThumbService, StampsReadFromTheFilesByTheService)
{
    const std::wstring folder = dir.file(L"assets");
    CreateDirectoryW(folder.c_str(), nullptr);
    auto file_time = [&](i32 i, u64 t) {
        const std::wstring p = folder + L"\\Pic" + std::to_wstring(i) + L".img.ext";
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    };
    constexpr u64 t1 = 0x01D9000012345678ull, t2 = 0x01DA000087654321ull;
    for (i32 i = 0; i < 3; i++) file_time(i, t1);
    auto from_files = [&](bool load) {
        ThumbRequest* r = request(0, 0, 4, 99, load, 96, synth_render, folder.c_str());
        for (ThumbItem* it = load ? r->load.first : r->check.first; it; it = it->queue_next)
            thumb_item_stamp_from_file(it, L".ext");
        return r;
    };
    ASSERT_TRUE(serve(from_files(false)));
    EXPECT_EQ(g_renders.load(), 4);
    for (i32 i = 0; i < 3; i++) {
        ASSERT_NE(got(i), nullptr);
        EXPECT_EQ(got(i)->stamp, t1) << i;
        EXPECT_EQ(got(i)->stage, (u32)THUMB_STAGE_DONE) << i;
    }
    ASSERT_NE(got(3), nullptr);
    EXPECT_EQ(got(3)->stamp, 0u) << "no file: no time";

    g_renders = 0;
    file_time(1, t2);
    ASSERT_TRUE(serve(from_files(false)));
    EXPECT_EQ(g_renders.load(), 1) << "only the rewritten file is made again";
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_CANCELLED);
    EXPECT_EQ(got(1)->stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(got(1)->stamp, t2);

    // Load items take the same times: every stored picture of the file as
    // it is now is current.
    file_time(2, t2);
    ASSERT_TRUE(serve(from_files(true)));
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(got(1)->stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(got(2)->stage, (u32)THUMB_STAGE_CANCELLED) << "its picture is of the older file";
}

TEST_F(ThumbService, CacheContainersPerFolderAndBoxSize)
{
    const std::wstring size_dir = dir.file(L"cache\\96x96");
    auto containers = [&](const std::wstring& d) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((d + L"\\*.vmq").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return names;
        do names.push_back(fd.cFileName);
        while (FindNextFileW(h, &fd));
        FindClose(h);
        return names;
    };
    // The container of "work\src" is named by its folded digest, counter 0.
    ASSERT_TRUE(serve(request(0, 0, 2)));
    const wchar_t* key = L"work\\src";
    u8 d[32];
    sha256_digest(key, wcslen(key) * 2, d);
    wchar_t digits[33];
    for (int i = 0; i < 16; i++) swprintf(digits + 2 * i, 3, L"%02X", d[i] ^ d[i + 16]);
    const std::wstring c0 = std::wstring(digits) + L".0.vmq";
    EXPECT_EQ(containers(size_dir), std::vector<std::wstring>{c0});

    // Two folders whose digits are equal (the other folder's container is
    // given the digits of "work\src"): counters 0 and 1, told apart by the
    // key stream.
    ASSERT_TRUE(serve(request(0, 0, 1, 1, false, 96, synth_render, L"C:\\work\\Other")));
    auto all = containers(size_dir);
    ASSERT_EQ(all.size(), 2u);
    const std::wstring other = all[0] == c0 ? all[1] : all[0];
    thumb_service_shutdown(); // closes the containers
    ASSERT_TRUE(DeleteFileW((size_dir + L"\\" + c0).c_str()));
    ASSERT_TRUE(MoveFileW((size_dir + L"\\" + other).c_str(), (size_dir + L"\\" + c0).c_str()));
    ASSERT_EQ(thumb_service_init(), 0);
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 2)));
    EXPECT_EQ(g_renders.load(), 2);
    const std::wstring c1 = std::wstring(digits) + L".1.vmq";
    all = containers(size_dir);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::wstring>{c0, c1}));
    thumb_service_shutdown();
    ASSERT_EQ(thumb_service_init(), 0);
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 2))); // found in the second after the first's key was read
    EXPECT_EQ(g_renders.load(), 0);
    EXPECT_EQ(got(1)->stage, (u32)THUMB_STAGE_CANCELLED);

    // Another box size: its own size folder and container.
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 2, 1, false, 48)));
    EXPECT_EQ(g_renders.load(), 2);
    EXPECT_EQ(containers(dir.file(L"cache\\48x48")), std::vector<std::wstring>{c0});
    EXPECT_LE(got(0)->width, 48);
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 2))); // back at 96: still current
    EXPECT_EQ(g_renders.load(), 0);

    // A damaged container: the item fails with the cache's error, the file
    // is deleted and made anew by the next request.
    thumb_service_shutdown();
    for (const std::wstring& n : containers(size_dir)) ASSERT_TRUE(DeleteFileW((size_dir + L"\\" + n).c_str()));
    {
        HANDLE h = CreateFileW((size_dir + L"\\" + c0).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n;
        WriteFile(h, "not a container at all, not at all", 34, &n, nullptr);
        CloseHandle(h);
    }
    ASSERT_EQ(thumb_service_init(), 0);
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 1)));
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_CACHE_FAILED);
    EXPECT_NE(got(0)->error, 0u);
    EXPECT_EQ(g_renders.load(), 0);
    EXPECT_TRUE(containers(size_dir).empty());
    ASSERT_TRUE(serve(request(0, 0, 1)));
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(g_renders.load(), 1);
    EXPECT_EQ(containers(size_dir), std::vector<std::wstring>{c0});

    // Dropping the folder deletes its open container.
    ThumbRequest* drop = thumb_request_create(THUMB_KIND_DROP_FOLDERS, owner, 0, nullptr, on_complete, 96, 96, nullptr);
    ASSERT_NE(thumb_request_add(drop, 0, 0, L"C:\\Work\\Src", 3), nullptr);
    ASSERT_TRUE(serve(drop));
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_CANCELLED);
    EXPECT_TRUE(containers(size_dir).empty());
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 2)));
    EXPECT_EQ(g_renders.load(), 2);
}

TEST_F(ThumbService, AtMostSixteenContainersStayOpenAndAClosedOneServesAgain)
{
    // Twenty folders, one picture each, in order: the first four containers
    // are closed again (their files can be deleted), the last sixteen are
    // held open.
    auto folder = [](int k) { return L"C:\\work\\F" + std::to_wstring(k); };
    auto container = [&](int k) {
        const std::wstring key = L"work\\f" + std::to_wstring(k);
        u8 d[32];
        sha256_digest(key.c_str(), key.size() * 2, d);
        wchar_t digits[33];
        for (int i = 0; i < 16; i++) swprintf(digits + 2 * i, 3, L"%02X", d[i] ^ d[i + 16]);
        return dir.file(L"cache\\96x96\\") + digits + L".0.vmq";
    };
    for (int k = 0; k < 20; k++) ASSERT_TRUE(serve(request(0, 0, 1, 1, false, 96, synth_render, folder(k).c_str())));
    for (int k = 0; k < 20; k++) {
        ASSERT_NE(GetFileAttributesW(container(k).c_str()), INVALID_FILE_ATTRIBUTES) << k;
        const std::wstring moved = container(k) + L".moved";
        const bool closed = MoveFileW(container(k).c_str(), moved.c_str()) != 0;
        EXPECT_EQ(closed, k < 4) << k;
        if (closed) {
            ASSERT_TRUE(MoveFileW(moved.c_str(), container(k).c_str()));
        }
    }
    // Folder 1 again: its container is opened from the disk, its picture current.
    g_renders = 0;
    ASSERT_TRUE(serve(request(0, 0, 1, 1, false, 96, synth_render, folder(1).c_str())));
    EXPECT_EQ(g_renders.load(), 0);
    EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_CANCELLED);
    // ... and folder 4, the oldest still open, was closed for it.
    EXPECT_TRUE(MoveFileW(container(4).c_str(), (container(4) + L".moved").c_str()));
}

TEST_F(ThumbService, StoredRecordsAreReadBackOrRefusedWhenDamaged)
{
    ASSERT_TRUE(serve(request(0, 0, 1)));
    thumb_service_shutdown();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(dir.file(L"cache\\96x96\\*.vmq").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    const std::wstring path = dir.file(L"cache\\96x96\\") + fd.cFileName;
    auto header = [](u16 w, u16 h, u8 bits, bool format) {
        std::vector<u8> b = {'t', 'h', 'u', 'm', (u8)w, (u8)(w >> 8), (u8)h, (u8)(h >> 8), bits, 0,
                             (u8)(format ? 0x63 : 0), (u8)(format ? 0x6D : 0)};
        if (format) {
            CanvasFormat f = {};
            f.width = 4000;
            f.height = 3000;
            const u8* p = (const u8*)&f;
            b.insert(b.end(), p, p + 16);
        }
        return b;
    };
    auto with_rows = [](std::vector<u8> b, size_t n) {
        for (size_t i = 0; i < n; i++) b.push_back((u8)(i * 7 + 1));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<u8> record;
        u32 stage;
        ErrorCode error;
        i32 width, height;
        u32 kind;
    };
    const Case cases[] = {
        {"no tag", {'x', 'x', 'x', 'x', 2, 0, 2, 0, 32, 0, 0, 0}, THUMB_STAGE_CACHE_FAILED, 0xE002003Du, 0, 0, 0},
        {"larger than the box", header(60000, 60000, 32, false), THUMB_STAGE_CACHE_FAILED, 0xE002003Du, 0, 0, 0},
        {"rows cut short", with_rows(header(4, 4, 32, false), 40), THUMB_STAGE_CACHE_FAILED, 0, 0, 0, 0},
        {"32-bit", with_rows(header(3, 2, 32, true), 24), THUMB_STAGE_DONE, 0, 3, 2, THUMB_PIXELS_RGBA},
        {"24-bit", with_rows(header(3, 2, 24, false), 18), THUMB_STAGE_DONE, 0, 3, 2, THUMB_PIXELS_RGB},
        {"8-bit", with_rows(header(5, 1, 8, false), 5), THUMB_STAGE_DONE, 0, 5, 1, THUMB_PIXELS_GREY},
    };
    for (const Case& c : cases) {
        VdifsContainer* vc = nullptr;
        ASSERT_EQ(vdifs_open(&vc, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()), 0u);
        VdifsFile* f = nullptr;
        ASSERT_EQ(vdifs_file_open(vc, &f, CREATE_ALWAYS, 1, L"/pic0.img"), 0u);
        ASSERT_EQ(vdifs_file_write(f, c.record.data(), (i32)c.record.size()), 0u);
        ASSERT_EQ(vdifs_file_time_set(f, FILETIME{1, 0}), 0u);
        vdifs_file_close(&f);
        vdifs_close(&vc);
        ASSERT_EQ(thumb_service_init(), 0);
        ASSERT_TRUE(serve(request(0, 0, 1, 1, true)));
        const Got* g = got(0);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->stage, c.stage) << c.what;
        if (c.error) {
            EXPECT_EQ(g->error, c.error) << c.what;
        }
        if (c.stage == THUMB_STAGE_CACHE_FAILED) {
            EXPECT_NE(g->error, 0u) << c.what;
            // The damaged record is no longer taken for current: the next
            // check makes the picture again, and loads read it.
            g_renders = 0;
            ASSERT_TRUE(serve(request(0, 0, 1)));
            EXPECT_EQ(g_renders.load(), 1) << c.what;
            EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_DONE) << c.what;
            ASSERT_TRUE(serve(request(0, 0, 1, 1, true)));
            EXPECT_EQ(got(0)->stage, (u32)THUMB_STAGE_DONE) << c.what;
            EXPECT_EQ(got(0)->width, src_w(0)) << c.what;
            thumb_service_shutdown();
            continue;
        }
        EXPECT_EQ(g->width, c.width) << c.what;
        EXPECT_EQ(g->height, c.height) << c.what;
        if (c.stage == THUMB_STAGE_DONE) {
            EXPECT_EQ(g->kind, c.kind) << c.what;
            // Rows as stored; 3-byte pixels widened with a fourth byte 0.
            const size_t rows_at = c.record.size() - (size_t)c.width * c.height * (c.kind == THUMB_PIXELS_GREY ? 1 : c.kind == THUMB_PIXELS_RGB ? 3 : 4);
            std::vector<u8> want;
            for (size_t i = rows_at; i < c.record.size(); i++) {
                want.push_back(c.record[i]);
                if (c.kind == THUMB_PIXELS_RGB && (i - rows_at) % 3 == 2) want.push_back(0);
            }
            EXPECT_EQ(g->pixels, want) << c.what;
        }
        thumb_service_shutdown();
    }
}

TEST_F(ThumbService, ClosedOwnerCancelsItsRequestAndLateResultsSeeNoWindow)
{
    Gate gate;
    g_gate = &gate;
    client = {};
    thumb_request_submit(request(0, 0, 20), 0, 0);
    ASSERT_TRUE(gate.wait_entered());
    ThumbOwner* mine = thumb_owner_retain(owner);
    thumb_owner_close(&owner);
    EXPECT_EQ(owner, nullptr);
    gate.open();
    ASSERT_TRUE(pump_until([&] { return client.ends == 1; }, 20000));
    EXPECT_EQ(client.items.size(), 20u);
    EXPECT_EQ(client.items_before_end, 20);
    for (const Got& g : client.items) EXPECT_EQ(g.owner, nullptr) << g.index;
    // The worker finished the item in hand; the rest never rendered.
    EXPECT_EQ(g_renders.load(), 1);
    int cancelled = 0;
    for (const Got& g : client.items) cancelled += g.stage == THUMB_STAGE_CANCELLED;
    EXPECT_GE(cancelled, 19);
    owner = mine; // released by the fixture
}

TEST_F(ThumbService, UpdateMergesLoadItemsIntoTheRunningRequest)
{
    ASSERT_TRUE(serve(request(0, 0, 30)));
    // The session thread is held in a session: the request waits first in
    // the pending list, its load items 0..9 all queued.
    Gate gate;
    ASSERT_EQ(session_queue_sync([](Session* s) { ((Gate*)s->data)->pass(); }, nullptr, nullptr, 0, nullptr, &gate, 0), 0);
    ASSERT_TRUE(gate.wait_entered());
    client = {};
    thumb_request_submit(request(0, 0, 10, 1, true), 0, 0);
    // The update keeps [4, 20) and brings 20..24; the dropped ones come back at once.
    thumb_request_update(request(THUMB_KIND_UPDATE, 20, 25, 1, true), 4, 0, 0, 20);
    std::vector<i32> dropped;
    for (const Got& g : client.items) {
        EXPECT_EQ(g.stage, (u32)THUMB_STAGE_CANCELLED);
        dropped.push_back(g.index);
    }
    EXPECT_EQ(dropped, (std::vector<i32>{0, 1, 2, 3}));
    // A keep range that covers every load item drops none.
    thumb_request_update(request(THUMB_KIND_UPDATE, 25, 26, 1, true), 0, 0, 0, 100);
    EXPECT_EQ(client.items.size(), 4u);
    gate.open();
    ASSERT_TRUE(pump_until([&] { return client.ends == 1; }, 20000));
    EXPECT_EQ(client.items.size(), 4u + 6u + 5u + 1u);
    for (i32 i = 4; i < 26; i++) {
        if (i >= 10 && i < 20) continue;
        const Got* g = nullptr;
        for (const Got& x : client.items)
            if (x.index == i && x.stage == THUMB_STAGE_DONE) g = &x;
        ASSERT_NE(g, nullptr) << i;
        EXPECT_EQ(g->width, (i32)std::lround(src_w(i) * std::min({1.0, 96.0 / src_w(i), 96.0 / src_h(i)}))) << i;
        EXPECT_EQ(g->owner, &window);
    }
}

// An update meant for another owner's list, or for pictures of another box
// size, is no part of the running request: merged, its items would reach the
// running request's client (or be read at its size) and cost it the items
// outside the keep range.
TEST_F(ThumbService, UpdateOfAnotherOwnerOrBoxSizeIsARequestOfItsOwn)
{
    ASSERT_TRUE(serve(request(0, 0, 10)));
    ASSERT_TRUE(serve(request(0, 20, 25)));
    ASSERT_TRUE(serve(request(0, 20, 25, 1, false, 64)));
    int other_window = 0;
    ThumbOwner* other = thumb_owner_create(&other_window);
    struct Case {
        const char* what;
        ThumbOwner* by;
        i32 box;
        void* window;
    };
    for (const Case& c : {Case{"another owner", other, 96, &other_window}, Case{"another box size", owner, 64, &window}}) {
        Gate gate;
        ASSERT_EQ(session_queue_sync([](Session* s) { ((Gate*)s->data)->pass(); }, nullptr, nullptr, 0, nullptr, &gate, 0), 0);
        ASSERT_TRUE(gate.wait_entered());
        client = {};
        thumb_request_submit(request(0, 0, 10, 1, true), 0, 0);
        ThumbOwner* mine = owner;
        owner = c.by;
        thumb_request_update(request(THUMB_KIND_UPDATE, 20, 25, 1, true, c.box), 4, 0, 0, 20);
        owner = mine;
        EXPECT_TRUE(client.items.empty()) << c.what;
        gate.open();
        ASSERT_TRUE(pump_until([&] { return client.ends == 2; }, 20000)) << c.what;
        ASSERT_EQ(client.items.size(), 15u) << c.what;
        for (const Got& g : client.items) {
            EXPECT_EQ(g.stage, (u32)THUMB_STAGE_DONE) << c.what << " " << g.index;
            EXPECT_EQ(g.owner, g.index < 20 ? (void*)&window : c.window) << c.what << " " << g.index;
            const double box = g.index < 20 ? 96.0 : (double)c.box;
            const double s = std::min({1.0, box / src_w(g.index), box / src_h(g.index)});
            EXPECT_EQ(g.width, std::max(1, (i32)std::lround(src_w(g.index) * s))) << c.what << " " << g.index;
        }
    }
    thumb_owner_release(&other);
}

TEST_F(ThumbService, ShutdownWithWorkQueuedCompletesEveryItemOnce)
{
    g_render_sleep = 15;
    client = {};
    thumb_request_submit(request(0, 0, 25), 0, 0);
    thumb_request_submit(request(0, 100, 120), 0, 0);
    ASSERT_TRUE(pump_until([&] { return !client.items.empty(); }, 20000));
    thumb_service_shutdown();
    session_drain_replies();
    EXPECT_EQ(client.ends, 2);
    ASSERT_EQ(client.items.size(), 45u);
    std::vector<int> seen(200, 0);
    int done = 0, cancelled = 0;
    for (const Got& g : client.items) {
        seen[g.index]++;
        done += g.stage == THUMB_STAGE_DONE;
        cancelled += g.stage == THUMB_STAGE_CANCELLED;
    }
    for (i32 i = 0; i < 25; i++) EXPECT_EQ(seen[i], 1) << i;
    for (i32 i = 100; i < 120; i++) EXPECT_EQ(seen[i], 1) << i;
    EXPECT_GE(done, 1);
    EXPECT_GE(cancelled, 1);
    EXPECT_EQ(done + cancelled, 45);
    // After the shutdown a request ends at once.
    client = {};
    thumb_request_submit(request(0, 0, 2), 0, 0);
    EXPECT_EQ(client.ends, 1);
    EXPECT_EQ(client.items.size(), 2u);
}

TEST_F(ThumbService, SamePicturesWithOneTwoThreeAndEightWorkers)
{
    // JPEG files (their decoder shares bands out to the waiting workers)
    // and synthetic sources, each rendered with every worker count.
    for (i32 i = 0; i < 6; i++) {
        const Pixels8 px = imgtest_pattern(300 + 97 * i, 200 + 61 * i, false, i == 2);
        const std::vector<u8> jpg = imgtest_encode_jpeg(px, i == 2 ? 1 : 3, 90);
        ASSERT_FALSE(jpg.empty());
        ASSERT_TRUE(imgtest_write_file(dir.file((L"Pic" + std::to_wstring(i) + L".jpg").c_str()), jpg.data(), jpg.size()));
    }
    std::vector<std::vector<Got>> runs;
    for (i32 workers : {1, 2, 3, 8}) {
        stop();
        start(workers);
        std::vector<Got> all;
        ThumbRequest* r = thumb_request_create(THUMB_KIND_RENDER_ALWAYS, owner, 0, file_render, on_complete, 128, 128,
                                               dir.path().c_str());
        for (i32 i = 0; i < 6; i++)
            ASSERT_NE(thumb_request_add(r, i, 1, dir.file((L"Pic" + std::to_wstring(i) + L".jpg").c_str()).c_str(),
                                        (u32)dir.path().size() - 8),
                      nullptr);
        auto by_index = [](const Got& a, const Got& b) { return a.index < b.index; };
        ASSERT_TRUE(serve(r));
        std::sort(client.items.begin(), client.items.end(), by_index);
        all.insert(all.end(), client.items.begin(), client.items.end());
        ASSERT_TRUE(serve(request(THUMB_KIND_RENDER_ALWAYS, 0, 16, 1, false, 64)));
        std::sort(client.items.begin(), client.items.end(), by_index);
        all.insert(all.end(), client.items.begin(), client.items.end());
        for (const Got& g : all) ASSERT_EQ(g.stage, (u32)THUMB_STAGE_DONE) << workers << " " << g.index << " " << std::hex << g.error;
        runs.push_back(std::move(all));
    }
    for (size_t k = 1; k < runs.size(); k++) {
        ASSERT_EQ(runs[k].size(), runs[0].size());
        for (size_t j = 0; j < runs[0].size(); j++) {
            EXPECT_EQ(runs[k][j].width, runs[0][j].width);
            EXPECT_EQ(runs[k][j].height, runs[0][j].height);
            EXPECT_TRUE(runs[k][j].pixels == runs[0][j].pixels) << k << " " << j;
        }
    }
    // A JPEG of 300 x 200 fits the box as 128 x 85.
    bool found = false;
    for (const Got& g : runs[0]) found |= g.width == 128 && g.height == 85;
    EXPECT_TRUE(found);
}

} // namespace
