// ctest-label: unit
#include "Common/Debug/DebugExInfo.h"
#include "FakeDebuggee.h"
#include "Platform/Runtime/Exception.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace DebugApi;

namespace {
// Load base of the scripted process: it is handed to Process->Start, and the stack addresses below
// are offsets from it into the code that the map file describes, e.g. kBase + 0x2110.
constexpr uint64_t kBase = 0x400000;
}

// Tests how TDebugExInfo fills in class name, message and call stack from a scripted exception
// event, and how TDebugProcessInfo looks up code locations and names the map file.
class TestDebugExInfo : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Path of an empty program file in FDir; initTestCase fills it in, and every test that builds
    // a TFixture uses it.
    QString FProgram;

    // The members are built in declaration order, so Debuggee exists before Control is made over
    // it. Process and Thread keep Control's address; being declared later, they are destroyed
    // before Control.
    struct TFixture {
        std::shared_ptr<TFakeDebuggee> Debuggee = std::make_shared<TFakeDebuggee>();
        TFakeProcessControl Control{Debuggee};
        std::unique_ptr<TDebugProcessInfo> Process;
        std::unique_ptr<TDebugThreadInfo> Thread;
        explicit TFixture(const QString& program) {
            Process = std::make_unique<TDebugProcessInfo>(program, &Control);
            // The ids given here are the same 100 that Collect's events carry for process and
            // thread.
            Process->Start(100, 100, 100, kBase);
            Thread = std::make_unique<TDebugThreadInfo>(100, 100, 100, 0x7000, &Control);
        }
        // Builds an exception event for process and thread 100 from the code, the parameters and
        // the faulting address, and passes its exception part to CollectErrorInfo. The default
        // address 0x401000 lies inside the 0x400000–0x500000 region that accessViolation maps. The
        // default ignore test is empty.
        void Collect(TDebugExInfo& info, uint32_t code, const QList<uint64_t>& params,
                     uint64_t address = 0x401000, const TDebugExInfo::TIgnoreTest& ignored = {}) {
            const TDebugEvent e = TFakeDebuggee::Exception(100, 100, code, params, address);
            info.CollectErrorInfo(Process.get(), Thread.get(), e.Exception, ignored);
        }
    };

private slots:
    // Opening the file for writing creates it empty. The map is copied in as Tarvolin.map, the
    // name MapFileName derives from Tarvolin.exe.
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // A program with the test map beside it.
        FProgram = FDir.filePath(QStringLiteral("Tarvolin.exe"));
        QFile program(FProgram);
        QVERIFY(program.open(QIODevice::WriteOnly));
        QVERIFY(QFile::copy(TestDataPath(QStringLiteral("Debug/Demo.map")),
                            FDir.filePath(QStringLiteral("Tarvolin.map"))));
    }

    void languageException_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runtime_error text")
            << QByteArray("Elkapott demó hiba") << QStringLiteral("Elkapott demó hiba");
        // A default QByteArray is null, so the test passes nullptr and ScriptThrow stores a zero
        // text pointer in the object. The message must then come out as a null QString.
        QTest::newRow("null text pointer") << QByteArray() << QString();
    }
    // The class name is the mangled "10TDemoError" with its length prefix dropped. The message is
    // read through the object's text pointer because the type_info base chain reaches
    // std::runtime_error.
    void languageException() {
        QFETCH(QByteArray, message);
        QFETCH(QString, expected);
        TFixture f(FProgram);
        const TScriptedThrow thrown =
            ScriptThrow(*f.Debuggee, message.isNull() ? nullptr : message.constData());
        TDebugExInfo info;
        f.Collect(info, LANGUAGE_EXCEPTION, {0x402000, thrown.Object, thrown.TypeInfo});
        QVERIFY(info.IsExternal());
        QCOMPARE(info.ErrorCode(), LANGUAGE_EXCEPTION);
        QCOMPARE(info.OrigClassName(), QStringLiteral("TDemoError"));
        QCOMPARE(info.OrigMessage(), expected);
        // Language exceptions carry no title.
        QVERIFY(info.OrigTitle().isEmpty());
    }

    void languageExceptionOutsideStandardErrors() {
        TFixture f(FProgram);
        // A thrown class that derives from std::exception only has no text.
        TScriptedThrow thrown = ScriptThrow(*f.Debuggee, "nem olvasandó", "N4Demo5OtherE");
        // Replaces the type_info with one whose vtable is the __class_type_info one at 0x52100 and
        // whose base word is 0. The base walk therefore never reaches runtime_error, and the
        // scripted text must not be read. The name pointer still points at the scripted type name.
        f.Debuggee->SetMemory(thrown.TypeInfo, Words({0x52100 + 8, 0x54000, 0}));
        TDebugExInfo info;
        f.Collect(info, LANGUAGE_EXCEPTION, {0, thrown.Object, thrown.TypeInfo});
        // A nested mangled name becomes its parts joined with dots: "N4Demo5OtherE" gives
        // "Demo.Other".
        QCOMPARE(info.OrigClassName(), QStringLiteral("Demo.Other"));
        QVERIFY(info.OrigMessage().isEmpty());
        QVERIFY(info.IsExternal());
    }

    // Nothing is scripted at 0xdead0000 or 0xdead1000, so the memory read fails and
    // CollectErrorInfo throws EOSError instead of returning partial information.
    void unreadableMemoryRaises() {
        TFixture f(FProgram);
        TDebugExInfo info;
        QVERIFY_THROWS_EXCEPTION(EOSError,
                                 f.Collect(info, LANGUAGE_EXCEPTION, {0, 0xdead0000, 0xdead1000}));
    }

    // Several floating-point codes share EInvalidOp, and denormal shares EUnderflow. A code with
    // no mapping, from 6 to the C++ and breakpoint codes, becomes EExternalException, with the
    // code written in upper-case hex without leading zeros: 6 gives "6", 0xE06D7363 gives
    // "E06D7363".
    void systemExceptions_data() {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::newRow("div") << 0xC0000094u << "EDivByZero"
                             << "Division by zero";
        QTest::newRow("range") << 0xC000008Cu << "ERangeError"
                               << "Range check error";
        QTest::newRow("overflow") << 0xC0000095u << "EIntOverflow"
                                  << "Integer overflow";
        QTest::newRow("inexact") << 0xC000008Fu << "EInvalidOp"
                                 << "Invalid floating point operation";
        QTest::newRow("invalid") << 0xC0000090u << "EInvalidOp"
                                 << "Invalid floating point operation";
        QTest::newRow("stack check") << 0xC0000092u << "EInvalidOp"
                                     << "Invalid floating point operation";
        QTest::newRow("zero divide") << 0xC000008Eu << "EZeroDivide"
                                     << "Floating point division by zero";
        QTest::newRow("fp overflow") << 0xC0000091u << "EOverflow"
                                     << "Floating point overflow";
        QTest::newRow("denormal") << 0xC000008Du << "EUnderflow"
                                  << "Floating point underflow";
        QTest::newRow("underflow") << 0xC0000093u << "EUnderflow"
                                   << "Floating point underflow";
        QTest::newRow("privilege") << 0xC0000096u << "EPrivilege"
                                   << "Privileged instruction";
        QTest::newRow("control-c") << 0xC000013Au << "EControlC"
                                   << "Control-C hit";
        QTest::newRow("stack") << 0xC00000FDu << "EStackOverflow"
                               << "Stack overflow";
        QTest::newRow("other") << 0xE06D7363u << "EExternalException"
                               << "External exception E06D7363";
        QTest::newRow("signal code") << 6u << "EExternalException"
                                     << "External exception 6";
        QTest::newRow("breakpoint") << 0x80000003u << "EExternalException"
                                    << "External exception 80000003";
    }
    void systemExceptions() {
        QFETCH(uint, code);
        QFETCH(QString, className);
        QFETCH(QString, message);
        TFixture f(FProgram);
        TDebugExInfo info;
        f.Collect(info, code, {});
        QCOMPARE(info.OrigClassName(), className);
        QCOMPARE(info.OrigMessage(), message);
        QVERIFY(info.IsExternal());
    }

    void runtimeNotificationsStayEmpty() {
        TFixture f(FProgram);
        TDebugExInfo info;
        // A runtime notification code: no error type is set and no stack is walked.
        f.Collect(info, 0x0EEDFAE0, {});
        QCOMPARE(info.ErrorType(), TExceptionInfo::etNone);
        QVERIFY(info.CallStack().isEmpty());
    }

    // kind is the first exception parameter: 0 is reported as Read, while 1 and 8 are both
    // reported as Write. inModule decides whether the region names a module, and so whether "in
    // module '...'" appears. Both addresses are printed as eight hex digits.
    void accessViolation_data() {
        QTest::addColumn<uint>("kind");
        QTest::addColumn<bool>("inModule");
        QTest::addColumn<QString>("message");
        QTest::newRow("read in module")
            << 0u << true
            << "Access violation at address 00401000 in module 'Tarvolin.exe'. Read of address "
               "00000000";
        QTest::newRow("execution reads as write")
            << 8u << true
            << "Access violation at address 00401000 in module 'Tarvolin.exe'. Write of address "
               "00000000";
        QTest::newRow("generated code")
            << 1u << false << "Access violation at address 00401000. Write of address 00000000";
    }
    void accessViolation() {
        QFETCH(uint, kind);
        QFETCH(bool, inModule);
        QFETCH(QString, message);
        TFixture f(FProgram);
        TMemoryRegionInfo region;
        region.Start = 0x400000;
        region.End = 0x500000;
        region.Committed = true;
        // Only the file-name part of FProgram appears in the message: 'Tarvolin.exe'.
        region.ModuleFileName = inModule ? FProgram : QString();
        f.Debuggee->SetRegion(region);
        TDebugExInfo info;
        // The second parameter is the target address 0, printed as 00000000.
        f.Collect(info, EXCEPTION_ACCESS_VIOLATION, {kind, 0});
        QCOMPARE(info.OrigClassName(), QStringLiteral("EAccessViolation"));
        QCOMPARE(info.OrigMessage(), message);
    }

    void callStackLines() {
        TFixture f(FProgram);
        // Four frames for thread 100. 0x7f001234 and kBase + 0x9000 match no map symbol and come
        // out as "ismeretlen". The two kBase offsets resolve to functions from the map. Each line
        // is the two-digit frame number, ": ", the source and line (empty and 0 here), and the
        // function name.
        f.Debuggee->SetStack(100, {0x7f001234, kBase + 0x2110, kBase + 0x2130, kBase + 0x9000});
        TDebugExInfo info;
        f.Collect(info, 6, {});
        // No executable with line tables: the line is 0, the source empty.
        QCOMPARE(info.CallStack(),
                 QStringList({"01: ismeretlen",
                              "02:  (0): (anonymous namespace)::RaiseFromStatic(char const*)",
                              "03:  (0): ThrowDemoError(char const*)", "04: ismeretlen"}));
        TLocationInfo location;
        QVERIFY(f.Process->GetLocationInfo(kBase + 0x2130, location));
        QCOMPARE(location.Address, kBase + 0x2130);
        QCOMPARE(location.UnitName, QStringLiteral("DemoScenarios"));
        // kBase + 0x2130 lies 0x16 past the start of its procedure, so that procedure starts at
        // kBase + 0x211A.
        QCOMPARE(location.OffsetFromProcName, 0x16);
        QCOMPARE(location.BinaryFileName, FProgram);
        // A failed lookup sets the address to 0 and the line and offset to -1, but keeps the
        // binary file name.
        QVERIFY(!f.Process->GetLocationInfo(0x1000, location));
        QCOMPARE(location.Address, uint64_t(0));
        QCOMPARE(location.LineNumber, -1);
        QCOMPARE(location.OffsetFromProcName, -1);
        QCOMPARE(location.BinaryFileName, FProgram);
    }

    // The ignore test sees the class and the message; an exception it
    // ignores keeps both and gets no call stack, any other gets its stack.
    void ignoredExceptionWithoutCallStack() {
        TFixture f(FProgram);
        f.Debuggee->SetStack(100, {kBase + 0x2110});
        QStringList asked;
        // Records every query as "class:message" and ignores only EExternalException.
        const auto ignored = [&asked](const QString& className, const QString& message) {
            asked << className + QLatin1Char(':') + message;
            return className == QLatin1String("EExternalException");
        };
        TDebugExInfo skipped;
        // Code 6 maps to EExternalException, which the test ignores, so no stack is walked even
        // though one is scripted.
        f.Collect(skipped, 6, {}, 0x401000, ignored);
        QCOMPARE(skipped.OrigClassName(), QStringLiteral("EExternalException"));
        QCOMPARE(skipped.OrigMessage(), QStringLiteral("External exception 6"));
        QVERIFY(skipped.IsExternal());
        QCOMPARE(skipped.CallStack(), QStringList());
        TDebugExInfo kept;
        f.Collect(kept, EXCEPTION_INT_DIVIDE_BY_ZERO, {}, 0x401000, ignored);
        QCOMPARE(kept.CallStack(),
                 QStringList({"01:  (0): (anonymous namespace)::RaiseFromStatic(char const*)"}));
        // The ignore test is asked exactly once per collection, in call order.
        QCOMPARE(asked, QStringList({"EExternalException:External exception 6",
                                     "EDivByZero:Division by zero"}));
    }

    void callStackNumbersGrowToThreeDigits() {
        TFixture f(FProgram);
        QList<uint64_t> trace;
        // 101 frames at 0x10, which resolves to no symbol.
        for (int i = 0; i < 101; ++i)
            trace.append(0x10);
        f.Debuggee->SetStack(100, trace);
        TDebugExInfo info;
        f.Collect(info, 6, {});
        QCOMPARE(info.CallStack().size(), 101);
        // Frame numbers are padded to two digits: the ninth frame is "09", and the hundredth
        // widens to "100" instead of being cut.
        QCOMPARE(info.CallStack().at(8), QStringLiteral("09: ismeretlen"));
        QCOMPARE(info.CallStack().at(99), QStringLiteral("100: ismeretlen"));
    }

    // A program named "Masik" with no map beside it: even kBase + 0x2110, which resolves with the
    // Demo map, comes out as "ismeretlen".
    void missingMapFileGivesUnknownLines() {
        const QString other = FDir.filePath(QStringLiteral("Masik"));
        QFile program(other);
        QVERIFY(program.open(QIODevice::WriteOnly));
        TFixture f(other);
        f.Debuggee->SetStack(100, {kBase + 0x2110});
        TDebugExInfo info;
        f.Collect(info, 6, {});
        QCOMPARE(info.CallStack(), QStringList({"01: ismeretlen"}));
    }

    // Only the last extension of the file name is replaced or added. Dots in folder names are left
    // alone, and "T.v2.exe" becomes "T.v2.map".
    void mapFileName_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("map");
        QTest::newRow("no extension") << "/a/b/Tarvolin"
                                      << "/a/b/Tarvolin.map";
        QTest::newRow("extension") << "/a/b/Tarvolin.exe"
                                   << "/a/b/Tarvolin.map";
        QTest::newRow("dotted folder") << "/a.b/Tarvolin"
                                       << "/a.b/Tarvolin.map";
        QTest::newRow("two dots") << "/a/T.v2.exe"
                                  << "/a/T.v2.map";
    }
    void mapFileName() {
        QFETCH(QString, program);
        QFETCH(QString, map);
        QCOMPARE(TDebugProcessInfo::MapFileName(program), map);
    }

    // A new info has a null image. SetImage keeps its own copy: filling the original blue
    // afterwards leaves the stored pixel red.
    void imageIsCopied() {
        TDebugExInfo info;
        QVERIFY(info.Image().isNull());
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        info.SetImage(image);
        image.fill(Qt::blue);
        QCOMPARE(info.Image().size(), QSize(4, 3));
        QCOMPARE(info.Image().pixelColor(0, 0), QColor(Qt::red));
    }
};

QTEST_GUILESS_MAIN(TestDebugExInfo)
#include "tst_DebugExInfo.moc"
