"""What the analysis questions share: errors and command-line options,
reading saved worlds, Redcode text and listings, assembling and placing
warriors, the ancestors' own types. Imports nothing of analysis above it."""
