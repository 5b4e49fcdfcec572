// The three exports of the outside audio/video set-up wizard (qzwzrd.dll), as the program binds them.
// Each returns 0 for success.
#pragma once

#include "base/wintypes.h"

inline constexpr char kQzwzrdModule[] = "qzwzrd.dll";
inline constexpr char kQzwzrdInitialize[] = "QZWZRD_Initialize";
inline constexpr char kQzwzrdDeinitialize[] = "QZWZRD_Deinitialize";
inline constexpr char kQzwzrdStartWizard[] = "QZWZRD_StartWizard";

using PFN_QZWZRD_INITIALIZE = int (*)();
using PFN_QZWZRD_DEINITIALIZE = int (*)();
// `mode`: 0 a full set-up, 8 only what changed in the capture hardware.
using PFN_QZWZRD_STARTWIZARD = int (*)(HWND parent, int mode);
