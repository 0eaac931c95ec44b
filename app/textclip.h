// The clipboard commands while a text layer is edited (Cut, Copy, Paste,
// Select All on its characters), installed into the edit commands' hooks.
#pragma once

void text_clipboard_install();
void text_clipboard_remove();
