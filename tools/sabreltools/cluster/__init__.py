"""Running an experiment on a Slurm cluster: the executor, its job scripts,
the Slurm commands it calls and the state of its jobs read from them.

Imports: experiment/, files/.
"""
