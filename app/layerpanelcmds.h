// The commands of the layer panel, the Layer menu and the keys that change
// which layer is current, which layers are shown, the four locks and the
// other attributes: their handlers, and the bodies of visibility, linking,
// setting an attribute and the locks.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CommandState;
struct Session;

// The panel's argument: a pointer (unused here), the layer id, then words
// of the command: make current (0x20134) the mode; set an attribute
// (0x20144) the index and the value. An id of 0 stands for the current
// layer.
struct LayerPanelArgument {
    void* source;
    u32 layer_id;
    u32 words[3];
};

// Mode word of "make a layer current": the low byte is the click's mode
// (0 plain, 1 range, 2 toggle); these bits name the part clicked.
#define LAYER_CLICK_BODY 256u
#define LAYER_CLICK_MASK 512u
#define LAYER_CLICK_SWAP 1024u

int cmd_layer_lock(u32 id, const CommandState* tested, void* argument);
int cmd_layer_clip_group(u32 id, const CommandState* tested, void* argument);
int cmd_layer_selection_source(u32 id, const CommandState* tested, void* argument);
int cmd_layer_select(u32 id, const CommandState* tested, void* argument);
int cmd_layer_select_step(u32 id, const CommandState* tested, void* argument);
int cmd_layer_open_folder(u32 id, const CommandState* tested, void* argument);
int cmd_layer_change_visibility(u32 id, const CommandState* tested, void* argument);
int cmd_layer_show_alone(u32 id, const CommandState* tested, void* argument);
int cmd_layer_marking(u32 id, const CommandState* tested, void* argument);
int cmd_layer_set_attribute(u32 id, const CommandState* tested, void* argument);
int cmd_layer_link(u32 id, const CommandState* tested, void* argument);
int cmd_layer_ruler_current(u32 id, const CommandState* tested, void* argument);
int cmd_view_new(u32 id, const CommandState* tested, void* argument);

// Bodies (session thread; data: a LayerPanelArgument, with the lock number
// in words[0] for the locks).
void layer_visibility_session(Session* session);
void layer_link_session(Session* session);
void layer_set_attribute_session(Session* session);
void layer_lock_session(Session* session);
