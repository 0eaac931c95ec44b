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

// Description ids of the load failures and, from Errdsc_AddAssetLpap on, of
// the writers' failures the asset store shows.
enum : u32 {
    Errdsc_LoadAssetLpap = 1, // "Cannot load the layer paper."
    Errdsc_LoadAssetBlot,     // "Cannot load the blotmap."
    Errdsc_LoadAssetBtex,     // "Cannot load the brush texture."
    Errdsc_LoadAssetBrsl,     // "Cannot load the bristle."
    Errdsc_LoadAssetScat,     // "Cannot load the scattering image."
    Errdsc_AddAssetLpap,      // "Cannot create the layer paper."
    Errdsc_AddAssetBfom,      // "Cannot create the brush form."
    Errdsc_AddAssetBtex,      // "Cannot create the brush texture."
    Errdsc_AddAssetScat,      // "Cannot create the scattering image."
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

// ---- writers of material files ----

struct Canvas;

// Choices of material_register: creation 1 "New", 2 "Replace", 3 "Add as
// Multiple Shapes"; interpretation 1 black as transparent, 2 white as
// transparent (inverted), 3 the current layer's opacity, 4 its colours with
// opacity.
enum : u32 {
    MATERIAL_CREATE_NEW = 1,
    MATERIAL_CREATE_REPLACE = 2,
    MATERIAL_CREATE_ADD = 3,
    MATERIAL_READ_GREY = 1,
    MATERIAL_READ_GREY_INVERTED = 2,
    MATERIAL_READ_LAYER_ALPHA = 3,
    MATERIAL_READ_LAYER_ARGB = 4,
};
// The current layer has no content to register (interpretations 3 and 4);
// nothing was deleted or written.
#define Error_MaterialEmptyLayer 4306u // ERROR_EMPTY

// From the user-interface thread, on the session thread, with the current
// canvas (87 without one): the composite as an 8-bit grey bitmap (the
// path's extension becomes ".bmp"), and a shape variant of it or of its
// current layer. 0 or the error.
ErrorCode material_export_grey(const wchar_t* path);
// The hair points of a bristle drawn on the current canvas: its composite
// pixels whose 8-bit blue, green and red are all 0, scanned from the bottom
// row up and each row from the left, as (x, y); the first max go to points,
// total counts them all. 0, or 87 without a canvas.
ErrorCode material_black_points(i32 (*points)[2], u32 max, u32* count, u32* total);
ErrorCode material_register(const wchar_t* path, u32 creation, u32 interpretation);
// The current canvas's composite over white as grey bytes (inverted: 255
// minus each) for a preview of width x height pixels, on the session thread
// while the caller waits: at 1:1 and centred (a larger canvas shows its
// middle part), or with fit scaled down by area averaging to fit and
// centred. out gets the bytes (255 where the canvas does not reach),
// covered 1 where it does. 0, or 87 without a canvas.
ErrorCode material_preview_grey(u8* out, u8* covered, i32 width, i32 height, bool fit, bool inverted);
// The current layer's own pixels inside its content bounds (clipped to the
// canvas) for a preview of width x height pixels, scaled down by area
// averaging to fit and centred, on the session thread while the caller
// waits: out gets premultiplied B, G, R, A bytes per preview pixel (0 where
// the layer does not reach), covered 1 where it does. 0;
// Error_MaterialEmptyLayer when the layer has no content there; 87 without a
// canvas.
ErrorCode material_preview_layer(u8* out, u8* covered, i32 width, i32 height);
// A 63 x 63 24-bit bristle file: the built-in template with a black pixel at
// every point ({x, y} in 0..62; at most 64 are used). Needs no canvas.
ErrorCode bristle_write(const wchar_t* path, const i32 (*points)[2], u32 count);

// The bodies, on the calling thread.
ErrorCode material_grey_write(Canvas* canvas, const wchar_t* path, bool inverted);
ErrorCode material_register_canvas(Canvas* canvas, const wchar_t* path, u32 creation, u32 interpretation);
ErrorCode bristle_file_write(const wchar_t* path, const i32 (*points)[2], u32 count);
// Pixel (x, y) of the bristle template as 0x00RRGGBB; never black.
u32 bristle_template_pixel(i32 x, i32 y);
// path with its extension replaced by ext (at most 260 characters); false
// when the result would not fit.
bool material_path_with_ext(wchar_t* out, const wchar_t* path, const wchar_t* ext);
