"""What is this organism: organism types and genotypes of saved worlds taken
out as warriors that assemble back to them (sabrel-analyze extract), and the
corpus check of that round trip. Imports analysis.common only."""
