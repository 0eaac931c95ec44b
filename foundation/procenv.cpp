/*
 * Holds the single process-wide environment record, zero-initialized before any code runs.
 */
#include "foundation/procenv.h"

ProcessEnvironment proc_env;
