// PackBits with byte strides (the run-length scheme of the TIFF and PSD
// formats), coding one byte position of interleaved pixels at a time:
// source[offset], source[offset + step], ...
//   literal packet: header n - 1 (0..127), then n bytes (n = 1..128);
//   repeat packet:  header 1 - n (-1..-127 as a signed byte), then one byte
//                   standing for n copies (n = 2..128; the encoder uses 3..128);
//   header -128:    no operation.
#pragma once

#include "foundation/base.h"

// Largest encoded size of count bytes: a header for every 128 bytes.
inline u32 packbits_bound(u32 count) { return count + (count + 127) / 128; }

// Runs of three or more equal bytes become repeat packets; everything else
// goes into literal packets, which end before such a run, after 128 bytes or
// at the end (a pair of equal bytes stays literal). Never writes -128.
// destination must hold packbits_bound(count) bytes.
void packbits_encode(const u8* source, u8* destination, u32 count, u32 step, u32 offset, u32* out_length);
// Expands packets until out_count bytes are written to destination[offset],
// destination[offset + step], ... Whatever the headers say, it writes no byte
// past out_count and reads none past source_length: a packet that would gives
// FILE_ERR_BROKEN, as does a source that ends early.
ErrorCode packbits_decode(u8* destination, const u8* source, u32 out_count, u32 step, u32 offset,
                          u32 source_length);

// Raw rows into (or a constant across) one byte position of interleaved pixels.
void stride_copy(u8* destination, const u8* source, u32 count, u32 step, u32 offset);
void stride_fill(u8* destination, u8 value, u32 count, u32 step, u32 offset);
