/*
 * Keeps one process-wide sink behind a mutex and passes debug texts to it, dropping them while it
 * is empty.
 */
#include "kernel/debugoutput.h"

#include <mutex>
#include <utility>

namespace {
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) {
    return;
  }
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    // The sink runs with the mutex held, so it must not call OutputDebugStringA or AttachDebugger.
    Sink()(text);
  }
}

namespace qz {
void AttachDebugger(std::function<void(std::string_view text)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}
}  // namespace qz
