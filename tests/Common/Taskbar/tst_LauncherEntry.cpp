// ctest-label: gui
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Taskbar/LauncherEntry.h"
#include "Common/Taskbar/TaskBarProgress.h"
#include "Common/Taskbar/Ui/TaskBarProgressBar.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProgressBar>
#include <QTest>

#include <memory>

namespace {

// Listens on its own connection for the launcher-entry signals.
class TListener : public QObject {
    Q_OBJECT
public:
    // Holds the first argument of each received Update signal; it grows in step with Updates, so
    // the same index refers to the same signal.
    QStringList Uris;
    QList<QVariantMap> Updates;
public slots:
    // The argument types must match the SLOT(Update(QString, QVariantMap)) text used when
    // connecting, or the connection fails. Appending in arrival order lets the tests compare whole
    // sequences.
    void Update(const QString& uri, const QVariantMap& properties) {
        Uris << uri;
        Updates << properties;
    }
};

// The expected properties when the bar is cleared: only progress-visible, set to false.
QVariantMap Hidden() {
    return {{QStringLiteral("progress-visible"), false}};
}
// The expected properties for a determinate position. For example, value 1 in the range 0..4 is
// sent as 0.25. QVariantMap equality needs the same keys, so the urgent key must be present here.
QVariantMap At(double fraction) {
    return {{QStringLiteral("progress-visible"), true},
            {QStringLiteral("progress"), fraction},
            {QStringLiteral("urgent"), false}};
}
// The expected properties for the marquee: visible with progress 0.0 and no urgent key, unlike
// At().
QVariantMap Indeterminate() {
    return {{QStringLiteral("progress-visible"), true}, {QStringLiteral("progress"), 0.0}};
}

} // namespace

class TestLauncherEntry : public QObject {
    Q_OBJECT

    static bool Listen(QDBusConnection& bus, TListener& listener) {
        // Returns false without connecting when the bus is down, so the caller's QVERIFY fails at
        // once. The empty service and path accept the signal from any sender and object.
        return bus.isConnected() &&
               bus.connect(QString(), QString(),
                           QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap)));
    }

private slots:
    // The progress bar's positions reach a listener on the session bus.
    void progressBarPositionsAreSent() {
        if (RunInOwnSessionBus(QStringLiteral("progressBarPositionsAreSent")))
            return;
        // A connection of its own under its own name, apart from QDBusConnection::sessionBus().
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
        QVERIFY(listenerBus.isConnected());
        TListener listener;
        QVERIFY(listenerBus.connect(
            QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));

        TLauncherEntrySink sink;
        TTaskBarProgress progress(&sink);
        QProgressBar bar;
        // The range 0..4 makes each step a quarter. With the value at the minimum, becoming
        // visible yields the first Hidden() in the expected list.
        bar.setRange(0, 4);
        bar.setValue(0);
        TTaskBarProgressBarOwner owner(&progress, &bar);
        progress.SetVisible(true); // at the minimum: still nothing
        // Values 1, 2 and 4 of 4 give At(0.25), At(0.5) and At(1.0).
        for (int position : {1, 2, 4})
            bar.setValue(position);
        // These two calls together account for a single Indeterminate() entry in the expected
        // list.
        bar.setRange(0, 0); // marquee
        bar.setValue(1);
        progress.SetVisible(false);

        // Exactly six updates in this order; an extra or missing update fails the comparison
        // below.
        const QList<QVariantMap> expected = {Hidden(), At(0.25),        At(0.5),
                                             At(1.0),  Indeterminate(), Hidden()};
        // The signals arrive asynchronously on the other connection, so this polls for up to 10 s
        // before comparing the contents.
        QTRY_COMPARE_WITH_TIMEOUT(listener.Updates.size(), expected.size(), 10000);
        QCOMPARE(listener.Updates, expected);
        // Only the first URI is checked.
        QCOMPARE(listener.Uris.first(), QStringLiteral("application://TarvolinStarter.desktop"));
    }

    // A progress window of a task list shows its bar on the launcher entry
    // while it runs and clears it when it goes.
    void progressWindowIsMirrored() {
        if (RunInOwnSessionBus(QStringLiteral("progressWindowIsMirrored")))
            return;
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
        TListener listener;
        QVERIFY(Listen(listenerBus, listener));
        {
            // The inner scope destroys the task list at its closing brace; after that the last
            // update must be Hidden().
            TSimpleProgressedTasks tasks;
            tasks.SetCaption(QStringLiteral("Kapcsolatok kiépítése."));
            // Four empty tasks, so each finished step adds a quarter: 0.25, 0.5, 0.75, 1.0.
            for (int i = 0; i < 4; ++i)
                tasks.AddNew<TMethodTask>(QStringLiteral("lépés"), [] {});
            tasks.Execute();
        }
        // Checks membership, not an exact sequence, so other updates in between do not fail the
        // test. Only the last entry's position is fixed.
        QTRY_VERIFY_WITH_TIMEOUT(!listener.Updates.isEmpty() &&
                                     listener.Updates.last() == Hidden() &&
                                     listener.Updates.contains(At(0.75)),
                                 10000);
        QVERIFY(listener.Updates.contains(At(0.25)));
        QVERIFY(listener.Updates.contains(At(1.0)));
    }

    // The system-information window's bar is on the launcher entry while the
    // window exists: its filling, a position, the marquee, and nothing once
    // the window is gone.
    void systemInformationWindowIsMirrored() {
        if (RunInOwnSessionBus(QStringLiteral("systemInformationWindowIsMirrored")))
            return;
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
        TListener listener;
        QVERIFY(Listen(listenerBus, listener));
        TSysInfoModule module;
        auto form = std::make_unique<TSysInfoForm>();
        form->RefreshUI();
        // The task list's own progress window and then the window's bar end
        // with nothing.
        QTRY_VERIFY_WITH_TIMEOUT(listener.Updates.contains(At(1.0)) &&
                                     listener.Updates.size() > 1 &&
                                     listener.Updates.last() == Hidden() &&
                                     listener.Updates.at(listener.Updates.size() - 2) == Hidden(),
                                 10000);
        // Clearing here leaves only the updates caused by the bar changes below for the exact
        // comparison.
        listener.Updates.clear();
        // Value 2 in the range 0..4 is sent as At(0.5).
        form->ProgressBar->setRange(0, 4);
        form->ProgressBar->setValue(2);
        form->ProgressBar->setRange(0, 0); // marquee
        form->ProgressBar->setValue(1);
        // Destroying the form gives the final Hidden().
        form.reset();
        const QList<QVariantMap> expected = {At(0.5), Indeterminate(), Hidden()};
        QTRY_COMPARE_WITH_TIMEOUT(listener.Updates.size(), expected.size(), 10000);
        QCOMPARE(listener.Updates, expected);
    }

    void noBusNothingHappens() {
        // Without a session bus the update reports that nothing was sent.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        // The address names a socket path that does not exist, so sessionBus() cannot connect and
        // Update reports false. qputenv also changes the environment for any later test in this
        // process.
        const TLauncherEntry entry(QStringLiteral("Other.desktop"));
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        QVERIFY(!entry.Update(Hidden()));
    }
};

int main(int argc, char** argv) {
    // A QApplication is needed because the tests create widgets; the test object runs through
    // qExec with the command-line arguments.
    QApplication app(argc, argv);
    TestLauncherEntry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LauncherEntry.moc"
