// The program's module chains: the start of the seventeen modules in their
// fixed order after the main window exists, and their stop (in an order of
// its own, not the reverse).
#pragma once

#include "foundation/base.h"

struct AppModuleStep {
    const char* name;
    int (*init)(); // 0, or negative: the chain stops there
};
struct AppModuleTermStep {
    const char* name;
    void (*term)();
};
struct AppModuleChain {
    const AppModuleStep* init;
    u32 init_count;
    const AppModuleTermStep* term;
    u32 term_count;
};

// The program's chain; tests put one of their own in app_module_chain.
extern const AppModuleChain app_module_chain_program;
extern const AppModuleChain* app_module_chain;

// Runs the init steps in order (each traced "module NAME", a failure
// "module NAME failed"), then the steps without results. 0, or -1 at the
// first step that fails.
int app_modules_init();
// The term chain; does nothing unless app_init_settings has started.
void app_modules_term();
