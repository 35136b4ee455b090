// ctest-label: unit
// The starter's single-instance rule: a second copy tells the user and
// brings the running one to the front.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterInstance.h"
#include "Platform/Pipe/SingleInstance.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestStarterInstance : public QObject {
    Q_OBJECT

private slots:
    void secondStarterRejected() {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        TTempAppData appData;
        TRecordingDialogs dialogs;
        TMainModule module(appData.Folders());
        QSignalSpy shown(module.ActionShowMain, &QAction::triggered);

        TSingleInstance first(QStringLiteral("TarvolinStarter"));
        QVERIFY(!RejectSecondStarter(first, dialogs));
        ConnectStarterNotifications(first, [&module] { return &module; });
        QVERIFY(dialogs.Information.isEmpty());

        // A notification from this very process is not another copy.
        TSingleInstance self(QStringLiteral("TarvolinStarter"));
        QVERIFY(self.NotifyFirst(QCoreApplication::applicationPid()));
        QVERIFY(!shown.wait(300));

        TSingleInstance second(QStringLiteral("TarvolinStarter"));
        // Both copies live in this process here, so the second copy's own
        // notification is ignored like the one above; another process's id
        // brings the starter to the front.
        QVERIFY(RejectSecondStarter(second, dialogs));
        QCOMPARE(dialogs.Information,
                 QStringList{QStringLiteral("Az indítópult már fut egy példányban.|Az Tarvolin "
                                            "indítópult már fut egy példányban, nem indítható el "
                                            "még egyszer.")});
        QVERIFY(second.NotifyFirst(QCoreApplication::applicationPid() + 1));
        QVERIFY(shown.wait(10000));
    }
};

QTEST_MAIN(TestStarterInstance)
#include "tst_StarterInstance.moc"
