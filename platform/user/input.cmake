# Input and the screen.
