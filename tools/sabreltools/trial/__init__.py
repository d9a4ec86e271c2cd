"""The ancestor trial: does a lineage live in a world of its own? Runs the
protocol over several seeds and draws its figures.

Imports: files/ and matplotlib.
"""
