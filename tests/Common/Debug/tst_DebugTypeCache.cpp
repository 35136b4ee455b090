// ctest-label: unit
#include "Common/Debug/DebugExInfo.h"
#include "Common/Debug/DebugThread.h"
#include "FakeDebuggee.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace DebugApi;

namespace {
constexpr uint32_t kPid = 100;
constexpr uint32_t kMain = 100;
} // namespace

// What is read about a thrown object's type is kept per type description,
// but only while the modules stay as they are: after a load or an unload the
// same address may describe another type.
class TestDebugTypeCache : public QObject {
    Q_OBJECT
private slots:
    void typeFactsLastUntilModulesChange() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("Tarvolin"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("program");
        file.close();

        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        const TScriptedThrow thrown = ScriptThrow(d, "első");
        d.SetMemory(0x9000, Words({0xA000}));
        d.SetMemory(0xA000, CString("/usr/lib/libdemo.so"));
        const QList<uint64_t> parameters{0x402000, thrown.Object, thrown.TypeInfo};
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, 0x400000));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, LANGUAGE_EXCEPTION, parameters));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, LANGUAGE_EXCEPTION, parameters));
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7f0000, 0x9000));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, LANGUAGE_EXCEPTION, parameters));
        d.Append(TFakeDebuggee::UnloadDll(kPid, kMain, 0x7f0000));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, LANGUAGE_EXCEPTION, parameters));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));

        TDebugThread thread(program, layer.Controls());
        QStringList seen;
        QStringList errors;
        thread.OnDebugException = [&](TDebugThread*, TDebugExInfo& ex) {
            seen << ex.OrigClassName() + QLatin1Char(':') + ex.OrigMessage();
            // The type description's memory now names another class, and
            // the object holds another text.
            const QByteArray number = QByteArray::number(seen.size());
            d.SetMemory(0x54000, CString(QByteArray("6TNext" + number).constData()));
            d.SetMemory(0x54800, CString(QByteArray("szöveg " + number).constData()));
        };
        thread.OnShowError = [&](const std::exception& e) {
            errors << QString::fromUtf8(e.what());
        };
        thread.start();
        QVERIFY(thread.wait(10000));

        QCOMPARE(errors, QStringList());
        // The class name is read once per module map; the text every time.
        QCOMPARE(seen, QStringList({"TDemoError:első", "TDemoError:szöveg 1", "TNext2:szöveg 2",
                                    "TNext3:szöveg 3"}));
    }
};

QTEST_GUILESS_MAIN(TestDebugTypeCache)
#include "tst_DebugTypeCache.moc"
