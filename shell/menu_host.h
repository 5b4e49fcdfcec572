// What the main dialog's menus (its popups and the menu frame) ask of the main dialog: its call members
// and the video windows. The main dialog implements it; tests answer with a table.
//
// UI thread only.
#pragma once

#include "base/wintypes.h"
#include "speed_dial_list.h"

class IMenuHost {
 public:
  virtual ~IMenuHost() = default;

  // An Internet connection object exists (the Internet side is up).
  virtual bool HasInternetConnection() const = 0;
  virtual bool HasActiveConnection() const = 0;
  // The active connection is the Internet one, or the telephone one.
  virtual bool IsActiveInternet() const = 0;
  virtual bool IsActivePots() const = 0;
  // The current call did not begin as a voice call.
  virtual bool IsNotVoiceCall() const = 0;
  // CallState 7 to 11.
  virtual bool IsCallActive() const = 0;
  virtual bool CanEnterSnapshotView() const = 0;
  virtual bool AllowCameraControlsDuringVideo() const = 0;
  // The active connection answers that its video can be removed; false without one.
  virtual bool ActiveCanRemoveVideo() const = 0;
  // The Internet connection can adjust its bandwidth, and the most it allows (bit/s); false and 0
  // without one.
  virtual bool InternetCanAdjustBandwidth() const = 0;
  virtual DWORD InternetMaxBandwidth() const = 0;
  // The remote video window can show full screen; false without one.
  virtual bool RemoteCanShowFullScreen() const = 0;
  // What the speed-dial sub-menus' items depend on.
  virtual SpeedDialMenuFacts SpeedDialFacts() const = 0;
  // Opens a web page (the main dialog's OpenUrl); its result.
  virtual int OpenUrl(LPCSTR address) = 0;
  // Glues the menu frame over the top of the main dialog again.
  virtual void PositionMenuFrame() = 0;
};
