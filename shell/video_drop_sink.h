// CVideoDropSink: the main dialog's listener on the remote video window. Commands and WM_DROPFILES do
// nothing; a dropped DROPFILES block's file list goes to the dialog as one double-zero list, and a
// malformed or empty block goes nowhere.
#pragma once

#include <functional>

#include "video_wnd.h"

class CVideoDropSink final : public IVideoWndListener {
 public:
  explicit CVideoDropSink(std::function<void(LPCSTR files)> onFiles) : m_onFiles(std::move(onFiles)) {}
  virtual ~CVideoDropSink() = default;

  void OnCommand(CVideoWnd*, WPARAM, LPARAM) override {}
  void OnDropFiles(CVideoWnd*, HANDLE) override {}
  void OnDrop(const void* block, size_t size) override;

 private:
  std::function<void(LPCSTR)> m_onFiles;
};
