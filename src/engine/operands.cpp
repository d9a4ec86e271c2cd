#include "engine/operands.h"

namespace {

constexpr uint16_t kModeImmediate = 0;
constexpr uint16_t kModeDirect = 1;
constexpr uint16_t kModeAField = 0x80;
constexpr uint16_t kKindPreDecrement = 3;
constexpr uint16_t kKindPostIncrement = 4;

// One non-immediate operand: returns the target offset and captures the
// target's fields. Pointer fields are read and written in place, so the B
// operand sees what the A operand changed.
int32_t resolve(uint16_t mode, int32_t value, int32_t& aField, int32_t& bField) {
    Cell* base = world.coreBase;
    uint32_t ptr = static_cast<uint32_t>(
        coreOffset(static_cast<uint32_t>(world.pc) + static_cast<uint32_t>(value)));
    Cell& pointer = base[ptr];
    if (mode == kModeDirect) {
        aField = pointer.aValue;
        bField = pointer.bValue;
        return static_cast<int32_t>(ptr);
    }
    int32_t& field = (mode & kModeAField) ? pointer.aValue : pointer.bValue;
    uint16_t kind = mode & static_cast<uint16_t>(~kModeAField);
    uint32_t pointerValue = static_cast<uint32_t>(field);
    if (kind == kKindPreDecrement) {
        pointerValue = static_cast<uint32_t>(coreOffset(pointerValue - 1));
        field = static_cast<int32_t>(pointerValue);
    }
    ptr = static_cast<uint32_t>(coreOffset(ptr + pointerValue));
    aField = base[ptr].aValue;
    bField = base[ptr].bValue;
    // After the capture: a target that is the pointer cell shows the old value.
    if (kind == kKindPostIncrement) field = coreOffset(pointerValue + 1);
    return static_cast<int32_t>(ptr);
}

// Redirects the B target into the neighbour that faces bPtr's quarter of the
// core. The grid does not wrap.
bool redirectToNeighbour(Operands& r) {
    CellPlace place = cellCoordinates(world.coreBase);
    int32_t size = world.coreSize;
    int32_t quarter = size >> 2;
    if (r.bPtr < quarter) {
        if (++place.y == (1 << world.Y)) return false;
    } else if (r.bPtr < size >> 1) {
        if (++place.x == (1 << world.X)) return false;
    } else if (r.bPtr < size - quarter) {
        if (--place.y < 0) return false;
    } else {
        if (--place.x < 0) return false;
    }
    r.bPtr = coreOffset(static_cast<uint32_t>(r.bPtr) + static_cast<uint32_t>(size >> 1));
    r.bCell = cellAt(place.x, place.y, place.z, r.bPtr);
    return true;
}

} // namespace

bool evaluateOperands(Cell* cell, Operands& r) {
    r.ir = *cell;
    r.baValue = r.ir.aValue;
    r.bbValue = r.ir.bValue;

    if (r.ir.aMode == kModeImmediate) {
        r.aPtr = world.pc;
        r.aaValue = r.ir.aValue;
        r.abValue = r.ir.bValue;
    } else {
        r.aPtr = resolve(r.ir.aMode, r.ir.aValue, r.aaValue, r.abValue);
    }
    if (r.ir.bMode == kModeImmediate) {
        r.bPtr = world.pc;
    } else {
        r.bPtr = resolve(r.ir.bMode, r.ir.bValue, r.baValue, r.bbValue);
    }

    r.aCell = world.coreBase + r.aPtr;
    if (r.ir.instruction & kSuffixD) {
        if (!redirectToNeighbour(r)) return false;
    } else {
        r.bCell = world.coreBase + r.bPtr;
    }

    if (r.ir.instruction & kSuffixE) {
        cell->privilege = wrapSub(cell->privilege, 1);
        world.bP = wrapSub(world.bP, 1);
        world.cP = wrapAdd(world.cP, 1);
    }
    return true;
}
