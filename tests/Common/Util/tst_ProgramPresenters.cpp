// ctest-label: unit
// The program's error presenter is set once and never swapped; once the
// application object is gone nothing reaches it any more (no window can be
// shown then): errors go to standard error.
#include "Common/Error/CustomException.h"
#include "Platform/Runtime/Exception.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

// What reaches the presenter installed.
QStringList Seen() {
    return ProgramExceptionPresenter<TRecordingPresenter>().Texts();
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
    }

    // A second installation is refused and leaves the first one in place.
    void secondInstallationRefused() {
        TRecordingPresenter otherPresenter;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, InstallExceptionPresenter(otherPresenter));
        ShowException(EConvertError(QStringLiteral("hibás szám")));
        ShowErrorMessage(QStringLiteral("Felirat"), QStringLiteral("Cím"),
                         QStringLiteral("Szöveg"));
        QCOMPARE(Seen(), QStringList({"hibás szám", "Cím|Szöveg"}));
        QVERIFY(otherPresenter.Shown.isEmpty());
    }

    // After the application object the installed one is never reached.
    void nothingReachesThemOnceTheApplicationIsGone() {
        const QStringList before = Seen();
        FApp.reset();
        ShowException(EConvertError(QStringLiteral("késői hiba")));
        ShowErrorMessage(QStringLiteral("Felirat"), QStringLiteral("Késői"), QStringLiteral("Sz"));
        QCOMPARE(Seen(), before);
    }
};

QTEST_APPLESS_MAIN(TestProgramPresenters)
#include "tst_ProgramPresenters.moc"
