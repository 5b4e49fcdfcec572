# The shell, file-type and call-client registration and the telephony location helpers.
