// The comm module's streams as media transports. The module is the one the program binds, named by
// the text "H.323 Comm Dll Name" of HKLM "SOFTWARE\<settings path>\zqv"; only a bare file name is
// loaded. Its receive sink only queues; the module's sequence numbers are not passed to the sink, so
// each packet is numbered from the stream's own count of packets taken and lost, and a gap stays a gap.
#pragma once

#include <memory>
#include <string>

#include "core/transport.h"

namespace zqv {

// The comm module's exports for video, or null when the configured module does not bind.
struct CommExports;
const CommExports* BindCommModule(const std::string& settingsPath);
// A name that holds no folder or drive.
bool IsBareModuleName(const std::string& name);

// A transport over the comm module's stream of a channel block; null when the block holds none.
std::unique_ptr<MediaTransport> MakeCommTransport(const CommExports& comm, void* channelBlock, bool receive);

// The module's default: the comm module's stream when the block holds one and the module binds,
// otherwise the process's loopback.
std::unique_ptr<MediaTransport> MakeDefaultTransport(const TransportRequest& request);

}  // namespace zqv
