// What kesh20.dll reads from and writes to its own machine: its settings (HKLM
// "SOFTWARE\Velor\Kesh\Stand-in"), and the H.324 settings the program keeps too: this end's terminal
// values and video capabilities, sent at the multiplex's handshake, and the peer's, written there as
// "Rem_" values while the video lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mux/control.h"

namespace kesh {

inline constexpr char kSettingsKey[] = "SOFTWARE\\Velor\\Kesh\\Stand-in";

// Read when a video session starts; a missing value or one outside its range takes the default.
struct Settings {
  uint32_t videoAnswerSeconds = 90;  // "VideoAnswerSeconds", 1-3600: an in-band request unanswered
  uint32_t keepAliveMs = 1000;       // "KeepAliveMs", 10-60000
  uint32_t missedKeepAlives = 3;     // "MissedKeepAlives", 1-100
  uint32_t stopSeconds = 5;          // "StopSeconds", 1-600: the tidy-up after KESH_StopVideo
};
Settings ReadSettings();

// The HKLM path of the H.324 settings: the "Config" text of the first sub-key of
// "SOFTWARE\Velor\Purasound" and its "dsvd" key, then "\Settings\H324". Nullopt when the chain is
// missing.
std::optional<std::string> H324SettingsPath();

// The terminal values, named without their "Lcl_"/"Rem_" prefix, and the largest value each may take.
struct TermName {
  const char* name;
  uint32_t max;
};
inline constexpr TermName kTermNames[] = {{"Velor_Version", 0xFFFFFFFFu},
                                          {"Cpu_Genuine_Velor", 1},
                                          {"Cpu_LXQ", 1},
                                          {"Cpu_SVQ", 1},
                                          {"Cpu_Family", 255},
                                          {"Cpu_Model", 255}};
// The video capability entries, named without their prefix and "_CAP" ("H263QCIF"); the value is the
// entry's "Rx_MPI", 0-32.
inline constexpr const char* kCapNames[] = {"H263SQCIF", "H263QCIF", "H263CIF", "H263CIF4", "H263CIF16"};
inline constexpr uint32_t kMaxMpi = 32;

// This end's handshake: the "Lcl_" values and capabilities that exist.
keshmux::Handshake LocalHandshake();
// Writes the peer's values as "Rem_" numbers (its capabilities as "Rem_<name>_CAP\Rx_MPI"). Names
// not listed above and numbers out of their range are left out.
void WriteRemoteValues(const keshmux::Handshake& peer);
void DeleteRemoteValues();

}  // namespace kesh
