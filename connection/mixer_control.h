// The connections' way to the sound card's mixer controls. The shell supplies the real controls by a
// factory (its mixer-control windows live above this layer); without one every control is inert.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "base/wintypes.h"

class IConnectionMixerControl {
 public:
  virtual ~IConnectionMixerControl() = default;
  // The control of `kind` (0-9) on the mixer named `device` (empty: the first); 1 when found.
  virtual BOOL Open(int kind, LPCSTR device) = 0;
  // Volumes 0-65535, switches 0 or 1.
  virtual DWORD SetValue(DWORD value) = 0;
};

using ConnectionMixerFactory = std::unique_ptr<IConnectionMixerControl> (*)();
// Replaces the factory (null: inert controls). Set before connections are made.
void SetConnectionMixerFactory(ConnectionMixerFactory factory);
// A control from the factory, never null.
std::unique_ptr<IConnectionMixerControl> CreateConnectionMixerControl();
