# Window device contexts and surfaces.
