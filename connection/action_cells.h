// One row of a connection's transition table: the action that runs when the state moves from `from` to
// `to`. Each transport keeps its own table; the lookup is shared.
#pragma once

#include <span>

#include "connection.h"

struct ActionCell {
  ConnectionState from;
  ConnectionState to;
  BYTE action;
};

// The action of the move, or 0 when the table has no such move.
inline int FindAction(std::span<const ActionCell> cells, ConnectionState from, ConnectionState to) {
  for (const ActionCell& c : cells)
    if (c.from == from && c.to == to) return c.action;
  return 0;
}
