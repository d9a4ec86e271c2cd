"""The files every other package reads and writes: saved worlds, stats rows,
census reports and meta files, the experiment folder's layout and settings,
the figures of one saved world; and where the programs are.

Imports: the standard library only.
"""
