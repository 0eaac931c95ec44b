// The framework's private window messages: one numbering for the whole
// program, from WM_USER (1024) upward without gaps. Senders and receivers are
// noted per message; "handler" means the receiving window's WindowHandler is
// called directly (win_call_handler), bypassing the queue and the filter.
#pragma once

#include "foundation/err.h"

#define WMX_BASE 1024 // never sent to framework windows (the error popup uses 1024 and 1025 itself)

#define WMX_DOREP (WMX_BASE + 1)         // post, session manager: run the session reply queue
#define WMX_PRECREATE (WMX_BASE + 2)     // handler, root WM_NCCREATE: a negative answer cancels the creation
#define WMX_PARENTCHANGED (WMX_BASE + 3) // send, win_set_parent: to the window and each descendant
#define WMX_ACTIVATEGROUP (WMX_BASE + 4) // send: a group's frame-active state; wParam 0/1
#define WMX_GETNCACTIVE (WMX_BASE + 5)   // handler: draw the frame active? wParam the proposal
#define WMX_ENTERMODE (WMX_BASE + 6)     // send to the root: its first capture mode began
#define WMX_EXITMODE (WMX_BASE + 7)      // send to the root: its last capture mode ended
#define WMX_ABORTPOPUP (WMX_BASE + 8)    // thread: the application lost activation
#define WMX_AUTOCAPTURESTART (WMX_BASE + 9)
#define WMX_AUTOCAPTUREEND (WMX_BASE + 10)
#define WMX_HOTCHANGED (WMX_BASE + 11) // handler: wParam 1 entered, 0 left (window or descendants)
#define WMX_NCMOUSEENTER (WMX_BASE + 12)
#define WMX_NCMOUSELEAVE (WMX_BASE + 13)
#define WMX_MOUSEENTER (WMX_BASE + 14)
#define WMX_MOUSELEAVE (WMX_BASE + 15)
#define WMX_NCHITTEST (WMX_BASE + 16) // processed as WM_NCHITTEST
#define WMX_SETCURSOR (WMX_BASE + 17) // processed as WM_SETCURSOR

// Synthetic non-client mouse messages, processed as the message minus 882.
#define WMX_NCMOUSEMOVE (WMX_BASE + 18)
#define WMX_NCLBUTTONDOWN (WMX_BASE + 19)
#define WMX_NCLBUTTONUP (WMX_BASE + 20)
#define WMX_NCLBUTTONDBLCLK (WMX_BASE + 21)
#define WMX_NCRBUTTONDOWN (WMX_BASE + 22)
#define WMX_NCRBUTTONUP (WMX_BASE + 23)
#define WMX_NCRBUTTONDBLCLK (WMX_BASE + 24)
#define WMX_NCMBUTTONDOWN (WMX_BASE + 25)
#define WMX_NCMBUTTONUP (WMX_BASE + 26)
#define WMX_NCMBUTTONDBLCLK (WMX_BASE + 27)
// Synthetic client mouse messages, processed as the message minus 540 (also
// while a pen is in contact).
#define WMX_MOUSEMOVE (WMX_BASE + 28)
#define WMX_LBUTTONDOWN (WMX_BASE + 29)
#define WMX_LBUTTONUP (WMX_BASE + 30)
#define WMX_LBUTTONDBLCLK (WMX_BASE + 31)
#define WMX_RBUTTONDOWN (WMX_BASE + 32)
#define WMX_RBUTTONUP (WMX_BASE + 33)
#define WMX_RBUTTONDBLCLK (WMX_BASE + 34)
#define WMX_MBUTTONDOWN (WMX_BASE + 35)
#define WMX_MBUTTONUP (WMX_BASE + 36)
#define WMX_MBUTTONDBLCLK (WMX_BASE + 37)
#define WMX_NC_MOUSE_OFFSET 882
#define WMX_MOUSE_OFFSET 540

#define WMX_FOCUSCHANGED (WMX_BASE + 38)     // send to the root: wParam gained, lParam lost
#define WMX_CALCICONRECT (WMX_BASE + 39)     // handler: lParam the icon rectangle (window coordinates)
#define WMX_DRAWCAPTION (WMX_BASE + 40)      // handler: bit 0 icon drawn, bit 1 text drawn
#define WMX_DYNTTQUERYID (WMX_BASE + 41)     // handler: tooltip StringId at lParam's client point
#define WMX_DYNTTQUERYTXID (WMX_BASE + 42)   // handler: tooltip text id at a point
#define WMX_DYNTTQUERYTEXT (WMX_BASE + 43)   // handler: fill the text builder in lParam
#define WMX_WHEEL (WMX_BASE + 44)            // wParam whole notches x 120, lParam client point
#define WMX_V1WTCTRL_PACKET (WMX_BASE + 45)  // post, tablet thread: wParam the ring sequence number
#define WMX_V1WTCTRL_PROXIMITY (WMX_BASE + 46) // post, tablet thread: lParam of WT_PROXIMITY
#define WMX_TABLET_CSRCHANGE (WMX_BASE + 47) // send: wParam the pen cursor kind
#define WMX_TABLET_PENPOS (WMX_BASE + 48)    // handler: lParam a PenSample in client coordinates
#define WMX_TABLET_PROXIMITY (WMX_BASE + 49) // send: the pen left proximity
#define WMX_SETCUSTOMDPI (WMX_BASE + 50)     // send, win_rescale: wParam dpi in both words, lParam the rectangle
#define WMX_DPICHANGED (WMX_BASE + 51)       // handler: wParam old << 16 | new DPI
#define WMX_MONITORCHANGED (WMX_BASE + 52)   // post: lParam the monitor
// WMX_BASE + 53 is WMX_ERROR, defined by the error core below the toolkit.
#define WMX_ENTERNCLOOP (WMX_BASE + 54)
#define WMX_EXITNCLOOP (WMX_BASE + 55)
#define WMX_ENTERDLGLOOP (WMX_BASE + 56)
#define WMX_EXITDLGLOOP (WMX_BASE + 57)
#define WMX_ENTERPOPLOOP (WMX_BASE + 58)
#define WMX_EXITPOPLOOP (WMX_BASE + 59)
#define WMX_NCLOOP_INIT (WMX_BASE + 60)  // never queued: first message to a loop filter
#define WMX_NCLOOP_BREAK (WMX_BASE + 61) // wParam the loop's result
#define WMX_DLGLOOP_BREAK (WMX_BASE + 62)
#define WMX_POPLOOP_BREAK (WMX_BASE + 63)
#define WMX_MENU_GETMITEM (WMX_BASE + 64)
#define WMX_MENU_SELMITEM (WMX_BASE + 65)
#define WMX_MENU_CLOSECHILD (WMX_BASE + 66)
#define WMX_MENU_PREV (WMX_BASE + 67)
#define WMX_MENU_NEXT (WMX_BASE + 68)
#define WMX_LAST WMX_MENU_NEXT

static_assert(WMX_ERROR == WMX_BASE + 53, "the error core's message number is part of this numbering");
static_assert(WMX_DOREP == 1025 && WMX_V1WTCTRL_PACKET == 1069 && WMX_ERROR == 1077 && WMX_LAST == 1092,
              "numbers other programs of the system post are fixed");

// Messages of the layout engine, the dialogs and the controls in the same
// space.
#define UIM_MEASURE 1281 // lParam the size
#define UIM_LAYOUT_CREATE 1282  // to a container's callback: build and return the content's layout
#define UIM_LAYOUT_DESTROY 1283 // to a container's callback: lParam the content's layout, about to go
#define UIM_LAYOUT_MEASURE 1284
#define UIM_LAYOUT_MEASURE_H 1285
#define UIM_LAYOUT_MEASURE_V 1286
#define UIM_LAYOUT_FIT_WIDTH 1287
#define UIM_LAYOUT_FIT_HEIGHT 1288
#define UIM_LAYOUT_MOVE 1289
#define UIM_LAYOUT_SUM 1290
#define UIM_SPLITTER_V_DONE 1291 // to the root after a splitter drag: wParam the id, lParam the element
#define UIM_SPLITTER_H_DONE 1292
#define UIM_DLG_SHOWBEGIN 1293
#define UIM_DLG_SHOWEND 1294
#define UIM_DLG_KEYDOWN 1295 // non-zero answer: Tab, Enter and Esc skip the dialog's own handling
