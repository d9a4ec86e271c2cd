"""Several treatments run as one job (sabrel-evolve PARENT --design FILE):
the design file, one experiment folder per treatment under PARENT, their
replicates interleaved on this machine or in one Slurm job array, then the
comparison.

Imports: compare/, cluster/, experiment/, files/.
"""
