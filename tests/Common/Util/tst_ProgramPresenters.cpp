// ctest-label: unit
// The program's error presenter and message dialogs are set once and never
// swapped; once the application object is gone nothing reaches them any more
// (no window can be shown then): errors and information go to standard error,
// questions are answered No.
#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Runtime/Exception.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

// What reaches the presenter and the dialogs installed.
QStringList Seen() {
    const TRecordingDialogs& dialogs = ProgramMessageDialogs<TRecordingDialogs>();
    return ProgramExceptionPresenter<TRecordingPresenter>().Texts() + dialogs.Questions +
           dialogs.Information;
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
        ProgramExceptionPresenter<TRecordingPresenter>();
        ProgramMessageDialogs<TRecordingDialogs>().Answer = true;
    }

    // A second installation is refused and leaves the first one in place.
    void secondInstallationRefused() {
        TRecordingPresenter otherPresenter;
        TRecordingDialogs otherDialogs;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, InstallExceptionPresenter(otherPresenter));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, InstallMessageDialogs(otherDialogs));
        ShowException(EConvertError(QStringLiteral("hibás szám")));
        ShowErrorMessage(QStringLiteral("Felirat"), QStringLiteral("Cím"),
                         QStringLiteral("Szöveg"));
        QVERIFY(AskYesNo(QStringLiteral("Kérdés"), QStringLiteral("Valóban?")));
        ShowInformation(QStringLiteral("Tájékoztatás"), QStringLiteral("Kész."));
        QCOMPARE(Seen(), QStringList({"hibás szám", "Cím|Szöveg", "Kérdés|Valóban?",
                                      "Tájékoztatás|Kész."}));
        QVERIFY(otherPresenter.Shown.isEmpty());
        QVERIFY(otherDialogs.Questions.isEmpty() && otherDialogs.Information.isEmpty());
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
