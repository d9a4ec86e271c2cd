// The instructions that move privilege, tags and qubits. Each takes the
// executing cell and the resolved operands and returns the slice's next
// offset (or -1). Inline, so that the operands stay in registers.
#pragma once
#include <cstdint>

#include "engine/operands.h"

// MOV.I
inline int32_t moveInstruction(Cell* self, const Operands& r) {
    Cell* a = r.aCell;
    Cell* b = r.bCell;
    // Every copy costs the executing cell one unit, returned to the pool.
    self->privilege = wrapSub(self->privilege, 1);
    world.bP = wrapSub(world.bP, 1);
    world.fP = wrapAdd(world.fP, 1);

    // A tag stands for one unit, so gaining or losing one moves a unit
    // between the pool and tP.
    if (a->tag && !b->tag) {
        world.fP = wrapSub(world.fP, 1);
        world.tP = wrapAdd(world.tP, 1);
    } else if (!a->tag && b->tag) {
        world.fP = wrapAdd(world.fP, 1);
        world.tP = wrapSub(world.tP, 1);
    }
    b->tag = a->tag;

    b->instruction = a->instruction;
    b->aMode = a->aMode;
    b->bMode = a->bMode;
    b->aValue = r.aaValue;
    b->bValue = r.abValue;
    return nextOffset();
}

// MOV.P
inline int32_t movePrivilege(Cell* self, const Operands& r) {
    Cell* a = r.aCell;
    Cell* b = r.bCell;
    // Writing into the executing cell itself would make or destroy privilege.
    if (b == self) return nextOffset();
    if (b->privilege == 0 && a->privilege != 0) appendSlice(b);
    // The balance is formed from the low 32 bits of the three amounts in
    // signed 32-bit arithmetic; saved worlds rely on this exact value.
    uint32_t low = static_cast<uint32_t>(self->privilege) - static_cast<uint32_t>(a->privilege) +
                   static_cast<uint32_t>(b->privilege);
    int64_t balance = static_cast<int32_t>(low);
    if (balance > 0) {
        b->privilege = a->privilege;
        self->privilege = balance;
        return nextOffset();
    }
    b->privilege = wrapAdd(a->privilege, balance);
    self->privilege = 0;
    return -1;
}

// DJN.P, from the B target b to the executing cell: the A target aPtr when a
// unit was taken, else next (the next offset).
inline int32_t takePrivilege(Cell* self, Cell* b, int32_t aPtr, int32_t next) {
    if (b->privilege != 0) {
        b->privilege = wrapSub(b->privilege, 1);
        self->privilege = wrapAdd(self->privilege, 1);
        return aPtr;
    }
    if (b->tag) {
        // The tag's unit becomes privilege of the executing cell.
        resetCell(*b);
        world.tP = wrapSub(world.tP, 1);
        self->privilege = wrapAdd(self->privilege, 1);
        world.bP = wrapAdd(world.bP, 1);
        return aPtr;
    }
    return next;
}

inline int32_t takePrivilege(Cell* self, const Operands& r) {
    return takePrivilege(self, r.bCell, r.aPtr, nextOffset());
}

// IJN.P
inline int32_t givePrivilege(Cell* self, const Operands& r) {
    Cell* b = r.bCell;
    bool held = b->privilege != 0;
    if (b->tag) appendSlice(b);
    b->privilege = wrapAdd(b->privilege, 1);
    self->privilege = wrapSub(self->privilege, 1);
    return held ? r.aPtr : nextOffset();
}

// MOV.Q. Only the qubit's value bit is read or written; an undetermined
// qubit stays undetermined.
inline int32_t moveQubit(const Operands& r) {
    r.bCell->flags = (r.bCell->flags & ~kQubitValue) | (r.aCell->flags & kQubitValue);
    return nextOffset();
}

// DJN.Q
inline int32_t clearQubit(const Operands& r) {
    bool was = r.bCell->flags & kQubitValue;
    r.bCell->flags &= ~kQubitValue;
    return was ? r.aPtr : nextOffset();
}

// IJN.Q
inline int32_t setQubit(const Operands& r) {
    bool was = r.bCell->flags & kQubitValue;
    r.bCell->flags |= kQubitValue;
    return was ? r.aPtr : nextOffset();
}

// SEQ.Q, CMP.Q
inline int32_t compareQubits(const Operands& r) {
    bool same = ((r.aCell->flags ^ r.bCell->flags) & kQubitValue) == 0;
    return same ? skipOffset() : nextOffset();
}
