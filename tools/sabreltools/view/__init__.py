"""The experiment in the browser: a page that replays every replicate's saved
worlds, lets a user point at any cell, and links the world to the series of
its replicate.

world.py reads one epoch into what the page shows, and packs it; series.py
reads a replicate's tables; descent.py gives each type's parent; colours.py
decides every colour; build.py writes the page's folder; serve.py serves it.
The page itself (HTML, CSS and plain JavaScript, nothing fetched) is in page/.

Imports: files/, ancestry/ and plot/colours.py.
"""
