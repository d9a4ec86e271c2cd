#include "asm/symbols.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asm/diagnostics.h"
#include "asm/tokenizer.h"

Assembly assembly;

namespace {

template <typename T> T* allocRecord() {
    T* record = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!record) mallocFails();
    return record;
}

char* copyText(const char* text) {
    char* copy = dupString(text);
    if (!copy) mallocFails();
    return copy;
}

void freeGroup(SymbolGroup* group) {
    freeNames(group->names);
    freeLineList(group->texts);
    std::free(group);
}

} // namespace

SymbolGroup* findSymbol(const char* name) {
    for (SymbolGroup* g = assembly.symbols; g; g = g->next)
        for (const NameNode* n = g->names; n; n = n->next)
            if (std::strcmp(n->name, name) == 0) return g;
    return nullptr;
}

SymbolGroup* newGroup() {
    SymbolGroup* g = allocRecord<SymbolGroup>();
    g->next = assembly.symbols;
    assembly.symbols = g;
    return g;
}

NameNode* newName(const char* name, NameNode* next) {
    NameNode* n = allocRecord<NameNode>();
    n->next = next;
    n->name = copyText(name);
    return n;
}

void defineConstant(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    SymbolGroup* g = newGroup();
    g->kind = SYM_TEXT;
    g->names = newName(name, nullptr);
    appendLine(g->texts, text, nullptr);
}

void definePredefined() {
    defineConstant("CORESIZE", static_cast<uint32_t>(world.coreSize));
    defineConstant("MAXPROCESSES", static_cast<uint32_t>(world.maxProcesses));
    defineConstant("MAXLENGTH", static_cast<uint32_t>(world.maxLength));
    defineConstant("VERSION", 100);
}

SourceLine* newSourceLine(const char* text, uint16_t number) {
    SourceLine* s = allocRecord<SourceLine>();
    s->number = number;
    s->next = assembly.sourceLines;
    assembly.sourceLines = s;
    s->text = copyText(text);
    return s;
}

void appendLine(LineList& list, const char* text, SourceLine* source) {
    LineNode* n = allocRecord<LineNode>();
    n->source = source;
    if (list.last)
        list.last->next = n;
    else
        list.first = n;
    list.last = n;
    n->text = copyText(text);
}

void addPendingLabel(const char* name) {
    assembly.pendingLabels = newName(name, assembly.pendingLabels);
    ++assembly.pendingCount;
}

void labelPending(uint16_t value) {
    SymbolGroup* g = newGroup();
    g->kind = SYM_LABEL;
    g->value = value;
    g->names = assembly.pendingLabels;
    assembly.pendingLabels = nullptr;
    assembly.pendingCount = 0;
}

void dropPendingLabels() {
    freeNames(assembly.pendingLabels);
    assembly.pendingLabels = nullptr;
    assembly.pendingCount = 0;
}

void removeGroup(SymbolGroup* group) {
    for (SymbolGroup** link = &assembly.symbols; *link; link = &(*link)->next) {
        if (*link == group) {
            *link = group->next;
            freeGroup(group);
            return;
        }
    }
}

void freeLineList(LineList& list) {
    LineNode* n = list.first;
    while (n) {
        LineNode* next = n->next;
        std::free(n->text);
        std::free(n);
        n = next;
    }
    list = LineList{};
}

void freeNames(NameNode* names) {
    while (names) {
        NameNode* next = names->next;
        std::free(names->name);
        std::free(names);
        names = next;
    }
}

void freeAssembly() {
    freeLineList(assembly.sourceList);
    freeLineList(assembly.expandedList);
    while (assembly.symbols) {
        SymbolGroup* next = assembly.symbols->next;
        freeGroup(assembly.symbols);
        assembly.symbols = next;
    }
    dropPendingLabels();
    while (assembly.sourceLines) {
        SourceLine* next = assembly.sourceLines->next;
        std::free(assembly.sourceLines->text);
        std::free(assembly.sourceLines);
        assembly.sourceLines = next;
    }
    assembly.currentLine = nullptr;
    assembly.currentSource = nullptr;
}

bool appendBounded(char* text, const char* piece) {
    size_t have = std::strlen(text);
    size_t add = std::strlen(piece);
    if (have + add > static_cast<size_t>(kTextMax)) return false;
    std::memcpy(text + have, piece, add + 1);
    return true;
}
