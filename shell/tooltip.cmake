# The tooltip relay and the GUI font.
