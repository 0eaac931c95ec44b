// The shell's side of the view input and the tool behaviour frame: installed
// with the views' shell at start, removed with it.
#pragma once

void view_hooks_install();
void view_hooks_remove();
