// The loaders of the materials (brush/matdata.h) from the bitmaps beside
// their asset items, their failures, and the life of the loaded data.
#pragma once

#include "brush/matdata.h"
#include "fileio/imgcodec.h"
#include "foundation/base.h"

struct AssetItem;

// Load failures.
#define ERROR_MATERIAL_NOMEM 14u
#define Error_TextureSize 0xE0020029u    // "This bitmap is larger than 5000x5000."
#define Error_TextureColor 0xE002002Au   // "The color mode of this bitmap is not gray scale."
#define Error_ScatterSize 0xE002002Bu    // "This scatter bitmap is larger than 5000x5000."
#define Error_ScatterColor 0xE002002Cu   // "The color mode of this scatter bitmap is not gray scale or 32bit ARGB."
#define Error_ScatterCount 0xE002002Du   // "The maximum registering number of bitmaps in a scatter data is 15."
#define Error_ScatterDiffBpp 0xE002002Eu // "This scatter data contains a mix of different color modes."
#define Error_BristleSize 0xE0020030u    // "This bristle definition bitmap is not 63x63."
#define Error_BristleColor 0xE0020031u
#define Error_BristleHairs 0xE0020032u
// Files that are not readable bitmaps fail with the BMP codec's codes
// (fileio/imgcodec.h); a file that ends inside its rows with Error_BmpEof.

#define MATERIAL_IMAGE_MAX 5000
#define BRISTLE_FILE_SIDE 63

// Description ids of the load failures.
enum : u32 {
    Errdsc_LoadAssetLpap = 1, // "Cannot load the layer paper."
    Errdsc_LoadAssetBlot,     // "Cannot load the blotmap."
    Errdsc_LoadAssetBtex,     // "Cannot load the brush texture."
    Errdsc_LoadAssetBrsl,     // "Cannot load the bristle."
    Errdsc_LoadAssetScat,     // "Cannot load the scattering image."
};

// Shows a load failure to the user (description, code and the file's path);
// installed by the shell. Null: failures are only returned and remembered.
extern void (*material_error_report)(u32 description, u32 code, const wchar_t* path);

// Loaders of the material stores. Each returns 0 or an error code and leaves
// the item with its data, or without data and with the code remembered. A
// texture or shape load after a failure returns 0 without data unless forced,
// so callers test the data, not only the code.
u32 texture_load(AssetItem* item, u8 force, u32 description);
u32 paper_texture_load(AssetItem* item, u8 force);
u32 blotmap_load(AssetItem* item, u8 force);
u32 brush_texture_load(AssetItem* item, u8 force);
// Tried again on every call.
u32 bristle_load(AssetItem* item);
u32 scatter_image_load(AssetItem* item, u8 force);
u32 brush_shape_load(AssetItem* item, u8 force);
u32 scatter_shape_load(AssetItem* item, u8 force);

// The hair points of a 63 x 63 bristle bitmap: every pixel whose stored bytes
// are all 0, in file order, at most 64. 0 or an error code.
u32 bristle_read_points(double (*points)[2], u32* count, const wchar_t* path);
// Variant v of a shape from the file at path into the data's slot v.
u32 scatter_variant_load(MaterialData* data, u32 v, const wchar_t* path);
// Destination level d as the 2:1 area reduction of s, centres aligned.
void scatter_level_reduce(ImageBuffer* d, const ImageBuffer* s);
// Level sizes: level i of a side w.
i32 scatter_level_side(i32 w, u32 level);

ScatterImage* scatter_image_create(i32 width, i32 height, i32 bits);
ScatterImage* scatter_image_retain(ScatterImage* image);
void scatter_image_release(ScatterImage** var);
void scatter_image_destroy(ScatterImage* image);

// Another hold on the data (null is a no-op); dropped with material_data_free.
MaterialData* material_data_retain(MaterialData* data);
// Drops one hold; the last frees the points, the texture, the shape
// references and the record.
void material_data_free(MaterialData* data);
// The release callback of the image lists' items (null is a no-op): drops
// the item's hold, so holders elsewhere keep the data.
void material_free(void* data);

extern const MaterialLoaders material_loaders;
