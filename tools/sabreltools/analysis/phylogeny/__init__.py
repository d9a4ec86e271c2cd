"""Where organism types came from: the reconstructed tree of each replicate's
types, its diversity, its files and pictures (sabrel-analyze phylogeny), and
the dominant type's line of descent (lineage). Imports analysis.common only."""
