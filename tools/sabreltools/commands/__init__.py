"""The programs' command lines: each parses its arguments, calls the packages
below and turns their errors into messages and exit statuses.

Imports: any package.
"""
