// ctest-label: unit
// The elfutils table: a library or function that cannot be loaded is an
// EOSError naming it with the loader's reason; the program's own table is
// loaded once, shared by every thread and kept past the static objects.
#include "Platform/Debug/LibDw.h"
#include "Platform/Runtime/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// An object of static lifetime made before the table's first loading, as
// the program's main module is: it still calls through the table when it
// goes at exit.
struct TExitUser {
    const TLibDw* FLib = nullptr;
    TExitUser() = default;
    TExitUser(const TExitUser&) = delete;
    TExitUser& operator=(const TExitUser&) = delete;
    ~TExitUser() {
        if (FLib != nullptr && FLib->elf_end(nullptr) != 0)
            std::abort();
    }
} GExitUser;

} // namespace

class TestLibDw : public QObject {
    Q_OBJECT
private slots:
    void loadFailureNamesTheLibrary_data() {
        QTest::addColumn<QByteArray>("dwName");
        QTest::addColumn<QByteArray>("elfName");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");
        QTest::newRow("libdw missing")
            << QByteArray("libdw-missing.so.1") << QByteArray(TLibDw::ElfLibraryName)
            << "A hibakereső könyvtár (libdw-missing.so.1) nem tölthető be: "
            << "libdw-missing.so.1";
        QTest::newRow("libelf missing")
            << QByteArray(TLibDw::DwLibraryName) << QByteArray("/nonexistent/libelf.so.1")
            << "A hibakereső könyvtár (/nonexistent/libelf.so.1) nem tölthető be: "
            << "/nonexistent/libelf.so.1";
        // A library that loads but is not libdw: the first function of the
        // table is missing.
        QTest::newRow("function missing")
            << QByteArray("libm.so.6") << QByteArray(TLibDw::ElfLibraryName)
            << "A hibakereső könyvtár (libm.so.6) dwarf_addrdie függvénye nem tölthető be: "
            << "dwarf_addrdie";
    }
    void loadFailureNamesTheLibrary() {
        QFETCH(QByteArray, dwName);
        QFETCH(QByteArray, elfName);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        QString message;
        try {
            TLibDw lib(dwName.constData(), elfName.constData());
            QFAIL("loaded");
        } catch (const EOSError& e) {
            message = e.Message();
        }
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        // The loader's own reason follows, naming the file or the function.
        QVERIFY2(message.size() > expected.size() && message.mid(expected.size()).contains(reason),
                 qPrintable(message));
        // A failed table leaves the program's own one alone.
        QVERIFY(TLibDw::TryInstance() != nullptr);
    }

    void sharedTableIsLoadedOnceForEveryThread() {
        std::vector<const TLibDw*> seen(8, nullptr);
        {
            std::vector<std::jthread> threads;
            for (size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back([&seen, i] { seen[i] = &TLibDw::Instance(); });
        }
        for (const TLibDw* lib : seen)
            QCOMPARE(lib, seen.front());
        QCOMPARE(TLibDw::TryInstance(), seen.front());
        GExitUser.FLib = seen.front();
        // The table works: this program's own file is an ELF executable.
        const TLibDw& lib = *seen.front();
        QVERIFY(lib.dwfl_errmsg != nullptr && lib.elf_begin != nullptr);
        QFile file(QCoreApplication::applicationFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::unique_ptr<Elf, decltype(lib.elf_end)> elf(
            lib.elf_begin(file.handle(), ELF_C_READ, nullptr), lib.elf_end);
        QVERIFY(elf != nullptr);
        GElf_Ehdr header;
        QVERIFY(lib.gelf_getehdr(elf.get(), &header) != nullptr);
        QVERIFY(header.e_type == ET_DYN || header.e_type == ET_EXEC);
    }
};

QTEST_GUILESS_MAIN(TestLibDw)
#include "tst_LibDw.moc"
