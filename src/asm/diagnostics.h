// Assembler messages: counting, printing each line-message once, giving up
// after too many, and the verbose charts.
#pragma once
#include <cstdint>

#include "asm/assembly.h"

enum MessageId : uint16_t {
    MSG_BUFFER_OVERFLOW,
    MSG_UNRECOGNIZED_TOKEN,
    MSG_SYNTAX_ERROR,
    MSG_UNDEFINED_SYMBOL,
    MSG_INCOMPLETE_OPERAND,
    MSG_BAD_EXPRESSION,
    MSG_MISSING,
    MSG_RECURSIVE_REFERENCE,
    MSG_TOO_MANY_INSTRUCTIONS,
    MSG_IMPROPER_PLACEMENT,
    MSG_UNOPENED_FOR,
    MSG_TOO_MANY_LABELS,
    MSG_ASSERTION_FAILS,
    MSG_LINES_EXCEED_LIMIT,
    MSG_UNABLE_TO_OPEN,
    MSG_UNABLE_TO_CONCATENATE,
    MSG_UNABLE_TO_READ,
    MSG_DIVISION_BY_ZERO,
    MSG_CURLINE_RESERVED,
    MSG_APPEND_TO_UNDEFINED,
    MSG_NO_INSTRUCTIONS,
    MSG_LABEL_REDEFINED,
    MSG_UNCLOSED_ROF,
    MSG_MISSING_ASSERT,
    MSG_INVALID_ASSERT,
    MSG_DISCARDING_LABELS,
    MSG_START_OUTSIDE,
    MSG_ORG_AND_END,
    MSG_OVERFLOW,
    MSG_COUNT
};

// Reports a message about line (nullptr for the messages that name no
// line); arg fills the message's %s. May end the program with status 3.
void report(MessageId id, const SourceLine* line, const char* arg = nullptr);

// Starts a warrior: counts zero, duplicate table empty.
void resetDiagnostics();
uint32_t errorCount();
uint32_t warningCount();
// Number of messages reported so far, duplicates included.
uint32_t messageCount();
// The summary lines of the duplicate table, last record first.
void printDuplicates();

// Frees the assembler's structures, prints the allocation failure and ends
// the program with status 254.
[[noreturn]] void mallocFails();
// A check that correct operation never fails: ends the program with 3.
[[noreturn]] void internalError(int check);

void printChart(const LineList& list);
void printLabelChart();
