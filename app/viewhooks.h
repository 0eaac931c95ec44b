// The shell's side of the view input and the tool behaviour frame: installed
// with the views' shell at start, removed with it.
#pragma once

void view_hooks_install();
void view_hooks_remove();
// Copies the settings the views read (geometry, navigation, input, strokes,
// the navigator's frame) from the settings record; again after a command or
// Options changed them.
void view_settings_sync();
