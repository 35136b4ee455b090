// ctest-label: unit
#include "Common/Environments/Environments.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "Support/TempAppData.h"
#include "Support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTest>

namespace {

// The document without the indentation of its lines.
QByteArray WithoutIndentation(const QByteArray& doc) {
    // Trimming each line and dropping the trailing empty lines lets files compare equal despite
    // indentation, carriage returns or a final newline. For example, "  <A>\n" becomes "<A>".
    QByteArrayList lines = doc.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join('\n');
}

// Wraps the given environment elements in the XML declaration, the versioned root and the
// enumerator element, so each test writes only the items.
QByteArray EnvironmentsFile(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TEnvironments "
           "version=\"1.0\"><TEnvironmentEnumerator>" +
           items + "</TEnvironmentEnumerator></TEnvironments>\n";
}

// One QCOMPARE per accessor, so a mismatch names the field that differs from the built-in values.
void CheckBuiltIn(const TEnvironment& env, const TBuiltInEnvironment& expected) {
    QCOMPARE(env.Id(), expected.Id);
    QCOMPARE(env.Description(), expected.Description);
    QCOMPARE(env.SSHAddress(), expected.SSHAddress);
    QCOMPARE(env.SSHPort(), expected.SSHPort);
    QCOMPARE(env.DBAddress(), expected.DBAddress);
    QCOMPARE(env.DBPort(), expected.DBPort);
    QCOMPARE(env.SID(), expected.SID);
    QCOMPARE(env.DBService(), expected.DBService);
    QCOMPARE(env.DBSchema(), expected.DBSchema);
    QCOMPARE(env.SystemType(), expected.SystemType);
    QCOMPARE(env.DataSnapAddress(), expected.DataSnapAddress);
    QCOMPARE(env.DataSnapPort(), expected.DataSnapPort);
    QCOMPARE(env.UseSSHTunnels(), expected.UseSSHTunnels);
}

// The values that no deployment changes.
void CheckFixedValues(const TBuiltInEnvironment& env) {
    QCOMPARE(env.Id, QStringLiteral("Production"));
    QCOMPARE(env.Description, QStringLiteral("Tarvolin"));
    QCOMPARE(env.SSHPort, quint16(471));
    QCOMPARE(env.DBPort, quint16(1521));
    QCOMPARE(env.SID, QStringLiteral("TARVOLIN"));
    QCOMPARE(env.DBService, QStringLiteral("TARVOLIN"));
    QCOMPARE(env.DBSchema, QStringLiteral("VELMAR_PROD"));
    QCOMPARE(env.SystemType, stProduction);
    QCOMPARE(env.DataSnapAddress, QStringLiteral("localhost"));
    QCOMPARE(env.DataSnapPort, quint16(211));
    QVERIFY(env.UseSSHTunnels);
}

// The names of the kept copies of a file, beside it.
QStringList DamagedCopies(const QString& fileName) {
    // Matches "<name>.damaged-*" in the file's own folder, including hidden files, sorted by name.
    // It returns bare file names, so callers pass them through FilePath.
    const QFileInfo info(fileName);
    return info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")},
                                QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// init gives each test a fresh application-data folder and a zeroed save counter. FSaves counts
// the saves of repositories wrapped with Counted.
class TestEnvironments : public QObject {
    Q_OBJECT

    int FSaves = 0;
    // Owns the temporary folder for one test; cleanup destroys it before the next init makes a new
    // one.
    std::unique_ptr<TSaveCountingAppData> FData;

    // The repository file inside the temporary folder. newEnvironmentDefaults checks that the
    // repository reports this same path.
    QString FileName() const { return FData->FilePath(QStringLiteral("Environments.xml")); }

private slots:
    void init() {
        FSaves = 0;
        // The counter is zeroed before the data object is built with it, so saves from the
        // previous test do not carry over.
        FData = std::make_unique<TSaveCountingAppData>(FSaves);
        QVERIFY(FData->IsValid());
    }
    void cleanup() { FData.reset(); }

    // A file in the golden format loads into two environments, and saving it again reproduces the
    // golden text apart from indentation.
    void goldenFileRoundTrip() {
        const QByteArray golden = ReadWholeFile(TestDataPath(QStringLiteral("Environments.xml")));
        QVERIFY(!golden.isEmpty());
        WriteWholeFile(FileName(), golden);
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        envs->Load();
        QCOMPARE(envs->Count(), 2);
        const TEnvironment* prod = envs->FindEnvironment(QStringLiteral("Production"));
        QCOMPARE(prod->Description(), QStringLiteral("Tarvolin"));
        QCOMPARE(prod->SSHPort(), quint16(471));
        QCOMPARE(prod->DataSnapAddress(), QStringLiteral("localhost"));
        QCOMPARE(prod->SystemType(), stProduction);
        QVERIFY(prod->UseSSHTunnels());
        const TEnvironment* env2 = envs->FindEnvironment(QStringLiteral("Env2"));
        QCOMPARE(env2->Description(), QStringLiteral("Környezet 2"));
        QCOMPARE(env2->SSHAddress(), QString());
        QCOMPARE(env2->SystemType(), stTest);
        QVERIFY(!env2->UseSSHTunnels());
        // Loading alone triggers no save.
        QCOMPARE(FSaves, 0);
        envs->Save();
        QCOMPARE(WithoutIndentation(ReadWholeFile(FileName())), WithoutIndentation(golden));
    }

    // With auto-save on, each setter writes the file. Values never set keep their defaults, so the
    // final file equals the golden one only if the defaults match it.
    void goldenFileFromScratch() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        TEnvironment* prod = TItem::Create<TEnvironment>(envs.get());
        prod->SetId(QStringLiteral("Production"));
        prod->SetDescription(QStringLiteral("Tarvolin"));
        prod->SetSSHPort(471);
        prod->SetSID(QStringLiteral("TARVOLIN"));
        prod->SetDBService(QStringLiteral("TARVOLIN"));
        prod->SetDBSchema(QStringLiteral("VELMAR_PROD"));
        prod->SetDataSnapAddress(QStringLiteral("localhost"));
        // Created second in the list, so it gets the generated identity "Env2" and its numbered
        // description.
        TEnvironment* env2 = TItem::Create<TEnvironment>(envs.get());
        env2->SetSystemType(stTest);
        env2->SetUseSSHTunnels(false);
        // Every change was saved at once.
        const QByteArray golden = ReadWholeFile(TestDataPath(QStringLiteral("Environments.xml")));
        QCOMPARE(WithoutIndentation(ReadWholeFile(FileName())), WithoutIndentation(golden));
    }

    void newEnvironmentDefaults() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        // Auto-save is off, so creating environments here writes no file.
        envs->SetAutoSave(false);
        TEnvironment* first = TItem::Create<TEnvironment>(envs.get());
        QCOMPARE(first->Id(), QStringLiteral("Env1"));
        QCOMPARE(first->Description(), QStringLiteral("Környezet 1"));
        QCOMPARE(first->SSHPort(), quint16(22));
        QCOMPARE(first->DBPort(), quint16(1521));
        QCOMPARE(first->DataSnapPort(), quint16(211));
        QCOMPARE(first->SystemType(), stProduction);
        QVERIFY(first->UseSSHTunnels());
        QCOMPARE(first->SSHAddress(), QString());
        QCOMPARE(first->GetDisplayName(), QStringLiteral("környezet"));
        // The generated number follows the environment's position in its list: the first gets 1,
        // the third gets 3, and one created without a list gets 0.
        TItem::Create<TEnvironment>(envs.get());
        TEnvironment* third = TItem::Create<TEnvironment>(envs.get());
        QCOMPARE(third->Id(), QStringLiteral("Env3"));
        QCOMPARE(third->Description(), QStringLiteral("Környezet 3"));
        auto loose = TItem::Create<TEnvironment>();
        QCOMPARE(loose->Id(), QStringLiteral("Env0"));
        QCOMPARE(loose->Description(), QStringLiteral("Környezet 0"));
        QObject notAList;
        // A parent that is not an environment list throws EInvalidCast and leaves no half-built
        // child behind.
        QVERIFY_THROWS_EXCEPTION(EInvalidCast, TItem::Create<TEnvironment>(&notAList));
        QVERIFY(notAList.children().isEmpty());
        QCOMPARE(envs->GetFileName(), FileName());
        QCOMPARE(envs->GetPluralDisplayName(), QStringLiteral("környezetek"));
    }

    void generatedIdentityTaken() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        // Renamed to "Env2", so the next environment's generated identity, as the second in the
        // list, clashes with it.
        TItem::Create<TEnvironment>(envs.get())->SetId(QStringLiteral("Env2"));
        try {
            TItem::Create<TEnvironment>(envs.get());
            QFAIL("the second environment was created");
        } catch (const ERepository& e) {
            QCOMPARE(e.Title(), QStringLiteral("A környezet neve nem egyedi."));
            QCOMPARE(e.Message(), QStringLiteral("A környezet elnevezése egyedi kell legyen, "
                                                 "\"Env2\" nevű elem már létezik."));
        }
        QCOMPARE(envs->Count(), 1);
        QCOMPARE(envs->children().size(), 1);
        // Reloading from the file shows the rejected environment was never saved.
        envs->Load();
        QCOMPARE(envs->Count(), 1);
        QCOMPARE(envs->AsArray().first()->Id(), QStringLiteral("Env2"));
    }

    void createDefault() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        envs->CreateDefault();
        QCOMPARE(envs->Count(), 1);
        CheckBuiltIn(*envs->FindEnvironment(BuiltInEnvironment().Id), BuiltInEnvironment());
        // The last of the automatic saves holds the complete environment.
        QVERIFY(FSaves >= 13);
        auto reread = FData->Counted(TItem::Create<TEnvironments>());
        reread->Load();
        QCOMPARE(reread->Count(), 1);
        CheckBuiltIn(*reread->Environments().first(), BuiltInEnvironment());

        // A failing step destroys the half-made environment.
        QVERIFY_THROWS_EXCEPTION(ERepository, envs->CreateDefault());
        QCOMPARE(envs->Count(), 1);
        QCOMPARE(envs->children().size(), 1);
        // ... and leaves no trace in the file.
        reread->Load();
        QCOMPARE(reread->Count(), 1);
    }

    // Only the gateway host and the database address come from the
    // deployment data; every other value of the built-in environment is fixed.
    void builtInComesFromTheDeploymentData() {
        // Reads the deployment data compiled into the Qt resources, which BuiltInEnvironment is
        // checked against.
        QFile resource(QStringLiteral(":/deploy/deployment.json"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const TBuiltInEnvironment fromFile = TBuiltInEnvironment::FromJson(resource.readAll());
        const TBuiltInEnvironment& used = BuiltInEnvironment();
        QCOMPARE(used.SSHAddress, fromFile.SSHAddress);
        QCOMPARE(used.DBAddress, fromFile.DBAddress);
        CheckFixedValues(used);

        // The reference file is read from the source tree through the TV_SOURCE_DIR path, not from
        // the resources.
        const TBuiltInEnvironment reference = TBuiltInEnvironment::FromJson(
            ReadWholeFile(QStringLiteral(TV_SOURCE_DIR "/deploy/reference.json")));
        QCOMPARE(reference.SSHAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(reference.DBAddress, QStringLiteral("127.0.0.1"));
        CheckFixedValues(reference);
    }

    void deploymentDataDefaultsAndErrors() {
        // An empty object is accepted: both hosts are empty and every fixed value still holds.
        const TBuiltInEnvironment empty = TBuiltInEnvironment::FromJson("{}");
        QCOMPARE(empty.SSHAddress, QString());
        QCOMPARE(empty.DBAddress, QString());
        CheckFixedValues(empty);
        const TBuiltInEnvironment hosts = TBuiltInEnvironment::FromJson(
            R"({"environment":{"sshHost":"gw.example","dbHost":"db.example"}})");
        QCOMPARE(hosts.SSHAddress, QStringLiteral("gw.example"));
        QCOMPARE(hosts.DBAddress, QStringLiteral("db.example"));
        CheckFixedValues(hosts);
    }

    // Data that would change a fixed value, or is not what it should be,
    // stops the program rather than being half used.
    void deploymentDataRejected_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // An empty message means only the error title is checked for that row.
        QTest::newRow("not json") << QByteArray("not json") << QString();
        QTest::newRow("environment not an object")
            << QByteArray(R"({"environment":[]})") << QString();
        QTest::newRow("host not text")
            << QByteArray(R"({"environment":{"sshHost":22}})")
            << QStringLiteral("A beépített környezet adatai nem olvashatók: a \"sshHost\" érték "
                              "nem szöveg.");
        // Each fixed key is rejected by name even with a plain string value. For example, key
        // "sshPort" gives the JSON {"environment":{"sshHost":"gw","sshPort":"1"}} and a message
        // naming "sshPort".
        const QStringList fixed = {"id",           "description",   "sshPort",      "dbPort",
                                   "dbSid",        "dbServiceName", "dbSchema",     "dataSnapHost",
                                   "dataSnapPort", "systemType",    "useSSHTunnels"};
        for (const QString& key : fixed)
            QTest::newRow(qPrintable(key))
                << QStringLiteral(R"({"environment":{"sshHost":"gw","%1":"1"}})").arg(key).toUtf8()
                << QStringLiteral("A beépített környezet adatai nem olvashatók: a \"%1\" érték "
                                  "nem adható meg.")
                       .arg(key);
    }
    void deploymentDataRejected() {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            TBuiltInEnvironment::FromJson(json);
            QFAIL("accepted");
        } catch (const ECustom& e) {
            QCOMPARE(e.Title(), QStringLiteral("Hibás telepítési adatok"));
            if (!message.isEmpty())
                QCOMPARE(e.Message(), message);
        }
    }

    void startUpFallback_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        // The load fails: the file is kept beside itself before it is replaced.
        QTest::addColumn<bool>("kept");
        QTest::newRow("no file") << false << QByteArray() << false;
        QTest::newRow("empty file") << true << QByteArray() << true;
        // The explicit length of 9 keeps the leading zero byte; without it the array would end at
        // the first '\0' and be empty.
        QTest::newRow("not XML") << true << QByteArray("\x00\x01garbage", 9) << true;
        QTest::newRow("truncated")
            << true << EnvironmentsFile("<TEnvironment><Id>A</Id>").left(90) << true;
        // An empty list and a foreign root load without error, so no copy is kept, yet both are
        // still replaced with the built-in environment.
        QTest::newRow("empty list") << true << EnvironmentsFile("") << false;
        QTest::newRow("foreign root") << true << QByteArray("<TSessions/>") << false;
        QTest::newRow("bad value") << true
                                   << EnvironmentsFile("<TEnvironment><Id>A</Id></TEnvironment>"
                                                       "<TEnvironment><SSHPort/></TEnvironment>")
                                   << true;
        QTest::newRow("duplicate identity")
            << true
            << EnvironmentsFile("<TEnvironment><Id>A</Id></TEnvironment>"
                                "<TEnvironment><Id>A</Id></TEnvironment>")
            << true;
    }
    void startUpFallback() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        if (exists)
            WriteWholeFile(FileName(), content);
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        // Returns an error text only when loading failed. In every case the repository ends with
        // just the built-in environment.
        const QString error = envs->LoadOrCreateDefault();
        QCOMPARE(!error.isEmpty(), kept);
        QCOMPARE(envs->Count(), 1);
        CheckBuiltIn(*envs->Environments().first(), BuiltInEnvironment());
        // Empty once the replacement has been saved.
        QCOMPARE(envs->DamagedFile(), QString());
        // The unreadable file, as it was, under a name that says so.
        const QStringList copies = DamagedCopies(FileName());
        QCOMPARE(copies.size(), kept ? 1 : 0);
        if (kept) {
            QVERIFY2(copies.first().startsWith(QStringLiteral("Environments.xml.damaged-")),
                     qPrintable(copies.first()));
            QCOMPARE(ReadWholeFile(FData->FilePath(copies.first())), content);
        }
        // The file is rewritten with exactly the built-in environment.
        auto reread = FData->Counted(TItem::Create<TEnvironments>());
        reread->Load();
        QCOMPARE(reread->Count(), 1);
        CheckBuiltIn(*reread->Environments().first(), BuiltInEnvironment());
    }

    // A second damaged file in the same second gets a name of its own: an
    // earlier kept copy is never overwritten.
    void earlierCopiesStay() {
        // A fixed time gives a known name: 2012-03-15 14:05:09 with index 1 gives the suffix
        // "20120315_140509", and index 2 appends "-2".
        const QDateTime time(QDate(2012, 3, 15), QTime(14, 5, 9));
        QCOMPARE(TRepository::DamagedCopyName("/a/Environments.xml", time, 1),
                 QStringLiteral("/a/Environments.xml.damaged-20120315_140509"));
        QCOMPARE(TRepository::DamagedCopyName("/a/Environments.xml", time, 2),
                 QStringLiteral("/a/Environments.xml.damaged-20120315_140509-2"));
        // A copy from an earlier run holds the first name of these seconds.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList contents;
        for (int second = 0; second < 5; ++second) {
            const QString earlier =
                TRepository::DamagedCopyName(FileName(), now.addSecs(second), 1);
            QVERIFY(QFileInfo(earlier).fileName().startsWith("Environments.xml.damaged-"));
            WriteWholeFile(earlier, "korábbi " + QByteArray::number(second));
            contents << QStringLiteral("korábbi %1").arg(second);
        }
        for (int round = 0; round < 3; ++round) {
            // Each damaged text differs by its round number, so all three copies can be told apart
            // in the final comparison.
            const QByteArray damaged = "<TEnvironments><nem zarul " + QByteArray::number(round);
            WriteWholeFile(FileName(), damaged);
            contents << QString::fromLatin1(damaged);
            auto envs = FData->Counted(TItem::Create<TEnvironments>());
            QVERIFY(!envs->LoadOrCreateDefault().isEmpty());
        }
        QStringList kept;
        for (const QString& name : DamagedCopies(FileName()))
            kept << QString::fromUtf8(ReadWholeFile(FData->FilePath(name)));
        // Sorting both lists makes the comparison ignore naming order. Equality shows that the
        // five planted copies are unchanged and the three new ones all exist.
        contents.sort();
        kept.sort();
        QCOMPARE(kept, contents);
    }

    // The copy is made only when the new file is complete; a save that fails
    // leaves the folder as it was, and the next save keeps the file.
    void failedSaveLeavesNoCopy() {
        const QByteArray damaged("<TEnvironments version=");
        WriteWholeFile(FileName(), damaged);
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        // The failed load records the file in DamagedFile, which a later successful save copies
        // aside before replacing it.
        QVERIFY_THROWS_EXCEPTION(EXmlParseError, envs->Load());
        QCOMPARE(envs->DamagedFile(), FileName());
        // Throws at the step before the new file is committed, so this save fails with the folder
        // untouched.
        envs->OnBeforeCommit = [](const QString&) {
            throw EOSError(QStringLiteral("A lemez megtelt."));
        };
        QVERIFY_THROWS_EXCEPTION(EOSError, envs->Save());
        QCOMPARE(ReadWholeFile(FileName()), damaged);
        QVERIFY(DamagedCopies(FileName()).isEmpty());
        QCOMPARE(envs->DamagedFile(), FileName());
        envs->OnBeforeCommit = nullptr;
        // CreateDefault's saves now succeed, so the damaged original is kept as exactly one copy
        // with its original bytes.
        envs->CreateDefault();
        QCOMPARE(DamagedCopies(FileName()).size(), 1);
        QCOMPARE(ReadWholeFile(FData->FilePath(DamagedCopies(FileName()).first())), damaged);
        // Later saves replace the new file only.
        envs->Environments().first()->SetSSHPort(2222);
        QCOMPARE(DamagedCopies(FileName()).size(), 1);
    }

    // A good file loads with an empty error and keeps both of its environments. No save happens,
    // so the file is not rewritten.
    void startUpKeepsAGoodFile() {
        WriteWholeFile(FileName(), ReadWholeFile(TestDataPath(QStringLiteral("Environments.xml"))));
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        QCOMPARE(envs->LoadOrCreateDefault(), QString());
        QCOMPARE(envs->Count(), 2);
        QCOMPARE(FSaves, 0);
    }

    void resetLeavesOnlyTheBuiltIn() {
        // Auto-save is on, so Reset's result can be checked by reading the file into a second
        // repository.
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        for (int i = 0; i < 3; ++i)
            TItem::Create<TEnvironment>(envs.get());
        QCOMPARE(envs->Count(), 3);
        envs->Reset();
        QCOMPARE(envs->Count(), 1);
        QCOMPARE(envs->AsArray().first()->Id(), QStringLiteral("Production"));
        auto reread = FData->Counted(TItem::Create<TEnvironments>());
        reread->Load();
        QCOMPARE(reread->Count(), 1);
        QCOMPARE(reread->AsArray().first()->Id(), QStringLiteral("Production"));
    }

    void equalValuesDoNotSave() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        TEnvironment* env = TItem::Create<TEnvironment>(envs.get());
        // Creating the environment already saved, so the counter is zeroed to count only the
        // setters below.
        FSaves = 0;
        // Setting each member to its current value must not save; only the two real changes below
        // add a save each.
        env->SetSSHPort(env->SSHPort());
        env->SetSSHAddress(env->SSHAddress());
        env->SetSystemType(env->SystemType());
        env->SetUseSSHTunnels(env->UseSSHTunnels());
        QCOMPARE(FSaves, 0);
        env->SetSSHPort(2222);
        QCOMPARE(FSaves, 1);
        env->SetUseSSHTunnels(false);
        QCOMPARE(FSaves, 2);
    }

    void missingMembersKeepDefaults() {
        // Members missing from the element keep their defaults, and the description still comes
        // from the list position, 1, even though the identity is given.
        WriteWholeFile(FileName(), EnvironmentsFile("<TEnvironment version=\"1.0\"><Id>A</Id>"
                                                    "<DBPort>1600</DBPort></TEnvironment>"));
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        envs->Load();
        const TEnvironment* env = envs->FindEnvironment(QStringLiteral("A"));
        QVERIFY(env->UseSSHTunnels());
        QCOMPARE(env->SSHPort(), quint16(22));
        QCOMPARE(env->DBPort(), quint16(1600));
        QCOMPARE(env->Description(), QStringLiteral("Környezet 1"));
    }

    void emptyPortFailsTheLoad() {
        WriteWholeFile(FileName(), EnvironmentsFile("<TEnvironment><Id>A</Id></TEnvironment>"
                                                    "<TEnvironment><Id>B</Id><SSHPort></SSHPort>"
                                                    "</TEnvironment>"));
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        // The empty SSHPort element does not convert, so the load throws. The first environment,
        // read before it, stays in the list.
        QVERIFY_THROWS_EXCEPTION(EConvertError, envs->Load());
        QCOMPARE(envs->Count(), 1);
    }

    void displayNames_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("name");
        QTest::newRow("Id") << "Id"
                            << "Azonosító";
        QTest::newRow("Description") << "Description"
                                     << "Elnevezés";
        QTest::newRow("SSHAddress") << "SSHAddress"
                                    << "SSH szerver címe";
        QTest::newRow("SSHPort") << "SSHPort"
                                 << "SSH szerver portja";
        QTest::newRow("DBAddress") << "DBAddress"
                                   << "Adatbázis címe";
        QTest::newRow("DBPort") << "DBPort"
                                << "Adatbázis portja";
        QTest::newRow("DataSnapAddress") << "DataSnapAddress"
                                         << "Alkalmazás szerver címe";
        QTest::newRow("DataSnapPort") << "DataSnapPort"
                                      << "Alkalmazás szerver portja";
        QTest::newRow("SID") << "SID"
                             << "Adatbázis SID azonosító";
        QTest::newRow("DBService") << "DBService"
                                   << "Adatbázis SERVICE azonosító";
        QTest::newRow("DBSchema") << "DBSchema"
                                  << "Adatbázis tulajdonos neve";
        QTest::newRow("SystemType") << "SystemType"
                                    << "Rendszer típusa";
        QTest::newRow("UseSSHTunnels") << "UseSSHTunnels"
                                       << "SSH csatornák használata?";
    }
    void displayNames() {
        QFETCH(QString, member);
        QFETCH(QString, name);
        // The caption is read two ways, through the member's own named value and through
        // NamedProperties, and both must agree.
        const TPersistMember* m = TEnvironment::StaticClass().FindMember(member);
        QVERIFY(m != nullptr);
        QVERIFY(m->HasStringNamedValue);
        QCOMPARE(StringNamedValue::GetName(*m), name);
        QCOMPARE(NamedProperties().GetName(*m), name);
    }

    void persistedOrder() {
        QStringList names;
        // Only members that save a value are listed, in the order AllMembers returns them.
        for (const TPersistMember* m : TEnvironment::StaticClass().AllMembers()) {
            if (m->SavesValue())
                names << m->Name;
        }
        QCOMPARE(names, (QStringList{"Id", "Description", "SSHAddress", "SSHPort", "DBAddress",
                                     "DBPort", "DataSnapAddress", "DataSnapPort", "SID",
                                     "DBService", "DBSchema", "SystemType", "UseSSHTunnels"}));
    }

    void systemTypeNames() {
        QCOMPARE(SystemTypeDisplayName(stDeveloper), QStringLiteral("Fejlesztői"));
        QCOMPARE(SystemTypeDisplayName(stTest), QStringLiteral("Teszt"));
        QCOMPARE(SystemTypeDisplayName(stProduction), QStringLiteral("Éles"));
    }

    void stringValues() {
        auto envs = FData->Counted(TItem::Create<TEnvironments>());
        envs->SetAutoSave(false);
        TEnvironment* env = TItem::Create<TEnvironment>(envs.get());
        const TPersistClass& cls = TEnvironment::StaticClass();
        const TPersistMember& port = *cls.FindMember(QStringLiteral("SSHPort"));
        const TPersistMember& type = *cls.FindMember(QStringLiteral("SystemType"));
        const TPersistMember& tunnels = *cls.FindMember(QStringLiteral("UseSSHTunnels"));
        // The port is written as decimal text. 70000 is above 65535 and the empty text does not
        // convert; both throw and leave the earlier 2200 unchanged.
        QCOMPARE(StringValue::GetValue(port, *env), QStringLiteral("22"));
        StringValue::SetValue(port, *env, QStringLiteral("2200"));
        QCOMPARE(env->SSHPort(), quint16(2200));
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 StringValue::SetValue(port, *env, QStringLiteral("70000")));
        QVERIFY_THROWS_EXCEPTION(EConvertError, StringValue::SetValue(port, *env, QString()));
        QCOMPARE(env->SSHPort(), quint16(2200));
        QCOMPARE(StringValue::GetValue(type, *env), QStringLiteral("stProduction"));
        // The enum name is matched without regard to case, so "stdeveloper" gives stDeveloper,
        // while an unknown name throws.
        StringValue::SetValue(type, *env, QStringLiteral("stdeveloper"));
        QCOMPARE(env->SystemType(), stDeveloper);
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 StringValue::SetValue(type, *env, QStringLiteral("stMars")));
        // Booleans are written as "True", and the lower-case "false" is read back.
        QCOMPARE(StringValue::GetValue(tunnels, *env), QStringLiteral("True"));
        StringValue::SetValue(tunnels, *env, QStringLiteral("false"));
        QVERIFY(!env->UseSSHTunnels());
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object, since they create no
// widgets.
QTEST_GUILESS_MAIN(TestEnvironments)
#include "tst_Environments.moc"
