// The root's own address: each root is a machine of its own, with a loopback address of its own
// (127.0.0.N) that the installer writes as a platform setting of the root, HKLM
// "SOFTWARE\Stand-in\Network" "Address" (REG_SZ, dotted). With it the machine's own name resolves to
// that address alone, and the network tools list it as the root's one adapter. Without it (or with a
// value that is not a loopback address other than 127.0.0.1) the host's interfaces are used as before.
// Kept free of Win32 types: the host resolver, which meets the host's socket headers, includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::net {

inline constexpr char kRootNetworkKey[] = "SOFTWARE\\Stand-in\\Network";
inline constexpr char kRootAddressValue[] = "Address";

// Strict dotted text (four decimal parts of 0-255, no leading zeros beyond "0") of a loopback address
// a root may take: in 127.0.0.0/8 and neither 127.0.0.1 (the machine's own loopback, which the program
// counts as no address), the net's own address nor its broadcast. `address` in network byte order.
bool ParseRootAddress(const std::string& text, uint32_t& address);

// The root's address in network byte order; false when the root has none (or a bad one).
bool RootAddress(uint32_t& address);

// The root's own hosts table, as a machine's hosts file: HKLM "SOFTWARE\Stand-in\Network\Hosts", one
// REG_SZ value a name (names compare without case), its addresses in strict dotted text separated by
// spaces, in the order they are answered (at most kMaxRootHostAddresses; the value at most 1024
// bytes). A name the table holds never reaches the host's resolver; one whose value has an address that
// is not strict dotted text is not found. "LookupDelay" (REG_DWORD, milliseconds, at most 60000) under the
// Network key holds every lookup of a name other than the machine's own that long first, as a slow
// name server would.
inline constexpr char kRootHostsKey[] = "SOFTWARE\\Stand-in\\Network\\Hosts";
inline constexpr char kLookupDelayValue[] = "LookupDelay";
inline constexpr size_t kMaxRootHostAddresses = 35;
inline constexpr unsigned kMaxLookupDelayMs = 60000;

// Strict dotted text of any IPv4 address; `address` in network byte order.
bool ParseDottedAddress(const std::string& text, uint32_t& address);
// Whether the root's table holds `name`; its addresses then (empty when its value is bad).
bool RootHostAddresses(const std::string& name, std::vector<uint32_t>& addresses);
// Waits out the root's lookup delay, on the platform's clock.
void WaitRootLookupDelay();

}  // namespace qz::net
