// The Save Image dialog, asked before an image file is written: a preview of
// the image as the chosen format will store it beside the options of the
// target type (the pixel format; for JPEG the quality slider, chroma
// downsampling and the size of the coded file); an export also shows the
// size it writes. User-interface thread; modal over the owner.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct FileJob;

// The session kind of the dialog's preview updates: a newer one queued stops
// the JPEG encode of the one running.
#define SAVE_IMAGE_SESSION_KIND 97

// 1 when the options were confirmed with OK (written into the job), 2 after
// Cancel or a refusal (a JPEG wider or higher than 65535 pixels). After OK a
// JPEG job holds the coded file the dialog showed the size of
// (job->chunk_stream), which the save writes as it is. resize_settings: the
// five bytes of the Change Save Size dialog (sampling mode first), or null.
int save_image_dialog(HWND owner, FileJob* job, StringId title, u8* resize_settings = nullptr);

struct Canvas;
struct CanvasFormat;
// The copy of the canvas an export with another save size writes: every
// layer copied (tiles shared), then resampled to the format's size with the
// sampling mode (RESAMPLE_*) as Change Canvas Resolution would, recorded in
// a history of the copy's own that is dropped at the end. Session thread.
// ERR_NOMEM when memory runs out (nothing made).
ErrorCode save_image_resize_copy(Canvas* source, const CanvasFormat* format, u32 mode, Canvas** out);
