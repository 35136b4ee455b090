// ctest-label: unit
// The instructions the debugger carries out in place of its breakpoints:
// which byte sequences are recognised, and for each recognised form the
// registers and the stack after it are exactly those the processor leaves
// (a traced child runs each form for real, from the same registers).
#include "Platform/Debug/DisplacedInstruction.h"

#include <QTest>

#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Every recognised form once, each followed by int3; the child runs one at
// a time and stops on the int3 after it.
extern "C" char tv_displaced_samples[];
// The sample loop in sameAsTheProcessor walks from tv_displaced_samples up to this label.
extern "C" char tv_displaced_samples_end[];
// Nineteen samples: endbr64, the four endbr32 bytes, nop, and a push of each of the 16 general
// registers; this matches the count checked at the end of sameAsTheProcessor.
asm(R"(
    .text
    .globl tv_displaced_samples
    .globl tv_displaced_samples_end
tv_displaced_samples:
    endbr64
    int3
    .byte 0xf3, 0x0f, 0x1e, 0xfb
    int3
    nop
    int3
    push %rax
    int3
    push %rcx
    int3
    push %rdx
    int3
    push %rbx
    int3
    push %rsp
    int3
    push %rbp
    int3
    push %rsi
    int3
    push %rdi
    int3
    push %r8
    int3
    push %r9
    int3
    push %r10
    int3
    push %r11
    int3
    push %r12
    int3
    push %r13
    int3
    push %r14
    int3
    push %r15
    int3
tv_displaced_samples_end:
)");

namespace {

// The stack the child's samples push onto (the child's copy of it).
alignas(16) char SampleStack[4096];

// Each int is cast to char, so values such as 0xf3 keep their byte.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// A traced child that stops at once and is killed with this object.
class TTracedChild {
public:
    // The child asks to be traced and stops itself with SIGSTOP; the parent waits for that stop.
    // If fork fails or the wait reports anything else, FPid becomes -1 and the test's Pid() > 0
    // check fails.
    TTracedChild() {
        FPid = ::fork();
        if (FPid == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        int status = 0;
        if (FPid > 0 && (::waitpid(FPid, &status, 0) != FPid || !WIFSTOPPED(status)))
            FPid = -1;
    }
    // SIGKILL and then waitpid, so the child is reaped and no zombie is left.
    ~TTracedChild() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    // A copy would kill and reap the same pid a second time.
    TTracedChild(const TTracedChild&) = delete;
    TTracedChild& operator=(const TTracedChild&) = delete;
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
};

} // namespace

class TestDisplacedInstruction : public QObject {
    Q_OBJECT
private slots:
    void decode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");
        // Register number of a push, as in the rows: rax 0, rsp 4, rbp 5, rdi 7, r8 8, r15 15.
        QTest::addColumn<int>("reg");
        // dkStep leaves the instruction to the processor; dkSkip and dkPush are carried out by the
        // debugger.
        const int step = TDisplacedInstruction::dkStep;
        const int skip = TDisplacedInstruction::dkSkip;
        const int push = TDisplacedInstruction::dkPush;
        // Trailing bytes after the four endbr64 bytes show that only Length bytes are consumed.
        QTest::newRow("endbr64") << Bytes({0xf3, 0x0f, 0x1e, 0xfa, 0x41, 0x54}) << skip << 4 << 0;
        QTest::newRow("endbr32") << Bytes({0xf3, 0x0f, 0x1e, 0xfb}) << skip << 4 << 0;
        QTest::newRow("nop") << Bytes({0x90, 0xc3}) << skip << 1 << 0;
        QTest::newRow("push rbp") << Bytes({0x55, 0x48, 0x89, 0xe5}) << push << 1 << 5;
        QTest::newRow("push rax") << Bytes({0x50}) << push << 1 << 0;
        QTest::newRow("push rsp") << Bytes({0x54}) << push << 1 << 4;
        QTest::newRow("push rdi") << Bytes({0x57}) << push << 1 << 7;
        // With the 0x41 prefix, push opcodes select r8 to r15, and the prefix counts in the
        // length: 2.
        QTest::newRow("push r8") << Bytes({0x41, 0x50}) << push << 2 << 8;
        QTest::newRow("push r12") << Bytes({0x41, 0x54, 0x55}) << push << 2 << 12;
        QTest::newRow("push r15") << Bytes({0x41, 0x57}) << push << 2 << 15;
        // Everything else goes to the processor.
        QTest::newRow("nothing") << QByteArray() << step << 0 << 0;
        // A recognised form cut short is not recognised, so the decoder must not read past the
        // bytes it was given.
        QTest::newRow("endbr64 cut short") << Bytes({0xf3, 0x0f, 0x1e}) << step << 0 << 0;
        QTest::newRow("rep ret") << Bytes({0xf3, 0xc3}) << step << 0 << 0;
        QTest::newRow("pause") << Bytes({0xf3, 0x90}) << step << 0 << 0;
        QTest::newRow("other F3 0F 1E") << Bytes({0xf3, 0x0f, 0x1e, 0xc8}) << step << 0 << 0;
        QTest::newRow("xchg r8, rax") << Bytes({0x41, 0x90}) << step << 0 << 0;
        // Prefixes that change the operand size make a push that is left to the processor.
        QTest::newRow("16-bit push") << Bytes({0x66, 0x55}) << step << 0 << 0;
        QTest::newRow("REX.W push") << Bytes({0x48, 0x55}) << step << 0 << 0;
        QTest::newRow("REX.B alone") << Bytes({0x41}) << step << 0 << 0;
        QTest::newRow("REX.B pop") << Bytes({0x41, 0x5c}) << step << 0 << 0;
        QTest::newRow("pop rbp") << Bytes({0x5d}) << step << 0 << 0;
        QTest::newRow("sub rsp") << Bytes({0x48, 0x83, 0xec, 0x08}) << step << 0 << 0;
        QTest::newRow("mov") << Bytes({0x48, 0x89, 0xe5}) << step << 0 << 0;
        QTest::newRow("jmp") << Bytes({0xe9, 0, 0, 0, 0}) << step << 0 << 0;
        QTest::newRow("call") << Bytes({0xe8, 0, 0, 0, 0}) << step << 0 << 0;
        QTest::newRow("ret") << Bytes({0xc3}) << step << 0 << 0;
        QTest::newRow("int3") << Bytes({0xcc}) << step << 0 << 0;
        QTest::newRow("multi-byte nop") << Bytes({0x0f, 0x1f, 0x40, 0x00}) << step << 0 << 0;
    }
    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(int, length);
        QFETCH(int, reg);
        const TDisplacedInstruction decoded = DecodeDisplaced(bytes);
        QCOMPARE(int(decoded.Kind), kind);
        // Emulated() is true exactly when the kind is not dkStep.
        QCOMPARE(decoded.Emulated(), kind != TDisplacedInstruction::dkStep);
        // Length and Register are checked only for emulated forms.
        if (decoded.Emulated()) {
            QCOMPARE(int(decoded.Length), length);
            QCOMPARE(int(decoded.Register), reg);
        }
    }

    // Each sample run by the processor in a traced child and carried out by
    // ApplyDisplaced from the same registers: the same registers after it,
    // the same value on the stack.
    void sameAsTheProcessor() {
        // The child is a fork of this process, so the samples and SampleStack are at the same
        // addresses in it.
        TTracedChild child;
        QVERIFY(child.Pid() > 0);
        const pid_t pid = child.Pid();
        user_regs_struct start{};
        // Starts from the child's real registers, so the non-general registers stay valid; only
        // the general ones are then overwritten.
        QCOMPARE(::ptrace(PTRACE_GETREGS, pid, nullptr, &start), 0L);
        // Distinct values in every general register.
        uint64_t seed = 0x1111111111111111ULL;
        // rax gets 0x1111111111111111 and each next register 0x0101010101010101 more (rcx
        // 0x1212...), so a push of the wrong register shows. Case 4, rsp, is skipped and set
        // below.
        for (unsigned r = 0; r < 16; ++r, seed += 0x0101010101010101ULL) {
            switch (r) {
            case 0:
                start.rax = seed;
                break;
            case 1:
                start.rcx = seed;
                break;
            case 2:
                start.rdx = seed;
                break;
            case 3:
                start.rbx = seed;
                break;
            case 5:
                start.rbp = seed;
                break;
            case 6:
                start.rsi = seed;
                break;
            case 7:
                start.rdi = seed;
                break;
            case 8:
                start.r8 = seed;
                break;
            case 9:
                start.r9 = seed;
                break;
            case 10:
                start.r10 = seed;
                break;
            case 11:
                start.r11 = seed;
                break;
            case 12:
                start.r12 = seed;
                break;
            case 13:
                start.r13 = seed;
                break;
            case 14:
                start.r14 = seed;
                break;
            case 15:
                start.r15 = seed;
                break;
            default:
                break;
            }
        }
        // rsp points to the middle of SampleStack, so each push writes inside the array in the
        // child's copy.
        start.rsp = reinterpret_cast<uint64_t>(SampleStack) + sizeof SampleStack / 2;

        const auto* begin = reinterpret_cast<const uint8_t*>(tv_displaced_samples);
        const auto* end = reinterpret_cast<const uint8_t*>(tv_displaced_samples_end);
        int samples = 0;
        for (const uint8_t* at = begin; at < end; ++samples) {
            const TDisplacedInstruction decoded =
                DecodeDisplaced(QByteArrayView(reinterpret_cast<const char*>(at), end - at));
            // The failure message is the sample's offset from the start of the block.
            QVERIFY2(decoded.Emulated(), qPrintable(QString::number(at - begin)));
            const uint64_t address = reinterpret_cast<uint64_t>(at);
            // The decoded length must land exactly on the int3 after the sample, i.e. equal the
            // instruction's real size.
            QCOMPARE(at[decoded.Length], uint8_t(0xcc));

            // The processor.
            user_regs_struct regs = start;
            // Every sample starts from the same registers, so one sample's push does not shift the
            // stack for the next.
            regs.rip = address;
            QCOMPARE(::ptrace(PTRACE_SETREGS, pid, nullptr, &regs), 0L);
            // The child runs the sample and then the int3, which stops it with SIGTRAP.
            QCOMPARE(::ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0L);
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP);
            user_regs_struct real{};
            QCOMPARE(::ptrace(PTRACE_GETREGS, pid, nullptr, &real), 0L);
            // The child stopped after the int3 that follows the instruction.
            real.rip -= 1;

            // The emulation.
            user_regs_struct emulated = start;
            emulated.rip = address;
            // ApplyDisplaced updates the registers in place and returns any memory write
            // separately; this test performs no write itself.
            const TDisplacedStore store = ApplyDisplaced(decoded, address, emulated);
            QCOMPARE(emulated.rip, real.rip);
            // All 16 general registers by number, rsp included, so the push's decrement is
            // compared too.
            for (unsigned r = 0; r < 16; ++r)
                QCOMPARE(RegisterByNumber(emulated, r), RegisterByNumber(real, r));
            // The arithmetic flags.
            QCOMPARE(emulated.eflags & 0x8d5, real.eflags & 0x8d5);
            // Only a push writes memory; skipped forms must not report a store.
            QCOMPARE(store.Needed, decoded.Kind == TDisplacedInstruction::dkPush);
            if (store.Needed) {
                // The store goes where the processor's rsp ends up; for push rsp the value
                // compared is the one the processor stored.
                QCOMPARE(store.Address, real.rsp);
                // PEEKDATA returns the word itself, and -1 can be real data, so only errno tells a
                // failure.
                errno = 0;
                const long pushed =
                    ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(store.Address), nullptr);
                QCOMPARE(errno, 0);
                QCOMPARE(static_cast<uint64_t>(pushed), store.Value);
            }
            // Steps over the sample and its one-byte int3.
            at += decoded.Length + 1;
        }
        QCOMPARE(samples, 19);
    }
};

QTEST_APPLESS_MAIN(TestDisplacedInstruction)
#include "tst_DisplacedInstruction.moc"
