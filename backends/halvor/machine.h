// What the session manager reads from and writes to its own machine: its settings (HKLM
// "SOFTWARE\Velor\Halvor\Stand-in"), its own terminal values and the peer's ("Lcl_" and "Rem_" under
// the H.323 termcaps key) and its capability table, which comes through quenby.dll as the program's does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framing.h"

namespace halvor {

inline constexpr char kSettingsKey[] = "SOFTWARE\\Velor\\Halvor\\Stand-in";

// Every value is read at the start of each call; a missing value or one outside its range takes the
// default.
struct Settings {
  uint16_t signallingPort = 1720;     // "SignallingPort"; 0: the system chooses where it listens
  uint32_t ringTimeoutMs = 45000;     // "RingTimeoutMs"
  uint32_t keepAliveMs = 2000;        // "KeepAliveIntervalMs"
  uint32_t keepAliveMisses = 3;       // "KeepAliveMisses"
  uint32_t connectTimeoutMs = 10000;  // "ConnectTimeoutMs"
  uint32_t recordTimeoutMs = 5000;    // "RecordTimeoutMs": a record must arrive whole this soon
  uint32_t reportIntervalMs = 5000;   // "ReportIntervalMs": the call audio's RTCP reports
  std::string audioCodecs = "PCMU";   // "AudioCodecs": what this end offers, comma-separated
};
Settings ReadSettings();

// True when the two comma-separated codec lists share a name (case-insensitively).
bool CodecsMeet(const std::string& a, const std::string& b);

// The terminal values a session manager sends, named without their "Lcl_"/"Rem_" prefix.
inline constexpr const char* kTermValueNames[] = {"Velor_Version", "Cpu_Genuine_Velor", "Cpu_LXQ",
                                                  "Cpu_SVQ",       "Cpu_Family",        "Cpu_Model"};
// This machine's "Lcl_" values that exist, as numbers.
std::vector<TermValue> LocalTermValues();
// Writes the peer's values as "Rem_" numbers; names outside kTermValueNames are not written.
void WriteRemoteTermValues(const std::vector<TermValue>& values);
// The peer's H.263 picture sizes as the program reads them: "Rem_H263<size>_CAP\Rx_MPI" is the picture
// interval (1-32) of the peer's first H.263 record that offers the size; a size it does not offer has
// no value.
void WriteRemoteCapabilities(const std::vector<std::vector<uint8_t>>& records);
// Deletes the peer's terminal values and its capabilities' intervals.
void DeleteRemoteTermValues();

// The local capability table through quenby.dll (empty when it cannot be had), each record 72 bytes.
std::vector<std::vector<uint8_t>> LocalCapabilities();

}  // namespace halvor
