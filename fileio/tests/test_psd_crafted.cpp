// Layered documents changed by hand where the fuzz rounds rarely land: block
// lengths that reach past the extra data of their record, channel lengths
// past the end of the file, folders left open by a record table that ends
// early. Every read must end, with a canvas or a code; a
// watchdog ends the program when one does not.
#include "fileio/tests/psd_fixture.h"

#include "document/tilegrid.h"
#include "fileio/nev2.h"
#include "fileio/thumbrec.h"
#include "foundation/memmap.h"
#include "foundation/tests/cpu_time.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Ends the whole program when a read does not return in time (a loop
// inside the reader cannot be left any other way).
struct Watchdog {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t;
    explicit Watchdog(const char* what, int seconds)
    {
        t = std::thread([this, what, seconds] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                fprintf(stderr, "FAILED: the read of %s did not end within %d s\n", what, seconds);
                fflush(stderr);
                _exit(3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        t.join();
    }
};

size_t find(const std::vector<u8>& b, const char* text, size_t from = 0)
{
    const size_t n = strlen(text);
    const auto it = std::search(b.begin() + (ptrdiff_t)from, b.end(), text, text + n);
    return it == b.end() ? std::string::npos : (size_t)(it - b.begin());
}

void put_be32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (24 - 8 * i));
}

// A case of a length written into a crafted file.
struct LengthCase {
    const char* what;
    u32 version;
    u64 length;
};

// A document of one 6 x 5 layer with the given blocks.
std::vector<u8> one_layer(u32 version, const std::vector<std::pair<std::string, std::vector<u8>>>& blocks = {})
{
    CraftDoc d;
    d.version = version;
    d.records = {psdt_layer(6, 5, "Layer")};
    d.records[0].blocks = blocks;
    return psdt_craft(d);
}

struct PsdCrafted : Psd {
    // Reads the bytes as a file: the code; the canvas (if any) in *out.
    ErrorCode read(const char* what, const std::vector<u8>& bytes, const wchar_t* name, Canvas** out)
    {
        const std::wstring p = path(name);
        EXPECT_TRUE(imgtest_write_file(p, bytes.data(), bytes.size()));
        Watchdog dog(what, getenv("NEV_MEM_GUARD") ? 120 : 30);
        return import(p, out);
    }
};

// A record whose last block is "8B64" with an 8-byte length: the block
// head ends 12 bytes before the end of the extra data, so the length word
// reaches 4 bytes past it. Lengths that lead back to the block itself, or
// anywhere before or after the end, must not be followed.
TEST_F(PsdCrafted, WideBlockLengthPastTheExtraData)
{
    const LengthCase cases[] = {
        {"psd, back to the block", 1, ~0ull - 15}, // data + length is the block's start
        {"psd, back before the name", 1, ~0ull - 40},
        {"psb, back to the block", 2, ~0ull - 15},
        {"psd, huge forward", 1, 0x7FFFFFFFFFFFull},
    };
    for (const LengthCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = one_layer(k.version, {{"zzzz", {}}});
        const size_t at = find(b, "8BIMzzzz");
        ASSERT_NE(at, std::string::npos);
        memcpy(&b[at], "8B64", 4);
        // High half inside the extra data, low half in the channel data
        // that follows it.
        put_be32(b, at + 8, (u32)(k.length >> 32));
        put_be32(b, at + 12, (u32)k.length);
        Canvas* c = nullptr;
        const ErrorCode e = read(k.what, b, k.version == 2 ? L"wide.psb" : L"wide.psd", &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        canvas_destroy(&c);
    }
}

// A channel whose stored length runs past the end of the file: what the
// file holds ends there, and no later channel may be read from a place its
// own stored lengths do not give. Every pixel of the layer is then either
// empty or the record's fill.
TEST_F(PsdCrafted, ChannelLengthPastTheEndOfTheFile)
{
    const LengthCase cases[] = {
        {"psd, largest length", 1, 0xFFFFFFFFull},
        {"psb, largest length", 2, ~0ull},
        {"psb, one past the file", 2, 0},
    };
    for (const LengthCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = one_layer(k.version);
        const CraftRecord r;
        // Header, colour data and resource lengths, section and layer info
        // lengths, the record count, the record's bounds and channel count:
        // then the first channel's id and its length.
        const size_t lengths = k.version == 2 ? 8 : 4;
        const size_t first = 26 + 4 + 4 + 2 * lengths + 2 + 16 + 2 + 2;
        ASSERT_EQ(psdt_be(b, first - 2, 2), 0xFFFFu); // the alpha channel
        const u64 length = k.length ? k.length : b.size() + 1;
        for (size_t i = 0; i < lengths; i++) b[first + i] = (u8)(length >> (8 * (lengths - 1 - i)));
        Canvas* c = nullptr;
        const ErrorCode e = read(k.what, b, k.version == 2 ? L"long.psb" : L"long.psd", &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        if (!c) continue;
        ASSERT_NE(c->layers.first, nullptr);
        const Pixels8 px = pixels_of(c, c->layers.first, {0, 0, 6, 5});
        for (i32 y = 0; y < 5; y++)
            for (i32 x = 0; x < 6; x++) {
                const u8* v = px.at(x, y);
                const bool empty = !v[0] && !v[1] && !v[2] && !v[3];
                const bool fill = v[0] == r.fill[0] && v[1] == r.fill[1] && v[2] == r.fill[2] && v[3] == r.fill[3];
                EXPECT_TRUE(empty || fill) << x << "," << y << ": " << (int)v[0] << " " << (int)v[1] << " "
                                           << (int)v[2] << " " << (int)v[3];
            }
        canvas_destroy(&c);
    }
}

// Records that end early (a record without its signature, or the file cut
// inside the records) after a folder end and a layer, before the folder
// record itself: what loads must be a sound layer tree, one that composes
// and exports.
TEST_F(PsdCrafted, FolderLeftOpenByAnEarlyEnd)
{
    CraftRecord end = psdt_layer(0, 0, "</Layer group>");
    end.blocks.push_back({"lsct", psdt_section(3)});
    CraftRecord inner = psdt_layer(4, 4, "In");
    CraftRecord deeper_end = end;
    CraftRecord folder = psdt_layer(0, 0, "F");
    folder.blocks.push_back({"lsct", psdt_section(1, "pass")});
    struct Case {
        const char* what;
        std::vector<CraftRecord> records;
        bool cut; // the file cut inside the folder record, else its signature spoilt
    };
    const Case cases[] = {
        {"signature spoilt, one level", {end, inner, folder}, false},
        {"signature spoilt, two levels", {end, deeper_end, inner, folder, folder}, false},
        {"file cut, one level", {end, inner, folder}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CraftDoc d;
        d.records = k.records;
        std::vector<u8> b = psdt_craft(d);
        // The first folder record's blend signature: records are written in
        // their order, so it is the first one after the inner layer's name.
        const size_t in_name = find(b, "In");
        ASSERT_NE(in_name, std::string::npos);
        const size_t folder_sig = find(b, "8BIMnorm", in_name);
        ASSERT_NE(folder_sig, std::string::npos);
        if (k.cut) b.resize(folder_sig + 2);
        else memcpy(&b[folder_sig], "XXXX", 4);
        Canvas* c = nullptr;
        const ErrorCode e = read(k.what, b, L"open.psd", &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        if (!c) continue;
        // Every layer below the top level stands under a folder one level up.
        i32 allowed = 0;
        for (Layer* l = c->layers.first; l; l = l->next) {
            const std::wstring name = name_of(l);
            EXPECT_LE((i32)l->folder_depth, allowed) << std::string(name.begin(), name.end());
            allowed = l->type == LAYER_TYPE_FOLD ? l->folder_depth + 1 : l->folder_depth;
        }
        canvas_rebuild_composition(c);
        canvas_update_mip_levels(c, &c->rect);
        EXPECT_EQ(export_to(c, path(L"open.png"), EXPORT_OPTION_RGBA, 0), 0u);
        EXPECT_EQ(export_to(c, path(L"open2.psd"), 0, 0), 0u);
        canvas_destroy(&c);
    }
}

// Channels compressed with deflate, with and without row differences, read
// to the samples they hold; data that gives fewer or more bytes than the
// rows, that ends inside the stream or is no deflate stream is broken. A
// record claiming a 30000 x 30000 layer over a few hundred bytes of data is
// refused by what those bytes can give before anything the size of the
// layer is reserved.
TEST_F(PsdCrafted, DeflatedChannels)
{
    const u32 w = 7, h = 5;
    // B, G, R, A planes with steps inside each row (the differences wrap).
    std::vector<u8> planes[4];
    for (int c = 0; c < 4; c++)
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) planes[c].push_back(c == 3 ? (u8)(200 + x * 9) : (u8)(x * 61 + y * 17 + c * 40));
    Pixels8 want;
    want.width = (i32)w, want.height = (i32)h;
    for (u32 i = 0; i < w * h; i++)
        for (int c = 0; c < 4; c++) want.bgra.push_back(planes[c][i]);
    // Channel order of a crafted record: alpha, red, green, blue.
    const int order[4] = {3, 2, 1, 0};
    for (bool deltas : {false, true}) {
        SCOPED_TRACE(deltas);
        CraftDoc d;
        CraftRecord r = psdt_layer((i32)w, (i32)h, "Z");
        for (int c : order) r.channel_bytes.push_back(psdt_zip_channel(planes[c], w, deltas));
        d.records = {r};
        Canvas* got = nullptr;
        ASSERT_EQ(read("deflated channels", psdt_craft(d), L"zip.psd", &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        EXPECT_TRUE(imgtest_same(pixels_of(got, got->layers.first, {0, 0, (i32)w, (i32)h}), want, 1, true));
        canvas_destroy(&got);
    }
    std::vector<u8> longer = planes[0];
    longer.push_back(1);
    std::vector<u8> cut = psdt_zip_channel(planes[0], w, false);
    cut.resize(cut.size() - 6);
    std::vector<u8> noise(40, 0x5A);
    noise[1] = 2;
    std::vector<u8> big_rows(30000, 0);
    struct Case {
        const char* what;
        i32 width, height;
        std::vector<u8> channel;
    } cases[] = {
        {"fewer bytes than the rows", (i32)w, (i32)h, psdt_zip_channel(std::vector<u8>(planes[0].begin(), planes[0].end() - 1), w, false)},
        {"more bytes than the rows", (i32)w, (i32)h, psdt_zip_channel(longer, w, false)},
        {"a stream cut short", (i32)w, (i32)h, cut},
        {"no deflate stream", (i32)w, (i32)h, noise},
        {"a claimed 30000 x 30000 layer", 30000, 30000, psdt_zip_channel(big_rows, 30000, false)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CraftDoc d;
        CraftRecord r = psdt_layer(k.width, k.height, "Z");
        r.alpha = false;
        r.channel_bytes = {k.channel, {0, 0}, {0, 0}};
        d.records = {r};
        Canvas* got = nullptr;
        // The reader's CPU time, its workers' too: a refusal does not fill
        // the claimed layer first.
        const u64 t0 = cpu_process_ms();
        EXPECT_EQ(read(k.what, psdt_craft(d), L"zipbad.psd", &got), FILE_ERR_BROKEN);
        EXPECT_EQ(got, nullptr);
        EXPECT_LT(cpu_process_ms() - t0, 5000u);
        canvas_destroy(&got);
    }
}

// A merged image whose header claims 65535 channels over 100000 rows: only
// the colour channels are decoded, and no table for the others is made
// (26 GB of row counts for a file of 2.4 MB).
TEST_F(PsdCrafted, MergedImageOfManyClaimedChannels)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "a canvas 100000 pixels high is not made under guard pages";
    CraftDoc d;
    d.version = 2;
    d.width = 8, d.height = 100000;
    d.layer_section = false;
    std::vector<u8> b = psdt_craft(d);
    b[12] = b[13] = 0xFF;
    Canvas* got = nullptr;
    ASSERT_EQ(read("a merged image of 65535 channels", b, L"many.psb", &got), 0u);
    ASSERT_NE(got->layers.first, nullptr);
    const Pixels8 px = pixels_of(got, got->layers.first, {0, 99990, 8, 100000});
    EXPECT_TRUE(imgtest_same(px, solid(8, 10, 120, 80, 40, 255)));
    canvas_destroy(&got);
}

// Deflated channels whose data or rows meet the 64 KB pieces they are
// inflated in: a stream of exactly one and two pieces, rows of exactly one
// piece and one byte more (row differences carried over the piece's end),
// rows of differences that wrap inside a piece, and a run of zeros a
// thousand times smaller than its rows.
TEST_F(PsdCrafted, DeflatedChannelsAtPieceBoundaries)
{
    auto noise = [](size_t n, u32 seed) {
        std::vector<u8> v(n);
        for (u8& b : v) seed = seed * 1103515245u + 12345u, b = (u8)(seed >> 16);
        return v;
    };
    // Stored (level 0) streams grow by one byte a byte: the row length whose
    // stream is exactly `packed` bytes.
    auto rows_for_stream = [&](size_t packed) {
        for (size_t n = packed - 1; n > packed - 400; n--) {
            const std::vector<u8> v = noise(n, 7);
            uLongf size = compressBound((uLong)n);
            std::vector<u8> out(size);
            EXPECT_EQ(compress2(out.data(), &size, v.data(), (uLong)n, 0), Z_OK);
            if (size == packed) return n;
        }
        return (size_t)0;
    };
    auto stored = [](const std::vector<u8>& rows) {
        uLongf n = compressBound((uLong)rows.size());
        std::vector<u8> out(2 + n);
        out[1] = 2;
        EXPECT_EQ(compress2(out.data() + 2, &n, rows.data(), (uLong)rows.size(), 0), Z_OK);
        out.resize(2 + n);
        return out;
    };
    struct Case {
        const char* what;
        u32 width, height;
        std::vector<u8> rows;
        bool level0, deltas;
        size_t packed; // the stream's length that must come out (0: any)
    };
    const size_t one = rows_for_stream(65536), two = rows_for_stream(131072);
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    ASSERT_LT(two % 2 ? two : two / 2, 90000u) << "rows inside the placement limits";
    const Case cases[] = {
        {"a stream of exactly 64 KB", (u32)one, 1, noise(one, 7), true, false, 65536},
        {"a stream of exactly 128 KB", (u32)(two % 2 ? two : two / 2), two % 2 ? 1u : 2u, noise(two, 7), true, false, 131072},
        {"rows of exactly 64 KB", 65536, 1, noise(65536, 3), false, false, 0},
        {"rows of 64 KB and one byte, differences", 65537, 1, noise(65537, 4), false, true, 0},
        {"differences wrapping inside the pieces", 1000, 70, noise(70000, 5), false, true, 0},
        {"zeros a thousand times smaller", 30000, 100, std::vector<u8>(3000000, 0), false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<u8> channel = k.level0 ? stored(k.rows) : psdt_zip_channel(k.rows, k.width, k.deltas);
        if (k.packed) {
            ASSERT_EQ(channel.size() - 2, k.packed);
        }
        CraftDoc d;
        CraftRecord r = psdt_layer((i32)k.width, (i32)k.height, "Z");
        r.alpha = false;
        r.channel_bytes = {channel, channel, channel};
        d.records = {r};
        Canvas* got = nullptr;
        ASSERT_EQ(read(k.what, psdt_craft(d), L"zipedge.psd", &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        const Pixels8 px = pixels_of(got, got->layers.first, {0, 0, (i32)k.width, (i32)k.height});
        size_t wrong = 0, first = ~(size_t)0;
        for (size_t i = 0; i < k.rows.size(); i++) {
            const u8* v = px.at((i32)(i % k.width), (i32)(i / k.width));
            if (v[0] != k.rows[i] || v[1] != k.rows[i] || v[2] != k.rows[i] || v[3] != 255) {
                if (!wrong) first = i;
                wrong++;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first at " << first;
        canvas_destroy(&got);
    }
}

// Mask data of 20 bytes in a record without a mask channel: the record has
// no mask, so its mask bounds (not checked against the placement limits)
// must size nothing. Bounds of a billion pixels, and bounds whose width
// does not fit 31 bits, left the layer unread as out of memory.
TEST_F(PsdCrafted, MaskBoundsWithoutAMaskChannel)
{
    struct Case {
        const char* what;
        i32 top, left, bottom, right;
    } cases[] = {
        {"a billion pixels each way", 0, 0, 1 << 30, 1 << 30},
        {"the widest bounds", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {"inside the canvas", 1, 1, 4, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CraftDoc d;
        CraftRecord r = psdt_layer(6, 5, "Masked");
        PsdBytes m;
        m.u32_((u32)k.top), m.u32_((u32)k.left), m.u32_((u32)k.bottom), m.u32_((u32)k.right);
        m.u8_(255), m.u8_(0), m.u16_(0);
        r.mask_data = m.b;
        d.records = {r};
        Canvas* got = nullptr;
        ASSERT_EQ(read(k.what, psdt_craft(d), L"maskonly.psd", &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        EXPECT_EQ(got->layers.first->layer_mask, nullptr);
        EXPECT_TRUE(imgtest_same(pixels_of(got, got->layers.first, {0, 0, 6, 5}), solid(6, 5, 10, 20, 30, 255)));
        canvas_destroy(&got);
    }
}

// A record empty in one direction keeps no place in the other: its bounds
// are not held to the placement limits, so the other pair may be anything
// the file holds. Its width (or height) then does not fit 32 bits: the
// checked build trapped on the overflow, and the normal one asked memory
// for rows of 2^31 pixels and refused the file as out of memory.
TEST_F(PsdCrafted, EmptyRecordWithFarBoundsInTheOtherDirection)
{
    struct Case {
        const char* what;
        i32 top, left, bottom, right;
    } cases[] = {
        {"no rows, left at the lowest value", 3, INT32_MIN, 3, 0},
        {"no rows, right at the highest value", 0, -1, 0, INT32_MAX},
        {"no columns, top at the lowest value", INT32_MIN, 2, 5, 2},
        {"no columns, from the lowest to the highest value", INT32_MIN, 4, INT32_MAX, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CraftDoc d;
        CraftRecord empty = psdt_layer(0, 0, "Empty"), above = psdt_layer(6, 5, "Above");
        d.records = {empty, above};
        std::vector<u8> b = psdt_craft(d);
        // The first record's bounds follow the header (26 bytes), the three
        // section lengths and the record count.
        const size_t at = 26 + 4 + 4 + 4 + 4 + 2;
        put_be32(b, at, (u32)k.top), put_be32(b, at + 4, (u32)k.left);
        put_be32(b, at + 8, (u32)k.bottom), put_be32(b, at + 12, (u32)k.right);
        Canvas* got = nullptr;
        ASSERT_EQ(read(k.what, b, L"empty.psd", &got), 0u);
        Layer* top = got->layers.first;
        ASSERT_NE(top, nullptr);
        ASSERT_NE(top->next, nullptr);
        EXPECT_EQ(name_of(top), L"Above");
        EXPECT_TRUE(imgtest_same(pixels_of(got, top, {0, 0, 6, 5}), solid(6, 5, 10, 20, 30, 255)));
        EXPECT_EQ(name_of(top->next), L"Empty");
        Rect r;
        EXPECT_FALSE(tilegrid_exact_bounds(top->next->levels[0], &r)) << "the empty record has no pixels";
        canvas_destroy(&got);
    }
}

// A layer and mask section whose PSB length leads past 2^64 back into the
// file: without layers the merged image must not be read from before the
// section (the length word itself here). Nothing loads.
TEST_F(PsdCrafted, SectionLengthWrappingBackIntoTheFile)
{
    CraftDoc d;
    d.version = 2;
    d.layer_section = false;
    std::vector<u8> b = psdt_craft(d);
    const size_t at = 26 + 4 + 4; // no colour data, no resources
    ASSERT_EQ(psdt_be64(b, at), 0u);
    // The length, then a layer info length of 0.
    const u64 length = ~0ull - 7;
    for (int i = 0; i < 8; i++) b[at + i] = (u8)(length >> (56 - 8 * i));
    b.insert(b.begin() + (ptrdiff_t)at + 8, 8, 0);
    Canvas* got = nullptr;
    const ErrorCode e = read("a wrapping section length", b, L"wrap.psb", &got);
    EXPECT_TRUE(e || !got->layers.first) << "a layer was made of the bytes before the section";
    canvas_destroy(&got);
}

// A colour data or image resources length that runs past the end of the
// file leaves nothing to read a layer from: the file is broken, as one with
// a broken section is, and no canvas stays (a canvas without layers, which
// the open turned into an internal error).
TEST_F(PsdCrafted, HeadLengthPastTheEndOfTheFileIsBroken)
{
    const struct {
        const char* what;
        u32 version;
        size_t at; // of the length word after the header
        u32 length;
    } cases[] = {
        {"psd, resources of 2 GB", 1, 26 + 4, 0x7FFFFFFFu},
        {"psd, resources one past the file", 1, 26 + 4, 0},
        {"psb, resources of 4 GB", 2, 26 + 4, 0xFFFFFFFFu},
        {"psd, colour data of 2 GB", 1, 26, 0x7FFFFFFFu},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = one_layer(k.version);
        ASSERT_EQ(psdt_be(b, k.at, 4), 0u);
        put_be32(b, k.at, k.length ? k.length : (u32)(b.size() - k.at - 4 + 1));
        Canvas* c = nullptr;
        EXPECT_EQ(read(k.what, b, k.version == 2 ? L"head.psb" : L"head.psd", &c), FILE_ERR_BROKEN);
        EXPECT_EQ(c, nullptr);
        canvas_destroy(&c);
    }
}

// A folder record with bounds and pixel data of its own: a folder holds no
// pixels, so the data is passed over and the layers around it keep theirs.
TEST_F(PsdCrafted, FolderRecordWithPixels)
{
    CraftRecord end = psdt_layer(0, 0, "</Layer group>");
    end.blocks.push_back({"lsct", psdt_section(3)});
    CraftRecord inner = psdt_layer(4, 4, "In");
    inner.fill[0] = 99;
    CraftRecord folder = psdt_layer(6, 5, "F");
    folder.blocks.push_back({"lsct", psdt_section(1, "pass")});
    CraftRecord top = psdt_layer(3, 3, "Top");
    top.fill[1] = 77;
    CraftDoc d;
    d.records = {end, inner, folder, top};
    Canvas* got = nullptr;
    ASSERT_EQ(read("a folder with pixels", psdt_craft(d), L"foldpx.psd", &got), 0u);
    std::vector<std::wstring> names;
    for (Layer* l = got->layers.first; l; l = l->next) names.push_back(name_of(l));
    ASSERT_EQ(names, (std::vector<std::wstring>{L"Top", L"F", L"In"}));
    Layer* f = got->layers.first->next;
    EXPECT_EQ(f->type, (u32)LAYER_TYPE_FOLD);
    EXPECT_TRUE(imgtest_same(pixels_of(got, got->layers.first, {0, 0, 3, 3}), solid(3, 3, 10, 77, 30, 255)));
    EXPECT_TRUE(imgtest_same(pixels_of(got, f->next, {0, 0, 4, 4}), solid(4, 4, 99, 20, 30, 255)));
    canvas_rebuild_composition(got);
    canvas_update_mip_levels(got, &got->rect);
    canvas_destroy(&got);
}

// A record count of -32768: its magnitude does not fit the signed field,
// yet it is the count another writer stores for 32768 records with a
// merged alpha channel. Every record is read into the list.
TEST_F(PsdCrafted, RecordCountOfMinus32768)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "guard pages run out before 32768 layers are made";
    CraftDoc d;
    d.count = -32768;
    d.records.assign(32768, psdt_layer(0, 0, "L"));
    d.records.back() = psdt_layer(2, 2, "Last");
    Canvas* got = nullptr;
    ASSERT_EQ(read("32768 records", psdt_craft(d), L"count.psd", &got), 0u);
    EXPECT_EQ(got->layers.count, 32768);
    EXPECT_EQ(name_of(got->layers.first), L"Last");
    EXPECT_TRUE(imgtest_same(pixels_of(got, got->layers.first, {0, 0, 2, 2}), solid(2, 2, 10, 20, 30, 255)));
    canvas_destroy(&got);
}

// A read of 5000 records (two blocks of the record list) that stops after
// the list is made: cancelled at the first row, or broken at the last
// record's data. Whatever the job holds goes back when it is released, so
// twenty such reads map no more memory than the first one did.
TEST_F(PsdCrafted, StoppedReadsGiveTheirBlocksBack)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard pages keep freed blocks mapped a while";
    CraftDoc d;
    d.records.assign(5000, psdt_layer(2, 2, "L"));
    std::vector<u8> broken_bytes;
    {
        CraftDoc b = d;
        // A PackBits row longer than any row of two pixels can be.
        b.records.back().channel_bytes = {{0, 1, 0, 200}};
        broken_bytes = psdt_craft(b);
    }
    const std::wstring good = path(L"stop.psd"), broken = path(L"stopbroken.psd");
    const std::vector<u8> good_bytes = psdt_craft(d);
    ASSERT_TRUE(imgtest_write_file(good, good_bytes.data(), good_bytes.size()));
    ASSERT_TRUE(imgtest_write_file(broken, broken_bytes.data(), broken_bytes.size()));
    auto stopped_read = [&](bool cancel) {
        FileJob job;
        file_job_init(&job);
        ThumbRequest request = {};
        request.cancel = cancel ? 1 : 0;
        job.thumb_group = &request;
        const std::wstring& file = cancel ? good : broken;
        file_job_set_path(&job, file.c_str());
        const ErrorCode e = image_file_read(&job, file.c_str());
        EXPECT_NE(job.psd_blocks, nullptr) << "the record list was made";
        canvas_destroy(&job.canvas);
        job.thumb_group = nullptr;
        file_job_release(&job);
        EXPECT_EQ(job.psd_blocks, nullptr);
        return e;
    };
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "broken");
        const ErrorCode want = cancel ? (ErrorCode)ERR_CANCELLED : (ErrorCode)FILE_ERR_BROKEN;
        ASSERT_EQ(stopped_read(cancel), want);
        MemStats before = {}, after = {};
        mem_stats(&before);
        for (int i = 0; i < 20; i++) ASSERT_EQ(stopped_read(cancel), want);
        mem_stats(&after);
        EXPECT_LT(after.mapped, before.mapped + (8ull << 20)) << "blocks of stopped reads stay taken";
    }
}

// Layers taller than their canvas (8 x 6): one row past it, exactly the
// placement limits (PackBits rows, so a row-count table of 200000 rows per
// channel), one row past the limits and 2^30 rows past the canvas.
TEST_F(PsdCrafted, LayersTallerThanTheCanvas)
{
    struct Case {
        const char* what;
        i32 top, bottom;
        ErrorCode want;
    } cases[] = {
        {"one row past the canvas", 0, 7, 0},
        {"the placement limits exactly", -100000, 100000, 0},
        {"one row past the limits", -100000, 100001, Error_LayerPlace},
        {"2^30 rows past the canvas", 0, 6 + (1 << 30), Error_LayerPlace},
    };
    for (u32 version : {1u, 2u})
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            SCOPED_TRACE(version);
            const u32 rows = (u32)(k.bottom - k.top);
            // Guard pages run out before a layer 200000 rows high is made.
            if (mem_guard_enabled() && !k.want && rows > 100000) continue;
            const u32 cs = version == 2 ? 4 : 2;
            CraftRecord r = psdt_layer(1, 0, "Tall");
            r.top = k.top, r.bottom = k.bottom;
            if (!k.want) {
                // Alpha, red, green, blue: each row one literal byte, the
                // value following the row number.
                for (int c = 0; c < 4; c++) {
                    PsdBytes b;
                    b.u16_(1);
                    for (u32 y = 0; y < rows; y++) cs == 4 ? b.u32_(2) : b.u16_(2);
                    for (u32 y = 0; y < rows; y++) b.u8_(0), b.u8_(c ? (u8)(y * 3 + c) : 255);
                    r.channel_bytes.push_back(b.b);
                }
            } else {
                r.channel_bytes.assign(4, {0, 0});
            }
            CraftDoc d;
            d.version = version;
            d.records = {r};
            Canvas* got = nullptr;
            ASSERT_EQ(read(k.what, psdt_craft(d), version == 2 ? L"tall.psb" : L"tall.psd", &got), k.want);
            if (k.want) continue;
            for (i32 y : {k.top, 0, 5, k.bottom - 1}) {
                const u32 i = (u32)(y - k.top);
                const Pixels8 px = pixels_of(got, got->layers.first, {0, y, 1, y + 1});
                EXPECT_TRUE(imgtest_same(px, solid(1, 1, (u8)(i * 3 + 3), (u8)(i * 3 + 2), (u8)(i * 3 + 1), 255))) << y;
            }
            canvas_destroy(&got);
        }
}

} // namespace
