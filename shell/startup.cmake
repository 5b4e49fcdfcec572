# The shell property catalogue, registration and the start-up helpers.
