// System services: system information, times, registry and ini files, GDI
// regions, font objects and the screen DPI, the taskbar, and arenas.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct SystemInfo {
    SYSTEM_INFO system;
    u32 page_size;
    u64 page_mask;
    u64 page_mask_inv;
    OSVERSIONINFOEXW os;
    u32 sys_version_word;           // major << 8 | minor (0x600 is Windows Vista)
    wchar_t product_name[128];
    wchar_t edition[32];
    wchar_t service_pack[32];
    wchar_t build[32];
    wchar_t release_id[32];
    u8 winnt;
    u8 wow64;
    u8 admin;
    u8 uac;                          // 0 no split token, 1 elevated, 2 limited
    u32 simd_level;                  // 66 SSE4.2, 65 SSE4.1, 49 SSSE3, 48 SSE3, 32 SSE2, 16 SSE, 1 MMX
    u32 wintab_version;              // written by the pen input
};

extern SystemInfo sys_info;
// The same value as sys_info.sys_version_word, for readers that use this name.
inline u32 windows_version() { return sys_info.sys_version_word; }

#define SIMD_SSE42 66
#define SIMD_SSE41 65
#define SIMD_SSSE3 49
#define SIMD_SSE3 48
#define SIMD_SSE2 32
#define SIMD_SSE 16
#define SIMD_MMX 1

int sysinfo_init();
int sys_token_is_admin(HANDLE token, u8* out);
void sys_os_name();
// The SIMD level of processor function 1's feature bits.
u32 sys_simd_level_of(u32 ecx, u32 edx);

// Times: FILETIME counts (100 ns since 1601).
#define SYS_TIME_MAX 0x24C85A5ED1C018F0ull
u64 sys_time_now();
void sys_time_local_now(SYSTEMTIME* out);
u64 sys_time_to_local(u64 time);
int sys_systemtime_to_time(const SYSTEMTIME* st, u64* out);
int sys_time_to_systemtime(u64 time, SYSTEMTIME* out);
// Patterns: runs of Y, M, D, h, m, s, l (see systime.cpp); a negative time is now.
int sys_time_format(wchar_t* buffer, u32 size, const wchar_t* pattern, i64 time);
ErrorCode sys_file_mtime(u64* out, const wchar_t* path);
ErrorCode sys_file_mtime_local(u64* out, const wchar_t* path);

// Registry (KEY_READ) and ini files; sizes in bytes.
ErrorCode sys_reg_open(HKEY* out, HKEY root, const wchar_t* sub_key, REGSAM access);
ErrorCode sys_reg_close(HKEY* key);
ErrorCode sys_reg_enum_value(HKEY key, u32 index, wchar_t* name, u32* name_length, u32* type, void* data, u32* data_size);
ErrorCode sys_reg_query_string(HKEY key, const wchar_t* value, wchar_t* buffer, u32 size);
u32 sys_reg_read_dword(HKEY root, const wchar_t* sub_key, const wchar_t* value, u32 fallback);
ErrorCode sys_reg_read_string(HKEY root, const wchar_t* sub_key, const wchar_t* value, wchar_t* buffer, u32 size);
BOOL sys_ini_write_int(const wchar_t* ini_file, const wchar_t* section, const wchar_t* key, int value);

// GDI regions.
HRGN sys_rgn_empty();
HRGN sys_rgn_rect(const RECT* rect);
HRGN sys_rgn_from_data(const RGNDATA* data, int dx, int dy);
int sys_rgn_combine(HRGN destination, HRGN source1, HRGN source2, int mode);
void sys_rgn_delete(HRGN region);

// Font objects, measured on the calling thread's screen DC.
#define FONT_FIXED_PITCH 0x1u
#define FONT_VARIABLE_PITCH 0x2u
#define FONT_BOLD 0x4u
#define FONT_ITALIC 0x8u
#define FONT_UNDERLINE 0x10u
#define FONT_STRIKEOUT 0x20u
#define FONT_ANTIALIASED 0x1000u
#define FONT_NONANTIALIASED 0x2000u
struct FontObject {
    HFONT font;
    LOGFONTW logfont;
    TEXTMETRICW metrics;
    float ink_centre;                // written by the text drawing code
    i32 refs;
    u8 vertical;
};
FontObject* font_create(int width, int height, const wchar_t* face, u32 flags, int vertical);
FontObject* font_retain(FontObject* font);
void font_release(FontObject** font);
HDC sys_thread_dc();                 // the calling thread's screen DC, made on first use
void sys_thread_dc_delete();
int sys_screen_dpi();
// Whether the system's message-box font has glyphs for Japanese text (kana
// and kanji); a system without one shows Japanese texts as empty boxes.
bool sys_message_font_shows_japanese();
int sys_dpi_clamp(int dpi);

// Taskbar.
int taskbar_init();
void taskbar_exit();
void taskbar_mark_fullscreen(HWND window, BOOL fullscreen);

// Arenas: linear allocation of which nothing is freed before the whole arena.
#define ARENA_BLOCK_SIZE 0x100000u
struct MemArenaBlock {
    MemArenaBlock* next;
    MemArenaBlock* prev;
    u8* base;
    u32 remaining;
    u32 dedicated;
};
struct MemArena {
    MemArenaBlock* first;
    MemArenaBlock* last;
    u32 moderated;
};
MemArena* arena_create(u32 moderated);
void* arena_alloc(MemArena* arena, size_t n);
void arena_destroy(MemArena** arena);
