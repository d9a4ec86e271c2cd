// Records and per-warrior state shared by the stages of the assembler.
#pragma once
#include <cstdint>

#include "asm/warrior.h"

// Texts built by the assembler hold at most this many characters (plus NUL).
constexpr int kTextMax = 255;
constexpr int kMaxPendingLabels = 7;
// More instructions than this and no code is generated at all.
constexpr int32_t kLineLimit = 16000;

// One line as read from the source; messages name it.
struct SourceLine {
    char* text;
    uint16_t number;
    SourceLine* next; // all source lines of the warrior, for freeing
};

struct LineNode {
    char* text;
    SourceLine* source; // none for the texts of the predefined constants
    LineNode* next;
};

// A line list with its last node, so that appending is constant time.
struct LineList {
    LineNode* first;
    LineNode* last;
};

struct NameNode {
    char* name;
    NameNode* next;
};

enum SymbolKind : uint8_t {
    SYM_TEXT,  // EQU texts and the predefined constants
    SYM_STACK, // the counter of a FOR block while it is expanded
    SYM_LABEL, // the index of the instruction a label marks
};

// One definition; all labels written in front of it share the group.
struct SymbolGroup {
    NameNode* names; // newest first
    LineList texts;  // SYM_TEXT only
    uint16_t value;
    uint16_t busy; // set while a SYM_TEXT group is being expanded
    SymbolKind kind;
    SymbolGroup* next;  // the next older group
    SymbolGroup* newer; // the next newer group, so that removal is constant time
};

struct Assembly {
    Warrior* warrior;

    SymbolGroup* symbols; // newest first
    NameNode* pendingLabels;
    uint8_t pendingCount;
    LineList sourceList;
    LineList expandedList;
    SourceLine* sourceLines;

    int pass;
    bool assertMissing;

    // First pass and code generation.
    int32_t instructionIndex; // never wraps: the pass stops past kLineLimit
    bool passGoing;
    uint8_t skipDepth;
    // The line being expanded, and the source line its messages name (a text
    // line of a predefined constant has none, so the using line stays named).
    LineNode* currentLine;
    SourceLine* currentSource;
    // Nesting of text and FOR expansions, bounded so that the stack is too.
    int nesting;
    // Lines taken by FOR iterations and texts; bounded so that nested blocks
    // and texts cannot keep the pass busy for long (runaway: it gave up).
    int64_t expansions;
    bool runaway;
};

extern Assembly assembly;

// Deeper substitutions than this are refused as too complex.
constexpr int kMaxNesting = 400;
// FOR iterations and texts may take this many lines in all before the pass
// gives up.
constexpr int64_t kMaxExpansions = int64_t{1} << 18;

// Makes node the current line; its source line, if it has one, is named.
inline void setCurrentLine(LineNode* node) {
    assembly.currentLine = node;
    if (node->source) assembly.currentSource = node->source;
}
