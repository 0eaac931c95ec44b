// Image file import, export and thumbnails: the layouts, palettes, masks and
// resolutions of BMP headers; TGA descriptors and types; PNG resolution and
// signature; JFIF densities, ICC chunks, truncation and reduced previews of
// JPEG; the option bytes; the thumbnail protocol's budget; failures of every
// writer's file; the same canvas for any worker count.
#include "fileio/tests/imgfile_fixture.h"

#include "document/cms.h"
#include "fileio/nev2.h"
#include "foundation/blob.h"
#include "foundation/fileos.h"
#include "foundation/memprim.h"
#include "foundation/memstream.h"

namespace {

// ---- crafted files ----

struct BmpSpec {
    // The defaults describe a valid 4 x 3 image of 24 bits. A row takes 4 * 3 = 12 bytes and needs
    // no padding, so 36 pixel bytes complete the file; tests change one field at a time from
    // there.
    u32 header = 40;
    // A negative height means rows stored top-down, a positive one bottom-up. Both are signed here
    // and written as their 32-bit patterns.
    i32 width = 4, height = 3;
    u16 planes = 1, bits = 24;
    u32 compression = 0;
    u32 clr_used = 0;
    u32 xppm = 2835, yppm = 2835;
    u32 masks[4] = {}; // red, green, blue, alpha
    std::vector<u32> palette; // B, G, R, 0 as 0x00RRGGBB
    i32 offset = -1;          // pixel data offset; -1: right after header, masks and palette
    bool masks_after = false; // the 12 mask bytes after a 40-byte header
};

// Lays out file header, info header, optional masks, palette and pixels in that order, and checks
// nothing, so that invalid headers can be made too. The info header must have at least 36 bytes,
// because the fields up to the colour count at offset 32 are written regardless of the size.
std::vector<u8> bmp_bytes(const BmpSpec& s, const std::vector<u8>& pixels)
{
    // Zero-filled, so fields not set below, such as the stored image size and the important
    // colours, stay 0.
    std::vector<u8> b(14 + s.header, 0);
    b[0] = 'B';
    b[1] = 'M';
    u8* h = &b[14];
    mem_wr32(h, s.header);
    mem_wr32(h + 4, (u32)s.width);
    mem_wr32(h + 8, (u32)s.height);
    mem_wr16(h + 12, s.planes);
    mem_wr16(h + 14, s.bits);
    mem_wr32(h + 16, s.compression);
    mem_wr32(h + 24, s.xppm);
    mem_wr32(h + 28, s.yppm);
    mem_wr32(h + 32, s.clr_used);
    // From 56 bytes on the header itself has room for the four masks at offsets 40 to 55. In a
    // shorter header these writes would run past its end.
    if (s.header >= 56)
        for (int i = 0; i < 4; i++) mem_wr32(h + 40 + 4 * i, s.masks[i]);
    // Three masks without alpha, 12 bytes, which moves the default pixel offset from 54 to 66. The
    // insertions may reallocate the vector and leave h dangling, so later header fields are
    // addressed through b again.
    if (s.masks_after)
        for (int i = 0; i < 3; i++) {
            u8 m[4];
            mem_wr32(m, s.masks[i]);
            b.insert(b.end(), m, m + 4);
        }
    for (u32 e : s.palette) {
        u8 m[4];
        mem_wr32(m, e);
        b.insert(b.end(), m, m + 4);
    }
    // Must come before the pixels are appended: here the size of b is the end of header, masks and
    // palette, which is where the pixels start. With the default spec that is 14 + 40 = 54.
    mem_wr32(&b[10], s.offset >= 0 ? (u32)s.offset : (u32)b.size());
    b.insert(b.end(), pixels.begin(), pixels.end());
    // The file size field counts the pixels too, so it is written last.
    mem_wr32(&b[2], (u32)b.size());
    return b;
}

// Multiplying by 0x010101 copies the level into blue, green and red: entry 15 with step 17 is 255,
// giving 0xFFFFFF. The product i * step must stay within 255, or it carries into the next channel.
std::vector<u32> grey_ramp(u32 n, u32 step)
{
    std::vector<u32> p;
    for (u32 i = 0; i < n; i++) p.push_back((i * step) * 0x010101u);
    return p;
}

// Writes the 18-byte header with no colour map and a zero origin, then the ID field, then the
// pixels. Image type, depth and descriptor are taken as given, so unsupported combinations can be
// built.
std::vector<u8> tga_bytes(u8 id_length, u8 type, u16 w, u16 h, u8 bits, u8 descriptor, const std::vector<u8>& pixels)
{
    std::vector<u8> b(18, 0);
    b[0] = id_length;
    b[2] = type;
    mem_wr16(&b[12], w);
    mem_wr16(&b[14], h);
    b[16] = bits;
    b[17] = descriptor;
    // The filler 0xEE differs from the pixel values used in the tests, so a reader that did not
    // skip the ID field would show it as a wrong colour.
    b.insert(b.end(), (size_t)id_length, (u8)0xEE);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// A baseline JPEG of the pattern made by the codec's encoder.
std::vector<u8> jpeg_bytes(i32 w, i32 h, u8 components, u8 quality = 90)
{
    // One component asks for the grey pattern, three for the coloured one; neither has
    // transparency.
    return imgtest_encode_jpeg(imgtest_pattern(w, h, false, components == 1), components, quality);
}

// Replaces the APP0 segment by a JFIF one with the unit and densities.
std::vector<u8> with_jfif(const std::vector<u8>& jpeg, u8 unit, u16 x, u16 y)
{
    // The two bytes of the SOI marker have to stay first; the new segment goes directly behind
    // them.
    std::vector<u8> out(jpeg.begin(), jpeg.begin() + 2);
    // The length 16 counts its own two bytes but not the marker: 2 + 5 for the name with its zero
    // + 2 version + 1 unit + 4 densities + 2 thumbnail size. Multi-byte values are big-endian.
    const u8 app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, unit, (u8)(x >> 8), (u8)x, (u8)(y >> 8), (u8)y,
                       0, 0};
    out.insert(out.end(), app0, app0 + sizeof app0);
    size_t at = 2;
    // An APP0 segment already there is skipped, so the file does not end up with two densities.
    // Its length excludes the marker: 2 bytes of SOI, 2 of marker and a length of 16 put the rest
    // at 20. Without APP0 the copy resumes right after SOI.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((size_t)jpeg[4] << 8 | jpeg[5]);
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// Inserts the profile as APP2 "ICC_PROFILE" chunks after SOI.
std::vector<u8> with_icc(const std::vector<u8>& jpeg, const Blob* profile, u32 chunks)
{
    std::vector<u8> out(jpeg.begin(), jpeg.begin() + 2);
    // The piece size is rounded up so that the given number of chunks covers the profile; the last
    // one may be shorter. A profile of 1001 bytes in 2 chunks gives 501 and 500.
    const u32 n = profile->size, piece = (n + chunks - 1) / chunks;
    for (u32 i = 0; i < chunks; i++) {
        const u32 a = i * piece, e = a + piece < n ? a + piece : n;
        // The segment length covers itself (2), the 12-byte identifier with its zero, the sequence
        // number and the count (14 together), and the data. It is stored in 16 bits, so a piece
        // may hold at most 65519 bytes.
        const u32 len = 2 + 14 + (e - a);
        // Sequence numbers start at 1, and each chunk repeats the total count, which lets a reader
        // put the profile together again.
        const u8 head[] = {0xFF, 0xE2, (u8)(len >> 8), (u8)len, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E',
                           0, (u8)(i + 1), (u8)chunks};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), profile->data + a, profile->data + e);
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Extends the fixture with the round trip most tests need: put a crafted file on disk, import it,
// and keep copies of what the canvas held. The canvas is destroyed inside load, so tests that use
// it have no canvas to free.
struct ImageFiles : ImageWorld {
    // Returns the full path so that the call can be nested in load. A failed write is recorded
    // without stopping the test, and the import that follows then fails as well.
    std::wstring put(const wchar_t* name, const std::vector<u8>& bytes)
    {
        const std::wstring p = path(name);
        EXPECT_TRUE(imgtest_write_file(p, bytes.data(), bytes.size()));
        return p;
    }
    // Imports; the format, background and pixels of the result.
    ErrorCode load(const std::wstring& p, CanvasFormat* format, Pixels8* px = nullptr, Blob** profile = nullptr)
    {
        // Stays null when the import fails. The outputs are then left untouched, so callers read
        // them only after checking the returned code.
        Canvas* c = nullptr;
        const ErrorCode e = import(p, &c);
        if (c) {
            *format = c->format;
            if (px) *px = layer_pixels(c);
            // The reference taken here outlives the canvas destroyed next; the caller has to
            // release it.
            if (profile) *profile = blob_retain(c->profile);
            canvas_destroy(&c);
        }
        return e;
    }
};

// ---- BMP ----

TEST_F(ImageFiles, BmpPalettesDecideGreyOrColour)
{
    // 1-bit pixels 0, 1, 0, 1 in one byte, rows padded to 4 bytes.
    const std::vector<u8> one_bit = {0x50, 0, 0, 0, 0x50, 0, 0, 0, 0x50, 0, 0, 0};
    // The byte 0x50 is 0101 0000 and the leftmost pixel sits in the top bit, so pixels 0 and 1 of
    // a row use palette entries 0 and 1. A ramp from black to white makes a grey canvas; the same
    // two colours in reverse order are a palette like any other and make a colour canvas.
    struct Case {
        const char* what;
        u16 bits;
        std::vector<u32> palette;
        u8 grey, background;
        u8 first, second; // grey values of pixels 0 and 1 of the top row
    } cases[] = {
        {"black then white", 1, {0x000000, 0xFFFFFF}, 1, 0, 0, 255},
        {"white then black", 1, {0xFFFFFF, 0x000000}, 0, 1, 255, 0},
        {"a grey ramp of 16", 4, grey_ramp(16, 17), 1, 0, 0, 0},
        {"a ramp of 256", 8, grey_ramp(256, 1), 1, 0, 0, 0},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        BmpSpec s;
        s.bits = k.bits;
        s.palette = k.palette;
        s.clr_used = (u32)k.palette.size();
        // Rows are rounded up to 32 bits: 4 pixels of 4 bits are 16 bits, (16 + 31) / 32 * 4 = 4
        // bytes, and 4 pixels of 8 bits also take 4. The zero indices make both compared pixels
        // entry 0, black.
        std::vector<u8> px = k.bits == 1 ? one_bit : std::vector<u8>((size_t)((4 * k.bits + 31) / 32 * 4) * 3, 0);
        CanvasFormat f;
        Pixels8 got;
        ASSERT_EQ(load(put(L"p.bmp", bmp_bytes(s, px)), &f, &got), 0u);
        EXPECT_EQ(f.color_mode, k.grey);
        EXPECT_EQ(f.background_mode & 7, k.background);
        EXPECT_EQ(got.at(0, 0)[0], k.first);
        EXPECT_EQ(got.at(1, 0)[0], k.second);
        EXPECT_EQ(got.at(1, 0)[3], 255);
    }
    // One entry of 256 off by one: colour through the palette.
    BmpSpec s;
    // The colour count stays 0 here although 256 entries follow, which stands for the full palette
    // of 8 bits.
    s.bits = 8;
    s.palette = grey_ramp(256, 1);
    // Entry 77 of the ramp is 0x4D4D4D; adding 1 to the blue byte is enough to lose the grey
    // canvas. All pixels use this entry, so blue reads back as 0x4E and green as 0x4D.
    s.palette[77] = 0x4D4D4E;
    std::vector<u8> px(12, 77);
    CanvasFormat f;
    Pixels8 got;
    ASSERT_EQ(load(put(L"p.bmp", bmp_bytes(s, px)), &f, &got), 0u);
    EXPECT_EQ(f.color_mode, 0);
    EXPECT_EQ(got.at(2, 1)[0], 0x4E);
    EXPECT_EQ(got.at(2, 1)[1], 0x4D);
}

// Each header is checked twice: parsed in memory for the chosen layout, and imported for the
// background and pixels that layout leads to. Whether the fourth byte counts as alpha depends on
// the alpha mask, not on the value of the byte.
TEST_F(ImageFiles, BmpBitFieldsPickTheLayout)
{
    // Two pixels a row, 32 bits each: B, G, R, A bytes.
    const std::vector<u8> px = {10, 20, 30, 40, 50, 60, 70, 255, 1, 2, 3, 0, 4, 5, 6, 128};
    struct Case {
        const char* what;
        u32 header;
        u32 alpha_mask;
        u32 layout;
        u8 background;
        u8 alpha0; // alpha of the top-left pixel
    } cases[] = {
        {"40-byte header, masks after it", 40, 0, IMAGE_LAYOUT_BGRX32, 1, 255},
        {"108-byte header with alpha", 108, 0xFF000000u, IMAGE_LAYOUT_BGRA32, 0, 0},
        {"108-byte header without alpha", 108, 0, IMAGE_LAYOUT_BGRX32, 1, 255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BmpSpec s;
        s.header = k.header;
        s.width = 2;
        s.height = 2;
        s.bits = 32;
        s.compression = 3;
        s.masks[0] = 0xFF0000;
        s.masks[1] = 0xFF00;
        s.masks[2] = 0xFF;
        s.masks[3] = k.alpha_mask;
        // A 40-byte header has no room for masks, so they follow it; the 108-byte header carries
        // them inside, and a second copy would shift the pixels.
        s.masks_after = k.header == 40;
        const std::vector<u8> bytes = bmp_bytes(s, px);
        ImageCodec codec;
        // Parsing starts at the info header, past the 14 bytes of the file header, and the length
        // passed shrinks by the same amount.
        ASSERT_EQ(bmpcodec_parse_memory(&codec, &bytes[14], (u32)bytes.size() - 14), 0u);
        EXPECT_EQ(codec.layout, k.layout);
        CanvasFormat f;
        Pixels8 got;
        ASSERT_EQ(load(put(L"f.bmp", bytes), &f, &got), 0u);
        EXPECT_EQ(f.background_mode & 7, k.background);
        // Bottom-up: the second stored row is the top one.
        EXPECT_EQ(got.at(0, 0)[3], k.alpha0);
        // The top-left pixel is stored as 1, 2, 3, 0. Without an alpha mask its fourth byte is
        // ignored and it is opaque with red 3; with the mask it is fully transparent, and its
        // colour is not compared.
        if (k.alpha0) {
            EXPECT_EQ(got.at(0, 0)[2], 3);
        }
    }
    // Other masks: 5-6-5, 10-10-10 and any other as the general layouts.
    struct MaskCase {
        // The fixed layouts are recognised by their exact masks. Four bits per channel fall back
        // to the general 16-bit layout, and 8-bit channels with red in the low byte to the general
        // 32-bit one.
        u16 bits;
        u32 r, g, b;
        u32 layout;
    } masks[] = {
        {16, 0x7C00, 0x03E0, 0x001F, IMAGE_LAYOUT_RGB555},    {16, 0xF800, 0x07E0, 0x001F, IMAGE_LAYOUT_RGB565},
        {16, 0x0F00, 0x00F0, 0x000F, IMAGE_LAYOUT_MASK16},    {32, 0x3FF00000, 0xFFC00, 0x3FF, IMAGE_LAYOUT_RGB101010},
        {32, 0xFF, 0xFF00, 0xFF0000, IMAGE_LAYOUT_MASK32},
    };
    for (const MaskCase& m : masks) {
        BmpSpec s;
        s.bits = m.bits;
        s.compression = 3;
        s.masks[0] = m.r, s.masks[1] = m.g, s.masks[2] = m.b;
        s.masks_after = true;
        // 48 bytes are the 4 x 3 pixels at 32 bits. At 16 bits 24 are enough, and the surplus at
        // the end must not make the import fail.
        const std::vector<u8> bytes = bmp_bytes(s, std::vector<u8>(48, 0x33));
        ImageCodec codec;
        ASSERT_EQ(bmpcodec_parse_memory(&codec, &bytes[14], (u32)bytes.size() - 14), 0u);
        EXPECT_EQ(codec.layout, m.layout) << std::hex << m.r;
        CanvasFormat f;
        EXPECT_EQ(load(put(L"m.bmp", bytes), &f), 0u);
    }
}

TEST_F(ImageFiles, BmpResolutionOffsetAndRowOrder)
{
    // The expected value is pixels per centimetre in 16.16 fixed point, rounded: 11811 per metre
    // gives (11811 * 65536 + 50) / 100 = 7740457. With one axis 0 the other is used; with both 0
    // the result is that of 2835 per metre.
    struct Case {
        u32 xppm, yppm, resolution;
    } cases[] = {{0, 0, (2835u * 65536 + 50) / 100}, {3780, 0, (3780u * 65536 + 50) / 100}, {0, 11811, 7740457}};
    for (const Case& k : cases) {
        BmpSpec s;
        s.xppm = k.xppm;
        s.yppm = k.yppm;
        CanvasFormat f;
        ASSERT_EQ(load(put(L"r.bmp", bmp_bytes(s, std::vector<u8>(36, 9))), &f), 0u);
        EXPECT_EQ(f.resolution, k.resolution) << k.xppm << " " << k.yppm;
    }
    // Rows of one pixel each: 1, 2, 3 in file order (24 bits, padded).
    const std::vector<u8> rows = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
    // Three rows stored bottom-up put the last one, 3, on top; a height of -3 puts the first one,
    // 1, there. The offset 20 would point into the 54 bytes of headers, so the pixels are taken
    // from behind them and the picture equals that of the first case.
    struct Order {
        i32 height;
        i32 offset; // below the header size: ignored
        u8 top;
    } orders[] = {{3, -1, 3}, {-3, -1, 1}, {3, 20, 3}};
    for (const Order& o : orders) {
        BmpSpec s;
        s.width = 1;
        s.height = o.height;
        s.offset = o.offset;
        CanvasFormat f;
        Pixels8 got;
        ASSERT_EQ(load(put(L"o.bmp", bmp_bytes(s, rows)), &f, &got), 0u);
        // The sign of the stored height selects the row order and does not reach the canvas.
        EXPECT_EQ(f.height, 3);
        EXPECT_EQ(got.at(0, 0)[0], o.top) << o.height << " " << o.offset;
    }
}

TEST_F(ImageFiles, BmpHeadersRefusedWithTheirCodes)
{
    // Each case starts from this valid spec and breaks one thing, so the code returned can be
    // traced to that change.
    auto base = [] {
        BmpSpec s;
        return s;
    };
    // The lambdas are called on the spot to give each entry its finished spec. In the stride case
    // 16777216 * 3 bytes * 200 rows is about 10 billion, more than 32 bits hold, though width and
    // height each pass alone. The last two headers are valid as BMP and fail on the limits of the
    // canvas, which is why their codes differ.
    struct Case {
        const char* what;
        BmpSpec spec;
        ErrorCode code;
    } cases[] = {
        {"header of 39 bytes", [&] { auto s = base(); s.header = 39; return s; }(), Error_BmpHdrSize},
        {"header above 65536", [&] { auto s = base(); s.header = 70000; return s; }(), Error_BmpHdrSize},
        {"two planes", [&] { auto s = base(); s.planes = 2; return s; }(), Error_BmpPlanes},
        {"width above 2^24", [&] { auto s = base(); s.width = 16777217; return s; }(), Error_BmpImageSize},
        {"height of 0", [&] { auto s = base(); s.height = 0; return s; }(), Error_BmpImageSize},
        {"huge stride x height", [&] { auto s = base(); s.width = 16777216; s.height = 200; return s; }(),
         Error_BmpImageSize},
        {"33 bits", [&] { auto s = base(); s.bits = 33; return s; }(), Error_BmpCompression},
        {"2 bits", [&] { auto s = base(); s.bits = 2; return s; }(), Error_BmpCompression},
        {"run-length 8", [&] { auto s = base(); s.bits = 8; s.compression = 1; return s; }(), Error_BmpCompression},
        {"bit fields on 24 bits", [&] { auto s = base(); s.compression = 3; s.masks_after = true; s.masks[0] = 1;
                                        s.masks[1] = 2; s.masks[2] = 4; return s; }(), Error_BmpCompression},
        {"a zero mask", [&] { auto s = base(); s.bits = 32; s.compression = 3; s.masks_after = true;
                              s.masks[0] = 0xFF; return s; }(), Error_BmpBfMask},
        {"bit fields in 48 bytes", [&] { auto s = base(); s.header = 48; s.bits = 32; s.compression = 3;
                                         return s; }(), Error_BmpHdrSize},
        {"3 entries for 1 bit", [&] { auto s = base(); s.bits = 1; s.clr_used = 3; return s; }(), Error_BmpClrUsed},
        {"a palette on 24 bits", [&] { auto s = base(); s.clr_used = 1; return s; }(), Error_BmpClrUsed},
        {"wider than a canvas can be", [&] { auto s = base(); s.width = 100001; s.height = 1; return s; }(),
         Error_WidthLimit},
        {"higher than a canvas can be", [&] { auto s = base(); s.width = 1; s.height = -100001; return s; }(),
         Error_HeightLimit},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CanvasFormat f;
        // The 64 pixel bytes are far too few for the large sizes. Getting the header or limit code
        // instead of an end of file shows that these checks come before the rows are read.
        EXPECT_EQ(load(put(L"bad.bmp", bmp_bytes(k.spec, std::vector<u8>(64, 0))), &f), k.code);
    }
    std::vector<u8> not_bm = bmp_bytes(base(), std::vector<u8>(36, 0));
    not_bm[1] = 'A';
    CanvasFormat f;
    EXPECT_EQ(load(put(L"bad.bmp", not_bm), &f), Error_BmpFileType);
    // Rows missing at the end: the stream's end of file.
    std::vector<u8> cut = bmp_bytes(base(), std::vector<u8>(36, 0));
    // 31 of the 36 pixel bytes remain, so two rows are whole and the third breaks off after 7 of
    // its 12 bytes.
    cut.resize(cut.size() - 5);
    EXPECT_EQ(load(put(L"cut.bmp", cut), &f), STREAM_ERR_EOF);
}

TEST_F(ImageFiles, BmpOptionsChooseTheStoredPixels)
{
    const Pixels8 image = imgtest_pattern(5, 3, true, false);
    Canvas* c = make_canvas(image, 0, 0);
    // Option 0 gives the same file form as option 3 for this transparent canvas: 32 bits with a
    // 108-byte header. Option 2 also writes 32 bits, but under a 40-byte header that has no alpha
    // mask.
    struct Case {
        u8 option;
        ErrorCode code;
        u16 bits;
        u32 header;
    } cases[] = {{1, 0, 24, 40}, {2, 0, 32, 40}, {3, 0, 32, 108}, {0, 0, 32, 108}, {4, IMG_ERR_UNSUPPORTED, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        const std::wstring p = path(L"o.bmp");
        Pixels8 composite;
        ASSERT_EQ(export_to(c, p, k.option, 0, &composite), k.code);
        // After a refusal the path may still hold the file of the case before, so it is not read.
        if (k.code) continue;
        const std::vector<u8> b = imgtest_read_file(p);
        ASSERT_GE(b.size(), 54u);
        EXPECT_EQ(mem_rd32(&b[14]), k.header);
        EXPECT_EQ(mem_rd16(&b[28]), k.bits);
        EXPECT_EQ((i32)mem_rd32(&b[22]), 3) << "rows stored bottom-up";
        const u32 offset = mem_rd32(&b[10]);
        if (k.option == 2) {
            // 5 x 3 pixels of 4 bytes lie without row padding, so 15 steps of 4 reach each fourth
            // byte. They are written as 0, not as the canvas's alpha.
            for (i32 i = 0; i < 15; i++) EXPECT_EQ(b[offset + 4 * i + 3], 0) << i;
        }
        // A row is 5 * 4 = 20 bytes, and row 2 of the composite is the bottom one.
        if (k.bits == 32 && k.option != 2) {
            // The bottom row first, each pixel as the export composite has it.
            EXPECT_EQ(memcmp(&b[offset], composite.at(0, 2), 20), 0);
        }
    }
    canvas_destroy(&c);
    // A grey canvas is stored as 8-bit grey with a ramp palette.
    Canvas* g = make_canvas(imgtest_pattern(5, 3, false, true), 1, 1);
    // Both option values are 9, beyond the ones accepted for the colour canvas above, and the
    // export still succeeds: an opaque grey canvas has one form here, whatever is asked.
    ASSERT_EQ(export_to(g, path(L"g.bmp"), 9, 9), 0u);
    canvas_destroy(&g);
    const std::vector<u8> b = imgtest_read_file(path(L"g.bmp"));
    EXPECT_EQ(mem_rd16(&b[28]), 8);
    EXPECT_EQ(mem_rd32(&b[46]), 256u);
    // The palette starts at 54 with 4 bytes an entry; entry 200 is 0xC8 in each channel, with the
    // fourth byte 0.
    EXPECT_EQ(mem_rd32(&b[54 + 4 * 200]), 0x00C8C8C8u);
}

// ---- TGA ----

TEST_F(ImageFiles, TgaHeadersAndDescriptors)
{
    // 2 x 2, 32 bits: stored rows A (first) and B.
    const std::vector<u8> px = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 128};
    // The low four bits of the descriptor count the alpha bits, 0x10 means right to left and 0x20
    // top-down. So 0x38 is top-down, mirrored, with 8 alpha bits: the first stored pixel lands at
    // (1, 0) and the second, blue 4, at (0, 0). With 0x00 the second stored row is on top and
    // gives blue 7.
    struct Case {
        const char* what;
        u8 id, descriptor;
        u8 background;
        u8 top_left_blue; // blue of pixel (0, 0)
        u8 top_left_alpha;
    } cases[] = {
        {"bottom-up, no alpha bits", 0, 0x00, 1, 7, 255},
        {"top-down with 8 alpha bits", 0, 0x28, 0, 1, 255},
        {"ID field of 10 bytes", 10, 0x28, 0, 1, 255},
        {"right to left", 0, 0x38, 0, 4, 255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<u8> b = tga_bytes(k.id, 2, 2, 2, 32, k.descriptor, px);
        ImageCodec codec;
        ASSERT_EQ(tgacodec_parse_memory(&codec, b.data()), 0u);
        // The ID field lies between header and pixels: 10 bytes of it move the pixels to 28.
        EXPECT_EQ(codec.pixel_offset, 18u + k.id);
        CanvasFormat f;
        Pixels8 got;
        ASSERT_EQ(load(put(L"t.tga", b), &f, &got), 0u);
        // The 18-byte header has no field for a resolution, so the canvas gets a constant.
        EXPECT_EQ(f.resolution, TGA_RESOLUTION);
        EXPECT_EQ(f.background_mode & 7, k.background);
        EXPECT_EQ(got.at(0, 0)[0], k.top_left_blue);
        EXPECT_EQ(got.at(0, 0)[3], k.top_left_alpha);
    }
    // Run-length types 10 and 11, colour-mapped files, a true-colour file that still brings a map,
    // and 16-bit depths are refused alike, from the header and before the size of the data
    // matters.
    struct Bad {
        u8 map_type, type, bits;
    } bad[] = {{0, 10, 24}, {0, 1, 8}, {1, 2, 24}, {0, 2, 16}, {0, 3, 16}, {0, 11, 8}};
    for (const Bad& k : bad) {
        std::vector<u8> b = tga_bytes(0, k.type, 2, 2, k.bits, 0, px);
        b[1] = k.map_type;
        CanvasFormat f;
        EXPECT_EQ(load(put(L"bad.tga", b), &f), IMG_ERR_UNSUPPORTED) << (int)k.type << " " << (int)k.bits;
    }
    CanvasFormat f;
    // 2 x 2 pixels of 32 bits need 16 bytes; with 12 the second row is incomplete.
    EXPECT_EQ(load(put(L"short.tga", tga_bytes(0, 2, 2, 2, 32, 0, std::vector<u8>(12, 0))), &f), STREAM_ERR_EOF);
}

TEST_F(ImageFiles, TgaExportsByCanvasAndOption)
{
    Canvas* g = make_canvas(imgtest_pattern(3, 2, false, true), 1, 1);
    ASSERT_EQ(export_to(g, path(L"g.tga"), 0, 0), 0u);
    canvas_destroy(&g);
    std::vector<u8> b = imgtest_read_file(path(L"g.tga"));
    // Rows are not padded in this format: 3 x 2 grey bytes follow the 18 of the header, where a
    // BMP would round each row up to 4.
    ASSERT_EQ(b.size(), 18u + 6);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[16], 8);
    EXPECT_EQ(b[17], 0);
    // Bottom row first: pattern grey of (0, 1) is 0 (x gradient), row 1 of 3 columns.
    EXPECT_EQ(b[18 + 2], 255);

    Canvas* c = make_canvas(imgtest_pattern(3, 2, true, false), 0, 0);
    u8 resolved = 0;
    // Option 0 leaves the choice to the writer, which reports what it took: 3, stored as 32 bits
    // with 8 alpha bits in the descriptor and rows bottom-up.
    ASSERT_EQ(export_to(c, path(L"c.tga"), 0, 0, nullptr, &resolved), 0u);
    EXPECT_EQ(resolved, 3);
    b = imgtest_read_file(path(L"c.tga"));
    EXPECT_EQ(b[16], 32);
    EXPECT_EQ(b[17], 8);
    EXPECT_EQ(export_to(c, path(L"c.tga"), 2, 0), IMG_ERR_UNSUPPORTED);
    canvas_destroy(&c);

    // The header holds sizes in 16 bits, so 65535 is the widest image it can describe; 65536 is
    // the first width that must be refused, as it would be stored as 0.
    Pixels8 wide;
    wide.width = 65536;
    wide.height = 1;
    wide.bgra.assign(65536 * 4, 255);
    Canvas* w = make_canvas(wide, 1, 0);
    EXPECT_EQ(export_to(w, path(L"w.tga"), 0, 0), Error_FioTgaHxV);
    canvas_destroy(&w);
    EXPECT_EQ(GetFileAttributesW(path(L"w.tga").c_str()), INVALID_FILE_ATTRIBUTES) << "refused before the file is made";
}

// ---- PNG ----

TEST_F(ImageFiles, PngResolutionSignatureAndOptions)
{
    // The resolution is 300 per inch, or 118.1102 per centimetre, in 16.16 fixed point.
    Canvas* c = make_canvas(imgtest_pattern(9, 4, true, false), 0, 0, 7740472);
    struct Case {
        u8 colour, grey;
        ErrorCode code;
    } options[] = {{2, 0, IMG_ERR_UNSUPPORTED}, {4, 0, IMG_ERR_UNSUPPORTED}, {3, 0, 0}};
    // The accepted option comes last on purpose: the file it writes is the one that the rest of
    // the test loads, damages and cuts.
    for (const Case& k : options) EXPECT_EQ(export_to(c, path(L"p.png"), k.colour, k.grey), k.code);
    canvas_destroy(&c);
    CanvasFormat f;
    ASSERT_EQ(load(path(L"p.png"), &f), 0u);
    // 11811 per metre: 118.11 per centimetre, kept per centimetre.
    EXPECT_EQ(f.resolution_unit, 1);
    // PNG stores whole pixels per metre, so 118.1102 comes back as 118.11: the canvas returns with
    // 7740457 instead of the 7740472 it was made with. The comparison therefore uses the rounded
    // value.
    EXPECT_EQ(f.resolution, image_resolution_fixed(118.11, 1));
    EXPECT_EQ(f.background_mode & 7, 0);

    Canvas* g = make_canvas(imgtest_pattern(9, 4, false, true), 1, 1);
    EXPECT_EQ(export_to(g, path(L"g.png"), 0, 3), IMG_ERR_UNSUPPORTED);
    canvas_destroy(&g);

    std::vector<u8> b = imgtest_read_file(path(L"p.png"));
    // Changes the P of the signature and leaves the chunks intact, so the refusal can come from
    // the signature alone.
    b[1] = 'Q';
    Canvas* none = nullptr;
    EXPECT_EQ(import(put(L"bad.png", b), &none), Error_FioPngSignature);
    EXPECT_EQ(none, nullptr);
    // A file cut inside its image data fails with an error of its own, no canvas.
    b = imgtest_read_file(path(L"p.png"));
    // The closing IEND chunk takes 12 bytes and the checksum before it 4, so losing 30 also
    // removes 14 bytes of chunk data.
    b.resize(b.size() - 30);
    EXPECT_NE(import(put(L"cut.png", b), &none), 0u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ImageFiles, PngProfileTravelsWithTheCanvas)
{
    Canvas* c = make_canvas(imgtest_pattern(8, 8, false, false), 1, 0);
    ASSERT_NE(c->profile, nullptr);
    // Holds the profile beyond the destruction of the canvas, for the comparison with the one read
    // back.
    Blob* want = blob_retain(c->profile);
    ASSERT_EQ(export_to(c, path(L"icc.png"), 0, 0), 0u);
    canvas_destroy(&c);
    CanvasFormat f;
    Blob* got = nullptr;
    ASSERT_EQ(load(path(L"icc.png"), &f, nullptr, &got), 0u);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->size, want->size);
    EXPECT_EQ(memcmp(got->data, want->data, want->size), 0);
    blob_release(&got);
    blob_release(&want);
}

// ---- JPEG ----

TEST_F(ImageFiles, JpegDensityComponentsAndProfile)
{
    const std::vector<u8> colour = jpeg_bytes(40, 24, 3);
    ASSERT_FALSE(colour.empty());
    // The larger of the two densities counts: 300 of 300 and 72 per inch, 118 of 50 and 118 per
    // centimetre. With unit 0 the numbers are a mere aspect ratio, so they are ignored and 72 per
    // inch is used. The canvas's display unit stays 0 even for densities per centimetre.
    struct Case {
        u8 unit;
        u16 x, y;
        u32 resolution;
    } cases[] = {
        {1, 300, 72, image_resolution_fixed(300, 0)},
        {0, 300, 72, image_resolution_fixed(72, 0)},
        {2, 50, 118, image_resolution_fixed(118, 1)},
    };
    for (const Case& k : cases) {
        CanvasFormat f;
        ASSERT_EQ(load(put(L"d.jpg", with_jfif(colour, k.unit, k.x, k.y)), &f), 0u);
        EXPECT_EQ(f.resolution, k.resolution) << (int)k.unit;
        EXPECT_EQ(f.resolution_unit, 0);
        EXPECT_EQ(f.color_mode, 0);
        EXPECT_EQ(f.background_mode & 7, 1);
    }
    CanvasFormat f;
    ASSERT_EQ(load(put(L"g.jpg", jpeg_bytes(40, 24, 1)), &f), 0u);
    EXPECT_EQ(f.color_mode, 1);
    EXPECT_EQ(f.background_mode & 7, 1);

    Blob* profile = cms_working_profile_create(0);
    ASSERT_NE(profile, nullptr);
    Blob* got = nullptr;
    // Split in two, the profile has to be joined in sequence order and without the chunk headers
    // to match byte for byte.
    ASSERT_EQ(load(put(L"icc.jpg", with_icc(colour, profile, 2)), &f, nullptr, &got), 0u);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size, profile->size);
    EXPECT_EQ(memcmp(got->data, profile->data, profile->size), 0);
    blob_release(&got);
    blob_release(&profile);
}

TEST_F(ImageFiles, JpegOfAnotherColourModelIsRefusedAsSuch)
{
    // The frame header's component count (byte 9 after the SOF marker) and
    // precision (byte 4): other component counts are colour modes the
    // program does not open; other faults of the frame stay invalid data.
    const std::vector<u8> colour = jpeg_bytes(24, 16, 3);
    size_t sof = 0;
    // The search begins behind SOI and takes the first baseline frame marker, so an index of 0 can
    // serve as not found.
    for (size_t i = 2; i + 1 < colour.size(); i++)
        if (colour[i] == 0xFF && colour[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // Changing the count from 3 to 4 or 2 leaves the segment length at its old value. The colour
    // mode error is still expected, so the count has to be judged before that mismatch. The last
    // case writes back the 3 already there and shows that patching the byte alone does no harm.
    struct Case {
        size_t offset;
        u8 value;
        ErrorCode code;
    } cases[] = {
        {9, 4, Error_FioColorMode}, {9, 2, Error_FioColorMode}, {9, 0, JPEG_ERR_INVALID},
        {4, 12, JPEG_ERR_INVALID},  {9, 3, 0},
    };
    for (const Case& k : cases) {
        std::vector<u8> b = colour;
        b[sof + k.offset] = k.value;
        CanvasFormat f;
        EXPECT_EQ(load(put(L"m.jpg", b), &f), k.code) << k.offset << " " << (int)k.value;
    }
}

TEST_F(ImageFiles, JpegImportIsTheDecodersPictureForAnyWorkerCount)
{
    // The decoder's own picture of each file, clipped to the image; then the
    // imports with each worker count (the pool is started once per count).
    struct Picture {
        i32 w, h;
        std::vector<u32> px;
    };
    const u8 kinds[] = {3, 1};
    std::wstring paths[2];
    Picture want[2];
    for (u32 k = 0; k < 2; k++) {
        paths[k] = put(k ? L"w1.jpg" : L"w3.jpg", jpeg_bytes(150, 77, kinds[k]));
        want[k] = {150, 77, std::vector<u32>(150 * 77)};
        JpegImageInfo info = {};
        info.user = &want[k];
        JpegCodec* codec = nullptr;
        ASSERT_EQ(jpegdec_open(&codec, &info, 0, paths[k].c_str()), 0u);
        // The decoder hands over blocks that may reach past the image, since 150 x 77 is no
        // multiple of 8, so both loops stop at the image's edge. The stride counts pixels, not
        // bytes. The lambda captures nothing, as it is passed as a plain callback, and finds its
        // picture through the user pointer.
        ASSERT_EQ(jpegdec_decode(codec, [](void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride) {
                      Picture* pic = (Picture*)user;
                      for (i32 r = y; r < y + h && r < pic->h; r++)
                          for (i32 c = x; c < x + w && c < pic->w; c++)
                              pic->px[(size_t)r * pic->w + c] = px[(size_t)(r - y) * stride + (c - x)];
                  }),
                  0u);
        jpegdec_close(&codec);
        // A profile found while opening is left in info and stays with the caller after the codec
        // is closed.
        blob_release(&info.icc_profile);
    }
    std::vector<u8> first[2];
    for (i32 n : {1, 2, 3, 8}) {
        SCOPED_TRACE(n);
        start(n);
        for (u32 k = 0; k < 2; k++) {
            const u8 components = kinds[k];
            SCOPED_TRACE(testing::Message() << (int)components << " components");
            Canvas* c = nullptr;
            ASSERT_EQ(import(paths[k], &c), 0u);
            const Pixels8 got = layer_pixels(c);
            canvas_destroy(&c);
            for (i32 y = 0; y < 77; y++)
                for (i32 x = 0; x < 150; x++) {
                    const u32 v = want[k].px[(size_t)y * 150 + x];
                    const u8* g = got.at(x, y);
                    // The decoder's pixel is 0x00RRGGBB, whereas the canvas bytes run blue, green,
                    // red, alpha. For a grey file one channel is enough to compare.
                    const bool same = components == 1 ? g[0] == (u8)(v >> 16)
                                                      : g[0] == (u8)v && g[1] == (u8)(v >> 8) && g[2] == (u8)(v >> 16);
                    ASSERT_TRUE(same && g[3] == 255) << x << "," << y;
                }
            // The run with one worker sets the reference; the later counts must reproduce it
            // exactly.
            if (first[k].empty()) first[k] = got.bgra;
            EXPECT_EQ(got.bgra, first[k]);
        }
    }
}

TEST_F(ImageFiles, ExportsAreTheSameForAnyWorkerCount)
{
    // The worker count is the outer loop: the pool is started once per count,
    // not once per file (each export and import is on its own canvas).
    const wchar_t* const names[] = {L"n.bmp", L"n.tga", L"n.png", L"n.psd", L"n.psb"};
    // Indexed by file type and by grey, each slot is filled in the first round and compared in the
    // rounds after it.
    std::vector<u8> first[5][2];
    Pixels8 first_back[5][2];
    for (i32 n : {1, 2, 3, 8}) {
        SCOPED_TRACE(n);
        start(n);
        for (u32 f = 0; f < 5; f++)
            for (u8 grey : {0, 1}) {
                const wchar_t* name = names[f];
                SCOPED_TRACE(testing::Message() << (char)name[2] << " grey " << (int)grey);
                // Several tile rows and a partial tile column.
                Canvas* c = make_canvas(imgtest_pattern(301, 170, true, grey), 0, grey);
                ASSERT_NE(c, nullptr);
                ASSERT_EQ(export_to(c, path(name), EXPORT_OPTION_RGBA, EXPORT_OPTION_GREY_ALPHA), 0u);
                canvas_destroy(&c);
                // The file read back; BMP and TGA files byte for byte (PNG
                // and PSD files carry the canvas's profile, whose header
                // holds its time of making).
                Canvas* back = nullptr;
                ASSERT_EQ(import(path(name), &back), 0u);
                const Pixels8 pixels = layer_pixels(back);
                canvas_destroy(&back);
                const std::vector<u8> file = imgtest_read_file(path(name));
                if (first[f][grey].empty()) first[f][grey] = file, first_back[f][grey] = pixels;
                EXPECT_TRUE(imgtest_same(pixels, first_back[f][grey]));
                // The third character of the name tells the formats apart: b and t are compared as
                // files, while png, psd and psb share the p and are compared by their pixels
                // alone.
                if (name[2] != L'p') {
                    EXPECT_EQ(file, first[f][grey]);
                }
            }
    }
}

TEST_F(ImageFiles, TruncatedJpegStillOpens)
{
    std::vector<u8> file = jpeg_bytes(64, 64, 3);
    // Two thirds keep the headers and the first part of the scan, so the size is known and the
    // upper rows can be decoded.
    file.resize(file.size() * 2 / 3);
    CanvasFormat f;
    Pixels8 got;
    ASSERT_EQ(load(put(L"cut.jpg", file), &f, &got), 0u);
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 64);
    // The top rows were decoded.
    const Pixels8 image = imgtest_pattern(64, 64, false, false);
    // The point lies in the first row of blocks, well before the cut. The tolerance allows for the
    // loss of JPEG coding.
    EXPECT_NEAR(got.at(10, 2)[0], image.at(10, 2)[0], 24);
}

// ---- thumbnails ----

TEST_F(ImageFiles, JpegTooLargeForItsBytesIsRefused)
{
    // A frame header claiming 60000 x 60000 in a file of a few kilobytes
    // makes neither a canvas nor a preview of that size.
    std::vector<u8> file = jpeg_bytes(64, 64, 3);
    size_t sof = 2;
    while (sof + 9 < file.size() && !(file[sof] == 0xFF && file[sof + 1] == 0xC0)) sof++;
    // The search also ends when nothing is found; this check tells the two apart and ensures that
    // the bytes patched below exist.
    ASSERT_LT(sof + 9, file.size());
    // Height sits 5 bytes after the marker's start and width 7, both big-endian: 60000 is 0xEA60,
    // stored as 0xEA, 0x60. At 4 bytes a pixel such a picture would need 14.4 GB.
    for (size_t at : {sof + 5, sof + 7}) {
        file[at] = 60000 >> 8;
        file[at + 1] = 60000 & 255;
    }
    const std::wstring p = put(L"huge.jpg", file);
    Canvas* c = nullptr;
    EXPECT_EQ(import(p, &c), JPEG_ERR_INVALID);
    EXPECT_EQ(c, nullptr);
    Thumb t(p, 64);
    EXPECT_EQ(t.run(), JPEG_ERR_INVALID);
    EXPECT_EQ(t.job.thumb_image, nullptr);
}

// The budget hook is a plain function without a context argument, so the tests pass their limit
// through this variable. It keeps its value between tests and has to be set before a thumbnail
// runs.
u64 thumb_limit = ~0ull;
// Stands in for the service's accounting: the total is just the bytes of this request, so the
// outcome depends on the file's size and the limit alone.
void test_budget(FileJob*, u64 bytes, u64* limit, u64* total)
{
    *limit = thumb_limit;
    *total = bytes;
}

TEST_F(ImageFiles, ThumbnailChecksAndBudget)
{
    // A BMP of 53 bytes is refused; one of 54 with a valid header passes.
    BmpSpec s;
    s.width = 1;
    s.height = 1;
    // Without pixels the file is exactly the two headers, 14 + 40 bytes. That it passes shows that
    // the check looks at the header and does not ask for the rows.
    std::vector<u8> b = bmp_bytes(s, {});
    ASSERT_EQ(b.size(), 54u);
    {
        Thumb t(put(L"ok.bmp", b), 64);
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_BMP].thumb_check(&t.job, 0), 0u);
        EXPECT_EQ(t.item.stage, THUMB_STAGE_COPIED);
    }
    b.pop_back();
    {
        Thumb t(put(L"short.bmp", b), 64);
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_BMP].thumb_check(&t.job, 0), IMG_ERR_UNSUPPORTED);
    }
    std::vector<u8> tga = tga_bytes(0, 10, 4, 4, 24, 0, std::vector<u8>(48, 0));
    {
        Thumb t(put(L"rle.tga", tga), 64);
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_TGA].thumb_check(&t.job, 0), IMG_ERR_UNSUPPORTED);
    }
    // Within the budget the copy is decoded; above it the file itself.
    const Pixels8 image = imgtest_pattern(64, 40, true, false);
    Canvas* c = make_canvas(image, 0, 0);
    struct Case {
        const wchar_t* name;
        u8 option;
    } files[] = {{L"t.bmp", 3}, {L"t.tga", 3}, {L"t.png", 3}};
    for (const Case& k : files) {
        ASSERT_EQ(export_to(c, path(k.name), k.option, 0), 0u);
        // A limit of 100 bytes is below the size of these files, so no copy in memory is made; the
        // preview must come out the same size either way.
        for (u64 limit : {~0ull, 100ull}) {
            SCOPED_TRACE(testing::Message() << (char)k.name[2] << " " << limit);
            thumb_limit = limit;
            thumb_service_hooks.budget_charge = test_budget;
            // For an edge of 16 the halving goes 64, 32, 16 and, along with it, 40, 20, 10. It
            // ends there, as 16 is less than twice the edge.
            Thumb t(path(k.name), 16);
            ASSERT_EQ(t.run(), 0u);
            EXPECT_EQ(t.item.stage, THUMB_STAGE_DECODED);
            EXPECT_EQ(t.job.copy_stream != nullptr, limit != 100);
            ASSERT_NE(t.item.result, nullptr);
            // 64 x 40 halved twice (the width stays at least twice 16).
            EXPECT_EQ(t.item.result->width, 16);
            EXPECT_EQ(t.item.result->height, 10);
        }
    }
    canvas_destroy(&c);
}

TEST_F(ImageFiles, JpegPreviewDecodesReduced)
{
    // Large enough for the strongest reduction: 4000 x 3000 at one eighth is 500 x 375. As 500 is
    // less than twice 256, the preview is not halved further and stays larger than the edge asked
    // for.
    const std::vector<u8> big = jpeg_bytes(4000, 3000, 1, 50);
    ASSERT_FALSE(big.empty());
    const std::wstring p = put(L"big.jpg", big);
    for (u64 limit : {~0ull, 1000ull}) {
        thumb_limit = limit;
        thumb_service_hooks.budget_charge = test_budget;
        Thumb t(p, 256);
        ASSERT_EQ(t.run(), 0u);
        EXPECT_EQ(t.item.stage, THUMB_STAGE_DECODED);
        EXPECT_EQ(t.job.copy_stream != nullptr, limit != 1000);
        ASSERT_NE(t.item.result, nullptr);
        EXPECT_EQ(t.item.result->width, 500);
        EXPECT_EQ(t.item.result->height, 375);
        // A pixel of the preview is the average of its source block.
        const Pixels8 image = imgtest_pattern(4000, 3000, false, true);
        u32 sum = 0;
        for (i32 y = 0; y < 8; y++)
            for (i32 x = 0; x < 8; x++) sum += image.at(2000 + x, 1600 + y)[0];
        // Preview pixel (250, 200) stands for the source block from (2000, 1600), 8 by 8, so the
        // sum is divided by 64. Offset 2 is the red byte of the 4-byte pixel. The tolerance of 12
        // covers the coding loss at quality 50.
        EXPECT_NEAR(imgbuf_row(t.item.result, 200)[4 * 250 + 2], sum / 64, 12);
    }
}

// ---- dispatch and faults ----

TEST_F(ImageFiles, UnknownTypesAreRefusedBeforeAnyByte)
{
    FileJob job;
    file_job_init(&job);
    file_job_set_path(&job, path(L"x.gif").c_str());
    EXPECT_EQ(image_file_read(&job, path(L"x.gif").c_str()), Error_FioUnknownExtension);
    EXPECT_EQ(image_file_write(&job, path(L"x.gif").c_str()), Error_FioUnknownExtension);
    // No file was opened on either way: the type is decided from the extension alone.
    EXPECT_EQ(job.file, nullptr);
    // Entry 0 of the table has no check function, so the pointer must be tested before a call
    // through it.
    EXPECT_EQ(thumbnail_readers[0].thumb_check, nullptr);
    file_job_release(&job);
}

TEST_F(ImageFiles, EveryWriterReportsAFailedWrite)
{
    // One canvas serves all twelve combinations of format and fault, so no round may free it.
    Canvas* c = make_canvas(imgtest_pattern(300, 200, true, false), 0, 0);
    const std::vector<u8> jpeg = jpeg_bytes(300, 200, 3);
    for (const wchar_t* name : {L"f.bmp", L"f.tga", L"f.png", L"f.jpg", L"f.psd", L"f.psb"}) {
        for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_DISK_FULL}) {
            SCOPED_TRACE(testing::Message() << (char)name[2] << " " << kind);
            FileOsFault fault = {};
            fault.kind = kind;
            // Both settings are filled in for either kind: the first write to fail, or 1000 bytes
            // until the disk is full. The filter limits the fault to the file under test.
            fault.nth_write = 1;
            fault.error = ERROR_WRITE_FAULT;
            fault.byte_budget = 1000;
            fault.path_filter = name;
            FileJob job;
            file_job_init(&job);
            file_job_set_path(&job, path(name).c_str());
            job.canvas = c;
            // The JPEG writer stores data that is already encoded, so its stream is filled
            // beforehand, while no fault is armed.
            if (job.file_type == FILE_TYPE_JPEG) {
                job.chunk_stream = memstream_create(MEMSTREAM_SECTOR_MAX, false);
                memstream_write(job.chunk_stream, jpeg.data(), (u32)jpeg.size());
            }
            fileos_fault_arm(&fault);
            ErrorCode e = image_file_write(&job, path(name).c_str());
            // Data may still be written on closing, so the file is closed while the fault is
            // armed, and an error from there counts if the writer itself returned 0.
            const ErrorCode closed = job.file ? file_close(&job.file) : 0;
            // Read before disarming. It proves that the injected fault was reached, so that an
            // unrelated error cannot pass for the expected one.
            const int triggered = fileos_fault_triggered();
            fileos_fault_disarm();
            if (!e) e = closed;
            EXPECT_TRUE(triggered);
            EXPECT_NE(e, 0u);
            // The canvas is only lent to the job; it is detached before the release because the
            // next round uses it again.
            job.canvas = nullptr;
            file_job_release(&job);
        }
    }
    canvas_destroy(&c);
}

} // namespace
