#pragma once

// The instruction a breakpoint displaces (x86-64). A thread that stops on
// one of the debugger's breakpoints goes on without the breakpoint being
// lifted: the debugger carries out the displaced instruction itself when its
// whole effect is known for certain, and steps it (lifting the breakpoint for
// that one instruction) otherwise.

#include <QByteArrayView>

#include <cstdint>
#include <sys/user.h>

struct TDisplacedInstruction {
    enum TKind {
        // Executed by the processor in a single step with the original byte back in place.
        dkStep,
        // Changes nothing but the instruction pointer (endbr64, endbr32, nop).
        dkSkip,
        // Pushes a 64-bit register (push r64).
        dkPush,
    };
    TKind Kind = dkStep;
    // The instruction's length in bytes (0 for dkStep: not needed).
    uint8_t Length = 0;
    // dkPush: the register's number in the encoding's order (0 rax, 1 rcx,
    // 2 rdx, 3 rbx, 4 rsp, 5 rbp, 6 rsi, 7 rdi, 8 to 15 r8 to r15).
    uint8_t Register = 0;

    bool Emulated() const { return Kind != dkStep; }
};

// Decodes the instruction that begins with the bytes (those that lay under
// the breakpoint before it went in, and the ones after them). Only the few
// forms above are recognised, exactly; every other byte sequence, a prefix
// that changes the meaning or too few bytes give dkStep.
TDisplacedInstruction DecodeDisplaced(QByteArrayView bytes);

// The value of a general register by its number (see Register); numbers
// above 15 give 0.
uint64_t RegisterByNumber(const user_regs_struct& regs, unsigned number);

// A store the instruction makes to memory.
struct TDisplacedStore {
    bool Needed = false;
    uint64_t Address = 0;
    uint64_t Value = 0; // 8 bytes, little-endian
};

// Turns the registers of a thread about to execute the emulated instruction
// at the address into its registers after it; answers the store the caller
// makes before the thread goes on. Must not be called for dkStep.
TDisplacedStore ApplyDisplaced(const TDisplacedInstruction& instruction, uint64_t address,
                               user_regs_struct& regs);
