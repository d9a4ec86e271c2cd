"""Running an experiment: the driver, one replicate's epochs, its child
processes, locks and progress, the end of an experiment (final.meta and the
census), and the executor interface with the local executor.

Imports: files/.
"""
