// Registry and ini-file access. Values are UTF-16; sizes are in bytes.
#include "foundation/sys.h"

#include "foundation/wsb.h"

// Wraps registry access, with 0 as success wherever an ErrorCode is returned, and adds one writer
// for ini files. The two one-shot readers open a key, query one value and close the key on each
// path after a successful open; sys_reg_query_string does the string part for a key that is
// already open. sys_reg_close nulls the handle, so a second close does nothing.
ErrorCode sys_reg_open(HKEY* out, HKEY root, const wchar_t* sub_key, REGSAM access)
{
    if (!root || !sub_key) return ERROR_INVALID_PARAMETER;
    return (ErrorCode)RegOpenKeyExW(root, sub_key, 0, access, out);
}

ErrorCode sys_reg_close(HKEY* key)
{
    if (!*key) return 0;
    ErrorCode r = (ErrorCode)RegCloseKey(*key);
    *key = nullptr;
    return r;
}

// name_length counts UTF-16 units while data_size counts bytes; both go in as capacities and come
// back as the lengths found.
ErrorCode sys_reg_enum_value(HKEY key, u32 index, wchar_t* name, u32* name_length, u32* type, void* data, u32* data_size)
{
    return (ErrorCode)RegEnumValueW(key, index, name, (DWORD*)name_length, nullptr, (DWORD*)type, (BYTE*)data,
                                    (DWORD*)data_size);
}

// With size 32 at most 30 bytes are read, so the terminator lands at index 15 at the latest.
// Longer text fails and leaves an empty string, not a cut one.
ErrorCode sys_reg_query_string(HKEY key, const wchar_t* value, wchar_t* buffer, u32 size)
{
    if (size < 2) return ERROR_INSUFFICIENT_BUFFER;
    DWORD type = 0, bytes = size - 2;
    buffer[0] = 0;
    LONG r = RegQueryValueExW(key, value, nullptr, &type, (BYTE*)buffer, &bytes);
    if (r != ERROR_SUCCESS) {
        buffer[0] = 0;
        return (ErrorCode)r;
    }
    if (type != REG_SZ) {
        buffer[0] = 0;
        return ERROR_INVALID_DATATYPE;
    }
    // The stored text need not be terminated; one unit was kept free for it.
    buffer[bytes / 2] = 0;
    return 0;
}

u32 sys_reg_read_dword(HKEY root, const wchar_t* sub_key, const wchar_t* value, u32 fallback)
{
    HKEY key = nullptr;
    if (sys_reg_open(&key, root, sub_key, KEY_READ) != 0) return fallback;
    DWORD type = 0, data = 0, bytes = sizeof data;
    LONG r = RegQueryValueExW(key, value, nullptr, &type, (BYTE*)&data, &bytes);
    sys_reg_close(&key);
    // A value marked REG_DWORD can be stored with fewer bytes, so the length is checked as well.
    return r == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof data ? data : fallback;
}

ErrorCode sys_reg_read_string(HKEY root, const wchar_t* sub_key, const wchar_t* value, wchar_t* buffer, u32 size)
{
    if (!root || !sub_key) return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    ErrorCode r = sys_reg_open(&key, root, sub_key, KEY_READ);
    if (r != 0) return r;
    if (size <= 1) {
        if (size == 1) *(u8*)buffer = 0; // one byte holds no UTF-16 unit
        sys_reg_close(&key);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    r = sys_reg_query_string(key, value, buffer, size);
    sys_reg_close(&key);
    return r;
}

BOOL sys_ini_write_int(const wchar_t* ini_file, const wchar_t* section, const wchar_t* key, int value)
{
    wchar_t text[64];
    wsb_format(text, NEV_COUNTOF(text), L"%d", value);
    // Nonzero means success here, unlike the error codes above.
    return WritePrivateProfileStringW(section, key, text, ini_file);
}
