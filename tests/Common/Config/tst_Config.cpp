// ctest-label: unit
#include "Common/Config/Config.h"
#include "Common/Error/CustomException.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each test reads a configuration through TConfig and checks the folders TPathHelper derives from
// it. FDir holds both the written files and the XDG folders, so no test touches the user's real
// folders.
class TestConfig : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Every call writes to the same Tarvolin.xml and truncates it, so a test sees only its own
    // content.
    QString Write(const QByteArray& content) {
        QString name = FDir.filePath("Tarvolin.xml");
        QFile f(name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return name;
    }

private slots:
    // The XDG variables are set before any TPathHelper is built, so the local data and temporary
    // folders come out under FDir, as noFile expects.
    void initTestCase() {
        qputenv("XDG_DATA_HOME", FDir.filePath("xdg").toUtf8());
        qputenv("XDG_CACHE_HOME", FDir.filePath("cache").toUtf8());
    }

    // A missing file raises no error and leaves every one of the TypeCount settings unset, so each
    // path falls back to its default.
    void noFile() {
        TConfig config;
        config.LoadFromFile(FDir.filePath("missing.xml"));
        for (int i = 0; i < TConfig::TypeCount; ++i)
            QVERIFY(!config.IsSet(TConfig::TConfigType(i)));
        TPathHelper paths(config);
        // The default local folder is XDG_DATA_HOME plus "/Tarvolin/", and downloaded files sit in
        // a subfolder of it; with FDir at /tmp/x that gives /tmp/x/xdg/Tarvolin/Downloaded Files/.
        QCOMPARE(paths.GetPath(TPathHelper::piLocalAppData), FDir.filePath("xdg") + "/Tarvolin/");
        QCOMPARE(paths.GetPath(TPathHelper::piDownloadedFiles),
                 FDir.filePath("xdg") + "/Tarvolin/Downloaded Files/");
        QCOMPARE(paths.GetPath(TPathHelper::piAppData), QString("/var/lib/Tarvolin/"));
        // The folder the build installs the starter in (/opt/Tarvolin unless
        // configured otherwise).
        QCOMPARE(paths.GetPath(TPathHelper::piTarvolinStarter),
                 IncludeTrailingPathDelimiter(QStringLiteral(TV_INSTALL_DIR)));
        // piNone names no folder and yields the root, "/".
        QCOMPARE(paths.GetPath(TPathHelper::piNone), QString("/"));
        // The user's own temporary folder, in the user's cache folder: never
        // the machine's temporary folder, which every user shares.
        QCOMPARE(paths.GetPath(TPathHelper::piTempData), FDir.filePath("cache") + "/Tarvolin/");
    }

    // Only text under Path, Log4D and Debug is checked; the unknown Other element must load
    // without an error.
    void overrides() {
        const QString file = Write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- machine settings -->
<Tarvolin>
  <Path>
    <AppData></AppData>
    <LocalAppData>/srv/tarvolin/user</LocalAppData>
    <Oracle>/opt/oracle/client</Oracle>
    <TarvolinStarter>/srv/tarvolin/program</TarvolinStarter>
    <Other>ignored</Other>
  </Path>
  <Log4D><a>1</a><b>2</b></Log4D>
  <Debug><IgnoreServerVersions>igen</IgnoreServerVersions></Debug>
</Tarvolin>)");
        TConfig config;
        config.LoadFromFile(file);
        QVERIFY(!config.IsSet(TConfig::ctAppDataPath)); // empty text stays unset
        QCOMPARE(config.GetValue(TConfig::ctOraclePath), QString("/opt/oracle/client"));
        // Log4D's child elements become name=value lines in document order, each ended by CR LF:
        // <a>1</a><b>2</b> gives "a=1\r\nb=2\r\n".
        QCOMPARE(config.GetValue(TConfig::ctLog4D), QString("a=1\r\nb=2\r\n"));
        QCOMPARE(config.GetValue(TConfig::ctIgnoreServerVersions), QString("igen"));
        // The form with an output argument leaves that argument as it was when the setting is
        // unset; this file has no Temp element.
        QString untouched = "keep";
        config.GetValue(TConfig::ctTempPath, untouched);
        QCOMPARE(untouched, QString("keep"));

        TPathHelper paths(config);
        // A configured folder gets its trailing slash added. Client error reports follow
        // LocalAppData, while server error reports stay under the default /var/lib/Tarvolin/,
        // because the empty AppData element left that setting unset.
        QCOMPARE(paths.GetPath(TPathHelper::piLocalAppData), QString("/srv/tarvolin/user/"));
        QCOMPARE(paths.GetPath(TPathHelper::piDownloadedFiles),
                 QString("/srv/tarvolin/user/Downloaded Files/"));
        QCOMPARE(paths.GetPath(TPathHelper::piClientErrorRiports),
                 QString("/srv/tarvolin/user/Errors/"));
        QCOMPARE(paths.GetPath(TPathHelper::piServerErrorRiports),
                 QString("/var/lib/Tarvolin/Errors/"));
        QCOMPARE(paths.GetPath(TPathHelper::piTarvolinStarter), QString("/srv/tarvolin/program/"));
    }

    // A root other than Tarvolin is ignored rather than rejected, so its Path/Temp sets nothing.
    void foreignRoot() {
        TConfig config;
        config.LoadFromFile(Write("<Other><Path><Temp>/x</Temp></Path></Other>"));
        QVERIFY(!config.IsSet(TConfig::ctTempPath));
    }

    // Both a document that is not well-formed and an element where text belongs must raise an
    // error rather than be skipped.
    void damagedFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not well-formed") << QByteArray("<Tarvolin><Path></Tarvolin>");
        QTest::newRow("element instead of text")
            << QByteArray("<Tarvolin><Path><Temp><x/></Temp></Path></Tarvolin>");
    }
    // QFAIL is reached only if LoadFromFile returns normally; each row must end in the ECustom
    // handler.
    void damagedFile() {
        QFETCH(QByteArray, content);
        const QString file = Write(content);
        TConfig config;
        try {
            config.LoadFromFile(file);
            QFAIL("no error");
        } catch (const ECustom& e) {
            QCOMPARE(e.Title(), QStringLiteral("Hibás konfigurációs fájl"));
            // The file's name follows the article the rule chose.
            QVERIFY2(e.Message().startsWith(QStringLiteral("A ") + file + QStringLiteral(" fájl ")),
                     qPrintable(e.Message()));
        }
    }

    // piCurrent is read from the process's current folder at call time, so the folder is changed
    // just around that call and restored before the checks that follow. Display names are fixed
    // texts, and piNone's is empty.
    void currentFolderAndNames() {
        TConfig config;
        TPathHelper paths(config);
        const QString before = QDir::currentPath();
        QDir::setCurrent(FDir.path());
        QCOMPARE(paths.GetPath(TPathHelper::piCurrent), QDir::currentPath() + "/");
        QDir::setCurrent(before);
        QCOMPARE(paths.GetPathDisplayName(TPathHelper::piTarvolinStarter),
                 QString("Tarvolin indítópult"));
        QCOMPARE(paths.GetPathDisplayName(TPathHelper::piLocalStartMenu),
                 QString("Helyi Start menü"));
        QCOMPARE(paths.GetPathDisplayName(TPathHelper::piNone), QString());
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_Config.moc"
