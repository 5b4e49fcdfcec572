// qzsys's commands that act on the root's session as the system does:
//   qzsys logoff                      ends the session: asks every top-level window, tells each the
//                                     outcome and, when it ends, ends their processes
//   qzsys device add|remove NAME      a device described NAME arrives or goes (its device node, and
//                                     WM_DEVICECHANGE to every top-level window)
//   qzsys drop [--ctrl] [--shift] --at X,Y --window HANDLE|--class CLASS [--title TEXT] FILE...
//                                     drops the files at X,Y of the window's client area as a file
//                                     manager would, with the keys held; prints
//                                     the effect the target answered ("copy", "move", "none") and
//                                     deletes the files when it is move; none exits 1
// Exit code 0 on success, 1 when refused, 2 for a usage error.
#pragma once

// argv[0] is the command's name; -1 when it is not one of these.
int SystemCommand(int argc, char** argv);
