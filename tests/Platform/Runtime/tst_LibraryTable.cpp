// ctest-label: unit
// A library opened on first use through its table: the first file that opens
// is taken, a file or function that cannot be loaded raises the library's own error
// with what failed, a failed open of the process's copy is tried again or
// remembered as the library's description says, and only a library that may unload leaves the
// process when its last user lets it go. libelf serves as the library (no
// part of the test program loads it), zlib as a library without its
// functions.
#include "Platform/Runtime/LibraryTable.h"

#include <QTest>

#include <dlfcn.h>
#include <libelf.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

#define TV_TEST_LIBELF_FUNCTIONS(X) X(elf_version) X(elf_errmsg)

// Carries the failure the table reported.
class ETestLoadError : public std::runtime_error {
public:
    explicit ETestLoadError(TLibraryFailure failure)
        : std::runtime_error(failure.File), Failure(std::move(failure)) {}
    TLibraryFailure Failure;
};

template <TFailedOpen Failed, TUnload Unload> struct TLibElfSpec : TLibraryPolicy<Failed, Unload> {
    static constexpr const char* FileName = "libelf.so.1";
    [[noreturn]] static void Raise(const TLibraryFailure& failure) {
        throw ETestLoadError(failure);
    }
    TV_LIBRARY_FUNCTIONS(TV_TEST_LIBELF_FUNCTIONS)
};

using TRetried = TLibraryTable<TLibElfSpec<TFailedOpen::Retry, TUnload::Never>>;
using TRemembered = TLibraryTable<TLibElfSpec<TFailedOpen::Remember, TUnload::Never>>;
using TUnloading = TLibraryTable<TLibElfSpec<TFailedOpen::Retry, TUnload::WhenUnused>>;

const std::string Missing = "/nonexistent/libelf.so.1";

bool LibElfMapped() {
    void* handle = dlopen("libelf.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// The failure a table of the files raises; an empty one when it opens.
template <class TTable> TLibraryFailure FailureOf(const std::vector<std::string>& files) {
    try {
        const TTable table(files);
        return {};
    } catch (const ETestLoadError& e) {
        return e.Failure;
    }
}

// The process's copy asked for once with a file that is missing, then with
// the real one: the file the second answer came from, or the failure it
// raised.
template <class TTable> TLibraryFailure SecondOpenAfterFailure() {
    const TLibraryFailure first = [] {
        try {
            TProcessCopy<TTable>::Acquire(std::vector<std::string>{Missing});
            return TLibraryFailure();
        } catch (const ETestLoadError& e) {
            return e.Failure;
        }
    }();
    if (first.File != Missing)
        return {"first open did not fail", {}, {}};
    try {
        return {TProcessCopy<TTable>::Acquire(std::vector<std::string>{"libelf.so.1"})->File(),
                "opened",
                {}};
    } catch (const ETestLoadError& e) {
        return e.Failure;
    }
}

} // namespace

class TestLibraryTable : public QObject {
    Q_OBJECT
private slots:
    // First: the other cases keep libelf in the process for good.
    void onlyAnUnloadingLibraryLeaves() {
        if (LibElfMapped())
            QSKIP("libelf is in this process from its start: its leaving cannot be seen.");
        {
            const std::shared_ptr<const TUnloading> held = TUnloading::Acquire({"libelf.so.1"});
            QVERIFY(held->elf_version != nullptr);
            QVERIFY(LibElfMapped());
            // Still held: stays.
            TUnloading::Release();
            QVERIFY(TUnloading::Current() != nullptr);
            QVERIFY(LibElfMapped());
        }
        TUnloading::Release();
        QVERIFY(TUnloading::Current() == nullptr);
        QVERIFY(!LibElfMapped());
        // Opened again on the next use.
        QCOMPARE(TUnloading::Acquire({"libelf.so.1"})->File(), std::string("libelf.so.1"));
        TUnloading::Release();
        QVERIFY(!LibElfMapped());

        // A library that stays is there after its table has gone.
        { const TRetried table; }
        QVERIFY(LibElfMapped());
    }

    void firstFileThatOpensIsTaken() {
        const TRetried table(std::vector<std::string>{Missing, "libelf.so.1"});
        QCOMPARE(table.File(), std::string("libelf.so.1"));
        QCOMPARE(table.elf_version(EV_CURRENT), unsigned(EV_CURRENT));
    }

    void unusableLibraryRaisesWhatFailed_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("reason"); // part of the loader's words
        QTest::newRow("no file opens")
            << QStringList{QStringLiteral("/nonexistent/a.so"), QString::fromStdString(Missing)}
            << QString::fromStdString(Missing) << QString() << QString::fromStdString(Missing);
        // zlib is wherever Qt is, and has none of libelf's
        // functions: the first of the list is named.
        QTest::newRow("function missing")
            << QStringList{QStringLiteral("libz.so.1")} << QStringLiteral("libz.so.1")
            << QStringLiteral("elf_version") << QStringLiteral("elf_version");
    }
    void unusableLibraryRaisesWhatFailed() {
        QFETCH(QStringList, files);
        QFETCH(QString, file);
        QFETCH(QString, function);
        QFETCH(QString, reason);
        std::vector<std::string> names;
        for (const QString& name : files)
            names.push_back(name.toStdString());
        const TLibraryFailure failure = FailureOf<TRetried>(names);
        QCOMPARE(QString::fromStdString(failure.File), file);
        QCOMPARE(QString::fromStdString(failure.Function), function);
        QVERIFY2(QString::fromStdString(failure.Reason).contains(reason), failure.Reason.c_str());
    }

    void failedOpenIsRetriedOrRemembered() {
        // Retry: the second caller's open is a new one.
        const TLibraryFailure retried = SecondOpenAfterFailure<TRetried>();
        QCOMPARE(retried.Function, std::string("opened"));
        QCOMPARE(retried.File, std::string("libelf.so.1"));
        QVERIFY(TRetried::TryInstance() != nullptr);

        // Remember: the first failure again, though the library is there.
        const TLibraryFailure remembered = SecondOpenAfterFailure<TRemembered>();
        QCOMPARE(remembered.File, Missing);
        QVERIFY(remembered.Function.empty());
        QVERIFY(TRemembered::TryInstance() == nullptr);
        QVERIFY_THROWS_EXCEPTION(ETestLoadError, TRemembered::Instance());
    }
};

QTEST_GUILESS_MAIN(TestLibraryTable)
#include "tst_LibraryTable.moc"
