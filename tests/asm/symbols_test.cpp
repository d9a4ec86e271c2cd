// The symbol table: lookup order, names, predefined constants, removal.
#include <gtest/gtest.h>

#include <cstring>

#include "asm/symbols.h"
#include "support/world_fixture.h"

namespace {

// Gives each test a fresh world and an empty symbol table. Both are global, so anything left
// behind would change the lookups of the next test.
struct Symbols : ::testing::Test {
    void SetUp() override {
        resetWorld();
        // Free before assigning: the blank Assembly overwrites the list heads, and whatever they
        // still pointed to would leak.
        freeAssembly();
        assembly = Assembly{};
    }
    // A test may already have called freeAssembly itself, as the last one does, so a second call
    // has to find empty lists and do nothing.
    void TearDown() override { freeAssembly(); }
};

// The group must exist and hold at least one text line, since neither pointer is checked.
const char* firstText(const SymbolGroup* g) {
    return g->texts.first->text;
}

TEST_F(Symbols, PredefinedConstants) {
    // Set the limit before defining the constants, because its value is turned into text at that
    // moment.
    world.maxProcesses = 8000;
    definePredefined();
    const char* names[] = {"VERSION", "MAXLENGTH", "MAXPROCESSES", "CORESIZE"};
    const char* texts[] = {"100", "64", "8000", "256"};
    // The walk goes from newest to oldest, so VERSION, met first, was added last.
    const SymbolGroup* g = assembly.symbols;
    for (int i = 0; i < 4; ++i, g = g->next) {
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->names->name, names[i]);
        EXPECT_EQ(g->kind, SYM_TEXT);
        EXPECT_STREQ(firstText(g), texts[i]);
        EXPECT_EQ(g->texts.first->source, nullptr);
        EXPECT_EQ(findSymbol(names[i]), g);
    }
    EXPECT_EQ(g, nullptr);
    // Names match by case and in full: neither lower case nor a missing last letter finds
    // CORESIZE.
    EXPECT_EQ(findSymbol("coresize"), nullptr);
    EXPECT_EQ(findSymbol("CORESIZ"), nullptr);
}

TEST_F(Symbols, NewestDefinitionWinsAndGroupsShareNames) {
    definePredefined();
    // The new group hides the older one, whose text is "256", and does not replace it.
    defineConstant("CORESIZE", 99);
    EXPECT_STREQ(firstText(findSymbol("CORESIZE")), "99");

    // Labels wait in a list until their instruction is known. labelPending then moves them all
    // into one group with one value and empties the list.
    addPendingLabel("a");
    addPendingLabel("b");
    EXPECT_EQ(assembly.pendingCount, 2);
    labelPending(5);
    EXPECT_EQ(assembly.pendingCount, 0);
    EXPECT_EQ(assembly.pendingLabels, nullptr);
    SymbolGroup* g = findSymbol("a");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(findSymbol("b"), g);
    EXPECT_EQ(g->kind, SYM_LABEL);
    EXPECT_EQ(g->value, 5);
    EXPECT_STREQ(g->names->name, "b"); // newest first

    // Removing one group leaves the newer and older ones in place.
    SymbolGroup* counter = newGroup(SYM_STACK, newName("i", nullptr));
    addPendingLabel("x");
    labelPending(7);
    // The counter sits between the newer x and the older group of a and b, so its removal has to
    // join these two neighbours.
    removeGroup(counter);
    EXPECT_EQ(findSymbol("i"), nullptr);
    EXPECT_EQ(findSymbol("x")->value, 7);
    EXPECT_EQ(findSymbol("a"), g);
    // The table still runs newest to oldest: x, a b, then the constants.
    EXPECT_EQ(assembly.symbols, findSymbol("x"));
    EXPECT_EQ(assembly.symbols->next, g);
    EXPECT_EQ(g->next, findSymbol("CORESIZE"));
}

TEST_F(Symbols, RemovingTheNewestHolderUncoversTheOlderOne) {
    defineConstant("i", 3);
    SymbolGroup* text = findSymbol("i");
    // One group may hold the same name twice. Removal has to unhook both entries before the older
    // definition can be found again.
    SymbolGroup* counter = newGroup(SYM_STACK, newName("i", newName("i", nullptr)));
    EXPECT_EQ(findSymbol("i"), counter);
    removeGroup(counter);
    EXPECT_EQ(findSymbol("i"), text);
    EXPECT_EQ(assembly.symbols, text);
    // As the head of the table again, the older group must not keep a link to the freed one.
    EXPECT_EQ(text->newer, nullptr);
    removeGroup(text);
    EXPECT_EQ(findSymbol("i"), nullptr);
    EXPECT_EQ(assembly.symbols, nullptr);
}

TEST_F(Symbols, LineListsAndBoundedAppend) {
    SourceLine* s = newSourceLine("DAT 0", 3);
    // Both entries refer to the same source line, so a list entry does not own its source.
    appendLine(assembly.sourceList, "one", s);
    appendLine(assembly.sourceList, "two", s);
    EXPECT_STREQ(assembly.sourceList.first->text, "one");
    EXPECT_STREQ(assembly.sourceList.last->text, "two");
    EXPECT_EQ(assembly.sourceList.first->next, assembly.sourceList.last);
    EXPECT_EQ(assembly.sourceList.last->source->number, 3);

    char text[256] = "";
    std::string full(255, 'x');
    // The buffer holds 255 characters and the NUL. 254 + 1 just fits; one more is refused and
    // leaves the length at 255.
    EXPECT_TRUE(appendBounded(text, full.substr(0, 254).c_str()));
    EXPECT_TRUE(appendBounded(text, "y"));
    EXPECT_FALSE(appendBounded(text, "z"));
    EXPECT_EQ(std::strlen(text), 255u);

    freeAssembly();
    EXPECT_EQ(assembly.sourceList.first, nullptr);
    EXPECT_EQ(assembly.sourceLines, nullptr);
    EXPECT_EQ(assembly.symbols, nullptr);
}

} // namespace
