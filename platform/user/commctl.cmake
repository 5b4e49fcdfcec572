# The common controls: tab, trackbar, tooltip, animation.
