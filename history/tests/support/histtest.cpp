/*
 * Builds a history step with seeded random content and checks that a second step, read back from
 * the first one's file, holds the same. histtest_build_step draws its random tiles and payload
 * from one generator, so a seed with the same w and h repeats the same step. histtest_step_for
 * then makes the empty step to read into, and histtest_expect_same compares the two, adding each
 * decoded tile delta to the before side to get the after side. The environment must have run
 * first, since it starts the I/O, the tile pools and the tables, and installs the tag conversions.
 * Tile blocks stay owned by the HistTestStep and carry a count in their first byte, so the real
 * byte is kept in the snapshot entry.
 */
#include "history/tests/support/histtest.h"
#include "history/tests/support/storetest.h"

#include <cstring>

#include "document/tilegrid.h"
#include "foundation/afio.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tilecode.h"
#include "pixel/tilepool.h"
#include "pixel/pixel_format.h"

namespace {

// The index is the layer type. Slot 0 only fills the gap, and the lookups below run from 1 to 13,
// so a new tag needs those bounds changed too.
const char* const layer_tags[] = {"", "mask", "lmsk", "fold", "norm", "patt", "liwk", "shap",
                                  "text", "ngrd", "pers", "grid", "symm", "rulr"};
const char* const effect_colour_tags[] = {"norm", "vivd", "deep", "mult", "ver1"};

// Small numbered tags: two letters and the number.
u32 numbered(char a, char b, u32 n) { return (u32)a | ((u32)b << 8) | ((n + 1) << 16); }
// Inverse of numbered, or -1 for a tag with other letters or an empty upper half. The number is
// stored plus one so that 0 still leaves a mark: 'b', 'm', 2 gives 0x00036d62, whose upper half 3
// comes back as 2.
i32 unnumbered(char a, char b, u32 tag)
{
    if ((tag & 0xff) != (u32)a || ((tag >> 8) & 0xff) != (u32)b || (tag >> 16) == 0) return -1;
    return (i32)(tag >> 16) - 1;
}

// The entries are positional and come in pairs, number to tag and then tag to number, so their
// order must follow the members of HistoryTagOps. For the tables of names, an unknown number gives
// tag 0 and an unknown tag gives -1.
const HistoryTagOps test_tags = {
    [](u32 t) { return t >= 1 && t <= 13 ? histtest_tag(layer_tags[t]) : 0u; },
    [](u32 tag) -> i32 {
        for (i32 i = 1; i <= 13; i++)
            if (histtest_tag(layer_tags[i]) == tag) return i;
        return -1;
    },
    [](u32 n) -> i32 { return n >= 1 && n <= 13 ? (i32)n : -1; },
    [](u32 m) { return numbered('b', 'm', m); },
    [](u32 tag) { return unnumbered('b', 'm', tag); },
    [](u32 a) { return numbered('a', 't', a); },
    [](u32 tag) { return unnumbered('a', 't', tag); },
    [](u32 e) { return numbered('e', 'f', e); },
    [](u32 tag) { return unnumbered('e', 'f', tag); },
    [](u32 m) { return m < 5 ? histtest_tag(effect_colour_tags[m]) : 0u; },
    [](u32 tag) -> i32 {
        for (i32 i = 0; i < 5; i++)
            if (histtest_tag(effect_colour_tags[i]) == tag) return i;
        return -1;
    },
};

const PixelFormat* format_of(u32 id) { return snapshot_pixel_format(id); }

// A random side: 0 empty, 1 value, 2 block.
SnapshotEntry make_side(HistTestStep& t, PixRng& rng, u32 format, i16 column, int kind)
{
    // Zeroed, so kind 0 returns as an empty side with no state, value or first byte.
    SnapshotEntry e{};
    e.kind = SNAP_TILE;
    e.column = column;
    if (kind == 1) {
        e.content.value = pixtest_random_pixel(rng, format);
        // A random pixel can come out as 0; the side is then marked empty, not solid, because a
        // solid tile of value 0 is not a state of its own here.
        e.state = e.content.value ? TILE_SOLID : 0;
        e.first_byte = (u8)e.content.value;
    } else if (kind == 2) {
        const PixelFormat* pf = format_of(format);
        void* b = pf->tile_alloc(0);
        pixtest_random_pixels(b, 1024, rng, format);
        // The step takes ownership here, together with the format, because the destructor needs
        // the format to find the matching tile_free.
        t.blocks.push_back({b, format});
        e.state = TILE_BLOCK;
        e.content.block = b;
        // The real first byte has to be saved before the next line overwrites it with a count from
        // 2 to 201. side_pixel puts it back when pixel 0 is compared.
        e.first_byte = ((u8*)b)[0];
        ((u8*)b)[0] = (u8)(2 + rng.below(200)); // the block carries its count
    }
    return e;
}

// Gives about four in five tiles of the action's rectangle a random after side and, if two_sided,
// a before side. The action's rectangle and pixel format must be set before the call, since the
// snapshots are created from the action alone. A failed ASSERT leaves only this function, not the
// caller.
void fill_snapshots(HistTestStep& t, HistoryAction* a, PixRng& rng, bool two_sided)
{
    a->snap_after = tile_snapshot_create(a, false);
    ASSERT_NE(nullptr, a->snap_after);
    if (two_sided) {
        a->snap_before = tile_snapshot_create(a, false);
        ASSERT_NE(nullptr, a->snap_before);
    }
    TileSnapshot* after = a->snap_after;
    for (i32 r = 0; r < tile_snapshot_rows(after); r++)
        for (i32 c = after->first_column; c < after->end_column; c++) {
            // The skip applies to both sides at once. Entry i of a before row and entry i of the
            // after row therefore belong to the same column, which histtest_expect_same relies on
            // when it reads them by index.
            if (rng.below(5) == 0) continue; // untouched tile
            // Both kinds are drawn independently, so all nine pairs of empty, value and block can
            // occur. The before kind is drawn even when only the after side is recorded.
            int bk = (int)rng.below(3), ak = (int)rng.below(3);
            if (two_sided) {
                SnapshotEntry eb = make_side(t, rng, a->fields.pixel.coltype, (i16)c, bk);
                ASSERT_EQ(0u, tile_snapshot_append(a->snap_before, r, &eb));
            }
            SnapshotEntry ea = make_side(t, rng, a->fields.pixel.coltype, (i16)c, ak);
            ASSERT_EQ(0u, tile_snapshot_append(after, r, &ea));
        }
}

void expect_pixel_fields(const HistoryAction* w, const HistoryAction* r)
{
    EXPECT_EQ(w->fields.pixel.laytkey, r->fields.pixel.laytkey);
    EXPECT_EQ(w->fields.pixel.refid, r->fields.pixel.refid);
    EXPECT_EQ(w->fields.pixel.coltype, r->fields.pixel.coltype);
    EXPECT_EQ(0, std::memcmp(&w->modrc, &r->modrc, sizeof(Rect)));
}

// Pixel i of a recorded side, with the block's real first byte.
u64 side_pixel(const SnapshotEntry* e, u32 i, u32 bpp)
{
    // A missing side reads as 0, and a side without a block has the same value at every pixel.
    if (!e || !(e->state & TILE_BLOCK)) return e ? e->content.value : 0;
    u64 p = pixtest_load(e->content.block, (i32)i, bpp);
    // Only pixel 0 contains the count byte. A stored 0xaabbcc4e with first_byte 0x12 reads as
    // 0xaabbcc12.
    if (i == 0) p = (p & ~0xffull) | e->first_byte;
    return p;
}

} // namespace

// Copies exactly four bytes, so the string must have at least four. On a little-endian machine the
// first letter lands in the low byte, the same layout numbered uses: "norm" gives 0x6d726f6e.
u32 histtest_tag(const char* four)
{
    u32 t = 0;
    std::memcpy(&t, four, 4);
    return t;
}

void HistoryFileEnvironment::SetUp()
{
    ASSERT_EQ(0, afio_init());
    ASSERT_EQ(0, tilepool_init());
    ASSERT_EQ(0, history_tables_init());
    // Only the pointer is passed, which is fine for the whole run because test_tags has static
    // lifetime.
    history_set_tag_ops(&test_tags);
}

void HistoryFileEnvironment::TearDown()
{
    // Ends the parts in the reverse order of SetUp.
    history_tables_term();
    tilepool_term();
    afio_exit();
}

HistTestStore::HistTestStore()
{
    history_store_set_root(dir.path().c_str());
    CreateDirectoryW((dir.path() + L"\\" + folder).c_str(), nullptr);
}

// Names of the plain files in the document folder, in whatever order the file system lists them,
// so callers should not depend on the order. An unreadable folder gives an empty list.
std::vector<std::wstring> HistTestStore::files() const
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((dir.path() + L"\\" + folder + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    // FindFirstFileW has already delivered an entry, so the test for more comes at the end of the
    // loop.
    do {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return out;
}

HistTestStep::~HistTestStep()
{
    // The step is null if building stopped before the session was made. Its file is discarded
    // first, while both the step and its history still exist.
    if (step) {
        history_step_file_discard(history, step);
        history_session_destroy(step);
    }
    // The blocks go back after the session whose entries point at them, to the pool index 0 they
    // were taken from.
    for (auto& b : blocks) format_of(b.second)->tile_free(0, b.first);
    history_free(history);
}

void HistTestStep::reset_writer() { storetest_reset_writer(step); }

void histtest_build_step(HistTestStep& t, const HistTestStore& store, u64 seed, i32 w, i32 h)
{
    PixRng rng(seed);
    t.history = history_create(false);
    ASSERT_NE(nullptr, t.history);
    CanvasHistory* hist = t.history;
    for (int i = 0; i < 16; i++) hist->uuid[i] = (u8)(0x30 + i);
    // Must equal the folder HistTestStore created on disk, as the step file is placed by this
    // name.
    wcscpy(hist->folder, store.folder.c_str());
    hist->last_step_id = 41;
    hist->base_step_id = 12;
    hist->sequence = 9;
    HistorySession* s = history_session_create(hist, HST_BRUSH);
    ASSERT_NE(nullptr, s);
    t.step = s;
    s->tool_id = 17;
    // Two characters outside ASCII make a name that loses its wide characters on the way fail the
    // comparison.
    ASSERT_EQ(0, history_session_set_name(s, L"Brush \x65e5\x672c"));
    s->layer_before = 5;
    s->layer_after = 6;
    s->has_selected = 1;
    s->edit_target = 1;
    s->sel_records = memstream_create(256, true);
    const u8 sel[16] = {5, 0, 0, 0, 1, 1, 0, 0, 9, 0, 0, 0, 0, 1, 0, 0};
    // histtest_expect_same checks for this length of 16 as a literal, so change both together.
    memstream_write(s->sel_records, sel, 16);

    HistoryAction* brush = history_action_create(HAT_BRUSH);
    brush->layid = 5;
    brush->layvis = 1;
    brush->laysel = 1;
    brush->props_before = 3;
    brush->content_before = 4;
    brush->content_after = s->step_id;
    brush->modrcf = 1;
    // With w = 3 and h = 2 this is {-40, 10, 49, 71}. No side falls on a multiple of 32 for any w
    // and h, so the edge tiles are partly covered, and the negative start gives negative columns.
    brush->modrc = Rect{-40, 10, -40 + 32 * w - 7, 10 + 32 * h - 3};
    brush->fields.pixel.laytkey = 4;
    brush->fields.pixel.refid = 5;
    brush->fields.pixel.coltype = 0;
    brush->fields.pixel.undolastst = 0x81;
    brush->fields.pixel.undolastpt[0] = 1.5;
    brush->fields.pixel.redolastpt[1] = -2.25;
    fill_snapshots(t, brush, rng, true);
    history_session_add_action(s, brush);

    HistoryAction* text = history_action_create(HAT_LAYNEW);
    text->layid = 77;
    text->modrcf = 1;
    text->modrc = Rect{0, 0, 100, 20};
    text->fields.desc.laytkey = 8;
    text->fields.desc.blendkey = 3;
    text->fields.desc.opacity = 200;
    text->fields.desc.lock[2] = 1;
    text->fields.desc.lv = 2;
    text->fields.desc.visible = 1;
    text->fields.desc.second.text.hlen = 3.25;
    text->fields.desc.second.text.layout = 1;
    text->fields.desc.second.text.aaf = 0;
    history_session_add_action(s, text);

    HistoryAction* attr = history_action_create(HAT_LAYUATTR);
    attr->fields.attr.attrkey = 5;
    attr->fields.attr.cnt = 2;
    // Between 3000 and 42999 bytes. They are drawn after the brush tiles, so the length and
    // content depend on w and h as well as on the seed.
    std::vector<u8> bytes(3000 + rng.below(40000));
    for (u8& b : bytes) b = (u8)rng.next();
    memstream_write(attr->payload, bytes.data(), (u32)bytes.size());
    history_session_add_action(s, attr);

    HistoryAction* save = history_action_create(HAT_CVSAVE);
    save->fields.cvsave.bitscb = 3;
    save->fields.cvsave.effcolkey = 2;
    save->fields.cvsave.bgm = 1;
    save->cvsave_bits = (u8*)mem_alloc_moderated(6);
    save->cvsave_bits_size = 6;
    const u8 bits[6] = {0x05, 0x80, 0x01, 0x02, 0x00, 0xff};
    std::memcpy(save->cvsave_bits, bits, 6);
    history_session_add_action(s, save);

    HistoryAction* ruler = history_action_create(HAT_LAYUPROP);
    ruler->layid = 31;
    // The reader's check expects laynum 3 and divcnt 4 back as literals, and 0 for mrgn[0], so
    // these values and that check belong together.
    ruler->fields.rulerprops.namef = 1;
    ruler->fields.rulerprops.laynum = 3;
    ruler->fields.rulerprops.mrgn[0] = 9; // group not flagged: not written
    ruler->fields.rulerprops.symmf = 1;
    ruler->fields.rulerprops.divcnt = 4;
    memstream_write(ruler->payload, "ruler", 5);
    history_session_add_action(s, ruler);

    HistoryAction* mask = history_action_create(HAT_PAINT);
    mask->layid = 2;
    mask->modrcf = 1;
    mask->modrc = Rect{0, 0, 64, 70};
    mask->fields.pixel.laytkey = 1;
    mask->fields.pixel.refid = 2;
    mask->fields.pixel.coltype = 2;
    // One-sided: snap_before stays null, so the comparison starts from 0 and each delta must equal
    // the after side itself.
    fill_snapshots(t, mask, rng, false);
    history_session_add_action(s, mask);

    // Comes last, after every payload has been written and every action added.
    ASSERT_EQ(0, history_step_seal_payloads(s));
}

// Names the written step's file and parses that name again, so ids, sequence and type come from
// the name alone. All else stays zero, and a field the reader fails to fill shows up as a
// difference instead of matching by accident. The caller gets the one reference; the step is not
// linked into the history's list here.
HistorySession* histtest_step_for(CanvasHistory* history, const HistorySession* written)
{
    wchar_t name[96];
    history_step_file_name(written, true, name, 96);
    HistorySession* r = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    wchar_t letter = 0;
    EXPECT_TRUE(history_parse_step_name(name, &r->step_id, &r->parent_id, &r->sequence, &letter));
    r->session_type = (u32)history_step_kind_type(letter);
    r->history = history;
    r->refcount = 1;
    return r;
}

// Walks both action lists side by side and picks the extra checks by the written action's type.
// Several expected values are literals from histtest_build_step, so it fits only steps built
// there.
void histtest_expect_same(const HistorySession* w, const HistorySession* r)
{
    EXPECT_EQ(0, r->invalid);
    EXPECT_EQ(w->session_type, r->session_type);
    EXPECT_EQ(w->tool_id, r->tool_id);
    EXPECT_EQ(w->layer_before, r->layer_before);
    EXPECT_EQ(w->layer_after, r->layer_after);
    EXPECT_EQ(w->has_selected, r->has_selected);
    EXPECT_EQ(w->edit_target, r->edit_target);
    EXPECT_EQ(w->data_size, r->data_size);
    ASSERT_NE(nullptr, r->name);
    EXPECT_STREQ(w->name, r->name);
    ASSERT_NE(nullptr, r->sel_records);
    u64 sel_size = 0;
    memstream_get_size(r->sel_records, &sel_size);
    EXPECT_EQ(16u, sel_size);
    // Must be fatal: the loop below ends on the written list only and would run past the end of a
    // shorter read list.
    ASSERT_EQ(w->actions.count, r->actions.count);
    const HistoryAction* a = (const HistoryAction*)w->actions.first;
    const HistoryAction* b = (const HistoryAction*)r->actions.first;
    for (; a; a = a->next, b = b->next) {
        SCOPED_TRACE(history_action_types[a->type].name);
        EXPECT_EQ(a->type, b->type);
        EXPECT_EQ(a->layid, b->layid);
        EXPECT_EQ(a->props_before, b->props_before);
        EXPECT_EQ(a->content_before, b->content_before);
        EXPECT_EQ(a->content_after, b->content_after);
        EXPECT_EQ(a->payload_len, b->payload_len);
        if (a->payload_len) {
            std::vector<u8> x(a->payload_len), y(a->payload_len);
            // Both streams are rewound because writing or an earlier read may have left them at
            // another position.
            memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
            memstream_seek(b->payload, 0, STREAM_ORIGIN_SET);
            EXPECT_EQ(0u, memstream_read(a->payload, x.data(), (u32)x.size()));
            EXPECT_EQ(0u, memstream_read(b->payload, y.data(), (u32)y.size()));
            EXPECT_EQ(x, y);
        }
        switch (a->type) {
        case HAT_LAYNEW:
            EXPECT_EQ(a->fields.desc.laytkey, b->fields.desc.laytkey);
            EXPECT_EQ(a->fields.desc.blendkey, b->fields.desc.blendkey);
            EXPECT_EQ(a->fields.desc.opacity, b->fields.desc.opacity);
            EXPECT_EQ(a->fields.desc.lock[2], b->fields.desc.lock[2]);
            EXPECT_EQ(a->fields.desc.second.text.hlen, b->fields.desc.second.text.hlen);
            EXPECT_EQ(0, b->fields.desc.second.text.aaf); // written 0, not the preset 1
            break;
        case HAT_LAYUATTR:
            EXPECT_EQ(a->fields.attr.attrkey, b->fields.attr.attrkey);
            EXPECT_EQ(a->fields.attr.cnt, b->fields.attr.cnt);
            break;
        case HAT_CVSAVE:
            EXPECT_EQ(a->fields.cvsave.effcolkey, b->fields.cvsave.effcolkey);
            ASSERT_EQ(6u, b->cvsave_bits_size);
            EXPECT_EQ(0, std::memcmp(a->cvsave_bits, b->cvsave_bits, 6));
            break;
        case HAT_LAYUPROP:
            EXPECT_EQ(3u, b->fields.rulerprops.laynum);
            EXPECT_EQ(4u, b->fields.rulerprops.divcnt);
            EXPECT_EQ(0, b->fields.rulerprops.mrgn[0]); // its group was not written
            break;
        case HAT_BRUSH:
            EXPECT_EQ(a->fields.pixel.undolastst, b->fields.pixel.undolastst);
            EXPECT_EQ(a->fields.pixel.undolastpt[0], b->fields.pixel.undolastpt[0]);
            EXPECT_EQ(a->fields.pixel.redolastpt[1], b->fields.pixel.redolastpt[1]);
            // A brush action has the last-point fields in addition to everything a paint action
            // has, so it goes on into the tile check.
            [[fallthrough]];
        case HAT_PAINT: {
            expect_pixel_fields(a, b);
            const PixelFormat* pf = format_of(a->fields.pixel.coltype);
            const u32 bpp = pf->bytes_per_pixel;
            // The reader leaves a single coded snapshot in snap_swap, in place of the separate
            // before and after sides of the written action.
            ASSERT_NE(nullptr, b->snap_swap);
            EXPECT_EQ(1, b->coded);
            // 8192 bytes hold 1024 pixels of up to 8 bytes. The 16 spare bytes leave room to round
            // each pointer up to a 16-byte boundary: an address ending in 0x8 moves on by 8 bytes.
            std::vector<u8> delta(8192 + 16), scratch(16384 + 16);
            u8* dp = (u8*)(((uintptr_t)delta.data() + 15) & ~(uintptr_t)15);
            u16* sp = (u16*)(((uintptr_t)scratch.data() + 15) & ~(uintptr_t)15);
            for (i32 row = 0; row < tile_snapshot_rows(a->snap_after); row++) {
                u32 n = tile_snapshot_row_count(a->snap_after, row);
                ASSERT_EQ(n, tile_snapshot_row_count(b->snap_swap, row)) << "row " << row;
                for (u32 i = 0; i < n; i++) {
                    SnapshotEntry ea, eb, ed;
                    tile_snapshot_row_read(a->snap_after, row, i, &ea);
                    // Stays null for a one-sided action, and side_pixel then gives 0 for every
                    // pixel.
                    const SnapshotEntry* pb = nullptr;
                    if (a->snap_before) {
                        tile_snapshot_row_read(a->snap_before, row, i, &eb);
                        pb = &eb;
                    }
                    tile_snapshot_row_read(b->snap_swap, row, i, &ed);
                    ASSERT_EQ(ea.column, ed.column);
                    // before + delta == after, pixel by pixel.
                    for (u32 px = 0; px < 1024; px++) {
                        u64 d;
                        // One delta stands for the whole tile, so there is nothing to decode.
                        if (ed.kind == SNAP_DELTA_PIXEL) {
                            d = ed.content.value;
                        } else {
                            // The tile is decoded once, at pixel 0, and the later pixels read from
                            // the same buffer.
                            if (px == 0) {
                                ASSERT_TRUE(tile_delta_decode(pf, ed.content.code, ed.code_length, sp, dp));
                            }
                            d = pixtest_load(dp, (i32)px, bpp);
                        }
                        u64 sum = 0, before = side_pixel(pb, px, bpp), want = side_pixel(&ea, px, bpp);
                        pf->delta_add_clamped(&sum, &before, &d, 1);
                        // Limits the comparison to the bytes the format uses, 0xff for 1 byte and
                        // 0xffffffff for 4. Eight bytes need their own case because shifting a
                        // 64-bit value by 64 is undefined.
                        const u64 mask = bpp == 8 ? ~0ull : (1ull << (8 * bpp)) - 1;
                        ASSERT_EQ(want & mask, sum & mask)
                            << "row " << row << " column " << ea.column << " pixel " << px;
                        // The single delta has now been checked at pixel 0, and repeating it for
                        // the other 1023 pixels is skipped.
                        if (ed.kind == SNAP_DELTA_PIXEL) break;
                    }
                }
            }
            break;
        }
        default: break;
        }
    }
}
