// Basic types shared by every module of the program.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

// 0 is success; otherwise a Windows error number, an HRESULT, or 0xE0000000
// combined with a StringId (bit 29 set) whose text is the message.
typedef u32 ErrorCode;

// Text identifier: bits 16-17 pick the message table slot, bits 0-15 the entry.
typedef u32 StringId;

#define ERRCODE_FROM_TEXT(id) (0xE0000000u | (u32)(id))
// Framework text 0x30001, "Insufficient memory.".
#define ERR_NOMEM ERRCODE_FROM_TEXT(0x30001u)
// A cancelled job.
#define ERR_CANCELLED 0x80004004u

#define NEV_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))
