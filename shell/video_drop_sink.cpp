/*
 * Joins a dropped block's file names into one list, valid only during the callback.
 */
#include "video_drop_sink.h"

#include "drop_files.h"

void CVideoDropSink::OnDrop(const void* block, size_t size) {
  const auto names = dropfiles::Read(block, size);
  if (!names || names->empty() || !m_onFiles) return;
  const std::string list = dropfiles::Join(*names);
  m_onFiles(list.c_str());
}
