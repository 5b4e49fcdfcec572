# The framework's device contexts and GDI objects.
