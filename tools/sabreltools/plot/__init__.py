"""Pictures of an experiment, a saved world or a census report, and the
one-page report that shows them.

Imports: files/ and matplotlib, numpy.
"""
