"""How a replicate's organism types descend from one another, reconstructed
from its tables: the tree (tree.py) and the edit distance between two types'
instructions that it rests on (editdistance.py). Pure computation on the
tables, so that both the pictures (plot/) and the analysis (analysis/) can
use it. Imports: files/ only.
"""
