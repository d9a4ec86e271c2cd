#pragma once

// Exit statuses of the program.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_USAGE = 2,     // command line or parameter file
    EXIT_ASSEMBLY = 3,  // a warrior failed to assemble, or the assembler gave up
    EXIT_STATE = 5,     // a state or meta file was refused
    EXIT_INTERNAL = -1, // an internal inconsistency
    EXIT_MEMORY = -2,   // allocation failure, a broken slice list, or unwritable output
};

// Ends the program at once with this status; standard streams are flushed.
// A status of 0 becomes -2, with a message, when standard output could not
// be written.
[[noreturn]] void terminate(int status);

// Null in the program. A fuzzing harness sets it so that a fatal path
// returns control to the harness instead of ending the process: terminate
// calls it after flushing, and it must not return (it throws or jumps).
extern void (*terminateHook)(int status);
