// JPEG entropy decoding: Huffman decode tables, the bit reader over mapped
// windows of the stream, baseline and progressive block decoders, restart
// intervals with recovery from lost restart markers.
//
// Coefficients are stored per block as 64 signed 16-bit values in natural
// (row-major) order: the decoder places each at its zigzag position's
// natural index as it goes, so the transform needs no reordering pass.
#include "fileio/jpeg.h"

#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"

#include <emmintrin.h>
#include <string.h>

// ---- decode tables ----

void jpeg_huff_release(JpegHuffTable** var)
{
    JpegHuffTable* t = *var;
    *var = nullptr;
    if (t && InterlockedDecrement(&t->refs) == 0) mem_free(t);
}

// dht: class/id byte, 16 counts, symbols. Codes are canonical: the code value
// starts at 0, grows by one per code and doubles after each length.
ErrorCode jpeg_huff_build(JpegHuffTable** slots, const u8* dht)
{
    u32 tc = dht[0] >> 4, th = dht[0] & 15;
    if (tc > 1 || th > 3) return JPEG_ERR_INVALID;
    const u8* counts = dht + 1;
    const u8* symbols = dht + 17;
    // Pass 1: the longest code under each 8-bit prefix; refuse an over-full
    // code space.
    u8 longest[256] = {};
    u32 code = 0, n = 0;
    for (u32 len = 1; len <= 16; len++) {
        for (u32 i = 0; i < counts[len - 1]; i++, n++) {
            if (code >= (1u << len)) return JPEG_ERR_INVALID;
            u32 prefix = (code << (16 - len)) >> 8;
            if (len > longest[prefix]) longest[prefix] = (u8)len;
            code++;
        }
        code <<= 1;
    }
    if (n > 256) return JPEG_ERR_INVALID;
    // Second-level runs follow in prefix order; their starts must fit 12 bits.
    u16 run_start[256] = {};
    u32 total = 256;
    for (u32 p = 0; p < 256; p++)
        if (longest[p] > 8) {
            if (total > 0xFFF) return JPEG_ERR_INVALID;
            run_start[p] = (u16)total;
            total += 1u << (longest[p] - 8);
        }
    size_t entry_bytes = (sizeof(JpegHuffTable) + total * sizeof(u16) + 15) & ~(size_t)15;
    JpegHuffTable* t = (JpegHuffTable*)mem_alloc_zero(entry_bytes + (1u << JPEG_FAST_BITS) * sizeof(i32));
    if (!t) return ERR_NOMEM;
    t->refs = 1;
    t->count = total;
    // Pass 2: fill the entries.
    code = 0;
    n = 0;
    u32 last_prefix = 0, end_prefix = 0;  // the last code's first prefix, and the one after its span
    for (u32 len = 1; len <= 16; len++) {
        for (u32 i = 0; i < counts[len - 1]; i++, n++) {
            u32 c16 = code << (16 - len);
            u32 prefix = c16 >> 8;
            u16 entry = (u16)(((len - 1) << 12) | symbols[n]);
            last_prefix = prefix;
            end_prefix = prefix + 1;
            if (longest[prefix] <= 8) {
                u32 span = 1u << (8 - len);
                for (u32 k = 0; k < span; k++) t->entries[prefix + k] = entry;
                end_prefix = prefix + span;
            } else {
                // Every code under this prefix is longer than 8 bits; its
                // positions in the run are the m - 8 bits after the prefix.
                u32 m = longest[prefix];
                t->entries[prefix] = (u16)(((m - 1) << 12) | run_start[prefix]);
                u32 low = (c16 & 0xFF) >> (16 - m);
                u32 span = 1u << (m - len);
                for (u32 k = 0; k < span; k++) t->entries[run_start[prefix] + low + k] = entry;
            }
            code++;
        }
        code <<= 1;
    }
    // Bit patterns past the last code decode as symbol 0 with the longest
    // length in use, so garbage consumes bits instead of stalling.
    if (n) {
        u32 m = longest[last_prefix];
        u32 len8 = m > 8 ? 8 : m;
        for (u32 p = end_prefix; p < 256; p++) t->entries[p] = (u16)((len8 - 1) << 12);
        if (m > 8) {
            u32 run = run_start[last_prefix], size = 1u << (m - 8);
            for (u32 k = 0; k < size; k++)
                if (!t->entries[run + k]) t->entries[run + k] = (u16)((m - 1) << 12);
        }
    }
    i32* fast = (i32*)((u8*)t + entry_bytes);
    const u32 fb = JPEG_FAST_BITS;
    t->fast = fast;
    if (!tc) {
        // DC differences whose code and extra bits fit in JPEG_FAST_BITS
        // bits: value << 16 | bits used (else 0).
        for (u32 p = 0; p < (1u << fb); p++) {
            u16 e = t->entries[p >> (fb - 8)];
            if (e & 0x8000) continue;
            u32 len = (e >> 12) + 1, size = e & 15;
            if (len + size > fb) continue;
            i32 value = 0;
            if (size) {
                u32 extra = (p >> (fb - len - size)) & ((1u << size) - 1);
                value = extra < (1u << (size - 1)) ? (i32)extra - (1 << size) + 1 : (i32)extra;
            }
            fast[p] = (i32)((u32)value << 16) | (i32)(len + size);
        }
    }
    if (tc) {
        // Coefficients whose code and extra bits fit in JPEG_FAST_BITS bits
        // decode with one lookup, and so does end of block (flagged). Run/size
        // 0xF0 (sixteen zeros) and the rest keep the general path.
        for (u32 p = 0; p < (1u << fb); p++) {
            u16 e = t->entries[p >> (fb - 8)];
            if (e & 0x8000) continue;
            u32 len = (e >> 12) + 1, rs = e & 0xFF, size = rs & 15;
            if (rs == 0) {
                fast[p] = JPEG_FAST_EOB | (i32)len;
                continue;
            }
            if (!size || len + size > fb) continue;
            u32 extra = (p >> (fb - len - size)) & ((1u << size) - 1);
            i32 value = extra < (1u << (size - 1)) ? (i32)extra - (1 << size) + 1 : (i32)extra;
            fast[p] = (i32)((u32)value << 16) | (i32)((rs >> 4) << 8) | (i32)(len + size);
        }
    }
    JpegHuffTable** slot = tc ? &slots[4 + th] : &slots[th];
    jpeg_huff_release(slot);
    *slot = t;
    return 0;
}

// ---- bit reader ----

static ErrorCode reader_map(JpegBitReader* r, Stream* s)
{
    r->pos = 0;
    r->window = nullptr;
    r->avail = (u32)(r->left < r->window_size ? r->left : r->window_size);
    if (!r->avail) return 0;
    const void* p;
    ErrorCode e = stream_map_read(s, r->avail, &p);
    if (e == STREAM_ERR_EOF) {
        r->avail = 0;
        return 0;
    }
    if (e) {
        r->avail = 0;
        return e;
    }
    r->window = (const u8*)p;
    return 0;
}

ErrorCode jpeg_reader_start(JpegBitReader* r, Stream* s, u32 window, u64 data_size)
{
    memset(r->dc_pred, 0, sizeof r->dc_pred);
    r->bits = 0;
    r->count = 0;
    r->fill = 0;
    r->stopped = 0;
    // Read-ahead of the 64-bit buffer stays inside the window.
    r->window_size = window + 64;
    if (data_size) {
        r->left = data_size;
    } else {
        ErrorCode e = stream_remaining(s, &r->left);
        if (e) return e;
    }
    return reader_map(r, s);
}

ErrorCode jpeg_reader_advance(JpegBitReader* r, Stream* s)
{
    if (r->pos) {
        ErrorCode e = stream_map_read_commit(s, r->pos);
        if (e && e != STREAM_ERR_EOF) return e;
        r->left -= r->pos;
    }
    return reader_map(r, s);
}

// Fills the buffer to more than 56 bits. Stuffed FF 00 yields FF; a marker
// (FF then anything else) is left in the stream and 1 bits are fed instead,
// as they are past the data's end.
static void refill_slow(JpegBitReader* r)
{
    while (r->count <= 56) {
        u32 byte = 0xFF;
        if (r->pos < r->avail) {
            byte = r->window[r->pos];
            if (byte != 0xFF) {
                r->pos++;
            } else if (r->pos + 1 < r->avail) {
                u8 next = r->window[r->pos + 1];
                if (next == 0) {
                    r->pos += 2;
                } else {
                    r->fill++;
                    if (next < 0xD0 || next > 0xD7) r->stopped = 1;
                }
            } else if (r->pos + 1 == r->left) {
                r->pos++;
            }
        } else {
            r->fill++;
            if (r->pos >= r->left) r->stopped = 1;
        }
        r->bits |= (u64)byte << (56 - r->count);
        r->count += 8;
    }
}

// The common case takes eight bytes at once: when none of them is 0xFF (no
// stuffing, no marker), as many whole bytes as fit go in with one load.
static inline void refill(JpegBitReader* r)
{
    if (r->pos + 8 <= r->avail) {
        u64 w;
        memcpy(&w, r->window + r->pos, 8);
        u64 x = ~w;
        if (!((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)) {
            u32 n = (u32)(64 - r->count) >> 3;
            u32 low = 64 - (u32)r->count - 8 * n;  // 0 to 7 bits below the new bytes
            r->bits |= (__builtin_bswap64(w) >> r->count) & (~0ull << low);
            r->pos += n;
            r->count += (i32)(8 * n);
            return;
        }
    }
    refill_slow(r);
}

// A scan whose data has ended has nothing more to give: its remaining MCU
// rows are left unallocated (they come out flat grey) instead of being
// decoded from fill bits, so a tiny file that announces a huge image costs
// neither time nor memory.
static inline bool exhausted(const JpegBitReader* r) { return r->stopped && r->fill > 64; }

static inline u32 get_bits(JpegBitReader* r, int n)
{
    if (!n) return 0;
    if (r->count < n) refill(r);
    u32 v = (u32)(r->bits >> (64 - n));
    r->bits <<= n;
    r->count -= n;
    return v;
}

static inline i32 extend(u32 v, int n) { return v < (1u << (n - 1)) ? (i32)v - (1 << n) + 1 : (i32)v; }

static inline i32 receive_extend(JpegBitReader* r, int n) { return n ? extend(get_bits(r, n), n) : 0; }

static inline u32 decode(JpegBitReader* r, const JpegHuffTable* t)
{
    if (r->count < 16) refill(r);
    u32 e = t->entries[r->bits >> 56];
    if (e & 0x8000) {
        u32 m = (e >> 12) + 1;
        u32 idx = (e & 0xFFF) + (u32)((r->bits >> (64 - m)) & ((1u << (m - 8)) - 1));
        e = idx < t->count ? t->entries[idx] : 0;
    }
    u32 len = ((e >> 12) & 15) + 1;
    r->bits <<= len;
    r->count -= (i32)len;
    return e & 0xFF;
}

// ---- block decoders ----

// The reader's buffer, count and position held in registers for one block:
// the refills happen at the same points as with the reader's own functions
// (so the same bytes are taken, and the same fill bits fed at the end).
struct LocalReader {
    JpegBitReader* r;
    u64 bits;
    i32 count;
    u32 pos;
    const u8* window;
    u32 avail;

    explicit LocalReader(JpegBitReader* reader)
        : r(reader), bits(reader->bits), count(reader->count), pos(reader->pos), window(reader->window),
          avail(reader->avail)
    {
    }
    void store() const
    {
        r->bits = bits;
        r->count = count;
        r->pos = pos;
    }
    // As refill(): eight bytes at once when none is 0xFF, else byte by byte.
    inline void refill()
    {
        if (pos + 8 <= avail) {
            u64 w;
            memcpy(&w, window + pos, 8);
            u64 x = ~w;
            if (!((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)) {
                u32 n = (u32)(64 - count) >> 3;
                u32 low = 64 - (u32)count - 8 * n;
                bits |= (__builtin_bswap64(w) >> count) & (~0ull << low);
                pos += n;
                count += (i32)(8 * n);
                return;
            }
        }
        store();
        refill_slow(r);
        bits = r->bits;
        count = r->count;
        pos = r->pos;
    }
    inline u32 get_bits(int n)
    {
        if (!n) return 0;
        if (count < n) refill();
        u32 v = (u32)(bits >> (64 - n));
        bits <<= n;
        count -= n;
        return v;
    }
    inline u32 decode(const JpegHuffTable* t)
    {
        if (count < 16) refill();
        u32 e = t->entries[bits >> 56];
        if (e & 0x8000) {
            u32 m = (e >> 12) + 1;
            u32 idx = (e & 0xFFF) + (u32)((bits >> (64 - m)) & ((1u << (m - 8)) - 1));
            e = idx < t->count ? t->entries[idx] : 0;
        }
        u32 len = ((e >> 12) & 15) + 1;
        bits <<= len;
        count -= (i32)len;
        return e & 0xFF;
    }
};

// One baseline block, the reader held by the caller.
static inline __attribute__((always_inline)) ErrorCode decode_block_local(LocalReader& b, const JpegHuffTable* dc,
                                                                         const JpegHuffTable* ac, i16* pred,
                                                                         i16* block)
{
    // Baseline rows are not zero-filled: every block is cleared here, in
    // cache (eight stores; the compiler's memset would cost more).
    __m128i z = _mm_setzero_si128();
    _mm_store_si128((__m128i*)block, z);
    _mm_store_si128((__m128i*)(block + 8), z);
    _mm_store_si128((__m128i*)(block + 16), z);
    _mm_store_si128((__m128i*)(block + 24), z);
    __asm__("" : : "r"(block) : "memory");
    _mm_store_si128((__m128i*)(block + 32), z);
    _mm_store_si128((__m128i*)(block + 40), z);
    _mm_store_si128((__m128i*)(block + 48), z);
    _mm_store_si128((__m128i*)(block + 56), z);
    // DC: a code and its extra bits within JPEG_FAST_BITS take one lookup
    // (the reader holds 16 bits or more, so neither form would refill).
    if (b.count < 16) b.refill();
    i32 d = dc->fast[b.bits >> (64 - JPEG_FAST_BITS)];
    if (d) {
        b.bits <<= d & 0xFF;
        b.count -= d & 0xFF;
        *pred = (i16)(*pred + (d >> 16));
    } else {
        u32 s = b.decode(dc) & 15;
        *pred = (i16)(*pred + (s ? extend(b.get_bits((int)s), (int)s) : 0));
    }
    block[0] = *pred;
    const i32* fast = ac->fast;
    const u8* zigzag = JPEG_ZIGZAG;
    for (u32 k = 1; k < 64;) {
        if (b.count < 32) b.refill();
        i32 f = fast[b.bits >> (64 - JPEG_FAST_BITS)];
        if (f) {
            b.bits <<= f & 0xFF;
            b.count -= f & 0xFF;
            if (f & JPEG_FAST_EOB) break;
            k += (f >> 8) & 15;
            if (k > 63) k = 63;
            block[zigzag[k++]] = (i16)(f >> 16);
            continue;
        }
        u32 rs = b.decode(ac);
        u32 run = rs >> 4, size = rs & 15;
        if (size) {
            k += run;
            if (k > 63) k = 63;
            block[zigzag[k++]] = (i16)extend(b.get_bits((int)size), (int)size);
        } else if (rs == 0xF0) {
            k += 16;
        } else if (rs == 0) {
            break;
        } else {
            return JPEG_ERR_INVALID;
        }
    }
    return 0;
}

static ErrorCode decode_baseline_block(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, i16* pred,
                                       i16* block)
{
    LocalReader b(r);
    ErrorCode e = decode_block_local(b, dc, ac, pred, block);
    b.store();
    return e;
}

// The blocks of one MCU, the reader in registers throughout. Interleaved
// scans have JPEG_MCU_BLOCKS_MAX blocks at most; a scan of one component
// sampled 4 x 4, sixteen.
#define MCU_BLOCKS_CAP 16
struct McuBlocks {
    u32 count;
    i16* block[MCU_BLOCKS_CAP];
    const JpegHuffTable* dc[MCU_BLOCKS_CAP];
    const JpegHuffTable* ac[MCU_BLOCKS_CAP];
    i16* pred[MCU_BLOCKS_CAP];
    u8 tq[MCU_BLOCKS_CAP];
};

static ErrorCode decode_mcu(JpegBitReader* r, const McuBlocks& m)
{
    LocalReader b(r);
    ErrorCode e = 0;
    for (u32 i = 0; i < m.count && !e; i++) e = decode_block_local(b, m.dc[i], m.ac[i], m.pred[i], m.block[i]);
    b.store();
    return e;
}

static void decode_first_block(JpegScan* sc, JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac,
                               i16* pred, i16* block)
{
    if (sc->eob_run) {
        sc->eob_run--;
        return;
    }
    u32 k = sc->ss;
    if (k == 0) {
        u32 s = decode(r, dc) & 15;
        *pred = (i16)(*pred + receive_extend(r, (int)s));
        block[0] = (i16)((u32)(i32)*pred << sc->al);
        k = 1;
    }
    if (!ac) return;
    while (k <= sc->se) {
        if (r->count < 32) refill(r);
        u32 rs = decode(r, ac);
        u32 run = rs >> 4, size = rs & 15;
        if (size) {
            k += run;
            if (k > sc->se) k = sc->se;
            block[JPEG_ZIGZAG[k++]] = (i16)((u32)extend(get_bits(r, (int)size), (int)size) << sc->al);
        } else if (run < 15) {
            sc->eob_run = (1u << run) + get_bits(r, (int)run) - 1;
            break;
        } else {
            k += 16;
        }
    }
}

// Every nonzero coefficient passed gets a correction bit: a 1 moves it away
// from zero by p.
static inline void refine(JpegBitReader* r, i16* c, i32 p)
{
    if (get_bits(r, 1)) *c = (i16)(*c >= 0 ? *c + p : *c - p);
}

static void decode_refine_block(JpegScan* sc, JpegBitReader* r, const JpegHuffTable* ac, i16* block)
{
    i32 p = 1 << sc->al;
    u32 k = sc->ss;
    if (k == 0) {
        if (get_bits(r, 1)) block[0] = (i16)(block[0] + p);
        k = 1;
    }
    if (k > sc->se || !ac) return;
    if (!sc->eob_run) {
        while (k <= sc->se) {
            if (r->count < 32) refill(r);
            u32 rs = decode(r, ac);
            i32 run = (i32)(rs >> 4), size = (i32)(rs & 15);
            i32 value = 0;
            if (size) {
                value = get_bits(r, 1) ? p : -p;
            } else if (run < 15) {
                sc->eob_run = (1u << run) + get_bits(r, run);
                break;
            }
            // Walk: nonzero coefficients take correction bits, zero ones count
            // down the run; the new value goes to the first zero after it.
            while (k <= sc->se) {
                i16* c = &block[JPEG_ZIGZAG[k]];
                if (*c) {
                    refine(r, c, p);
                } else {
                    if (run == 0) {
                        if (value) *c = (i16)value;
                        k++;
                        break;
                    }
                    run--;
                }
                k++;
            }
        }
    }
    if (sc->eob_run) {
        for (; k <= sc->se; k++)
            if (block[JPEG_ZIGZAG[k]]) refine(r, &block[JPEG_ZIGZAG[k]], p);
        sc->eob_run--;
    }
}

// ---- coefficient storage ----

ErrorCode jpeg_alloc_coef_rows(JpegCodec* codec, i32 ci, i32 first_row, i32 end_row, bool zero)
{
    JpegComponent* c = &codec->comp[ci];
    if (first_row < 0) first_row = 0;
    if (end_row > c->coef_rows) end_row = c->coef_rows;
    for (i32 row = first_row; row < end_row; row++) {
        if (c->coef[row]) continue;
        c->coef[row] = jpeg_row_take(codec, ci, zero);
        if (!c->coef[row]) return ERR_NOMEM;
    }
    return 0;
}

static inline i16* coef_block(JpegComponent* c, i32 row, i32 col)
{
    if (row >= c->coef_rows || col >= c->coef_cols || !c->coef[row]) return nullptr;
    return c->coef[row] + (size_t)col * 64;
}

// ---- restarts ----

// Reads up to two bytes at the stream's position without moving it.
static u32 peek_bytes(Stream* s, u8* out)
{
    u64 left;
    if (stream_remaining(s, &left) || !left) return 0;
    u32 n = left < 2 ? (u32)left : 2;
    const void* p;
    if (stream_map_read(s, n, &p)) return 0;
    memcpy(out, p, n);
    return n;
}

static ErrorCode process_restart(JpegCodec* codec, JpegScan* sc, Stream* s)
{
    sc->restart_countdown = sc->restart_interval;
    sc->eob_run = 0;
    for (;;) {
        u8 b[2];
        u32 n = peek_bytes(s, b);
        if (n < 2) break;
        if (b[0] == 0xFF && b[1] >= 0xD0 && b[1] <= 0xD7) {
            u32 num = b[1] - 0xD0u, expected = sc->restart_next & 7;
            if (num != expected) {
                i32 lost = (i32)(num == 0 ? 8 : num) - (i32)expected;
                if (lost < 0) {
                    jpeg_report_error(codec, L"[RST] Restart marker out of order. (n=%d, expected=%d)", num, expected);
                    return JPEG_ERR_INVALID;
                }
                sc->restart_next += (u32)lost;
                sc->lost_mcus += (u32)lost * sc->restart_interval;
            }
            sc->restart_next++;
            const void* p;
            ErrorCode e = stream_map_read(s, 2, &p);
            if (!e) e = stream_map_read_commit(s, 2);
            if (e) return e;
            break;
        }
        if (b[0] == 0xFF) break;  // another marker: left for the marker reader
        ErrorCode e = jpegdec_seek_marker(s, true);
        if (e) break;             // the stream ends: the rest decodes from 1 bits
    }
    return jpeg_reader_start(&sc->reader, s, sc->reader.window_size - 64, 0);
}

// After each MCU: move the stream past the bytes used and count the interval.
static ErrorCode mcu_done(JpegCodec* codec, JpegScan* sc, Stream* s)
{
    ErrorCode e = jpeg_reader_advance(&sc->reader, s);
    if (e) return e;
    if (sc->restart_interval && --sc->restart_countdown == 0) return process_restart(codec, sc, s);
    return 0;
}

static ErrorCode report_half(JpegCodec* codec, u64 consumed, u32* remainder)
{
    u32 half = (u32)(consumed / 2);
    *remainder += (u32)(consumed - half);
    if (half && codec->progress && !codec->progress(codec->user, half)) return ERR_CANCELLED;
    return 0;
}

static u64 stream_pos(Stream* s)
{
    u64 p = 0;
    stream_tell(s, &p);
    return p;
}

// ---- baseline ----

static ErrorCode baseline_band(JpegCodec* codec, i32 first, i32 end, u32* amount)
{
    JpegScan* sc = codec->scan;
    Stream* s = sc->stream;
    JpegBitReader* r = &sc->reader;
    *amount = 0;
    for (i32 row = first; row < end; row++) {
        if (exhausted(r)) break;
        u64 start = stream_pos(s);
        for (i32 ci = 0; ci < codec->ncomp; ci++) {
            JpegComponent* c = &codec->comp[ci];
            ErrorCode e = jpeg_alloc_coef_rows(codec, ci, row * c->v, (row + 1) * c->v, false);
            if (e) return e;
        }
        // The tables and predictions of each block of an MCU; blocks outside
        // the storage go to a scratch block.
        McuBlocks m;
        m.count = 0;
        i16* scratch = jpeg_work_area(codec->worker)->scratch;
        alignas(16) i16 sink[64];
        for (u32 i = 0; i < sc->ns; i++) {
            JpegScanEntry* en = &sc->entries[i];
            for (u32 n = 0; n < (u32)en->v * en->h && m.count < MCU_BLOCKS_CAP; n++, m.count++) {
                m.dc[m.count] = sc->dc[en->td];
                m.ac[m.count] = sc->ac[en->ta];
                m.pred[m.count] = &r->dc_pred[i];
                m.tq[m.count] = codec->comp[en->component].tq;
            }
        }
        for (i32 col = 0; col < codec->mcu_cols; col++) {
            bool lost = sc->lost_mcus != 0;
            if (lost) sc->lost_mcus--;  // its data went with a lost restart marker: zero blocks
            u32 k = 0;
            for (u32 i = 0; i < sc->ns; i++) {
                JpegScanEntry* en = &sc->entries[i];
                JpegComponent* c = &codec->comp[en->component];
                for (u32 by = 0; by < en->v; by++)
                    for (u32 bx = 0; bx < en->h && k < MCU_BLOCKS_CAP; bx++, k++) {
                        i16* b = coef_block(c, row * en->v + (i32)by, col * en->h + (i32)bx);
                        if (!b) b = sink;
                        if (lost) memset(b, 0, 64 * sizeof(i16));
                        m.block[k] = b;
                    }
            }
            if (lost) continue;
            if (ErrorCode e = decode_mcu(r, m)) {
                jpeg_report_error(codec, L"[SOS] Bad AC huffman code.");
                return e;
            }
            // While the blocks are still in cache (phase 1 then only moves
            // the rows to sample storage).
            if (codec->transform_in_step)
                for (u32 k = 0; k < m.count; k++)
                    if (m.block[k] != sink) jpeg_block_transform(codec, m.tq[k], m.block[k], m.block[k], scratch);
            ErrorCode e = mcu_done(codec, sc, s);
            if (e) return e;
        }
        u64 now = stream_pos(s);
        ErrorCode e = report_half(codec, now > start ? now - start : 0, amount);
        if (e) return e;
    }
    return 0;
}

ErrorCode jpegdec_baseline_scan(JpegCodec* codec)
{
    JpegScan* sc = codec->scan;
    sc->stream = codec->stream;
    sc->restart_countdown = sc->restart_interval;
    sc->restart_next = 0;
    sc->mcu_blocks = 0;
    for (u32 i = 0; i < sc->ns; i++) sc->mcu_blocks += (u32)sc->entries[i].h * sc->entries[i].v;
    ErrorCode e = jpeg_reader_start(&sc->reader, sc->stream, JPEG_BLOCK_BYTES_MAX * sc->mcu_blocks, 0);
    if (e) return e;
    // With everything on this thread, a block is transformed right after it
    // is decoded rather than read back a band later.
    codec->transform_in_step = codec->inline_queue && codec->phase1 == jpeg_phase1_full;
    e = jpeg_band_run(codec, baseline_band);
    codec->transform_in_step = 0;
    return e;
}

// ---- progressive ----

static void progressive_prepare(JpegCodec* codec, JpegScan* sc)
{
    u32 hmin = 4, vmin = 4;
    for (u32 i = 0; i < sc->ns; i++) {
        if (sc->entries[i].h < hmin) hmin = sc->entries[i].h;
        if (sc->entries[i].v < vmin) vmin = sc->entries[i].v;
    }
    sc->mcu_width = (i32)(codec->hmax / hmin) * 8;
    sc->mcu_height = (i32)(codec->vmax / vmin) * 8;
    sc->mcu_cols = (codec->width + sc->mcu_width - 1) / sc->mcu_width;
    sc->mcu_rows = (codec->height + sc->mcu_height - 1) / sc->mcu_height;
    sc->mcu_blocks = 0;
    for (u32 i = 0; i < sc->ns; i++) {
        sc->entries[i].h = (u8)(sc->entries[i].h / hmin);
        sc->entries[i].v = (u8)(sc->entries[i].v / vmin);
        sc->mcu_blocks += (u32)sc->entries[i].h * sc->entries[i].v;
    }
    sc->restart_countdown = sc->restart_interval;
    sc->restart_next = 0;
    sc->eob_run = 0;
}

// Decodes scan MCU rows [first, end) into the whole-image coefficients.
static ErrorCode progressive_rows(JpegCodec* codec, JpegScan* sc, i32 first, i32 end)
{
    Stream* s = sc->stream;
    JpegBitReader* r = &sc->reader;
    for (i32 row = first; row < end; row++) {
        if (exhausted(r)) break;
        for (u32 i = 0; i < sc->ns; i++) {
            JpegScanEntry* en = &sc->entries[i];
            ErrorCode e = jpeg_alloc_coef_rows(codec, en->component, row * en->v, (row + 1) * en->v, true);
            if (e) return e;
        }
        for (i32 col = 0; col < sc->mcu_cols; col++) {
            if (sc->lost_mcus) {
                sc->lost_mcus--;
                continue;
            }
            for (u32 i = 0; i < sc->ns; i++) {
                JpegScanEntry* en = &sc->entries[i];
                JpegComponent* c = &codec->comp[en->component];
                for (u32 by = 0; by < en->v; by++)
                    for (u32 bx = 0; bx < en->h; bx++) {
                        i16* b = coef_block(c, row * en->v + (i32)by, col * en->h + (i32)bx);
                        alignas(16) i16 sink[64] = {};
                        if (!b) b = sink;
                        if (sc->ah == 0)
                            decode_first_block(sc, r, sc->dc[en->td], sc->se ? sc->ac[en->ta] : nullptr,
                                               &r->dc_pred[i], b);
                        else
                            decode_refine_block(sc, r, sc->se ? sc->ac[en->ta] : nullptr, b);
                    }
            }
            ErrorCode e = mcu_done(codec, sc, s);
            if (e) return e;
        }
    }
    return 0;
}

// Copies the scan's entropy-coded data (stuffed bytes and restart markers
// included) from the codec's stream into the scan's own memory stream, up to
// the next marker that is not a restart marker, which the codec's stream is
// left at; the copy ends with FF D9.
static ErrorCode buffer_scan(JpegCodec* codec, JpegScan* sc)
{
    Stream* s = codec->stream;
    sc->buffer = memstream_create(65536, true);
    if (!sc->buffer) return ERR_NOMEM;
    bool carried = false;  // the last window ended in 0xFF (not yet copied)
    for (;;) {
        u64 left = 0;
        ErrorCode e = stream_remaining(s, &left);
        if (e) return e;
        if (!left) break;
        u32 n = left < 4096 ? (u32)left : 4096;
        const void* pv;
        if ((e = stream_map_read(s, n, &pv))) return e == STREAM_ERR_EOF ? 0 : e;
        const u8* p = (const u8*)pv;
        u32 i = 0;
        if (carried) {
            if (p[0] != 0 && p[0] != 0xFF && (p[0] < 0xD0 || p[0] > 0xD7)) {
                // The marker straddles the windows: step back onto its 0xFF.
                return stream_seek(s, -1, STREAM_ORIGIN_CUR);
            }
            static const u8 ff = 0xFF;
            if ((e = memstream_write(sc->buffer, &ff, 1))) return e;
            carried = false;
        }
        u32 end = n;
        bool found = false;
        for (; i + 1 < n; i++)
            if (p[i] == 0xFF && p[i + 1] != 0 && p[i + 1] != 0xFF && (p[i + 1] < 0xD0 || p[i + 1] > 0xD7)) {
                end = i;
                found = true;
                break;
            }
        if (!found && p[n - 1] == 0xFF) {
            end = n - 1;
            carried = true;
        }
        if (end && (e = memstream_write(sc->buffer, p, end))) return e;
        if ((e = stream_map_read_commit(s, found ? end : n)) && e != STREAM_ERR_EOF) return e;
        if (found) break;
    }
    if (carried) {
        static const u8 ff = 0xFF;
        ErrorCode e = memstream_write(sc->buffer, &ff, 1);
        if (e) return e;
    }
    u64 size = 0;
    memstream_get_size(sc->buffer, &size);
    sc->buffered_bytes = size;
    static const u8 eoi[2] = {0xFF, 0xD9};
    return memstream_write(sc->buffer, eoi, 2);
}

ErrorCode jpegdec_progressive_scan(JpegCodec* codec)
{
    JpegScan* sc = codec->scan;
    if (codec->buffer_scans) return buffer_scan(codec, sc);
    sc->stream = codec->stream;
    progressive_prepare(codec, sc);
    ErrorCode e = jpeg_reader_start(&sc->reader, sc->stream, JPEG_BLOCK_BYTES_MAX * sc->mcu_blocks, 0);
    if (e) return e;
    i32 band_px = codec->band_rows * codec->mcu_height;
    for (i32 b = codec->band_first; b < codec->band_end; b++) {
        u64 start = stream_pos(sc->stream);
        i32 first = b * band_px / sc->mcu_height;
        i32 end = (b + 1) * band_px / sc->mcu_height;
        if (end > sc->mcu_rows) end = sc->mcu_rows;
        e = progressive_rows(codec, sc, first, end);
        if (e) return e;
        u64 now = stream_pos(sc->stream);
        e = report_half(codec, now > start ? now - start : 0, &codec->band_remainder[b]);
        if (e) return e;
    }
    return 0;
}

static ErrorCode remainder_step(JpegCodec* codec, i32 first, i32 end, u32* amount)
{
    i32 b = first / codec->band_rows;
    *amount = codec->band_remainder[b];
    codec->band_remainder[b] = 0;
    return 0;
}

// Buffered scans: each band decodes its rows from every scan in stream
// order, so only the bands in flight hold coefficients.
static ErrorCode buffered_step(JpegCodec* codec, i32 first, i32 end, u32* amount)
{
    *amount = 0;
    u64 consumed = 0;
    for (JpegScan* sc = codec->scans.first; sc; sc = sc->next) {
        if (!sc->buffer) continue;
        i32 r0 = first * codec->mcu_height / sc->mcu_height;
        i32 r1 = end * codec->mcu_height / sc->mcu_height;
        if (end == codec->mcu_rows || r1 > sc->mcu_rows) r1 = sc->mcu_rows;
        u64 start = stream_pos(sc->stream);
        ErrorCode e = progressive_rows(codec, sc, r0, r1);
        if (e) return e;
        u64 now = stream_pos(sc->stream);
        consumed += now > start ? now - start : 0;
    }
    return report_half(codec, consumed, amount);
}

ErrorCode jpegdec_progressive_output(JpegCodec* codec)
{
    const u32 need = JPEG_SEEN_SOI | JPEG_SEEN_DQT | JPEG_SEEN_DHT | JPEG_SEEN_SOF | JPEG_SEEN_SOS;
    if ((codec->flags & need) != need) return JPEG_ERR_INVALID;
    if (!codec->buffer_scans) return jpeg_band_run(codec, remainder_step);
    for (JpegScan* sc = codec->scans.first; sc; sc = sc->next) {
        if (!sc->buffer) continue;
        sc->stream = memstream_stream(sc->buffer);
        memstream_seek(sc->buffer, 0, STREAM_ORIGIN_SET);
        progressive_prepare(codec, sc);
        ErrorCode e = jpeg_reader_start(&sc->reader, sc->stream, JPEG_BLOCK_BYTES_MAX * sc->mcu_blocks, 0);
        if (e) return e;
    }
    ErrorCode e = jpeg_band_run(codec, buffered_step);
    if (e) return e;
    // Data bytes no block used (padding before a marker) still count, so the
    // amounts add up to the file's size.
    u64 rest = 0;
    for (JpegScan* sc = codec->scans.first; sc; sc = sc->next) {
        if (!sc->buffer) continue;
        u64 pos = stream_pos(sc->stream);
        if (pos < sc->buffered_bytes) rest += sc->buffered_bytes - pos;
    }
    if (rest && codec->progress && !codec->progress(codec->user, (u32)rest)) return ERR_CANCELLED;
    return 0;
}

ErrorCode jpeg_decode_block(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, i16* pred, i16* block)
{
    return decode_baseline_block(r, dc, ac, pred, block);
}
