// Explicit exports of a module built with qz_add_module: modules are compiled with hidden visibility,
// so only what carries QZ_EXPORT is visible to GetProcAddress.
#pragma once

#define QZ_EXPORT extern "C" __attribute__((visibility("default")))
