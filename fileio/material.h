// Loaded materials as their asset items hold them: the hair points of a
// bristle, a grey texture, or up to 15 stamp images of a brush shape or a
// scattering shape, each with its halved levels. The brush engine reads them
// through its tool runtime; the loaders fill them.
#pragma once

#include "fileio/imgcodec.h"
#include "foundation/base.h"

struct ImageBuffer;

#define MATERIAL_BRISTLE_POINTS 64
#define MATERIAL_SHAPES 15
#define SCATTER_IMAGE_LEVELS 14

// One stamp image: level 0 at full size, each further level about half the
// one before and centred on it; pixels of 2 bytes (one channel, 16384 = full)
// or 8 bytes (premultiplied blue, green, red, alpha).
struct ScatterImage {
    ImageBuffer* levels[SCATTER_IMAGE_LEVELS];
    i32 refs;
    i32 width, height; // of level 0
    i32 bits;          // of the file: 8 or 32
    i32 size;          // the larger side
};

// Only the members of the item's storage kind are set.
// The item holds its data, and so does every brush runtime bound to it and
// every stroke painting with it: a failed reload or the item's removal only
// drops the item's hold, the last holder frees the data. refs counts the
// holders besides the first, so a zeroed record has exactly one.
struct MaterialData {
    double (*points)[2]; // bristle: hair points in [-1.4, 1.4], 64 entries
    ImageBuffer* texture;
    ScatterImage* shapes[MATERIAL_SHAPES];
    u32 texture_min, texture_max;
    u32 point_count; // 0 .. 64
    i32 refs;        // further holders (atomic)
};

struct AssetItem;

// Load failures.
#define ERROR_MATERIAL_NOMEM 14u
#define Error_TextureSize 0xE0020029u    // "This bitmap is larger than 5000x5000."
#define Error_TextureColor 0xE002002Au   // "The color mode of this bitmap is not gray scale."
#define Error_ScatterSize 0xE002002Bu    // "This scatter bitmap is larger than 5000x5000."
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

// The loaders of the form and texture stores as a table, so that an engine
// below the file layer can be handed them (and a test can count their calls).
typedef u32 (*MaterialLoadFn)(AssetItem* item, u8 force);
struct MaterialLoaders {
    MaterialLoadFn blot;    // blot maps
    MaterialLoadFn texture; // brush textures
    MaterialLoadFn bristle; // tried on every call, whatever the force flag
    MaterialLoadFn shape;   // brush shapes
    MaterialLoadFn scatter; // scattering shapes
};
extern const MaterialLoaders material_loaders;
