/*
 * Builds one warrior's cells from its source text and returns a status. Control runs strictly
 * forward through assembleWarrior: reset, predefined constants, reading, first pass, code
 * generation, closing summary, with the stages handing their lists on in the global assembly
 * record. That record and the evaluator's registers outlive a call, so each return path frees the
 * one and clears the other.
 */
#include "asm/assembler.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "asm/diagnostics.h"
#include "asm/encode.h"
#include "asm/evaluator.h"
#include "asm/first_pass.h"
#include "asm/source_reader.h"
#include "asm/symbols.h"

int verboseFlag = 0;

namespace {

void startWarrior(Warrior& w) {
    // Must come before the reset below, which overwrites the list pointers that freeing needs.
    freeAssembly();
    assembly = Assembly{};
    assembly.warrior = &w;
    assembly.assertMissing = true;
    resetDiagnostics();
    w.name = "Unknown";
    w.author = "Anonymous";
    w.date.clear();
    w.version.clear();
    w.standard = "1994";
    w.length = 0;
    w.start = 0;
    // Swapping with an empty vector gives the storage back; clear() would keep the capacity.
    std::vector<Cell>().swap(w.code);
}

// Labels still pending at the end: named newest first, as many whole names
// as fit into one text.
void discardPendingLabels() {
    if (assembly.pendingCount == 0) return;
    char names[kTextMax + 1] = "";
    for (const NameNode* n = assembly.pendingLabels; n; n = n->next) {
        size_t have = std::strlen(names);
        size_t need = std::strlen(n->name) + (have > 0 ? 1 : 0);
        // With 250 characters in place, a 5-letter name needs 6 with its space, and 256 exceeds
        // 255, so the list ends there.
        if (have + need > static_cast<size_t>(kTextMax)) break;
        if (have > 0) std::strcat(names, " ");
        std::strcat(names, n->name);
    }
    report(MSG_DISCARDING_LABELS, nullptr, names);
    dropPendingLabels();
}

int finishWarrior(Warrior& w) {
    freeAssembly();
    if (errorCount() != 0) {
        std::vector<Cell>().swap(w.code);
        w.length = 0;
        std::fprintf(stderr, "Number of errors: %u\n", errorCount());
    }
    if (warningCount() != 0) std::fprintf(stderr, "Number of warnings: %u\n", warningCount());
    printDuplicates();
    if (errorCount() != 0 || warningCount() != 0) std::fputs("\n", stderr);
    clearRegisters();
    return errorCount() != 0 ? 3 : 0;
}

} // namespace

int assembleWarrior(int index) {
    Warrior& w = warriors[index];
    startWarrior(w);
    definePredefined();

    bool standardInput = w.fileName.empty();
    std::FILE* in = standardInput ? stdin : std::fopen(w.fileName.c_str(), "r");
    if (!in) {
        report(MSG_UNABLE_TO_OPEN, nullptr, w.fileName.c_str());
        freeAssembly();
        clearRegisters();
        return 3;
    }
    bool read = readSource(in, standardInput, w.fileName.c_str());
    // stdin stays open, as this code did not open it.
    if (!standardInput) std::fclose(in);
    if (!read) {
        freeAssembly();
        clearRegisters();
        return 3;
    }

    if (verboseFlag) {
        printChart(assembly.sourceList);
        std::fputs("Parameter checking:\n", stderr);
    }
    firstPass();
    discardPendingLabels();
    assembly.pass = 1;
    if (assembly.assertMissing) report(MSG_MISSING_ASSERT, nullptr);
    if (verboseFlag) {
        std::fputs("\n", stderr);
        printChart(assembly.expandedList);
        printLabelChart();
    }
    generateCode(w);
    return finishWarrior(w);
}
