// Who sent the message a window procedure is handling: a receiver that acts on requests only from
// certain programs asks here, never trusting what the message itself says about its origin.
#pragma once

#include "base/wintypes.h"

namespace qz::user {

// The process id of the sender of the message being handled now, as the message socket's peer
// credentials gave it: of the message sent to this thread, or else of the posted message
// DispatchMessage is handing over; this process's own id for a message of this process (or outside
// either). Call it from the window procedure, before it sends anything itself.
DWORD SenderProcessId();

}  // namespace qz::user
