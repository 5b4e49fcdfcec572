// The root's own address: each root is a machine of its own, with a loopback address of its own
// (127.0.0.N) that the installer writes as a platform setting of the root, HKLM
// "SOFTWARE\Stand-in\Network" "Address" (REG_SZ, dotted). With it the machine's own name resolves to
// that address alone, and the network tools list it as the root's one adapter. Without it (or with a
// value that is not a loopback address other than 127.0.0.1) the host's interfaces are used as before.
// Kept free of Win32 types: the host resolver, which meets the host's socket headers, includes it.
#pragma once

#include <cstdint>
#include <string>

namespace qz::net {

inline constexpr char kRootNetworkKey[] = "SOFTWARE\\Stand-in\\Network";
inline constexpr char kRootAddressValue[] = "Address";

// Strict dotted text (four decimal parts of 0-255, no leading zeros beyond "0") of a loopback address
// a root may take: in 127.0.0.0/8 and neither 127.0.0.1 (the machine's own loopback, which the program
// counts as no address), the net's own address nor its broadcast. `address` in network byte order.
bool ParseRootAddress(const std::string& text, uint32_t& address);

// The root's address in network byte order; false when the root has none (or a bad one).
bool RootAddress(uint32_t& address);

}  // namespace qz::net
