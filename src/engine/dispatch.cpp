// execute: operand evaluation, then one switch over opcode and base modifier.
// Every key without a case gives the next offset and changes nothing.
#include "engine/execute.h"
#include "engine/operands.h"
#include "engine/privilege_ops.h"

namespace {

// The switch key: opcode and base modifier, dense so that the switch is one
// small jump table. Modifier bytes of 64 and more have no case.
constexpr int key(int opcode, int base) {
    // base must stay below 16, or it would run into the opcode bits. Opcode 3 with base 2 gives
    // 0x32.
    return (opcode << 4) | base;
}

// The high byte is the opcode and bits 2 to 5 are the base modifier; 0x030a gives 0x32, the same
// as key(3, 2). The two lowest bits are dropped, so instructions that differ only there share a
// case. With bit 6 or 7 set the result is -1, which no case can equal.
inline int switchKey(uint16_t instruction) {
    return (instruction & 0xc0) ? -1 : ((instruction >> 4) & 0xff0) | ((instruction & 0x3f) >> 2);
}

// Template argument for the arithmetic helpers. MOD is the remainder here, while MOD_A and its kin
// are base modifiers.
enum Arith { ADD, SUB, MUL, DIV, MOD };

// One field of an arithmetic instruction: field = left op right. False for a
// division by zero, which writes nothing.
template <Arith op> inline bool combine(int32_t left, int32_t right, int32_t& field) {
    // Unsigned arithmetic wraps, where signed overflow would be undefined. 3 - 5 becomes
    // 4294967294, and coreOffset receives it in that form.
    uint32_t l = static_cast<uint32_t>(left);
    uint32_t r = static_cast<uint32_t>(right);
    switch (op) {
    case ADD: field = coreOffset(l + r); return true;
    case SUB: field = coreOffset(l - r); return true;
    case MUL: field = coreOffset(l * r); return true;
    case DIV:
        if (r == 0) return false;
        field = coreOffset(l / r);
        return true;
    case MOD:
        if (r == 0) return false;
        field = coreOffset(l % r);
        return true;
    }
    return true;
}

// A division by zero makes the slice stay on its cell.
template <Arith op> inline int32_t oneField(int32_t left, int32_t right, int32_t& field) {
    return combine<op>(left, right, field) ? nextOffset() : world.pc;
}

// Both halves run before the results are joined; a direct && between the calls would skip the B
// field after a zero divisor in A. With divisors 0 and 2, the B field is still written and the
// slice stays on its cell.
template <Arith op>
inline int32_t twoFields(int32_t leftA, int32_t rightA, int32_t leftB, int32_t rightB, Cell* b) {
    bool doneA = combine<op>(leftA, rightA, b->aValue);
    bool doneB = combine<op>(leftB, rightB, b->bValue);
    return doneA && doneB ? nextOffset() : world.pc;
}

// The B operand is the left side: SUB.A stores ba - aa, and DIV.AB stores bb / aa. Both sides are
// the values captured by evaluateOperands and are not read again from b, which may have changed
// since by a post-increment.
template <Arith op, int base> inline int32_t arithmetic(const Operands& r) {
    Cell* b = r.bCell;
    if constexpr (base == MOD_A) return oneField<op>(r.baValue, r.aaValue, b->aValue);
    if constexpr (base == MOD_B) return oneField<op>(r.bbValue, r.abValue, b->bValue);
    if constexpr (base == MOD_AB) return oneField<op>(r.bbValue, r.aaValue, b->bValue);
    if constexpr (base == MOD_BA) return oneField<op>(r.baValue, r.abValue, b->aValue);
    // X crosses the fields: the A field gets ba op ab and the B field gets bb op aa.
    if constexpr (base == MOD_X)
        return twoFields<op>(r.baValue, r.abValue, r.bbValue, r.aaValue, b);
    // F, I, P and Q
    return twoFields<op>(r.baValue, r.aaValue, r.bbValue, r.abValue, b);
}

// With an immediate A operand aPtr is world.pc, so a jump taken leads back to the same cell.
inline int32_t jumpIf(bool condition, const Operands& r) {
    return condition ? r.aPtr : nextOffset();
}

inline int32_t skipIf(bool condition) {
    return condition ? skipOffset() : nextOffset();
}

// Opcode, modifier and modes are read from the cells, but the numbers are the captured ones,
// because a post-increment may have changed a cell after the capture. Flags are left out.
inline bool sameInstruction(const Operands& r) {
    const Cell* a = r.aCell;
    const Cell* b = r.bCell;
    return a->instruction == b->instruction && a->aMode == b->aMode && a->bMode == b->bMode &&
           r.aaValue == r.baValue && r.abValue == r.bbValue;
}

// Because of the flag test SNE.I is not the plain opposite of SEQ.I: for two cells that differ
// only in kQubitValue, both skip.
inline bool differsWithQubit(const Operands& r) {
    return !sameInstruction(r) || ((r.aCell->flags ^ r.bCell->flags) & kQubitValue) != 0;
}

// The nine base modifiers of one arithmetic opcode.
#define ARITHMETIC_CASES(opcode, op)                                                               \
    case key(opcode, MOD_A): return arithmetic<op, MOD_A>(r);                                      \
    case key(opcode, MOD_B): return arithmetic<op, MOD_B>(r);                                      \
    case key(opcode, MOD_AB): return arithmetic<op, MOD_AB>(r);                                    \
    case key(opcode, MOD_BA): return arithmetic<op, MOD_BA>(r);                                    \
    case key(opcode, MOD_X): return arithmetic<op, MOD_X>(r);                                      \
    case key(opcode, MOD_F): return arithmetic<op, MOD_F>(r);                                      \
    case key(opcode, MOD_I): return arithmetic<op, MOD_I>(r);                                      \
    case key(opcode, MOD_P): return arithmetic<op, MOD_P>(r);                                      \
    case key(opcode, MOD_Q): return arithmetic<op, MOD_Q>(r)

} // namespace

int32_t execute(Cell* cell) {
    Operands r;
    // Fails when a kSuffixD target lies beyond the edge of the grid. Pointer fields already
    // stepped by the operands stay changed, but the privilege step of kSuffixE has not been
    // reached.
    if (!evaluateOperands(cell, r)) return -1;
    Cell* b = r.bCell;
    const int32_t aa = r.aaValue, ab = r.abValue, ba = r.baValue, bb = r.bbValue;
    // Covers exactly the offsets of a core only if the core size is a power of two: 256 cells give
    // 255.
    const uint32_t mask = static_cast<uint32_t>(world.coreSize - 1);
    switch (switchKey(r.ir.instruction)) {
        ARITHMETIC_CASES(OP_ADD, ADD);
        ARITHMETIC_CASES(OP_SUB, SUB);
        ARITHMETIC_CASES(OP_MUL, MUL);
        ARITHMETIC_CASES(OP_DIV, DIV);
        ARITHMETIC_CASES(OP_MOD, MOD);

    case key(OP_MOV, MOD_A): b->aValue = aa; break;
    case key(OP_MOV, MOD_B): b->bValue = ab; break;
    case key(OP_MOV, MOD_AB): b->bValue = aa; break;
    case key(OP_MOV, MOD_BA): b->aValue = ab; break;
    case key(OP_MOV, MOD_X):
        // The order of the two writes does not matter, even when both operands are the same cell,
        // because aa and ab were captured beforehand.
        b->bValue = aa;
        b->aValue = ab;
        break;
    case key(OP_MOV, MOD_F):
        b->aValue = aa;
        b->bValue = ab;
        break;
    // These three return the offset their helper chooses instead of breaking to the common
    // nextOffset.
    case key(OP_MOV, MOD_I): return moveInstruction(cell, r);
    case key(OP_MOV, MOD_P): return movePrivilege(cell, r);
    case key(OP_MOV, MOD_Q): return moveQubit(r);

    case key(OP_JMP, MOD_A):
    case key(OP_JMP, MOD_B):
    case key(OP_JMP, MOD_AB):
    case key(OP_JMP, MOD_BA):
    case key(OP_JMP, MOD_X):
    case key(OP_JMP, MOD_F):
    case key(OP_JMP, MOD_I):
    case key(OP_JMP, MOD_P):
    case key(OP_JMP, MOD_Q): return r.aPtr;

    // The tested value is from the B operand; the A operand only supplies the destination. So A
    // and BA share a test, as do B and AB.
    case key(OP_JMZ, MOD_A):
    case key(OP_JMZ, MOD_BA): return jumpIf(ba == 0, r);
    case key(OP_JMZ, MOD_B):
    case key(OP_JMZ, MOD_AB): return jumpIf(bb == 0, r);
    case key(OP_JMZ, MOD_X):
    case key(OP_JMZ, MOD_F):
    case key(OP_JMZ, MOD_I):
    case key(OP_JMZ, MOD_P):
    case key(OP_JMZ, MOD_Q): return jumpIf(ba == 0 && bb == 0, r);

    case key(OP_JMN, MOD_A):
    case key(OP_JMN, MOD_BA): return jumpIf(ba != 0, r);
    case key(OP_JMN, MOD_B):
    case key(OP_JMN, MOD_AB): return jumpIf(bb != 0, r);
    case key(OP_JMN, MOD_X):
    case key(OP_JMN, MOD_F):
    case key(OP_JMN, MOD_I):
    case key(OP_JMN, MOD_P):
    // The exact opposite of the JMZ test: with ba = 0 and bb = 5, JMZ.F goes on and JMN.F jumps.
    case key(OP_JMN, MOD_Q): return jumpIf(ba != 0 || bb != 0, r);

    case key(OP_DJN, MOD_A):
    case key(OP_DJN, MOD_BA): return jumpIf(decrementJumps(b->aValue, ba, mask), r);
    case key(OP_DJN, MOD_B):
    case key(OP_DJN, MOD_AB): return jumpIf(decrementJumps(b->bValue, bb, mask), r);
    case key(OP_DJN, MOD_X):
    case key(OP_DJN, MOD_F):
    case key(OP_DJN, MOD_I): {
        // Both calls must be made before the results are joined, as || would leave out the second
        // whenever the first is true.
        bool jumpB = decrementJumps(b->bValue, bb, mask);
        bool jumpA = decrementJumps(b->aValue, ba, mask);
        return jumpIf(jumpA || jumpB, r);
    }
    case key(OP_DJN, MOD_P): return takePrivilege(cell, r);
    case key(OP_DJN, MOD_Q): return clearQubit(r);

    // IJN has cases for P and Q alone; with another modifier it goes to the default.
    case key(OP_IJN, MOD_P): return givePrivilege(cell, r);
    case key(OP_IJN, MOD_Q): return setQubit(r);

    case key(OP_CMP, MOD_A):
    case key(OP_SEQ, MOD_A): return skipIf(aa == ba);
    case key(OP_CMP, MOD_B):
    case key(OP_SEQ, MOD_B): return skipIf(ab == bb);
    case key(OP_CMP, MOD_AB):
    case key(OP_SEQ, MOD_AB): return skipIf(aa == bb);
    case key(OP_CMP, MOD_BA):
    case key(OP_SEQ, MOD_BA): return skipIf(ab == ba);
    case key(OP_CMP, MOD_X):
    case key(OP_SEQ, MOD_X): return skipIf(aa == bb && ab == ba);
    case key(OP_CMP, MOD_F):
    case key(OP_SEQ, MOD_F):
    case key(OP_CMP, MOD_P):
    case key(OP_SEQ, MOD_P): return skipIf(aa == ba && ab == bb);
    case key(OP_CMP, MOD_I):
    case key(OP_SEQ, MOD_I): return skipIf(sameInstruction(r));
    case key(OP_CMP, MOD_Q):
    case key(OP_SEQ, MOD_Q): return compareQubits(r);

    case key(OP_SNE, MOD_A): return skipIf(aa != ba);
    case key(OP_SNE, MOD_B): return skipIf(ab != bb);
    case key(OP_SNE, MOD_AB): return skipIf(aa != bb);
    case key(OP_SNE, MOD_BA): return skipIf(ab != ba);
    case key(OP_SNE, MOD_X): return skipIf(aa != bb || ab != ba);
    // P and Q compare both numbers just as F does, unlike SEQ.Q, which goes to compareQubits.
    case key(OP_SNE, MOD_F):
    case key(OP_SNE, MOD_P):
    case key(OP_SNE, MOD_Q): return skipIf(aa != ba || ab != bb);
    case key(OP_SNE, MOD_I): return skipIf(differsWithQubit(r));

    // SLT.P and SLT.Q never skip: they fall through to the next offset.
    case key(OP_SLT, MOD_A): return skipIf(aa < ba);
    case key(OP_SLT, MOD_B): return skipIf(ab < bb);
    case key(OP_SLT, MOD_AB): return skipIf(aa < bb);
    case key(OP_SLT, MOD_BA): return skipIf(ab < ba);
    case key(OP_SLT, MOD_X): return skipIf(aa < bb && ab < ba);
    // Both fields must be less: with aa = 3, ba = 5 and ab = bb = 7 there is no skip.
    case key(OP_SLT, MOD_F):
    case key(OP_SLT, MOD_I): return skipIf(aa < ba && ab < bb);

    // DAT keeps the slice on its cell.
    case key(OP_DAT, MOD_A):
    case key(OP_DAT, MOD_B):
    case key(OP_DAT, MOD_AB):
    case key(OP_DAT, MOD_BA):
    case key(OP_DAT, MOD_X):
    case key(OP_DAT, MOD_F):
    case key(OP_DAT, MOD_I):
    case key(OP_DAT, MOD_P):
    // The operands have been evaluated by now, so pointer steps and the privilege step of kSuffixE
    // take place even though the slice does not move.
    case key(OP_DAT, MOD_Q): return world.pc;

    default: break; // SPL, NOP, QOP, QCN, LDP, STP, directives, unknown codes
    }
    // Reached by the MOV cases that copy numbers and by keys without a case. For the latter,
    // whatever evaluateOperands changed still stands.
    return nextOffset();
}
