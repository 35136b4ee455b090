// ctest-label: unit
// The program's error presenter and message dialogs are set once and never
// swapped; once the application object is gone nothing reaches them any more
// (no window can be shown then): errors and information go to standard error,
// questions are answered No.
#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Runtime/Exception.h"
#include "Support/ProgramPresenters.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

class TRecorder : public IExceptionPresenter, public IMessageDialogs {
public:
    QStringList Seen;
    void Present(const std::exception& error, const QString&, const QString&,
                 const QString&) override {
        Seen << QString::fromUtf8(error.what());
    }
    void PresentMessage(const QString&, const QString& title, const QString&) override {
        Seen << title;
    }
    bool AskYesNo(const QString& title, const QString&) override {
        Seen << title;
        return true;
    }
    void ShowInformation(const QString& title, const QString&) override { Seen << title; }
};

// What reaches the presenter and the dialogs installed.
QStringList Seen() {
    return ProgramExceptionPresenter<TRecorder>().Seen + ProgramMessageDialogs<TRecorder>().Seen;
}

} // namespace

class TestProgramPresenters : public QObject {
    Q_OBJECT
    int FArgc = 1;
    char FName[8] = "present";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QCoreApplication> FApp;

private slots:
    void initTestCase() {
        FApp = std::make_unique<QCoreApplication>(FArgc, FArgv);
        ProgramExceptionPresenter<TRecorder>();
        ProgramMessageDialogs<TRecorder>();
    }

    // A second installation is refused and leaves the first one in place.
    void secondInstallationRefused() {
        TRecorder other;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, InstallExceptionPresenter(other));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, InstallMessageDialogs(other));
        ShowException(EConvertError(QStringLiteral("hibás szám")));
        ShowErrorMessage(QStringLiteral("Felirat"), QStringLiteral("Cím"),
                         QStringLiteral("Szöveg"));
        QVERIFY(AskYesNo(QStringLiteral("Kérdés"), QStringLiteral("Valóban?")));
        ShowInformation(QStringLiteral("Tájékoztatás"), QStringLiteral("Kész."));
        QCOMPARE(Seen(), QStringList({"hibás szám", "Cím", "Kérdés", "Tájékoztatás"}));
        QVERIFY(other.Seen.isEmpty());
    }

    // After the application object the installed ones are never reached.
    void nothingReachesThemOnceTheApplicationIsGone() {
        const QStringList before = Seen();
        FApp.reset();
        ShowException(EConvertError(QStringLiteral("késői hiba")));
        ShowErrorMessage(QStringLiteral("Felirat"), QStringLiteral("Késői"), QStringLiteral("Sz"));
        QVERIFY(!AskYesNo(QStringLiteral("Késői kérdés"), QStringLiteral("Valóban?")));
        ShowInformation(QStringLiteral("Késői tájékoztatás"), QStringLiteral("Kész."));
        QCOMPARE(Seen(), before);
    }
};

QTEST_APPLESS_MAIN(TestProgramPresenters)
#include "tst_ProgramPresenters.moc"
