// Error boxes, the blinking notice and the status bar's meters.
#include "app/notice.h"

#include "app/app.h"
#include "app/settings.h"
#include "app/progress.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/memmap.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "pixel/tilepool.h"
#include "toolkit/win.h"

#include <cstring>

// Turns error codes and message ids into text, shows them in message boxes or a small blinking
// window, and computes the figures of the memory and drive meters. The post functions put their
// arguments into a session reply record, whose callback opens the box or notice; the show
// functions do so directly. notice_state describes the one current notice, and the window
// procedure paints from it. A text id travels as an error code with a tag in its top four bits,
// which later picks the sound. The meters store into memory_figures_now before calling the redraw
// hook.
NoticeState notice_state;
BOOL(WINAPI* notice_beep)(UINT type) = MessageBeep;
HWND (*notice_canvas_window)(Canvas* canvas);
MemoryFigures memory_figures_now;
void (*status_meter_redraw)(u32 control_id);

// Entry 0 is a header whose count includes itself, so the search runs from 1 to count - 1. The
// English text is returned when the table is absent, the key is unknown or its entry has no
// primary text.
const wchar_t* app_text(const wchar_t* key, const wchar_t* english)
{
    MessageEntry* entries = msgtab_slot(2);
    if (!entries) return english;
    size_t n = entries[0].count;
    for (size_t i = 1; i < n; i++)
        if (entries[i].key && entries[i].primary && wcscmp(entries[i].key, key) == 0) return entries[i].primary;
    return english;
}

// System codes a save or an open can meet that Wine's message table has no
// text for (Windows' own gives these): without them the user read a bare
// number where Windows says what went wrong.
// Two of them the cross compiler's headers do not name.
enum : ErrorCode { CODE_VIRUS_INFECTED = 225, CODE_FILE_SYSTEM_LIMITATION = 665 };
// Consulted only after err_code_text() has given nothing, so a text found there wins over the one
// here. These texts are fixed English and do not go through app_text().
struct SystemCodeText {
    ErrorCode code;
    const wchar_t* text;
};
static const SystemCodeText system_code_texts[] = {
    {CODE_VIRUS_INFECTED,
     L"Operation did not complete successfully because the file contains a virus or potentially unwanted software."},
    {ERROR_DISK_TOO_FRAGMENTED, L"The volume is too fragmented to complete this operation."},
    {ERROR_DELETE_PENDING, L"The file cannot be opened because it is in the process of being deleted."},
    {CODE_FILE_SYSTEM_LIMITATION, L"The requested operation could not be completed due to a file system limitation."},
    {ERROR_NOT_A_REPARSE_POINT, L"The file or directory is not a reparse point."},
    {ERROR_REPARSE_TAG_INVALID, L"The tag present in the reparse point buffer is invalid."},
    {ERROR_ENCRYPTION_FAILED, L"The specified file could not be encrypted."},
    {ERROR_FILE_ENCRYPTED, L"The specified file is encrypted and the user does not have the ability to decrypt it."},
    {ERROR_NO_EFS, L"The required encryption driver is not loaded for this system."},
    {ERROR_WRONG_EFS, L"The file was encrypted with a different encryption driver than is currently loaded."},
    {ERROR_FILE_READ_ONLY, L"The specified file is read only."},
    {ERROR_DIR_EFS_DISALLOWED, L"The directory has been disabled for encryption."},
};

// The text of an error code (at most 256 characters); empty for 0.
static void code_text(ErrorCode code, wchar_t* out, u32 n)
{
    out[0] = 0;
    if (!code) return;
    if (err_code_text(code, nullptr, out, n) && out[0]) return;
    for (const SystemCodeText& t : system_code_texts)
        if (t.code == code) {
            wsb_copy(out, n, t.text);
            return;
        }
    // Last resort, so that a nonzero code still shows something: 0x1234 reads 0x00001234.
    wsb_format(out, n, L"0x%08X", code);
}

// ---- error boxes ----

// A row of the error box: a line break, the label, ": " and the value.
static void box_row(WStrBuilder* sb, const wchar_t* key, const wchar_t* english, const wchar_t* value)
{
    wsb_append(sb, L"\n");
    wsb_append(sb, app_text(key, english));
    wsb_append(sb, L": ");
    wsb_append(sb, value);
}

int error_box_show_text(HWND owner, const wchar_t* message, ErrorCode code, const wchar_t* subject)
{
    // The box ends whatever operation was showing its progress.
    progress_popup_close();
    // The box waits for an answer, and the owner's timer 1 must not go on firing beneath it;
    // nothing here sets it again. With a null owner both steps are skipped, though the box still
    // goes over the main window.
    if (owner) {
        KillTimer(owner, 1);
        win_set_busy(false);
    }
    wchar_t error[256];
    code_text(code, error, NEV_COUNTOF(error));
    wchar_t text[2048];
    WStrBuilder sb;
    wsb_init(&sb, text, NEV_COUNTOF(text));
    bool has_subject = subject && subject[0];
    // Subject and error follow the message as labelled rows after a blank line: "Failed", an empty
    // line, "Subject: a.png", "Error: ...". Code 0 drops the error row; with no subject either,
    // the message stands alone.
    if (message && message[0]) {
        wsb_append(&sb, message);
        if (code || has_subject) {
            wsb_append(&sb, L"\n");
            if (has_subject) box_row(&sb, L"ErrboxTxt_Subject", L"Subject", subject);
            if (code) box_row(&sb, L"ErrboxTxt_Error", L"Error", error);
            wsb_append(&sb, L"\n");
        }
    } else {
        // Without a message the error text takes its place and is not repeated as a row. Code 0
        // leaves this part empty.
        wsb_append(&sb, error);
        if (has_subject) {
            wsb_append(&sb, L"\n");
            box_row(&sb, L"ErrboxTxt_Subject", L"Subject", subject);
            wsb_append(&sb, L"\n");
        }
    }
    return err_message_box(owner ? owner : app_main_window, text, proc_env.app_title, MB_ICONHAND | MB_OK);
}

int error_box_show(HWND owner, StringId message, ErrorCode code, const wchar_t* subject)
{
    return error_box_show_text(owner, message ? msgtab_text(message) : nullptr, code, subject);
}

namespace {

// Carries its own copies of the strings, so the box does not depend on the poster's buffers. The
// head stays first because the record is handed to the callback as a Session and cast back.
struct ErrorBoxReply {
    SessionReplyHead head;
    StringId message;
    ErrorCode code;
    wchar_t text[256]; // the message as text, when given so
    wchar_t subject[260];
};

void error_box_reply(Session* record, u32)
{
    auto* r = (ErrorBoxReply*)record;
    HWND owner = GetActiveWindow();
    if (!owner) owner = app_main_window;
    const wchar_t* subject = r->subject[0] ? r->subject : nullptr;
    // An empty text means the message was given by id. With id 0 as well, error_box_show() passes
    // null on and the error's own text becomes the message.
    if (r->text[0]) error_box_show_text(owner, r->text, r->code, subject);
    else error_box_show(owner, r->message, r->code, subject);
}

void error_box_queue(StringId message, const wchar_t* text, ErrorCode code, const wchar_t* subject)
{
    auto* r = (ErrorBoxReply*)session_reply_alloc(sizeof(ErrorBoxReply));
    if (!r) return;
    r->message = message;
    r->code = code;
    // Both strings start empty because the reply reads an empty one as not given.
    r->text[0] = r->subject[0] = 0;
    if (text) wsb_copy(r->text, NEV_COUNTOF(r->text), text);
    if (subject) wsb_copy(r->subject, NEV_COUNTOF(r->subject), subject);
    session_post_reply_wait(r, error_box_reply);
}

} // namespace

void error_box_post(void* session, StringId message, ErrorCode code, const wchar_t* subject)
{
    (void)session;
    error_box_queue(message, nullptr, code, subject);
}

void error_box_post_text(const wchar_t* message, ErrorCode code, const wchar_t* subject)
{
    error_box_queue(0, message, code, subject);
}

// Opens directly, with no owner window and no reply record. A row with a null label is skipped; a
// null value leaves its dash standing alone. The system error comes last, and code 5 ends it with
// "(Code=5)".
int error_box_detail(const wchar_t* message, ErrorCode code, const wchar_t* label1, const wchar_t* text1,
                     const wchar_t* label2, const wchar_t* text2)
{
    wchar_t text[2048];
    WStrBuilder sb;
    wsb_init(&sb, text, NEV_COUNTOF(text));
    wsb_append(&sb, message ? message : L"");
    wsb_append(&sb, L"\n\n");
    const wchar_t* rows[2][2] = {{label1, text1}, {label2, text2}};
    for (auto& row : rows) {
        if (!row[0]) continue;
        wsb_append(&sb, row[0]);
        wsb_append(&sb, L":\n- ");
        wsb_append(&sb, row[1] ? row[1] : L"");
        wsb_append(&sb, L"\n\n");
    }
    wchar_t error[256], line[300];
    code_text(code, error, NEV_COUNTOF(error));
    wsb_append(&sb, app_text(L"ErrboxTxt_SystemError", L"Returned System Error"));
    wsb_append(&sb, L":\n");
    wsb_format(line, NEV_COUNTOF(line), L"- %s (Code=%d)", error, (int)code);
    wsb_append(&sb, line);
    return err_message_box(nullptr, text, proc_env.app_title, MB_ICONHAND | MB_OK);
}

// ---- the notice ----

namespace {

const wchar_t NOTICE_CLASS[] = L"nevNotice";

// The spacing unit: 4 pixels at 96 dots per inch.
int spacing_unit(HWND window)
{
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(window, dc);
    // MulDiv rounds to the nearest pixel: 96 dots per inch give 4, 120 give 5 and 144 give 6. The
    // floor of 1 below keeps the layout from collapsing.
    int u = MulDiv(4, dpi, 96);
    return u < 1 ? 1 : u;
}

HFONT notice_font() { return (HFONT)GetStockObject(DEFAULT_GUI_FONT); }

// Draws everything into a memory bitmap and copies it over in one go, so the blinking does not
// flicker. The old objects are selected back before the bitmap and brush are deleted, since GDI
// does not delete one still selected into a device context.
void notice_paint(HWND w)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT rc;
    GetClientRect(w, &rc);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
    HGDIOBJ old_bmp = SelectObject(mem, bmp);
    FillRect(mem, &rc, (HBRUSH)GetStockObject(WHITE_BRUSH));
    FrameRect(mem, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH));
    int u = spacing_unit(w);
    // The kind's glyph while the blink phase is on: a disc, blue for
    // information, amber for a warning, red for an error.
    if (notice_state.blink_on) {
        static const COLORREF glyph[3] = {RGB(0x20, 0x60, 0xE0), RGB(0xF0, 0xA0, 0x00), RGB(0xE0, 0x10, 0x10)};
        // A kind beyond the table takes the last colour, red, instead of reading past its end.
        HBRUSH b = CreateSolidBrush(glyph[notice_state.kind < 3 ? notice_state.kind : 2]);
        HGDIOBJ old_brush = SelectObject(mem, b);
        HGDIOBJ old_pen = SelectObject(mem, GetStockObject(NULL_PEN));
        // The disc spans units 4 to 11 and the text starts at 13: with 4 pixels a unit, 16 to 44
        // and 52. notice_show_ex() sizes the window by the same measures, so change both together.
        Ellipse(mem, 4 * u, 2 * u, 11 * u + 1, rc.bottom - 2 * u + 1);
        SelectObject(mem, old_pen);
        SelectObject(mem, old_brush);
        DeleteObject(b);
    }
    wchar_t text[600];
    GetWindowTextW(w, text, NEV_COUNTOF(text));
    HGDIOBJ old_font = SelectObject(mem, notice_font());
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, notice_state.kind == NOTICE_INFO ? RGB(0, 0, 0) : RGB(0xE0, 0x00, 0x40));
    RECT tr = {13 * u, 0, rc.right, rc.bottom};
    DrawTextW(mem, text, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(mem, old_font);
    BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old_bmp);
    DeleteObject(bmp);
    DeleteDC(mem);
    EndPaint(w, &ps);
}

LRESULT CALLBACK notice_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT:
        notice_paint(w);
        return 0;
    // A click does not activate the notice: its owner is activated instead, and the click itself
    // is discarded.
    case WM_MOUSEACTIVATE: {
        HWND owner = GetWindow(w, GW_OWNER);
        if (owner) SetActiveWindow(owner);
        return MA_NOACTIVATEANDEAT;
    }
    case WM_TIMER:
        if (wp == NOTICE_TIMER_BLINK) {
            notice_state.blink_on = !notice_state.blink_on;
            InvalidateRect(w, nullptr, FALSE);
            return 0;
        }
        // DestroyWindow sends WM_NCDESTROY before it returns, so the slot is normally empty
        // already when it is checked here.
        if (wp == NOTICE_TIMER_CLOSE) {
            KillTimer(w, NOTICE_TIMER_BLINK);
            KillTimer(w, NOTICE_TIMER_CLOSE);
            DestroyWindow(w);
            if (notice_state.window == w) notice_state.window = nullptr;
            notice_state.blink_on = 0;
            return 0;
        }
        break;
    // Also reached when the owner is destroyed, which takes its owned windows along. The
    // comparison keeps an older window from clearing the handle of a newer notice.
    case WM_NCDESTROY:
        if (notice_state.window == w) notice_state.window = nullptr;
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

bool notice_class_registered()
{
    static bool done;
    if (done) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = notice_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = NOTICE_CLASS;
    // A class that already exists counts as registered. After another failure the flag stays
    // false, so the next notice tries again.
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return done;
}

} // namespace

void notice_show_ex(HWND owner, u32 kind, StringId label, ErrorCode code)
{
    wchar_t message[256], text[600];
    code_text(code, message, NEV_COUNTOF(message));
    if (label) {
        const wchar_t* l = msgtab_text(label);
        wsb_format(text, NEV_COUNTOF(text), L"%s (%s)", l ? l : L"", message);
    } else {
        wsb_copy(text, NEV_COUNTOF(text), message);
    }
    // A new notice replaces the current one at once. The slot is emptied first, so the old
    // window's WM_NCDESTROY finds nothing of its own to clear.
    if (notice_state.window) {
        HWND old = notice_state.window;
        notice_state.window = nullptr;
        DestroyWindow(old);
    }
    if (!owner) owner = app_main_window;
    if (!notice_class_registered()) return;
    // Created hidden at 1 by 1 pixel, then measured through its own device context. Kind and blink
    // phase are set before SetWindowPos shows it, because the painting reads them.
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, NOTICE_CLASS, text, WS_POPUP, 0, 0, 1, 1, owner,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!w) return;
    notice_state.window = w;
    notice_state.kind = kind;
    notice_state.blink_on = 1;
    // Size from the text, centred over the owner.
    int u = spacing_unit(owner);
    HDC dc = GetDC(w);
    HGDIOBJ old_font = SelectObject(dc, notice_font());
    SIZE ext = {};
    GetTextExtentPoint32W(dc, text, (int)wcslen(text), &ext);
    SelectObject(dc, old_font);
    ReleaseDC(w, dc);
    // 13 units lie before the text and 5 after it: with 4 pixels a unit, a text 200 wide gives a
    // window of 272. Above and below there are 2 units each.
    int width = ext.cx + 18 * u, height = ext.cy + 4 * u;
    RECT orc = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &orc);
    // An owner from 100 to 900 and a width of 272 give x = 100 + (800 - 272) / 2 = 364. Without an
    // owner the screen's rectangle is used.
    int x = orc.left + (orc.right - orc.left - width) / 2;
    int y = orc.top + (orc.bottom - orc.top - height) / 2;
    SetWindowPos(w, HWND_TOP, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Information is silent; a warning gives the default sound; anything else the error sound.
    u32 top = code & 0xF0000000u;
    // Code 5 has no top bits and gives the error sound, 0xA0000007 the default one and 0x20000007
    // none. Code 0 is silent as well.
    if (top == 0xA0000000u)
        notice_beep(MB_OK);
    else if (code && top != 0x20000000u)
        notice_beep(MB_ICONHAND);
    SetTimer(w, NOTICE_TIMER_BLINK, NOTICE_BLINK_MS, nullptr);
    SetTimer(w, NOTICE_TIMER_CLOSE, NOTICE_LIFE_MS, nullptr);
}

// The tagged id is passed as the code, so code_text() supplies the message and no label is needed.
// An id has to leave the top four bits free for the tag.
void notice_show(HWND owner, StringId text) { notice_show_ex(owner, NOTICE_WARNING, 0, text | 0xA0000000u); }

namespace {

struct NoticeReply {
    SessionReplyHead head;
    HWND owner;
    u32 kind;
    StringId label;
    ErrorCode code;
};
// notice_queue() asks for a fixed 192 bytes, not for the record's size, so a record that outgrows
// them must fail here and not write past its storage.
static_assert(sizeof(NoticeReply) <= 192, "a reply record of 192 bytes");

void notice_reply(Session* record, u32)
{
    auto* r = (NoticeReply*)record;
    notice_show_ex(r->owner, r->kind, r->label, r->code);
}

void* notice_queue(Canvas* canvas, u32 kind, StringId label, ErrorCode code)
{
    auto* r = (NoticeReply*)session_reply_alloc(192);
    if (!r) return nullptr;
    // The window is looked up when the notice is posted, not when it is shown. Null, for no canvas
    // or no hook, makes notice_show_ex() fall back to the main window.
    r->owner = canvas && notice_canvas_window ? notice_canvas_window(canvas) : nullptr;
    r->kind = kind;
    r->label = label;
    r->code = code;
    session_post_reply(r, notice_reply);
    return nullptr;
}

} // namespace

void* notice_post(Canvas* canvas, StringId text) { return notice_queue(canvas, NOTICE_WARNING, 0, text | 0xA0000000u); }
void* notice_post_info(Canvas* canvas, StringId text)
{
    return notice_queue(canvas, NOTICE_INFO, 0, text | 0x20000000u);
}
// The code goes in untagged, so its own top four bits decide the sound, while the kind sets the
// colours.
void* notice_post_error(Canvas* canvas, ErrorCode code) { return notice_queue(canvas, NOTICE_ERROR, 0, code); }
void* notice_post_error_label(Canvas* canvas, StringId label, ErrorCode code)
{
    return notice_queue(canvas, NOTICE_ERROR, label, code);
}

// Searches like app_text(), but an entry without primary text still yields its id. 0 means no
// table or an unknown key, and notice_post_key() then posts nothing.
StringId app_text_id(const wchar_t* key)
{
    MessageEntry* entries = msgtab_slot(2);
    if (!entries) return 0;
    size_t n = entries[0].count;
    for (size_t i = 1; i < n; i++)
        if (entries[i].key && wcscmp(entries[i].key, key) == 0) return entries[i].id;
    return 0;
}

void notice_post_key(Canvas* canvas, const wchar_t* key)
{
    if (StringId id = app_text_id(key)) notice_post(canvas, id);
}

// ---- the meters ----

static u64 reserve_chunks_now() { return mem_reserve_chunks(); }
static u64 working_bytes_now() { return canvas_memory_peak; }
// The units differ: the reserve is counted in chunks, the release takes a number of chunks, and
// the working size is in bytes.
MemoryMeterSource memory_meter_source = {reserve_chunks_now, mem_trim_chunks, working_bytes_now};

void memory_figures(double* limit_kb, double* mapped_kb, double* in_use_kb)
{
    MemStats s;
    mem_stats(&s);
    u64 pooled = 0;
    if (tilepool_started())
        for (u32 set = 0; set < TILEPOOL_SET_COUNT; set++) {
            u32 block = tilepool_set(set)->block_size;
            for (u32 w = 0; w < TILEPOOL_MAX_WORKERS; w++) pooled += tilepool_free_count(set, w) * block;
        }
    // Reserved chunks and free pool blocks are mapped but not in use. With 100 MB mapped, 20
    // reserved and 10 pooled, 70 are in use; the comparison below stops the unsigned difference
    // from wrapping.
    u64 held = s.reserved + pooled;
    u64 in_use = s.mapped > held ? s.mapped - held : 0;
    *limit_kb = (double)(s.moderated_limit >> 10);
    *mapped_kb = (double)(s.mapped >> 10);
    *in_use_kb = (double)(in_use >> 10);
}

// At most 16 chunks go per call, which spreads a large release over several updates: 50 in reserve
// against a target of 10 gives 16, not 40.
u32 memory_trim_count(u64 reserve_chunks, u64 target_chunks)
{
    if (reserve_chunks <= target_chunks) return 0;
    u64 n = reserve_chunks - target_chunks;
    return n > 16 ? 16u : (u32)n;
}

// The figures are taken and the redraw asked for before any trimming, so released chunks show only
// at the next update. A limit of 0 gives ratios of 0 instead of a division by zero.
void memory_meter_update(bool trim)
{
    MemoryFigures& f = memory_figures_now;
    memory_figures(&f.limit_kb, &f.mapped_kb, &f.in_use_kb);
    f.mapped_ratio = f.limit_kb > 0 ? f.mapped_kb / f.limit_kb : 0;
    f.in_use_ratio = f.limit_kb > 0 ? f.in_use_kb / f.limit_kb : 0;
    if (status_meter_redraw) status_meter_redraw(STATUS_MEMORY_METER_ID);
    if (!trim) return;
    // Target: the largest working size in whole chunks, at most three quarters of the limit.
    u64 working = memory_meter_source.working_bytes();
    // The working size rounds up to whole chunks and the cap rounds down. Work of 2.5 chunks asks
    // for 3, but a limit of 3 chunks caps it at 2 (2.25 rounded down).
    u64 target = (working + MEM_CHUNK_SIZE - 1) / MEM_CHUNK_SIZE;
    u64 limit_bytes = (u64)f.limit_kb << 10;
    u64 cap = (limit_bytes - limit_bytes / 4) / MEM_CHUNK_SIZE;
    if (cap < target) target = cap;
    u32 n = memory_trim_count(memory_meter_source.reserve_chunks(), target);
    if (n) memory_meter_source.release_chunks((int)n);
}

void drive_meter_update()
{
    ULARGE_INTEGER free_caller, total, free_all;
    // No history folder, a failed query or a total of 0 leaves the previous ratio standing,
    // without a redraw.
    if (!store_hisdata_folder[0] || !GetDiskFreeSpaceExW(store_hisdata_folder, &free_caller, &total, &free_all) ||
        total.QuadPart == 0)
        return;
    // The ratio is the used share, based on the space available to the calling user: 25 GB free of
    // 100 gives 0.75.
    memory_figures_now.drive_ratio = 1.0 - (double)free_caller.QuadPart / (double)total.QuadPart;
    if (status_meter_redraw) status_meter_redraw(STATUS_DRIVE_METER_ID);
}
