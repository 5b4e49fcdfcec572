// Who sent the message a window procedure is handling: a receiver that acts on requests only from
// certain programs asks here, never trusting what the message itself says about its origin.
#pragma once

#include "base/wintypes.h"

namespace qz::user {

// The process id of the sender of the message sent to this thread that is being handled now, as the
// message socket's peer credentials gave it; this process's own id for a message of this process (or
// outside a sent message). Call it from the window procedure, before it sends anything itself.
DWORD SenderProcessId();

}  // namespace qz::user
