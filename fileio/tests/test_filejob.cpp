// File jobs: the file-type table, the per-worker areas over the start-up's
// scratch areas, release of whatever a codec left in the job, the progress
// helpers and the copy of a file's head into memory (with a failing read).
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "fileio/filejob.h"
#include "fileio/jpeg.h"
#include "fileio/thumbrec.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "foundation/workerscratch.h"
#include "foundation/tests/file_fixture.h"
#include "pixel/tilepool.h"
#include "raster/imgbuf.h"

namespace {

TEST(FileJobPath, TypesByExtension)
{
    // The extension is matched without regard to case, and the last one decides. An unknown or
    // absent extension gives -1, while a path with neither drive nor folder gives type NONE with a
    // result of 0, so a caller must look at the type as well.
    struct Case {
        const wchar_t* path;
        u32 type;
        int result;
    } cases[] = {
        {L"C:\\work\\picture.NEV2", FILE_TYPE_NEV2, 0},
        {L"C:\\work\\picture.Jpeg", FILE_TYPE_JPEG, 0},
        {L"C:\\work\\picture.PNG", FILE_TYPE_PNG, 0},
        {L"C:\\work\\old.nev", FILE_TYPE_NEV1, 0},
        {L"C:\\work\\a.psd", FILE_TYPE_PSD, 0},
        {L"C:\\work\\a.PSB", FILE_TYPE_PSB, 0},
        {L"C:\\work\\a.bmp", FILE_TYPE_BMP, 0},
        {L"C:\\work\\a.jpg", FILE_TYPE_JPEG, 0},
        {L"C:\\work\\a.tga", FILE_TYPE_TGA, 0},
        {L"C:\\work\\anim.gif", FILE_TYPE_OTHER, -1},
        {L"C:\\work\\noext", FILE_TYPE_OTHER, -1},
        {L"C:\\work.d\\noext", FILE_TYPE_OTHER, -1}, // a dot in the folder is no extension
        {L"C:\\work\\a.nev2.bak", FILE_TYPE_OTHER, -1},
        {L"picture.nev2", FILE_TYPE_NONE, 0}, // neither drive nor folder
        {L"C:picture.png", FILE_TYPE_PNG, 0}, // a drive alone is enough
        {L"sub\\picture.png", FILE_TYPE_PNG, 0},
        {L"", FILE_TYPE_NONE, 0},
    };
    for (const Case& c : cases) {
        // A fresh job for each row, so no type or path is left from the one before.
        FileJob job;
        file_job_init(&job);
        EXPECT_EQ(file_job_set_path(&job, c.path), c.result) << c.path;
        EXPECT_EQ(job.file_type, c.type);
        // The path is stored even when its extension is refused with -1.
        EXPECT_STREQ(job.path, c.path);
    }
    // A path that does not fit is refused: cut to the record's length it
    // named another file (here "...\\pic.png" of "...\\pic.png.nev2"), which a
    // save would have backed up and replaced.
    const std::wstring fits = L"C:\\" + std::wstring(248, L'd') + L"\\pic.png";
    // The pieces are 3 + 248 + 8 = 259 characters, the longest path that leaves room for the
    // terminating zero.
    ASSERT_EQ(fits.size(), (size_t)FILE_JOB_PATH_MAX - 1);
    FileJob job;
    file_job_init(&job);
    EXPECT_EQ(file_job_set_path(&job, fits.c_str()), 0);
    EXPECT_EQ(job.file_type, FILE_TYPE_PNG);
    EXPECT_EQ(std::wstring(job.path), fits);
    // The first of these is five characters too long, and its first 259 characters would still
    // read as a valid PNG path. The second is 407 characters long.
    for (const std::wstring& longer : {fits + L".nev2", L"C:\\" + std::wstring(400, L'a') + L".png"}) {
        file_job_init(&job);
        EXPECT_EQ(file_job_set_path(&job, longer.c_str()), -1);
        EXPECT_EQ(job.file_type, FILE_TYPE_OTHER);
        // Unlike a path with an unknown extension, one that is too long leaves the stored path
        // empty.
        EXPECT_EQ(job.path[0], 0);
    }
}

struct FileJobFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override
    {
        // The worker areas point into the scratch areas, so the module is ended before them. One
        // test has already called this exit itself, so a second call must do no harm.
        file_job_module_exit();
        worker_scratch_exit();
        job_set_worker_count_exact(1);
        tilepool_term();
    }
    // The canvas is unlisted and belongs to the caller, who destroys it or hands it to a job that
    // does.
    static Canvas* make_canvas()
    {
        CanvasCreateParams p = {};
        p.format.width = 64;
        p.format.height = 48;
        p.format.resolution = 1857713;
        return canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
    }
};

TEST_F(FileJobFixture, WorkerAreasPointIntoTheScratchAreas)
{
    EXPECT_EQ(file_job_module_init(), -1) << "no scratch areas yet";
    // The count has to be set first, as the scratch areas are made one per worker.
    job_set_worker_count_exact(3);
    ASSERT_EQ(worker_scratch_init(), 0);
    ASSERT_EQ(worker_scratch.count, 3u);
    ASSERT_EQ(file_job_module_init(), 0);
    ASSERT_EQ(file_job_worker_count(), 3u);
    // Each worker's buffers are fixed offsets into its two scratch areas. The zero row has 8192
    // bytes before the values begin, and the code buffer has 262144 - 32768 = 229376 bytes before
    // the spare part. Moving one offset changes the room of its neighbours.
    for (i32 i = 0; i < 3; i++) {
        FileJobWorkerArea* w = file_job_worker_area(i);
        ASSERT_NE(w, nullptr);
        u8* a = worker_scratch.area_512k[i];
        u8* b = worker_scratch.area_2m[i];
        EXPECT_EQ(w->zero_row, a);
        EXPECT_EQ((u8*)w->values, a + 8192);
        EXPECT_EQ(w->code_buffer, a + 32768);
        EXPECT_EQ(w->spare, a + 262144);
        EXPECT_EQ(w->image_buffer, b);
        EXPECT_EQ(w->image_buffer2, b + 524288);
        // The JPEG codec works in the same area, between values and code buffer.
        EXPECT_EQ((u8*)jpeg_work_area(i)->pixels, a + FILE_JOB_JPEG_AREA_OFFSET);
    }
    // Valid indexes run from 0 to the count less one; anything outside gives null instead of a
    // pointer past the areas.
    EXPECT_EQ(file_job_worker_area(3), nullptr);
    EXPECT_EQ(file_job_worker_area(-1), nullptr);
    // A second call changes nothing.
    FileJobWorkerArea before = *file_job_worker_area(1);
    // A repeated start succeeds and leaves the areas in place, so pointers taken earlier still
    // hold.
    EXPECT_EQ(file_job_module_init(), 0);
    EXPECT_EQ(file_job_worker_area(1)->code_buffer, before.code_buffer);

    // Broken-tile lists are made by readers and cleared for each read.
    file_job_worker_area(2)->broken_tiles = memstream_create(4096, false);
    ASSERT_NE(file_job_worker_area(2)->broken_tiles, nullptr);
    // Clearing also resets the pointer, so the next reader can tell that it has no list yet.
    file_job_clear_broken_tiles();
    EXPECT_EQ(file_job_worker_area(2)->broken_tiles, nullptr);

    file_job_module_exit();
    EXPECT_EQ(file_job_worker_count(), 0u);
    EXPECT_EQ(file_job_worker_area(0), nullptr);
}

TEST_F(FileJobFixture, ReleaseFreesEverythingLeftAndClearsThePointers)
{
    // Two workers, because a broken-tile list is left in the area of worker 1 further down.
    job_set_worker_count_exact(2);
    ASSERT_EQ(worker_scratch_init(), 0);
    ASSERT_EQ(file_job_module_init(), 0);

    // Only initialised: nothing to free, nothing touched.
    FileJob empty;
    file_job_init(&empty);
    file_job_release(&empty);
    FileJob zero;
    file_job_init(&zero);
    // Releasing an untouched job must leave it byte for byte as the init made it.
    EXPECT_EQ(memcmp(&empty, &zero, sizeof zero), 0);

    FileJob job;
    file_job_init(&job);
    // Every codec slot is filled, so a release loop that stopped short would leave a pointer
    // behind for the checks below.
    for (u32 i = 0; i < FILE_JOB_CODEC_SLOTS; i++) {
        job.codec_buffers[i] = mem_alloc(100 + i);
        job.codec_streams[i] = memstream_create(4096, false);
    }
    job.psd_block = mem_alloc(64);
    // This array owns separately allocated blocks. The two are placed far apart, at 3 and 700,
    // with gaps between them, so release has to cope with empty places.
    job.psd_blocks = sarray_create();
    ASSERT_EQ(sarray_set(job.psd_blocks, 3, mem_alloc(16)), 0u);
    ASSERT_EQ(sarray_set(job.psd_blocks, 700, mem_alloc(16)), 0u);
    job.directory_stream = memstream_create(4096, false);
    job.chunk_stream = memstream_create(4096, false);
    job.broken_tiles = memstream_create(4096, false);
    // Release learns the length of both batch arrays from this count. The arrays are zeroed, and
    // each gets a stream in a different entry, so one entry in each has none.
    job.batch_entries = 2;
    job.batch_current = (FileJobBatchEntry*)mem_alloc_zero(2 * sizeof(FileJobBatchEntry));
    job.batch_previous = (FileJobBatchEntry*)mem_alloc_zero(2 * sizeof(FileJobBatchEntry));
    job.batch_current[1].stream = memstream_create(4096, false);
    job.batch_previous[0].stream = memstream_create(4096, false);
    job.row_sizes = (u32*)mem_alloc(64);
    job.row_buffer = (u8*)mem_alloc(4096);
    job.display_transform = (u16*)mem_alloc(64);
    job.thumb_convert = (u8*)mem_alloc(1024);
    job.thumb_sums = (u32*)mem_alloc(1024);
    job.thumb_image = imgbuf_create(8, 8, 4);
    job.export_preview = imgbuf_create(8, 8, 4);
    job.copy_stream = memstream_create(4096, false);
    // The column count tells release how many pointers to visit. Just the middle one is set; the
    // zeroed ones on both sides have nothing to free.
    job.band_cache_columns = 3;
    job.band_cache = (void**)mem_alloc_zero(3 * sizeof(void*));
    job.band_cache[1] = mem_alloc(8192);
    // This list hangs on the module's worker area, not on the job, yet releasing the job clears it
    // too.
    file_job_worker_area(1)->broken_tiles = memstream_create(4096, false);

    ScratchDir dir;
    const std::wstring path = dir.path() + L"\\open.bin";
    // Opened with a share mode of 0, so a handle left open would make the DeleteFileW further down
    // fail.
    ASSERT_EQ(file_open(&job.file, 1, 0, CREATE_ALWAYS, 0, path.c_str()), 0u);

    file_job_release(&job);
    for (u32 i = 0; i < FILE_JOB_CODEC_SLOTS; i++) {
        EXPECT_EQ(job.codec_buffers[i], nullptr);
        EXPECT_EQ(job.codec_streams[i], nullptr);
    }
    EXPECT_EQ(job.psd_block, nullptr);
    EXPECT_EQ(job.psd_blocks, nullptr);
    EXPECT_EQ(job.directory_stream, nullptr);
    EXPECT_EQ(job.chunk_stream, nullptr);
    EXPECT_EQ(job.broken_tiles, nullptr);
    EXPECT_EQ(job.batch_current, nullptr);
    EXPECT_EQ(job.batch_previous, nullptr);
    EXPECT_EQ(job.row_sizes, nullptr);
    EXPECT_EQ(job.row_buffer, nullptr);
    EXPECT_EQ(job.display_transform, nullptr);
    EXPECT_EQ(job.thumb_convert, nullptr);
    EXPECT_EQ(job.thumb_sums, nullptr);
    EXPECT_EQ(job.thumb_image, nullptr);
    EXPECT_EQ(job.export_preview, nullptr);
    EXPECT_EQ(job.copy_stream, nullptr);
    EXPECT_EQ(job.band_cache, nullptr);
    EXPECT_EQ(job.file, nullptr);
    EXPECT_EQ(file_job_worker_area(1)->broken_tiles, nullptr);
    // The file was closed: it can be deleted now.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    // A second release finds nothing left.
    file_job_release(&job);
}

TEST_F(FileJobFixture, ReleaseDestroysOnlyATemporaryCanvas)
{
    // Release destroys the job's canvas when a source canvas is set and is a different one. The
    // three parts below cover the same canvas in both fields, two different ones, and no source at
    // all.
    Canvas* own = make_canvas();
    ASSERT_NE(own, nullptr);
    FileJob job;
    file_job_init(&job);
    job.canvas = own;
    job.source_canvas = own; // the canvas being saved: the caller's
    file_job_release(&job);
    EXPECT_EQ(job.canvas, own);

    Canvas* temporary = make_canvas();
    ASSERT_NE(temporary, nullptr);
    // The init drops the job's pointers without freeing anything, so the canvas from the first
    // part survives in the local variable.
    file_job_init(&job);
    job.canvas = temporary; // built from `own` for the job
    job.source_canvas = own;
    file_job_release(&job);
    // The temporary canvas is gone and its pointer cleared, while the source canvas is still used
    // by the next part.
    EXPECT_EQ(job.canvas, nullptr);

    file_job_init(&job);
    job.canvas = own; // a loader's canvas stays for the caller
    file_job_release(&job);
    EXPECT_EQ(job.canvas, own);
    // No release above took this canvas, so the test destroys it itself.
    canvas_destroy(&own);
}

TEST(FileJobProgress, AreaAndRectTotals)
{
    i64 total = 0;
    // A factor of 0 counts the area once, 3 x 4 = 12. The factor 5 in the next call adds 60, which
    // makes 72.
    progress_add_area(&total, 3, 4, 0);
    EXPECT_EQ(total, 12);
    progress_add_area(&total, 3, 4, 5);
    EXPECT_EQ(total, 72);
    // The edges are left, top, right and bottom: 30 wide and 10 high is 300, and twice that is
    // 600. A negative left edge is fine, since just the differences matter.
    const Rect r = {-10, 5, 20, 15};
    progress_add_rect(&total, &r, 2);
    EXPECT_EQ(total, 72 + 600);
    // Left equals right, so the width is 0 and nothing is added whatever the factor.
    const Rect empty = {5, 5, 5, 9};
    progress_add_rect(&total, &empty, 7);
    EXPECT_EQ(total, 672);
}

TEST(FileJobProgress, PostsOnlyChangedPercentages)
{
    // The reply is a plain function pointer, so its lambda can capture nothing and writes to
    // static vectors. They outlive the test, hence the clearing before use.
    static std::vector<i32> posted;
    static std::vector<u64> users;
    posted.clear();
    ProgressRecord p;
    progress_init(&p, [](const ProgressReply* r) { posted.push_back(r->percent); }, 1);
    p.total = 1000;
    // The first update posts even though it is 0 %, which lets the receiver show the start.
    progress_update(&p);
    progress_add(&p, 4);
    progress_update(&p); // still 0 %
    // Ten of 1000 units make 1 %, a new value, so the next update posts.
    progress_add(&p, 6);
    progress_update(&p);
    progress_add(&p, 5000); // more than planned: still 100 %
    progress_update(&p);
    progress_finish(&p); // always posts its 100 %, then clears the record
    EXPECT_EQ(posted, (std::vector<i32>{0, 1, 100, 100}));
    // Finishing clears the total and the reply, so the record must be initialised again before it
    // can report once more.
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(p.reply, nullptr);
    // The user value travels with every reply.
    users.clear();
    // The value needs more than 32 bits, so a cut to 32 bits on the way would show. Updates at 0 %
    // and 50 % give two replies.
    progress_init_value(&p, [](const ProgressReply* r) { users.push_back(r->user); }, 1, 0x123456789ull);
    p.total = 10;
    progress_update(&p);
    progress_add(&p, 5);
    progress_update(&p);
    EXPECT_EQ(users, (std::vector<u64>{0x123456789ull, 0x123456789ull}));
}

struct StreamCopy : ::testing::Test {
    ScratchDir dir;
    std::wstring path;
    std::vector<u8> bytes;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        path = dir.path() + L"\\source.bin";
        bytes.resize(300000);
        u32 x = 12345;
        // The seed is fixed, so the bytes are the same in each run. They come from the top of the
        // generator's state, because its low bits repeat after short periods; a piece copied to
        // the wrong place therefore shows up.
        for (u8& b : bytes) b = (u8)((x = x * 1103515245u + 12345u) >> 24);
        ASSERT_EQ(file_write_all(bytes.data(), (u32)bytes.size(), 0, CREATE_ALWAYS, 0, path.c_str()), 0u);
    }
    // An assertion can leave a test before its own disarm, and an armed fault would then hit later
    // tests.
    void TearDown() override { fileos_fault_disarm(); }
    // Reads the whole copy back. The seek to the start is needed because the position after
    // copying is at no promised place.
    std::vector<u8> copied(FileJob& job)
    {
        u64 size = 0;
        memstream_get_size(job.copy_stream, &size);
        std::vector<u8> out((size_t)size);
        memstream_seek(job.copy_stream, 0, 0);
        if (size) memstream_read(job.copy_stream, out.data(), (u32)size);
        return out;
    }
};

TEST_F(StreamCopy, HeadThenRestInPiecesWithProgress)
{
    FileJob job;
    file_job_init(&job);
    progress_init(&job.progress, nullptr, 1); // a reporting record (message id set) counts its units
    FileObject* f = nullptr;
    ASSERT_EQ(file_open(&f, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, path.c_str()), 0u);
    u8 head[1000];
    // Reading the head moves the file on to byte 1000. The copy takes those bytes from memory and
    // continues from there; without the head its first 1000 bytes would be missing.
    ASSERT_EQ(file_read(f, head, sizeof head), 0u);
    // The wanted size includes the head and lies well inside the 300000 bytes, so the copy must
    // stop in the middle of the file.
    const u64 want = 200001;
    ASSERT_EQ(stream_to_memstream(&job, file_stream(f), head, sizeof head, want, 2), 0u);
    std::vector<u8> got = copied(job);
    ASSERT_EQ(got.size(), (size_t)want);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    // The pieces end on 64 KB boundaries: 64536, 65536, 65536, 3393 bytes,
    // each counted shifted by 2.
    EXPECT_EQ(job.progress.done, (i64)(64536 / 4 + 65536 / 4 + 65536 / 4 + 3393 / 4));
    EXPECT_EQ(memstream_sector_size(job.copy_stream), (u32)MEMSTREAM_SECTOR_MAX);
    EXPECT_TRUE(job.copy_stream->moderated);
    // The copy does not take over the file, so the caller closes it.
    file_close(&f);
    file_job_release(&job);

    // Past the end of the file: the copy fails and what was made stays for release.
    file_job_init(&job);
    ASSERT_EQ(file_open(&f, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, path.c_str()), 0u);
    // Ten bytes more than the file has are asked for, this time without a head.
    EXPECT_NE(stream_to_memstream(&job, file_stream(f), nullptr, 0, bytes.size() + 10, 0), 0u);
    EXPECT_NE(job.copy_stream, nullptr);
    file_close(&f);
    file_job_release(&job);
    EXPECT_EQ(job.copy_stream, nullptr);
}

TEST_F(StreamCopy, ReadFailureEndsTheCopyWithItsError)
{
    FileOsFault fault = {};
    fault.kind = FILEOS_FAULT_FAIL;
    // With the call set to reads, this counts reads despite its name. The file needs five pieces
    // of up to 64 KB, so the third read fails with part of the copy already made.
    fault.nth_write = 3;
    fault.error = ERROR_READ_FAULT;
    // Limits the fault to the source file, so reads of other files are neither counted nor failed.
    fault.path_filter = L"source.bin";
    fault.call = FILEOS_FAULT_ON_READ;
    fileos_fault_arm(&fault);
    FileObject* f = nullptr;
    ASSERT_EQ(file_open(&f, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, path.c_str()), 0u);
    FileJob job;
    file_job_init(&job);
    // The system's error code comes back unchanged instead of a general copy error.
    EXPECT_EQ(stream_to_memstream(&job, file_stream(f), nullptr, 0, bytes.size(), 0), (ErrorCode)ERROR_READ_FAULT);
    EXPECT_EQ(fileos_fault_triggered(), 1);
    fileos_fault_disarm();
    file_close(&f);
    file_job_release(&job);
}

TEST(FileJobThumb, CancelByteOfTheRequest)
{
    FileJob job;
    file_job_init(&job);
    EXPECT_FALSE(file_job_cancelled(&job)) << "canvas jobs have no request";
    ThumbRequest request = {};
    // The job holds a pointer to the request, so a cancel set on the request later is seen without
    // touching the job.
    job.thumb_group = &request;
    EXPECT_FALSE(file_job_cancelled(&job));
    thumb_request_set_cancel(&request);
    EXPECT_TRUE(file_job_cancelled(&job));
}

} // namespace

#include "document/tests/session_fixture.h"

namespace {

struct ErrorReply : session_test::SessionTest {};

// The box runs on the user-interface thread while the session thread waits:
// the worker goes on only after the box was shown.
TEST_F(ErrorReply, BoxRunsOnTheInterfaceThreadBeforeTheWorkerGoesOn)
{
    // The hook is a plain function pointer, so its lambda can capture nothing and leaves its
    // findings in statics.
    static DWORD box_thread;
    static std::wstring box_subject;
    static ErrorCode box_code;
    // Statics keep their values between runs. Windows gives no thread the id 0, so 0 means that
    // the box has not run.
    box_thread = 0;
    // Takes the place of the real message box, which would wait for a user.
    file_job_hooks.data_file_error_box = [](const wchar_t* subject, ErrorCode code) {
        box_thread = GetCurrentThreadId();
        box_subject = subject;
        box_code = code;
        session_test::trace("box");
    };
    ASSERT_EQ(session_queue_sync(
                  [](Session* s) {
                      data_file_error_reply(s, L"bak\\set1.nevswat", FILE_ERR_BROKEN);
                      session_test::trace("worker after box");
                  },
                  nullptr, nullptr, 0, nullptr, nullptr, 0),
              0);
    // The box is run by this thread, so messages must be pumped here; a plain wait would leave
    // both threads waiting for each other.
    ASSERT_TRUE(session_test::pump_until([] { return session_test::traced_has("worker after box"); }));
    // The hook table is global, so the entry is cleared for the tests that follow.
    file_job_hooks.data_file_error_box = nullptr;
    EXPECT_EQ(box_thread, GetCurrentThreadId());
    EXPECT_EQ(box_subject, L"bak\\set1.nevswat");
    EXPECT_EQ(box_code, FILE_ERR_BROKEN);
    // The order shows that the worker really waited: its own trace comes after that of the box.
    EXPECT_EQ(session_test::traced(), (std::vector<std::string>{"box", "worker after box"}));
}

} // namespace
