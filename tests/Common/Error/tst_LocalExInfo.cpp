// ctest-label: unit
#include "Common/Error/CustomException.h"
#include "Common/Error/LocalExInfo.h"

#include <QTest>

#include <stdexcept>
#include <string>

namespace {
// Kept out of line so that the raise stays a frame of its own and becomes the first entry of the
// recorded stack.
__attribute__((noinline)) void RaiseConvertError() {
    throw EConvertError(QStringLiteral("Hibás szám"));
}
// The standard library throws; the caller stays a frame of its own (the
// symbol table names no function inlined into another).
__attribute__((noinline)) char ReadPastTheEnd() {
    // at() checks the index against the empty string's size of 0 and throws std::out_of_range, so
    // the return is never reached.
    return std::string().at(3);
}
} // namespace

class TestLocalExInfo : public QObject {
    Q_OBJECT
private slots:
    void callStackOfTheLastThrow() {
        // Recording must be on from the start, or the stack checks below would fail for a reason
        // unrelated to the exception info.
        QVERIFY(IsRaiseTraceRecording());
        try {
            RaiseConvertError();
        } catch (const EConvertError& e) {
            TLocalExInfo info;
            // Handing over the caught object looks up the stack recorded for that throw.
            info.SetExceptObject(&e);
            QCOMPARE(info.ErrorType(), TExceptionInfo::etNative);
            QVERIFY(info.HasCallStack());
            const QString first = info.CallStack().first();
            // Frame 0 is the innermost one: a two-digit index, a colon, then the source file name
            // and the function name.
            QVERIFY2(first.startsWith(QLatin1String("00: tst_LocalExInfo.cpp (")),
                     qPrintable(first));
            QVERIFY2(first.contains(QLatin1String("RaiseConvertError")), qPrintable(first));
            // Later frames keep the two-digit numbering.
            QVERIFY(info.CallStack().at(1).startsWith(QLatin1String("01: ")));
            // The test slot that called the raiser appears further down the joined stack.
            QVERIFY(info.CallStack()
                        .join(QLatin1Char('\n'))
                        .contains(QLatin1String("callStackOfTheLastThrow")));
        }
    }

    void noErrorNoCallStack() {
        try {
            RaiseConvertError();
        } catch (const EConvertError&) {
            TLocalExInfo info;
            // With no exception object, no stack is found, even though a throw has just happened.
            info.SetExceptObject(nullptr);
            QVERIFY(!info.HasCallStack());
        }
    }

    void recordingSwitchedOff() {
        try {
            RaiseConvertError();
        } catch (const EConvertError& e) {
            // Recording is switched back on before the assertion so that a failing QVERIFY, which
            // returns at once, cannot leave it off for later tests. The check still expects no
            // stack, which shows that the stack is taken when the object is set.
            StopRaiseTraceRecording();
            TLocalExInfo info;
            info.SetExceptObject(&e);
            StartRaiseTraceRecording();
            QVERIFY(!info.HasCallStack());
        }
    }

    // Exceptions thrown inside the standard library are recorded too, not only the program's own.
    void standardLibraryThrowsAreRecorded() {
        try {
            ReadPastTheEnd();
        } catch (const std::out_of_range& e) {
            TLocalExInfo info;
            info.SetExceptObject(&e);
            QVERIFY(info.HasCallStack());
            QVERIFY2(
                info.CallStack().join(QLatin1Char('\n')).contains(QLatin1String("ReadPastTheEnd")),
                qPrintable(info.CallStack().join(QLatin1Char('\n'))));
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalExInfo)
#include "tst_LocalExInfo.moc"
