"""Questions asked of organisms and experiments once they have run.

One subpackage per question, in two floors:

    extraction/   what is this organism: take types and genotypes out of saved
                  worlds as warriors (sabrel-analyze extract)
    competition/  can it live, is it fitter: assay it alone, set two against
                  each other, estimate selection (assay, compete)
    phylogeny/    where it came from: the tree of organism types, its
                  diversity and the dominant type's line of descent
                  (phylogeny, lineage)
    common/       what they share: errors and options, reading saved worlds,
                  Redcode text and listings, assembling and placing warriors,
                  the ancestors' own types

The three question packages import common/ and never one another; common/
imports nothing of analysis above it. Below: experiment/, trial/, plot/, files/.
"""
