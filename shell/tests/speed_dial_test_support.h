// A speed-dial entry written in one line, for the list and dialog tests.
#pragma once

#include "speed_dial_list.h"

namespace speeddialtest {

inline CSpeedDialEntry Entry(const char* name, const char* address, int type = 5, const char* server = "") {
  CSpeedDialEntry e;
  e.m_strName = name;
  e.m_strAddress = address;
  e.m_nType = type;
  e.m_strSecondaryDS = server;
  return e;
}

}  // namespace speeddialtest
