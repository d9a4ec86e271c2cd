"""Tools for running and looking at Sabrel experiments."""
