# Dialogs from templates, the standard and common controls, menus, message boxes and cursors.
