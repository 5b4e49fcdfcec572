# Menus, cursors and icons as objects, and the recorded help calls.
