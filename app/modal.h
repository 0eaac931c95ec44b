// The single modal operation slot: a layer transformation, a filter with its
// preview or a tool mode takes over the canvas views until it is finished or
// cancelled. User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct Canvas;

// Owned, constant, by the module that defines the operation. Absent
// callbacks are skipped.
struct ModalOperation {
    u32 primary_behaviour;   // the views' main-button behaviour kind while it runs
    u32 secondary_behaviour; // the secondary button's
    void (*enter)();
    void (*leave)();
    void (*finish)(bool commit);
    void (*undo_state)(bool* undo, bool* redo); // both off when absent
    void (*undo)(u32 zero, u32 argument, void* data, Canvas* canvas);
    void (*redo)(u32 zero, u32 argument, void* data, Canvas* canvas);
};

// Operation numbers callers use.
#define MODAL_OP_TRANSFORM 3
#define MODAL_OP_FILTER 5
// modal_op_leave codes.
#define MODAL_LEAVE_FINISH 1
#define MODAL_LEAVE_CANCEL 2

// The slot (application state) and the request kept while a drag runs.
struct ModalState {
    u32 number; // 0 while none runs
    const ModalOperation* operation;
    u32 pending_number;
    const ModalOperation* pending;
};
extern ModalState modal_state;

void modal_op_enter(u32 number, const ModalOperation* operation);
void modal_op_leave(u32 code);
void modal_op_request(u32 number, const ModalOperation* operation);
void modal_op_set(u32 number, const ModalOperation* operation);
// Called by the view when its behaviour drag ends: enters the pending request.
void modal_op_drag_ended();
// The main window's WM_COMMAND: Enter (IDOK, 1) finishes and Esc (IDCANCEL,
// 2) cancels a running operation; true when taken.
bool modal_op_command(WPARAM wp);

// What the slot reaches of the views, panels and editors that sit above or
// beside the shell; a null slot does nothing (answers false or null).
struct ModalHooks {
    HWND (*active_view_window)();
    bool (*view_drag_running)();      // the active view runs a behaviour drag
    void (*end_canvas_input)(Canvas*); // pending vector path input and text editing
    void (*set_frame_state)(HWND window, u32 mask);
    void (*refresh_canvas_state)();   // layer properties, layer and scratch pad buttons, tool panel, menus
    void (*enable_frame_controls)(bool enable);
    void (*view_tool_refresh)();
};
extern ModalHooks modal_hooks;
// Frame-state masks: all three states, and while an operation runs.
#define MODAL_VIEW_MASK_RUNNING 2u
#define MODAL_MAIN_MASK_RUNNING 6u
#define MODAL_MASK_IDLE 7u
