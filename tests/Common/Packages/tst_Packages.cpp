// ctest-label: unit
#include "Common/Files/FileUtils.h"
#include "Common/Packages/Packages.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QDir>
#include <QTest>

// Each test function gets a fresh temporary app-data area. QtTest calls init before and cleanup
// after every test, so packages added in one test never show up in another.
class TestPackages : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FData;

private slots:
    void init() {
        FData = std::make_unique<TTempAppData>();
        // If the temporary area cannot be set up, the test fails here, before its body runs.
        QVERIFY(FData->IsValid());
    }
    void cleanup() { FData.reset(); }

    void newPackageDefaults() {
        // The manager comes from the temporary area, so its storage file lies inside that area. It
        // starts with auto-save off, so nothing is written unless a test asks.
        auto manager = FData->Repository<TPackageManager>();
        QVERIFY(!manager->AutoSave());
        QCOMPARE(manager->GetFileName(), FData->FilePath(QStringLiteral("Packages.xml")));
        // The package is created directly with the manager as owner rather than through Add, so
        // the default name and version apply. Its Id is the two joined: "Új csomag" + "1.0".
        auto* package = TItem::Create<TPackage>(manager.get());
        QCOMPARE(package->PkgName(), QStringLiteral("Új csomag"));
        QCOMPARE(package->Version(), QStringLiteral("1.0"));
        QCOMPARE(package->Id(), QStringLiteral("Új csomag1.0"));
        QVERIFY(package->DeployDate().IsZero());
        auto* file = TItem::Create<TPackageFile>(package);
        QCOMPARE(file->FileName(), QStringLiteral("TPackageFile"));
        QCOMPARE(file->BaseFolder(), TPathHelper::piNone);
        QBuffer buffer;
        // A default file has base folder piNone, and saving it must raise EAbstractError. An
        // in-memory buffer is enough as the target stream.
        QVERIFY_THROWS_EXCEPTION(EAbstractError, file->SaveFileToStream(buffer));
    }

    void identityFollowsNameAndVersion() {
        auto manager = FData->Repository<TPackageManager>();
        TPackage* a = manager->Add(QStringLiteral("Tarvolin"), QStringLiteral("1.2"),
                                   QStringLiteral("d"), TDateTime(1), TDateTime(2));
        // The Id is the name followed directly by the version, with no separator: "Tarvolin" +
        // "1.2".
        QCOMPARE(a->Id(), QStringLiteral("Tarvolin1.2"));
        QCOMPARE(a->Description(), QStringLiteral("d"));
        QCOMPARE(a->UpdateDate(), TDateTime(2));
        a->SetVersion(QStringLiteral("1.3"));
        // Changing the version recomputes the Id at once: "Tarvolin" + "1.3".
        QCOMPARE(a->Id(), QStringLiteral("Tarvolin1.3"));
        TPackage* b = manager->Add(QStringLiteral("Other"), QStringLiteral("1.3"), {}, {}, {});
        // A rename onto an existing identity leaves everything as it was.
        QVERIFY_THROWS_EXCEPTION(ERepository, b->SetPkgName(QStringLiteral("Tarvolin")));
        QCOMPARE(b->PkgName(), QStringLiteral("Other"));
        QCOMPARE(b->Id(), QStringLiteral("Other1.3"));
        // The lookup by the old Id still finds b, so the manager's index was not touched by the
        // refused rename.
        QVERIFY(manager->Find(QStringLiteral("Other1.3")) == b);
        // The missing separator makes these two one identity.
        manager->Add(QStringLiteral("ab"), QStringLiteral("1.0"), {}, {}, {});
        // "a" + "b1.0" and "ab" + "1.0" both give "ab1.0", so the second Add is refused.
        QVERIFY_THROWS_EXCEPTION(
            ERepository, manager->Add(QStringLiteral("a"), QStringLiteral("b1.0"), {}, {}, {}));
        // The three packages are Tarvolin, Other and ab.
        QCOMPARE(manager->Count(), 3);
        // Empty name and version.
        QVERIFY_THROWS_EXCEPTION(ERepository, manager->Add({}, {}, {}, {}, {}));
        // Empty name and version give an empty Id, which is refused, and the count stays
        // unchanged.
        QCOMPARE(manager->Count(), 3);
    }

    void duplicateFileLeavesPackageUnchanged() {
        auto manager = FData->Repository<TPackageManager>();
        TPackage* p = manager->Add(QStringLiteral("P"), QStringLiteral("1"), {}, {}, {});
        // The arguments are file name, description, MD5 hash and folder name, as the reads on the
        // lines below confirm.
        p->Add(QStringLiteral("x.dll"), QStringLiteral("d"), QStringLiteral("AB"),
               QStringLiteral("F"));
        QVERIFY_THROWS_EXCEPTION(ERepository, p->Add(QStringLiteral("x.dll"), {}, {}, {}));
        // An empty file name is refused just as a repeated one is.
        QVERIFY_THROWS_EXCEPTION(ERepository, p->Add(QString(), {}, {}, {}));
        // Neither failed Add left a partial entry behind.
        QCOMPARE(p->Count(), 1);
        TPackageFile* f = p->Files().first();
        QCOMPARE(f->MD5Hash(), QStringLiteral("AB"));
        QCOMPARE(f->FolderName(), QStringLiteral("F"));
        // Add sets the file's back-pointer to the package that owns it.
        QVERIFY(f->Package() == p);
    }

    // The rows pin the ordering FindLatestByName uses. A longer version string wins first: "1.10"
    // beats "1.9", and "1.0.1" beats "2.0". A tie that differs only in letter case keeps whichever
    // was added first.
    void latestByName_data() {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("latest");
        QTest::newRow("length decides") << QStringList{"1.9", "1.10"} << "1.10";
        QTest::newRow("shorter is smaller") << QStringList{"2.0", "1.0.1"} << "1.0.1";
        QTest::newRow("case tie keeps first") << QStringList{"1.0a", "1.0A"} << "1.0a";
        QTest::newRow("case tie keeps first 2") << QStringList{"1.0A", "1.0a"} << "1.0A";
        QTest::newRow("empty never latest") << QStringList{"", "0"} << "0";
        // A null expected value marks the case where FindLatestByName must throw instead of
        // returning a package.
        QTest::newRow("only empty") << QStringList{""} << QString();
    }
    void latestByName() {
        QFETCH(QStringList, versions);
        QFETCH(QString, latest);
        auto manager = FData->Repository<TPackageManager>();
        // A package with another name and a higher version, so the lookup must filter by name
        // before choosing.
        manager->Add(QStringLiteral("Other"), QStringLiteral("9.9"), {}, {}, {});
        for (const QString& v : versions)
            manager->Add(QStringLiteral("Tarvolin"), v, {}, {}, {});
        QCOMPARE(manager->FindByName(QStringLiteral("Tarvolin")).size(), versions.size());
        // Name lookup is case-sensitive: the lowercase name finds nothing.
        QVERIFY(manager->FindByName(QStringLiteral("tarvolin")).isEmpty());
        // In the "only empty" row, FindByName returns one package, yet FindLatestByName still
        // throws, so an empty version is never a candidate.
        if (latest.isNull()) {
            try {
                manager->FindLatestByName(QStringLiteral("Tarvolin"));
                QFAIL("no error");
            } catch (const ERepository& e) {
                // Both the message and the title are compared word for word.
                QCOMPARE(e.Message(), QStringLiteral("A TPackageManager nem található, nincsen "
                                                     "\"Tarvolin\" nevű elem a listában."));
                QCOMPARE(e.Title(), QStringLiteral("A TPackageManager nem található."));
            }
        } else {
            QCOMPARE(manager->FindLatestByName(QStringLiteral("Tarvolin"))->Version(), latest);
        }
    }

    void path_data() {
        QTest::addColumn<QString>("folder");
        // With the base folder left at piNone, Path returns the folder joined to the file name,
        // with no base in front.
        QTest::addColumn<QString>("expected"); // relative to Downloaded Files, or absolute
        QTest::newRow("nested") << "A/B"
                                << "A/B/x.dll";
        QTest::newRow("empty folder") << ""
                                      << "x.dll";
        QTest::newRow("trailing slash") << "A/"
                                        << "A/x.dll";
        QTest::newRow("rooted") << "/opt/lib"
                                << "/opt/lib/x.dll";
    }
    void path() {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        auto manager = FData->Repository<TPackageManager>();
        TPackage* p = manager->Add(QStringLiteral("P"), QStringLiteral("1"), {}, {}, {});
        TPackageFile* f = p->Add(QStringLiteral("x.dll"), {}, {}, folder);
        // The joining avoids a doubled separator: "A/" + "x.dll" gives "A/x.dll", and an empty
        // folder gives just "x.dll".
        QCOMPARE(f->Path(), expected);
        f->SetBaseFolder(TPathHelper::piDownloadedFiles);
        const QString base = FData->Folders().GetPath(TPathHelper::piDownloadedFiles);
        // A rooted folder ignores the base. Other folders are appended directly to GetPath, so the
        // test expects GetPath to end with a separator.
        QCOMPARE(f->Path(), expected.startsWith(u'/') ? expected : base + expected);
        // SetFolderName accepts a NUL character; only the later Path call rejects it with
        // EArgumentException.
        f->SetFolderName(QStringLiteral("bad") + QChar(u'\0'));
        QVERIFY_THROWS_EXCEPTION(EArgumentException, f->Path());
    }

    // The server's file and folder names against the folder they must stay in.
    void serverNamesStayInside_data() {
        // The four columns are the file name the server sends, the folder the server sends, the
        // expected result and a fragment of the refusal text.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected"); // relative to the base; empty: refused
        QTest::addColumn<QString>("reason");   // part of the refusal's message
        QTest::newRow("plain") << "x.dll"
                               << ""
                               << "x.dll"
                               << "";
        // Backslashes in the folder become forward slashes, each one starting a new level.
        QTest::newRow("backslash levels") << "x.dll"
                                          << "gw\\SCHEMA"
                                          << "gw/SCHEMA/x.dll"
                                          << "";
        // "." levels and the trailing separator disappear: ".\A\.\B\" becomes "A/B".
        QTest::newRow("dot levels dropped") << "x.dll"
                                            << ".\\A\\.\\B\\"
                                            << "A/B/x.dll"
                                            << "";
        // An archive may sit in a folder named after it; the ".7z" row further down shows it may
        // not sit in the base itself.
        QTest::newRow("archive in own folder") << "Help.7z"
                                               << "Help"
                                               << "Help/Help.7z"
                                               << "";
        QTest::newRow("file name with slash") << "../x"
                                              << ""
                                              << ""
                                              << "mappát";
        QTest::newRow("file name with backslash") << "..\\x"
                                                  << ""
                                                  << ""
                                                  << "mappát";
        QTest::newRow("file name dot dot") << ".."
                                           << ""
                                           << ""
                                           << "érvénytelen";
        QTest::newRow("file name dot") << "."
                                       << "A"
                                       << ""
                                       << "érvénytelen";
        QTest::newRow("file name with NUL") << QStringLiteral("a") + QChar(u'\0') + u'b' << ""
                                            << ""
                                            << "érvénytelen";
        QTest::newRow("rooted folder") << "x.txt"
                                       << "/tmp/x"
                                       << ""
                                       << "abszolút";
        QTest::newRow("rooted with backslash") << "x.txt"
                                               << "\\home\\u\\Documents"
                                               << ""
                                               << "abszolút";
        // A drive-letter path is treated as absolute, whatever platform the test runs on.
        QTest::newRow("drive letter") << "x.txt"
                                      << "C:\\Windows"
                                      << ""
                                      << "abszolút";
        QTest::newRow("climbing folder") << "Sessions.key"
                                         << "..\\..\\Tarvolin"
                                         << ""
                                         << "kilép";
        // "A/../../B" goes back one level more than it goes down, so it ends outside the base even
        // though it climbs down again.
        QTest::newRow("climbing and back") << "x.txt"
                                           << "A/../../B"
                                           << ""
                                           << "kilép";
        QTest::newRow("archive in the base itself") << "Help.7z"
                                                    << "."
                                                    << ""
                                                    << "saját mappára";
        // "out" is a symbolic link the test function creates inside the base. Following it leads
        // out, so the check must look at the resolved location, not just the text of the name.
        QTest::newRow("through a link out") << "x.txt"
                                            << "out"
                                            << ""
                                            << "nincs a letöltött csomagok mappáján belül";
    }
    void serverNamesStayInside() {
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        // FData->Path() is joined without a separator, so it must already end with one.
        const QString base = FData->Path() + QStringLiteral("Downloaded Files");
        // The base must exist before the link can be placed inside it.
        QVERIFY(QDir().mkpath(base));
        // A link the package folder holds, leading outside it.
        QVERIFY(QFile::link(FData->TempPath(), base + QStringLiteral("/out")));
        // An empty expected value means the names must be refused.
        if (expected.isEmpty()) {
            try {
                // The first argument is the package name, which appears in the title and at the
                // start of the refusal message.
                TPackageNames::CheckedPath(QStringLiteral("Teszt"), fileName, folder, base);
                QFAIL("the names were accepted");
            } catch (const ECustom& e) {
                QCOMPARE(e.Title(), QStringLiteral("A Teszt csomag hibás."));
                // On failure, QVERIFY2 prints the actual message, so a wrong reason can be seen
                // directly.
                QVERIFY2(e.Message().startsWith(QStringLiteral("A Teszt csomag ")) &&
                             e.Message().contains(reason),
                         qPrintable(e.Message()));
            }
        } else {
            // On acceptance, the result is the base, a single "/", and the cleaned relative path.
            QCOMPARE(TPackageNames::CheckedPath(QStringLiteral("Teszt"), fileName, folder, base),
                     base + u'/' + expected);
        }
    }
};

// This builds a main that runs the tests without a GUI application. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPackages)
#include "tst_Packages.moc"
