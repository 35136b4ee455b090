// ctest-label: x11
// ctest-timeout: 120
// The ptrace layer on its own, with the demo client drawing offscreen, and
// with this test program itself as a debuggee whose throw the layer stops on
// (see RunProbe).
#include "Platform/Debug/OutputLines.h"
#include "Platform/Debug/PtraceProcessControl.h"
#include "Platform/Runtime/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <stdexcept>

using namespace DebugApi;

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");

struct TSeen {
    QList<uint32_t> Codes; // exception codes in order
    QList<bool> FirstChances;
    QStringList Texts;
    uint32_t ExitCode = 0;
    int Creates = 0;
};

// Runs the client (or another program) to its end; the decision gives the
// continue status of every reported exception after the first breakpoint.
TSeen Run(const char* scenario, const std::function<uint32_t(uint32_t code)>& decide,
          const QString& program = kClient, const char* variable = "TARVOLIN_DEMO_SCENARIO") {
    qputenv(variable, scenario);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TSeen seen;
    TPtraceProcessControl control;
    control.CreateProcess(program);
    bool first = true;
    for (;;) {
        TDebugEvent e;
        control.WaitForDebugEvent(e);
        uint32_t status = DBG_CONTINUE;
        switch (e.DebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            ++seen.Creates;
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (first && e.Exception.ExceptionCode == EXCEPTION_BREAKPOINT) {
                first = false;
                break;
            }
            seen.Codes.append(e.Exception.ExceptionCode);
            seen.FirstChances.append(e.FirstChance);
            status = decide(e.Exception.ExceptionCode);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            seen.Texts << control.ReadDebugString(e);
            break;
        default:
            break;
        }
        control.ContinueDebugEvent(e.ProcessId, e.ThreadId, status);
        if (e.DebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            seen.ExitCode = e.ExitCode;
            break;
        }
    }
    return seen;
}

uint32_t NotHandled(uint32_t) {
    return DBG_EXCEPTION_NOT_HANDLED;
}
uint32_t Handled(uint32_t) {
    return DBG_CONTINUE;
}

} // namespace

// This program's own __cxa_throw, in front of the runtime's: it begins with
// a push, the instruction the debugger then carries out in place of its
// breakpoint; the next one checks that the pushed value is the register's
// (an invalid instruction otherwise) before the runtime's throw takes over.
extern "C" {
__attribute__((used)) void* tv_next_cxa_throw = nullptr;
}
asm(R"(
    .text
    .globl __cxa_throw
    .type __cxa_throw, @function
__cxa_throw:
    push %r12
    cmp %r12, (%rsp)
    jne 1f
    pop %r12
    jmp *tv_next_cxa_throw(%rip)
1:  ud2
    .size __cxa_throw, .-__cxa_throw
)");

namespace {

__attribute__((constructor)) void FindNextThrow() {
    tv_next_cxa_throw = ::dlsym(RTLD_NEXT, "__cxa_throw");
}

__attribute__((noinline)) void ThrowProbe() {
    throw std::runtime_error("Próba");
}

// This program as a debuggee, TV_THROW_PROBE naming what it does:
// "caught:N" throws and catches N times (exit code 0 when all were caught),
// "uncaught" throws where nothing catches.
int RunProbe(const QByteArray& what) {
    if (what == "uncaught")
        ThrowProbe();
    const int count = what.mid(7).toInt();
    int caught = 0;
    for (int i = 0; i < count; ++i) {
        try {
            ThrowProbe();
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    return caught == count ? 0 : 1;
}

} // namespace

class TestPtraceProcessControl : public QObject {
    Q_OBJECT
private slots:
    void signalsBecomeExceptionCodes_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<uint>("code");
        QTest::addColumn<uint>("exitCode");
        QTest::newRow("interrupt") << QByteArray("signal:2") << 0xC000013Au << 130u;
        QTest::newRow("illegal instruction") << QByteArray("signal:4") << 0xC0000096u << 132u;
        QTest::newRow("breakpoint after the first")
            << QByteArray("signal:5") << 0x80000003u << 133u;
        QTest::newRow("any other signal keeps its number")
            << QByteArray("signal:15") << 15u << 143u;
    }
    // "Not handled" delivers the signal: the program dies of it.
    void signalsBecomeExceptionCodes() {
        QFETCH(QByteArray, scenario);
        QFETCH(uint, code);
        QFETCH(uint, exitCode);
        const TSeen seen = Run(scenario.constData(), NotHandled);
        QCOMPARE(seen.Creates, 1);
        QCOMPARE(seen.Codes, QList<uint32_t>({code}));
        QCOMPARE(seen.ExitCode, exitCode);
        QVERIFY(!seen.Texts.contains(QStringLiteral("Jelzés után")));
    }

    // "Continue" suppresses the signal: the program goes on.
    void continuedSignalIsSuppressed() {
        const TSeen seen = Run("signal:15,quit", Handled);
        QCOMPARE(seen.Codes, QList<uint32_t>({15u}));
        QVERIFY(seen.Texts.contains(QStringLiteral("Jelzés után")));
        QCOMPARE(seen.ExitCode, 0u);
    }

    // Signals of a program's normal life reach it unreported.
    void quietSignalsPassThrough() {
        const TSeen seen = Run("signal:17,signal:28,quit", NotHandled);
        QVERIFY(seen.Codes.isEmpty());
        QCOMPARE(seen.Texts.count(QStringLiteral("Jelzés után")), 2);
        QCOMPARE(seen.ExitCode, 0u);
    }

    void exitCodeOfANormalEnd() {
        const TSeen seen = Run("debug,quit", NotHandled);
        QVERIFY(seen.Codes.isEmpty());
        QVERIFY(seen.Texts.contains(QStringLiteral("Tarvolin debug üzenet")));
        QCOMPARE(seen.ExitCode, 0u);
    }

    // A line the program never ends arrives in pieces of a bounded size,
    // all of it and in order.
    void endlessLineArrivesInPieces() {
        constexpr int length = 100000;
        const TSeen seen = Run("longline:100000,quit", NotHandled);
        // The client's other output (the platform's notes) is left aside.
        const QRegularExpression letters(QStringLiteral("^[a-z]+$"));
        QString text;
        int pieces = 0;
        for (const QString& piece : seen.Texts) {
            if (!letters.match(piece).hasMatch())
                continue;
            QVERIFY(piece.size() <= TOutputLines::DefaultLimit);
            text += piece;
            ++pieces;
        }
        QVERIFY(pieces >= length / TOutputLines::DefaultLimit);
        QCOMPARE(text.size(), length);
        for (int i = 0; i < length; i += 997)
            QCOMPARE(text.at(i), QLatin1Char(char('a' + i % 26)));
    }

    // Memory that the debuggee may not read itself (the reserved gap of a
    // library, mapped without access) is still read for the debugger, and an
    // address that nothing maps is a clear error.
    void memoryWithoutAccessIsRead() {
        qputenv("TARVOLIN_DEMO_SCENARIO", "throws:1,quit");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TPtraceProcessControl control;
        control.CreateProcess(kClient);
        bool checked = false;
        for (;;) {
            TDebugEvent e;
            control.WaitForDebugEvent(e);
            if (!checked && e.DebugEventCode == EXCEPTION_DEBUG_EVENT &&
                e.Exception.ExceptionCode == LANGUAGE_EXCEPTION) {
                checked = true;
                QFile maps(QStringLiteral("/proc/%1/maps").arg(e.ProcessId));
                QVERIFY(maps.open(QIODevice::ReadOnly));
                bool found = false;
                for (const QByteArray& line : maps.readAll().split('\n')) {
                    const QList<QByteArray> parts = line.simplified().split(' ');
                    if (parts.size() < 6 || parts[1] != "---p" || !parts[5].startsWith('/'))
                        continue;
                    QFile file(QString::fromUtf8(parts[5]));
                    if (!file.open(QIODevice::ReadOnly) ||
                        !file.seek(qint64(parts[2].toULongLong(nullptr, 16))))
                        continue;
                    const QByteArray expected = file.read(64);
                    if (expected.size() != 64)
                        continue;
                    const uint64_t start = parts[0].split('-').at(0).toULongLong(nullptr, 16);
                    QCOMPARE(control.ReadProcessMemory(start, 64), expected);
                    found = true;
                    break;
                }
                if (!found)
                    qWarning("no library gap in the client's memory: nothing to check");
                QVERIFY_THROWS_EXCEPTION(EOSError, control.ReadProcessMemory(8, 8));
            }
            control.ContinueDebugEvent(e.ProcessId, e.ThreadId, DBG_CONTINUE);
            if (e.DebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                break;
        }
        QVERIFY(checked);
    }

    void missingProgramCannotBeStarted() {
        TPtraceProcessControl control;
        QVERIFY_THROWS_EXCEPTION(EOSError,
                                 control.CreateProcess(QStringLiteral("/nonexistent/Tarvolin")));
    }

    // A throw whose first instruction is a push: each throw is one event, the
    // program runs on as if nobody had stopped it, and an uncaught throw
    // still has its second chance (the runtime's throw under this one).
    void throwBeginningWithAPush() {
        const TSeen caught = Run("caught:200", NotHandled, QCoreApplication::applicationFilePath(),
                                 "TV_THROW_PROBE");
        QCOMPARE(caught.Codes, QList<uint32_t>(200, LANGUAGE_EXCEPTION));
        QCOMPARE(caught.ExitCode, 0u);
        const TSeen uncaught =
            Run("uncaught", NotHandled, QCoreApplication::applicationFilePath(), "TV_THROW_PROBE");
        QCOMPARE(uncaught.Codes, QList<uint32_t>(2, LANGUAGE_EXCEPTION));
        QCOMPARE(uncaught.FirstChances, (QList<bool>{true, false}));
        QCOMPARE(uncaught.ExitCode, 128u + SIGABRT);
    }

    void elfSymbols() {
        QVERIFY(FindElfSymbol(kClient, "main") != 0);
        QCOMPARE(FindElfSymbol(kClient, "NoSuchSymbolAnywhere"), uint64_t(0));
        QCOMPARE(FindElfSymbol(QStringLiteral("/nonexistent"), "main"), uint64_t(0));
    }
};

int main(int argc, char** argv) {
    if (const QByteArray probe = qgetenv("TV_THROW_PROBE"); !probe.isEmpty())
        return RunProbe(probe);
    QCoreApplication app(argc, argv);
    TestPtraceProcessControl test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_PtraceProcessControl.moc"
