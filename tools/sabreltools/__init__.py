"""Tools for running and looking at Sabrel experiments.

The packages are floors; a module imports from its own package or from a
floor below, never from above:

    commands/                  the programs' command lines (sabrel-evolve, sabrel-plot, ...)
    cluster/  analysis/        Slurm jobs; questions asked of a finished experiment
    experiment/  plot/  trial/ running experiments; pictures and the report; the ancestor trial
    files/                     the files every other package reads, and finding the programs
"""
