/*
 * Owns the state of the warrior being assembled and the heap records behind it. Groups sit in a
 * linked table, newest first, and are also indexed by name in holders; newGroup and removeGroup
 * keep the two in step. Names pass from the pending list to a group without being copied, and
 * freeAssembly releases everything at the end.
 */
#include "asm/symbols.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "asm/diagnostics.h"
#include "asm/tokenizer.h"

Assembly assembly;

namespace {

// The zeroed memory gives each record null links and zero counts, which the callers rely on. No
// constructor runs, so T must be a plain record.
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

// Every group holding a name, oldest first, so that a lookup does not walk
// the table: FOR blocks can define tens of thousands of names.
struct NameHash {
    using is_transparent = void;
    // Together with is_transparent and std::equal_to<>, this lets a lookup use a string_view
    // without building a std::string.
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
// An entry exists only while some group holds the name, so its vector is never empty when
// findSymbol takes the last element.
std::unordered_map<std::string, std::vector<SymbolGroup*>, NameHash, std::equal_to<>> holders;

// Needs the group's names, so it must run before they are freed. The search starts at the back,
// where recent groups such as FOR counters are found first. A name listed twice is simply not
// found the second time.
void unindex(SymbolGroup* group) {
    for (const NameNode* n = group->names; n; n = n->next) {
        auto it = holders.find(std::string_view(n->name));
        if (it == holders.end()) continue;
        std::vector<SymbolGroup*>& groups = it->second;
        for (size_t i = groups.size(); i-- > 0;) {
            if (groups[i] == group) {
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (groups.empty()) holders.erase(it);
    }
}

void freeGroup(SymbolGroup* group) {
    freeNames(group->names);
    freeLineList(group->texts);
    std::free(group);
}

} // namespace

// The newest group hides older ones: a FOR counter named i covers an earlier i until removeGroup
// takes it away.
SymbolGroup* findSymbol(const char* name) {
    auto it = holders.find(std::string_view(name));
    return it == holders.end() ? nullptr : it->second.back();
}

SymbolGroup* newGroup(SymbolKind kind, NameNode* names) {
    SymbolGroup* g = allocRecord<SymbolGroup>();
    g->kind = kind;
    g->names = names;
    g->next = assembly.symbols;
    // The back link lets removeGroup unlink a group without walking the table.
    if (g->next) g->next->newer = g;
    assembly.symbols = g;
    for (const NameNode* n = names; n; n = n->next) {
        std::vector<SymbolGroup*>& groups = holders[std::string(n->name)];
        // A name written twice in front of one line is held once.
        if (groups.empty() || groups.back() != g) groups.push_back(g);
    }
    return g;
}

NameNode* newName(const char* name, NameNode* next) {
    NameNode* n = allocRecord<NameNode>();
    n->next = next;
    n->name = copyText(name);
    return n;
}

// The number is stored as text, so 8000 becomes the line "8000" and is substituted like an EQU. It
// has no source line. At most 10 digits and the NUL fit in the buffer.
void defineConstant(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    SymbolGroup* g = newGroup(SYM_TEXT, newName(name, nullptr));
    appendLine(g->texts, text, nullptr);
}

void definePredefined() {
    defineConstant("CORESIZE", static_cast<uint32_t>(world.coreSize));
    defineConstant("MAXPROCESSES", static_cast<uint32_t>(world.maxProcesses));
    defineConstant("MAXLENGTH", static_cast<uint32_t>(world.maxLength));
    defineConstant("VERSION", 100);
}

// The record goes on assembly.sourceLines, which owns it; line nodes only point to it.
SourceLine* newSourceLine(const char* text, uint16_t number) {
    SourceLine* s = allocRecord<SourceLine>();
    s->number = number;
    s->next = assembly.sourceLines;
    assembly.sourceLines = s;
    s->text = copyText(text);
    return s;
}

// The tail pointer keeps lines in order without a walk. The text is copied, so callers may reuse
// their buffer.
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
    SymbolGroup* g = newGroup(SYM_LABEL, assembly.pendingLabels);
    g->value = value;
    // The nodes now belong to the group; keeping them here would let dropPendingLabels free them
    // too.
    assembly.pendingLabels = nullptr;
    assembly.pendingCount = 0;
}

void dropPendingLabels() {
    freeNames(assembly.pendingLabels);
    assembly.pendingLabels = nullptr;
    assembly.pendingCount = 0;
}

void removeGroup(SymbolGroup* group) {
    if (group->newer)
        group->newer->next = group->next;
    else
        assembly.symbols = group->next;
    if (group->next) group->next->newer = group->newer;
    // The index is cleaned first because it reads the names that freeGroup releases.
    unindex(group);
    freeGroup(group);
}

void freeLineList(LineList& list) {
    LineNode* n = list.first;
    while (n) {
        LineNode* next = n->next;
        std::free(n->text);
        std::free(n);
        n = next;
    }
    // Emptying the list makes it usable again, as readSource needs after dropping the lines before
    // the first marker. Source records are not freed here.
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
    // The loop above skips unindex, so the index still points to freed groups until it is cleared
    // as a whole.
    holders.clear();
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
    // The limit excludes the NUL, so text must have room for kTextMax + 1 bytes.
    if (have + add > static_cast<size_t>(kTextMax)) return false;
    std::memcpy(text + have, piece, add + 1);
    return true;
}
