// The shared do-nothing function: the default of every optional callback slot,
// so callers never test a slot before calling it.
#pragma once

void noop_callback();
