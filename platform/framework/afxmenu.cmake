# CMenu.
