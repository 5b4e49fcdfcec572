# The common-control classes.
