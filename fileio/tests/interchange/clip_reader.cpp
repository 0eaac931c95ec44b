// The other program of the clipboard interchange: reads one format from the
// real clipboard and writes what it got to a file. Memory formats are written
// as they are; a CF_BITMAP is read back as a 40-byte 24-bit info header and
// its bottom-up rows, the layout of a CF_DIB.
//   clip_reader FORMAT OUTPUT
// Exit status: 0 written, 2 the clipboard could not be opened, 3 no data,
// 4 the data could not be read, 5 the file could not be written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool write_all(const wchar_t* path, const void* data, size_t n)
{
    FILE* f = _wfopen(path, L"wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int read_bitmap(HBITMAP bitmap, const wchar_t* out)
{
    BITMAP bm = {};
    if (!GetObjectW(bitmap, sizeof bm, &bm)) return 4;
    BITMAPINFOHEADER bi = {sizeof bi, bm.bmWidth, bm.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const size_t stride = (size_t)((bm.bmWidth * 24 + 31) / 32 * 4);
    std::vector<unsigned char> bytes(sizeof bi + stride * (size_t)bm.bmHeight);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, (UINT)bm.bmHeight, bytes.data() + sizeof bi,
                               reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (rows != bm.bmHeight) return 4;
    bi.biSizeImage = 0;
    memcpy(bytes.data(), &bi, sizeof bi);
    return write_all(out, bytes.data(), bytes.size()) ? 0 : 5;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) return 1;
    const UINT format = (UINT)_wtoi(argv[1]);
    // The owner may hold the clipboard open for a moment.
    bool open = false;
    for (int i = 0; i < 200 && !(open = OpenClipboard(nullptr)); i++) Sleep(25);
    if (!open) return 2;
    int rc = 3;
    if (HANDLE h = GetClipboardData(format)) {
        if (format == CF_BITMAP) {
            rc = read_bitmap(static_cast<HBITMAP>(h), argv[2]);
        } else {
            const SIZE_T n = GlobalSize(h);
            const void* p = GlobalLock(h);
            rc = p ? (write_all(argv[2], p, n) ? 0 : 5) : 4;
            if (p) GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return rc;
}
