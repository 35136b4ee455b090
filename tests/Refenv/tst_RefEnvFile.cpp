// ctest-label: unit
#include "RefEnvFile.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs refenv::ParseEnvText over a table of small env texts, checking the number of entries and
// one key's value in each row. It then checks that refenv::ReadEnvFile refuses a missing or
// oversized file without touching the caller's map, and that a good file replaces the map's
// contents.
class TestRefEnvFile : public QObject {
    Q_OBJECT
private slots:
    void Parse_data();
    void Parse();
    void ReadRefusesOversizedAndMissingFiles();
};

void TestRefEnvFile::Parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << QByteArray("TV_SSH_PORT=22022\nTV_DB_PORT=25432\n")
                           << QStringLiteral("TV_DB_PORT") << QStringLiteral("25432") << 2;
    // Only the first '=' splits the key from the value, so the later ones stay in the value.
    QTest::newRow("value with =") << QByteArray("TV_DEMO_PASSWORD=a=b=\n")
                                  << QStringLiteral("TV_DEMO_PASSWORD") << QStringLiteral("a=b=")
                                  << 1;
    // Surrounding spaces and the \r are trimmed, and the blank line adds no entry.
    QTest::newRow("crlf and blanks")
        << QByteArray("  TV_X=1 \r\n\r\n") << QStringLiteral("TV_X") << QStringLiteral("1") << 1;
    // Lines with an empty key or no '=' are dropped, while a key with nothing after '=' is kept
    // with an empty value, so only TV_Y remains.
    QTest::newRow("no key, no =") << QByteArray("=orphan\njunk\nTV_Y=\n") << QStringLiteral("TV_Y")
                                  << QString() << 1;
    QTest::newRow("last wins") << QByteArray("TV_Z=1\nTV_Z=2\n") << QStringLiteral("TV_Z")
                               << QStringLiteral("2") << 1;
    QTest::newRow("no final newline")
        << QByteArray("TV_A=x\nTV_B=y") << QStringLiteral("TV_B") << QStringLiteral("y") << 2;
}

void TestRefEnvFile::Parse() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, count);
    const QMap<QString, QString> values = refenv::ParseEnvText(text);
    QCOMPARE(values.size(), count);
    QVERIFY(values.contains(key));
    QCOMPARE(values.value(key), value);
}

void TestRefEnvFile::ReadRefusesOversizedAndMissingFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QMap<QString, QString> values{{QStringLiteral("TV_OLD"), QStringLiteral("1")}};
    QString error;
    // The file does not exist yet, and the error must name it.
    QVERIFY(!refenv::ReadEnvFile(refenv::EnvFileName(dir.path()), values, &error));
    QVERIFY(error.contains(QStringLiteral("refenv.env")));

    QFile big(refenv::EnvFileName(dir.path()));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write("TV_A=1\n");
    // MaxEnvFileSize bytes after the 7-byte line put the file 7 bytes over the limit.
    big.write(QByteArray(refenv::MaxEnvFileSize, 'x'));
    big.close();
    error.clear();
    QVERIFY(!refenv::ReadEnvFile(big.fileName(), values, &error));
    QVERIFY(!error.isEmpty());
    // A refused file leaves what the caller had.
    QCOMPARE(values.value(QStringLiteral("TV_OLD")), QStringLiteral("1"));

    QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
    big.write("TV_A=1\n");
    big.close();
    QVERIFY(refenv::ReadEnvFile(big.fileName(), values, &error));
    // TV_OLD is gone: a successful read replaces the map rather than merging into it.
    QCOMPARE(values, (QMap<QString, QString>{{QStringLiteral("TV_A"), QStringLiteral("1")}}));
}

QTEST_GUILESS_MAIN(TestRefEnvFile)
#include "tst_RefEnvFile.moc"
