// The network part of the stand-in API: Windows Sockets' name functions and the dial-up service's
// records for run-time binding.
#pragma once

#include "net/ras.h"
#include "net/winsock.h"
