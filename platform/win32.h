// The stand-in Win32 API as one include, as the system's code expects it. Each area's API header
// declares the functions that area implements.
#pragma once

#include "base/guid.h"
#include "base/winerror.h"
#include "base/wintypes.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/sysinfo.h"
#include "kernel/threads.h"
#include "modules/modules.h"
#include "modules/version.h"
#include "net/net.h"
#include "resources/resourceapi.h"
#include "registry/registry.h"
#include "gdi/gdi.h"
#include "user/user.h"
#include "user/userinput.h"
#include "user/dialogs.h"
#include "tapi/tapi.h"
