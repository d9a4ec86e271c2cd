"""Comparing experiments run under different conditions (treatments): the
treatments' data side by side, the statistics of their differences at one
epoch, the pictures and the report of sabrel-compare."""
