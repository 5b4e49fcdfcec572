# Fonts and text.
