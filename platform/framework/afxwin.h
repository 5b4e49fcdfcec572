// The framework's windows, threads and application object in one include.
#pragma once

#include "framework/afxctl.h"
#include "framework/afxdlg.h"
#include "framework/afxmenu.h"
#include "framework/afxtypes.h"
#include "framework/cmdtarget.h"
#include "framework/collections.h"
#include "framework/cstring.h"
#include "framework/object.h"
#include "framework/winapp.h"
#include "framework/winthread.h"
#include "framework/wnd.h"
#include "framework/wndmsg.h"
