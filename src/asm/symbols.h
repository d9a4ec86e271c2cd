// The symbol table, pending labels, line lists and source-line records of
// the warrior being assembled.
#pragma once
#include <cstdint>

#include "asm/assembly.h"

// The newest group holding name (exact, case-sensitive), or nullptr.
SymbolGroup* findSymbol(const char* name);
// A new group of this kind in front of the table, taking over the names (the
// caller sets value and texts).
SymbolGroup* newGroup(SymbolKind kind, NameNode* names);
// A name node holding a copy of name, linked in front of next.
NameNode* newName(const char* name, NameNode* next);
void defineConstant(const char* name, uint32_t value);
// CORESIZE, MAXPROCESSES, MAXLENGTH and VERSION, in that order.
void definePredefined();

SourceLine* newSourceLine(const char* text, uint16_t number);
void appendLine(LineList& list, const char* text, SourceLine* source);

// Adds a label to the pending ones (the caller checks the limit).
void addPendingLabel(const char* name);
// Gives the pending labels to a new SYM_LABEL group with this value.
void labelPending(uint16_t value);
// Forgets the pending labels.
void dropPendingLabels();

// Takes one group out of the table and frees it.
void removeGroup(SymbolGroup* group);
void freeLineList(LineList& list);
void freeNames(NameNode* names);
// Frees every structure of the warrior: both line lists, the symbol table,
// the pending labels and the source lines.
void freeAssembly();

// Appends piece to text (kTextMax characters at most); false when it would
// not fit, and text is then unchanged.
bool appendBounded(char* text, const char* piece);
