# The outside audio/video set-up wizard.
