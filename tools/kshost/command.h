// The kshost command:
//   kshost --mic MIC.wav --speaker FAR.wav --out CLEAN.wav [--mode N] [--config NAME=VALUE ...]
//          [--driver FILE]
// WAV files of 16-bit mono 8000 Hz PCM. Exit codes: 0 done, 1 an input refused or the output not
// written, 2 a command line it cannot use, 3 the driver failed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kshost {

inline constexpr int kExitDone = 0;
inline constexpr int kExitInput = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDriver = 3;

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace kshost
