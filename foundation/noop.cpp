/*
 * Gives callback slots a harmless target that returns at once.
 */
#include "foundation/noop.h"

void noop_callback() {}
