// The parameter sections of a brush shape's or scatter shape's material file
// ("<path>.ini", private-profile text that also holds the shape's image
// orders): the spacing, density and the three parameter sets a shape
// remembers and hands to a tool that recalls them. The whole file is written
// anew through the settings writer (beside it first, then in its place), so
// a failed write leaves the old file as it was; every other section and key
// stays as it was.
#pragma once

#include <string>

#include "foundation/base.h"

struct AssetItem;
struct BrushParamBlock;

// 0, or the writer's code; nothing happens (0) for a missing asset.
ErrorCode brush_form_params_write(const BrushParamBlock* block, const AssetItem* shape);
ErrorCode scatter_params_write(const BrushParamBlock* block, const AssetItem* shape);
// The file's values into the block, each clamped; a missing file or key
// gives the default. A missing asset leaves the block as it was.
void brush_form_params_read(BrushParamBlock* block, const AssetItem* shape);
void scatter_params_read(BrushParamBlock* block, const AssetItem* shape);

// Keys of one section of a shape's material file set to their values, the
// rest of the file kept, written the same way. 0 or the writer's code.
struct ShapeIniKey {
    const char* key;
    std::string value;
};
ErrorCode shape_ini_set(const wchar_t* path, const char* section, const ShapeIniKey* keys, u32 count);
// A key of the file read the same way (its bytes as they stand); false when
// the file or the key is missing.
bool shape_ini_get(const wchar_t* path, const char* section, const char* key, std::string* value);
// The material file beside a shape's images: its path with ".ini".
std::wstring shape_ini_path(const AssetItem* shape);

// ---- the text, apart from the file (the file's bytes, 8-bit) ----

// The parameters put into the text: keys replaced where they stand, missing
// ones added at the end of their section, missing sections at the end.
void brush_form_params_to_text(const BrushParamBlock* block, std::string* text);
void scatter_params_to_text(const BrushParamBlock* block, std::string* text);
void brush_form_params_from_text(BrushParamBlock* block, const std::string& text);
void scatter_params_from_text(BrushParamBlock* block, const std::string& text);
// The width-to-height ratio as the file writes it ("070:100" for 30) and
// reads it back (-99 .. 99; 0 for a text without a colon).
std::string shape_ratio_text(i32 w);
i32 shape_ratio_parse(const char* text);
// A private-profile value of the text, or null (section and key compared
// without regard to case).
bool ini_text_get(const std::string& text, const char* section, const char* key, std::string* value);
void ini_text_set(std::string* text, const char* section, const char* key, const std::string& value);
