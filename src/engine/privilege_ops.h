// The instructions that move privilege, tags and qubits. Each takes the
// executing cell and the resolved operands and returns the slice's next
// offset (or -1).
#pragma once
#include <cstdint>

#include "engine/operands.h"

int32_t moveInstruction(Cell* self, const Operands& r); // MOV.I
int32_t movePrivilege(Cell* self, const Operands& r);   // MOV.P
int32_t takePrivilege(Cell* self, const Operands& r);   // DJN.P
int32_t givePrivilege(Cell* self, const Operands& r);   // IJN.P
int32_t moveQubit(const Operands& r);                   // MOV.Q
int32_t clearQubit(const Operands& r);                  // DJN.Q
int32_t setQubit(const Operands& r);                    // IJN.Q
int32_t compareQubits(const Operands& r);               // SEQ.Q, CMP.Q
