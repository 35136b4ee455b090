#include "Platform/Debug/DisplacedInstruction.h"

#include "Platform/Runtime/Exception.h"

namespace {

uint8_t At(QByteArrayView bytes, qsizetype index) {
    return static_cast<uint8_t>(bytes[index]);
}

TDisplacedInstruction Skip(uint8_t length) {
    TDisplacedInstruction result;
    result.Kind = TDisplacedInstruction::dkSkip;
    result.Length = length;
    return result;
}

TDisplacedInstruction Push(uint8_t length, uint8_t reg) {
    TDisplacedInstruction result;
    result.Kind = TDisplacedInstruction::dkPush;
    result.Length = length;
    result.Register = reg;
    return result;
}

} // namespace

// Calls, returns and jumps are never carried out here: where the processor
// keeps a shadow stack of return addresses, only it may change that stack.
TDisplacedInstruction DecodeDisplaced(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    if (size < 1)
        return {};
    const uint8_t first = At(bytes, 0);
    // endbr64 (F3 0F 1E FA) and endbr32 (F3 0F 1E FB): markers of indirect
    // branch targets, no operation for the thread.
    if (first == 0xF3) {
        if (size >= 4 && At(bytes, 1) == 0x0F && At(bytes, 2) == 0x1E &&
            (At(bytes, 3) == 0xFA || At(bytes, 3) == 0xFB))
            return Skip(4);
        return {};
    }
    // nop (90) without any prefix; with a prefix it may be pause or xchg.
    if (first == 0x90)
        return Skip(1);
    // push r64: 50+r, and 41 50+r for r8 to r15. Other REX prefixes (W, R,
    // X, or several) are left to the processor.
    if (first >= 0x50 && first <= 0x57)
        return Push(1, static_cast<uint8_t>(first - 0x50));
    if (first == 0x41 && size >= 2 && At(bytes, 1) >= 0x50 && At(bytes, 1) <= 0x57)
        return Push(2, static_cast<uint8_t>(8 + At(bytes, 1) - 0x50));
    return {};
}

uint64_t RegisterByNumber(const user_regs_struct& regs, unsigned number) {
    switch (number) {
    case 0:
        return regs.rax;
    case 1:
        return regs.rcx;
    case 2:
        return regs.rdx;
    case 3:
        return regs.rbx;
    case 4:
        return regs.rsp;
    case 5:
        return regs.rbp;
    case 6:
        return regs.rsi;
    case 7:
        return regs.rdi;
    case 8:
        return regs.r8;
    case 9:
        return regs.r9;
    case 10:
        return regs.r10;
    case 11:
        return regs.r11;
    case 12:
        return regs.r12;
    case 13:
        return regs.r13;
    case 14:
        return regs.r14;
    case 15:
        return regs.r15;
    default:
        return 0;
    }
}

TDisplacedStore ApplyDisplaced(const TDisplacedInstruction& instruction, uint64_t address,
                               user_regs_struct& regs) {
    TV_ASSERT(instruction.Emulated());
    TDisplacedStore store;
    if (instruction.Kind == TDisplacedInstruction::dkPush) {
        // The value as the processor pushes it (for rsp: before the push).
        store.Needed = true;
        store.Value = RegisterByNumber(regs, instruction.Register);
        regs.rsp -= 8;
        store.Address = regs.rsp;
    }
    regs.rip = address + instruction.Length;
    return store;
}
