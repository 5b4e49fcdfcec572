// qzsys lkw: prints the connection-diagnosis tool's report in the root, the older part (moved aside
// when the report reached its limit) first.
#pragma once

int Lkw(int argc, char** argv);
