// Image readers and writers against the file layer failing under them: a
// read or a write that fails once, at any point of the file, must end the
// transfer with an error (never a canvas or a success), and nothing may be
// read or written beyond a buffer on the way out.
#include "fileio/tests/psd_fixture.h"

#include "foundation/fileos.h"

#include <random>

namespace {

struct FileFaults : ImageWorld {
    // The calls of one kind a clean run makes on files whose path holds
    // `filter`.
    template <class F> u32 count_calls(FileOsFaultCall call, const wchar_t* filter, F&& run)
    {
        FileOsFault none = {};
        none.kind = FILEOS_FAULT_FAIL;
        none.nth_write = 0xFFFFFFFFu;
        none.error = ERROR_WRITE_FAULT;
        none.path_filter = filter;
        none.call = call;
        fileos_fault_arm(&none);
        const ErrorCode e = run();
        const u32 n = fileos_fault_writes();
        fileos_fault_disarm();
        EXPECT_EQ(e, 0u);
        return n;
    }
    // The run with call n (1-based) failing once.
    template <class F> ErrorCode fail_once(FileOsFaultCall call, const wchar_t* filter, u32 n, F&& run)
    {
        FileOsFault fault = {};
        fault.kind = FILEOS_FAULT_FAIL_ONCE;
        fault.nth_write = n;
        fault.error = call == FILEOS_FAULT_ON_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
        fault.path_filter = filter;
        fault.call = call;
        fileos_fault_arm(&fault);
        const ErrorCode e = run();
        EXPECT_TRUE(fileos_fault_triggered());
        fileos_fault_disarm();
        return e;
    }
};

struct WriterCase {
    const wchar_t* name;
    u8 grey;   // canvas colour mode
    u8 option; // colour or grey option byte
    u8 background = 0; // an opaque white canvas (a layered file's background record)
};

TEST_F(FileFaults, EveryFailedWriteOfAnExportIsReported)
{
    // Noise, so that even the deflated file takes several buffer loads.
    Pixels8 image = imgtest_pattern(700, 400, true, false);
    std::mt19937 rng(7);
    for (u8& v : image.bgra) v = (u8)rng();
    Pixels8 grey_image = image;
    for (i32 y = 0; y < grey_image.height; y++)
        for (i32 x = 0; x < grey_image.width; x++) grey_image.at(x, y)[1] = grey_image.at(x, y)[2] = grey_image.at(x, y)[0];
    Canvas* colour = make_canvas(image, 0, 0);
    Canvas* grey = make_canvas(grey_image, 0, 1);
    Canvas* colour_bg = make_canvas(image, 1, 0);
    Canvas* grey_bg = make_canvas(grey_image, 1, 1);
    ASSERT_TRUE(colour && grey && colour_bg && grey_bg);
    const std::vector<u8> jpeg = imgtest_encode_jpeg(image, 3, 100);
    const WriterCase cases[] = {
        {L"w.bmp", 0, EXPORT_OPTION_RGB},  {L"w.bmp", 0, EXPORT_OPTION_RGB_CLEARED_ALPHA},
        {L"w.bmp", 0, EXPORT_OPTION_RGBA}, {L"w.bmp", 1, 0},
        {L"w.tga", 0, EXPORT_OPTION_RGB},  {L"w.tga", 0, EXPORT_OPTION_RGBA},
        {L"w.tga", 1, 0},                  {L"w.png", 0, EXPORT_OPTION_RGB},
        {L"w.png", 0, EXPORT_OPTION_RGBA}, {L"w.png", 1, EXPORT_OPTION_GREY},
        {L"w.png", 1, EXPORT_OPTION_GREY_ALPHA}, {L"w.jpg", 0, 0},
        {L"w.psd", 0, 0},                  {L"w.psd", 1, 0},
        {L"w.psb", 0, 0},
        {L"w.psd", 0, 0, 1},               {L"w.psd", 1, 0, 1},
        {L"w.psb", 0, 0, 1},
    };
    for (const WriterCase& k : cases) {
        const std::wstring p = path(k.name);
        auto run = [&]() -> ErrorCode {
            FileJob job;
            file_job_init(&job);
            file_job_set_path(&job, p.c_str());
            job.canvas = k.background ? (k.grey ? grey_bg : colour_bg) : k.grey ? grey : colour;
            job.file_options[2 * job.file_type + k.grey] = k.option;
            if (job.file_type == FILE_TYPE_JPEG) {
                job.chunk_stream = memstream_create(MEMSTREAM_SECTOR_MAX, false);
                memstream_write(job.chunk_stream, jpeg.data(), (u32)jpeg.size());
            }
            ErrorCode e = image_file_write(&job, p.c_str());
            const ErrorCode closed = job.file ? file_close(&job.file) : 0;
            job.canvas = nullptr;
            file_job_release(&job);
            return e ? e : closed;
        };
        SCOPED_TRACE(testing::Message() << std::string(k.name, k.name + wcslen(k.name)) << " grey " << (int)k.grey
                                        << " option " << (int)k.option << " background " << (int)k.background);
        const u32 writes = count_calls(FILEOS_FAULT_ON_WRITE, k.name, run);
        EXPECT_GE(writes, 2u);
        for (u32 n = 1; n <= writes; n++) {
            SCOPED_TRACE(testing::Message() << "write " << n << " of " << writes);
            EXPECT_NE(fail_once(FILEOS_FAULT_ON_WRITE, k.name, n, run), 0u);
        }
    }
    canvas_destroy(&colour);
    canvas_destroy(&grey);
    canvas_destroy(&colour_bg);
    canvas_destroy(&grey_bg);
}

TEST_F(FileFaults, EveryFailedReadOfAnImportIsReported)
{
    // Files of every reader, made by our writers (the JPEG by the encoder).
    const Pixels8 image = imgtest_pattern(700, 300, true, false);
    Canvas* colour = make_canvas(image, 0, 0);
    ASSERT_NE(colour, nullptr);
    for (const wchar_t* name : {L"r.bmp", L"r.tga", L"r.png", L"r.psd", L"r.psb"})
        ASSERT_EQ(export_to(colour, path(name), EXPORT_OPTION_RGBA, 0), 0u);
    canvas_destroy(&colour);
    const std::vector<u8> jpeg = imgtest_encode_jpeg(image, 3, 100);
    ASSERT_TRUE(imgtest_write_file(path(L"r.jpg"), jpeg.data(), jpeg.size()));
    // A layered document without layer records: its merged image is read
    // to the last byte.
    CraftDoc flat;
    flat.layer_section = false;
    flat.width = 700, flat.height = 300;
    const std::vector<u8> flat_bytes = psdt_craft(flat);
    ASSERT_TRUE(imgtest_write_file(path(L"rf.psd"), flat_bytes.data(), flat_bytes.size()));
    for (const wchar_t* name : {L"r.bmp", L"r.tga", L"r.png", L"r.jpg", L"rf.psd", L"r.psd", L"r.psb"}) {
        const std::wstring p = path(name);
        // Our layered files end with the merged image, which the reader
        // skips: a failed read ahead into it may leave the load whole, but
        // then with the same pixels as a clean load.
        const bool tail_unread = name[1] == L'.' && name[3] == L's';
        Pixels8 got;
        auto run = [&]() -> ErrorCode {
            Canvas* c = nullptr;
            const ErrorCode e = import(p, &c);
            EXPECT_EQ(e != 0, c == nullptr);
            got = c ? layer_pixels(c) : Pixels8();
            if (c) canvas_destroy(&c);
            return e;
        };
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        const u32 reads = count_calls(FILEOS_FAULT_ON_READ, name, run);
        EXPECT_GE(reads, 1u);
        const Pixels8 clean = got;
        for (u32 n = 1; n <= reads; n++) {
            SCOPED_TRACE(testing::Message() << "read " << n << " of " << reads);
            const ErrorCode e = fail_once(FILEOS_FAULT_ON_READ, name, n, run);
            if (tail_unread && !e) EXPECT_TRUE(imgtest_same(got, clean));
            else EXPECT_NE(e, 0u);
        }
    }
}

} // namespace
