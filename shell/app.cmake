# The application object, splash, licence, about box and the main dialog frame.
