/*
 * Fills the frame's settings from the registry by walking one table that ties each value name to a
 * field and a default, so a new setting needs a row there and a matching kFrameSettingCount.
 */
#include "frame/frame_settings.h"

namespace hwframe {

const FrameSettingValue kFrameSettingValues[kFrameSettingCount] = {
    {"CALLCORE", &FrameSettings::callCore, 1},
    {"SETMODE", &FrameSettings::setMode, 3},
    {"IOTIMER", &FrameSettings::ioTimer, 0},
    {"LATENCY", &FrameSettings::latency, 180},
    {"INJECTCOUNT", &FrameSettings::injectCount, 0},
    {"PLAYWAVE", &FrameSettings::playWave, 0},
    {"CORRLOG", &FrameSettings::corrLog, 0},
    {"UNILOGSIZE", &FrameSettings::uniLogSize, 0},
    {"UNILOGMASK", &FrameSettings::uniLogMask, 0xFFFFFFFFu},
    {"SYSSPEED", &FrameSettings::sysSpeed, 1},
    {"XTHDPRI", &FrameSettings::xthdPri, 24},
    {"OPLBASE", &FrameSettings::oplBase, 0},
    {"OPLMICGAIN", &FrameSettings::oplMicGain, 0},
    {"OVERFLOWLEVEL", &FrameSettings::overflowLevel, 800},
};

bool ReadFrameSettings(hwdsp::IHostRegistry* registry, const char* keyPath, FrameSettings& settings) {
  // Set ahead of the early returns, so latency is defined even when the key cannot be opened.
  settings.latency = 180;
  if (registry == nullptr || keyPath == nullptr) return false;
  HKEY key = nullptr;
  if (registry->OpenKeyEx(nullptr, keyPath, 0, 0, &key) != 0 || key == nullptr) return false;
  for (const FrameSettingValue& v : kFrameSettingValues) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    const LONG status = registry->QueryValueEx(key, v.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A REG_DWORD of 240 under LATENCY is taken as 240; the same number stored as a string fails
    // the type test and gives 180.
    settings.*v.field =
        status == hwdsp::kRegOk && type == hwdsp::kRegDword && size == sizeof value ? value : v.defaultValue;
  }
  registry->CloseKey(key);
  return true;
}

}  // namespace hwframe
