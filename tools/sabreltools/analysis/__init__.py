"""Questions asked of an experiment once it has run.

Imports: experiment/, trial/, plot/, files/.
"""
