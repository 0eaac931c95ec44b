// Material binding: a brush tool names its form (blot map, bristle, brush
// shape or scatter shape) and its texture by asset ids; before a stroke can
// paint with them the assets are loaded and their images scaled to the tool's
// scale, and the result is kept in the tool's runtime object. Binding again
// with the same ids and scales does nothing, so the brush preview can bind at
// every setting change.
#pragma once

#include "brush/engine.h"
#include "brush/stroke.h"

struct AssetItem;
struct AssetList;
struct MaterialLoaders;
struct ToolRecord;

#define SESSION_KIND_BRUSH_MATERIALS 104

// The material store as the brush engine sees it: the shell owns the lists
// and their loaders and installs them here (the engine sits below the file
// layer and the shell). Lists left null bind nothing.
struct BrushMaterialStore {
    const AssetList* forms;    // blot maps, bristles and brush shapes
    const AssetList* scatters; // scattering shapes
    const AssetList* textures; // brush textures
    AssetItem* (*find)(const AssetList* list, u32 id);
    const MaterialLoaders* loaders;
};
extern BrushMaterialStore brush_material_store;

// Binds the stroke parameters' form (id, category, blot scale) to the
// runtime; reload forces the asset to be read again. Any failure binds
// category 0.
void stroke_form_bind(const BrushStroke* params, BrushToolRuntime* rt, u8 reload);
// The same for the texture (id, category, texture scale).
void stroke_texture_bind(const BrushStroke* params, BrushToolRuntime* rt, u8 reload);

// User-interface thread: binds the brush tool's form and texture to its
// runtime in an asynchronous session, which runs before any stroke queued
// after it (a newer request replaces one still waiting). Nothing for a tool
// of another class or without a runtime; 0, or -1 when refused.
int stroke_materials_bind_tool(const ToolRecord* tool);

// Lets go of everything bound to the runtime (before it is freed).
void stroke_materials_unbind(BrushToolRuntime* rt);

// The stroke takes the bound images it paints with (one reference each):
// the blot map of form category 1 and the brush texture of texture category
// 2, and holds the form's data (stamp images, hair points). Released with
// stroke_materials_release at the end of the stroke.
void stroke_materials_take(BrushStroke* stroke);
void stroke_materials_release(BrushStroke* stroke);
