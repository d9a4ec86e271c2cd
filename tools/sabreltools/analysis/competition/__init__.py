"""Can it live and is it fitter: an organism alone in fresh worlds
(sabrel-analyze assay), two set against each other (compete), and the
estimate of selection between them. Imports analysis.common only."""
