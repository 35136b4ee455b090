// ctest-label: unit
// ctest-timeout: 300
#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Session/Sessions.h"
#include "Support/TempAppData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Answers the password questions from a script and records them.
class TScriptedPrompt : public IPasswordPrompt {
public:
    // Ok false acts as a cancelled dialog; Text is still handed back in the password argument.
    struct TAnswer {
        bool Ok;
        QString Text;
    };
    // Taken from the front, one per question, across all questions in order.
    QList<TAnswer> Answers;
    QStringList Questions; // "ask:caption" or "new:caption"

    bool AskForPassword(QString& password, const QString& caption, bool allowEmpty) override {
        return Answer(QStringLiteral("ask:") + caption, password, allowEmpty);
    }
    bool AskForNewPassword(QString& password, const QString& caption, bool allowEmpty) override {
        return Answer(QStringLiteral("new:") + caption, password, allowEmpty);
    }

private:
    // Records the question, with " (empty allowed)" added when an empty answer is allowed. With no
    // answers left it returns false, as a cancel would, and leaves the password untouched.
    bool Answer(const QString& question, QString& password, bool allowEmpty) {
        Questions << question;
        if (allowEmpty)
            Questions.last() += QStringLiteral(" (empty allowed)");
        if (Answers.isEmpty())
            return false;
        const TAnswer a = Answers.takeFirst();
        password = a.Text;
        return a.Ok;
    }
};

// kAsk is the question recorded when an existing key is unlocked on load, kNew the one recorded
// when storing is switched on and a new master password is needed.
const QString kAsk = QStringLiteral("ask:Mester jelszó megadása.");
const QString kNew = QStringLiteral("new:Új mester jelszó létrehozása.");

// Uppercase hex MD5, 32 characters, in the form that GenerateId returns.
QString Md5Upper(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace

class TestSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FData;
    // Replaced by a fresh prompt in init, so no answers or questions carry over between test
    // functions.
    TScriptedPrompt FPrompt;

    QString FileName() const { return FData->FilePath(QStringLiteral("Sessions.xml")); }

    // Every instance made here uses the same temporary folder, so a later one reads the file that
    // an earlier one wrote.
    std::unique_ptr<TSessions> NewSessions() {
        auto sessions = FData->Repository<TSessions>();
        sessions->SetPrompt(&FPrompt);
        return sessions;
    }

    // A list with password storing on under the master password "mester",
    // and two logins.
    std::unique_ptr<TSessions> StoringSessions() {
        auto sessions = NewSessions();
        // The one answer is used up by the new-password question that SetStorePasswords asks.
        FPrompt.Answers = {{true, QStringLiteral("mester")}};
        sessions->SetStorePasswords(true);
        TSession* older = sessions->ActivateSession(
            QStringLiteral("Production"), QStringLiteral("kovacs"), QStringLiteral("titok1"));
        // The file keeps whole seconds: make the order of the logins plain.
        older->SetLastUsed(TDateTime(TDateTime::Now().Value() - 1));
        sessions->ActivateSession(QStringLiteral("Test"), QStringLiteral("nagy"),
                                  QStringLiteral("Jelszó2"));
        return sessions;
    }

private slots:
    void init() {
        FData = std::make_unique<TTempAppData>();
        QVERIFY(FData->IsValid());
        FPrompt = TScriptedPrompt();
    }
    void cleanup() { FData.reset(); }

    // The hashed column shows the input to MD5: the environment name then the user name, both
    // uppercased; non-ASCII letters become '?' and other characters are kept. For example "kovacs"
    // in "Production" hashes "PRODUCTIONKOVACS", and two empty names hash zero bytes.
    void generateId_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QByteArray>("hashed");
        QTest::newRow("plain") << "kovacs"
                               << "Production" << QByteArray("PRODUCTIONKOVACS");
        QTest::newRow("letter case") << "KoVaCs"
                                     << "production" << QByteArray("PRODUCTIONKOVACS");
        QTest::newRow("accented letters") << "kovács"
                                          << "Éles" << QByteArray("?LESKOV?CS");
        QTest::newRow("other characters kept") << "a.b-1"
                                               << "E_2" << QByteArray("E_2A.B-1");
        QTest::newRow("empty") << ""
                               << "" << QByteArray();
    }
    void generateId() {
        QFETCH(QString, user);
        QFETCH(QString, env);
        QFETCH(QByteArray, hashed);
        const QString id = TSession::GenerateId(user, env);
        QCOMPARE(id, Md5Upper(hashed));
        // Even for empty input the id is 32 hex characters.
        QCOMPARE(id.size(), 32);
    }

    void idsIgnoreCaseAndAccents() {
        QCOMPARE(TSession::GenerateId(QStringLiteral("kovacs"), QStringLiteral("P")),
                 TSession::GenerateId(QStringLiteral("KOVACS"), QStringLiteral("P")));
        // Both accented letters turn into '?', so these two users get the same id.
        QCOMPARE(TSession::GenerateId(QStringLiteral("á"), QStringLiteral("P")),
                 TSession::GenerateId(QStringLiteral("é"), QStringLiteral("P")));
    }

    void loggingIn() {
        auto sessions = NewSessions();
        TSession* first = sessions->ActivateSession(QStringLiteral("Production"),
                                                    QStringLiteral("kovacs"), QStringLiteral("a"));
        QCOMPARE(first->Id(),
                 TSession::GenerateId(QStringLiteral("kovacs"), QStringLiteral("Production")));
        QCOMPARE(sessions->Current(), first);
        const TDateTime used = first->LastUsed();
        QVERIFY(used.Value() > 0);
        // The wait makes the second login's time strictly later than the first.
        QTest::qWait(5);
        // The same environment and a user name differing only in case give the same id, so the
        // existing session is reused: it keeps the first login's user name but takes the new
        // password and time.
        TSession* again = sessions->ActivateSession(QStringLiteral("Production"),
                                                    QStringLiteral("KOVACS"), QStringLiteral("b"));
        QCOMPARE(again, first);
        QCOMPARE(sessions->Count(), 1);
        QCOMPARE(first->UserName(), QStringLiteral("kovacs")); // the first login's case
        QCOMPARE(first->Password(), QStringLiteral("b"));
        QVERIFY(first->LastUsed() > used);
        TSession* other =
            sessions->ActivateSession(QStringLiteral("Test"), QStringLiteral("kovacs"), QString());
        QVERIFY(other != first);
        QCOMPARE(sessions->Count(), 2);
        QCOMPARE(sessions->Current(), other);
        // "munkafázis" is the display name that error titles use, as in
        // duplicateSessionsFailTheLoad.
        QCOMPARE(other->GetDisplayName(), QStringLiteral("munkafázis"));
    }

    // With storing off, the file keeps the flag, the default Max of 10 and an empty stored
    // password, never the plain password; no key file is made, and a reload asks nothing and gets
    // empty passwords.
    void storingOff() {
        auto sessions = NewSessions();
        sessions->ActivateSession(QStringLiteral("Production"), QStringLiteral("kovacs"),
                                  QStringLiteral("titok"));
        const QByteArray file = ReadWholeFile(FileName());
        QVERIFY(file.contains("<StorePasswords>False</StorePasswords>"));
        QVERIFY(file.contains("<Max>10</Max>"));
        QVERIFY(file.contains("<StoredPassword/>"));
        QVERIFY(!file.contains("titok"));
        QVERIFY(!QFile::exists(TSessions::KeyFileName(FData->Folders())));
        auto reread = NewSessions();
        reread->Load();
        QCOMPARE(reread->Count(), 1);
        QCOMPARE(reread->Current()->UserName(), QStringLiteral("kovacs"));
        QCOMPARE(reread->Current()->Password(), QString());
        QVERIFY(FPrompt.Questions.isEmpty());
    }

    void documentShape() {
        auto sessions = NewSessions();
        sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("u"), QString());
        const QByteArray file = ReadWholeFile(FileName());
        const QList<QByteArray> order = {"<TSessions version=\"1.1\">",
                                         "<StorePasswords>",
                                         "<Max>",
                                         "<TSessionEnumerator>",
                                         "<TSession version=\"1.1\">",
                                         "<Id>",
                                         "<UserName>",
                                         "<StoredPassword",
                                         "<EnvName>",
                                         "<LastUsed>"};
        qsizetype at = 0;
        // Each tag is searched from where the previous one was found, so a missing tag or one out
        // of order fails with that tag's name.
        for (const QByteArray& tag : order) {
            const qsizetype next = file.indexOf(tag, at);
            QVERIFY2(next >= at, tag.constData());
            at = next;
        }
        QVERIFY(!file.contains("<Password>"));
    }

    void storingOnRoundTrip() {
        auto sessions = StoringSessions();
        QCOMPARE(FPrompt.Questions, QStringList{kNew});
        QVERIFY(sessions->StorePasswords());
        QCOMPARE(sessions->MasterPassword(), QStringLiteral("mester"));
        QFile key(TSessions::KeyFileName(FData->Folders()));
        QVERIFY(key.exists());
        // The key file must not be readable by group or others.
        QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        for (TSession* s : sessions->Sessions()) {
            const QString stored = s->StoredPassword();
            // Each stored password is 256 uppercase hex digits, that is 128 bytes.
            QCOMPARE(stored.size(), 256);
            QCOMPARE(stored, stored.toUpper());
        }
        const QByteArray file = ReadWholeFile(FileName());
        QVERIFY(file.contains("<StorePasswords>True</StorePasswords>"));
        QVERIFY(!file.contains("titok1"));

        FPrompt.Questions.clear();
        FPrompt.Answers = {{true, QStringLiteral("mester")}};
        auto reread = NewSessions();
        reread->Load();
        // Loading a file with stored passwords asks to unlock the key once, with the question for
        // an existing master password.
        QCOMPARE(FPrompt.Questions, QStringList{kAsk});
        QVERIFY(reread->StorePasswords());
        QCOMPARE(reread->Count(), 2);
        // The newest login is current.
        QCOMPARE(reread->Current()->UserName(), QStringLiteral("nagy"));
        QCOMPARE(reread->Current()->Password(), QStringLiteral("Jelszó2"));
        TItem* kovacs = reread->Find(
            TSession::GenerateId(QStringLiteral("kovacs"), QStringLiteral("Production")));
        QCOMPARE(static_cast<TSession*>(kovacs)->Password(), QStringLiteral("titok1"));
    }

    void handlerSuppliesTheMasterPassword() {
        StoringSessions();
        FPrompt.Questions.clear();
        auto reread = NewSessions();
        // The handler supplies the master password, so the prompt is never asked.
        reread->SetOnGetMasterPassword([](QString& password) { password = "mester"; });
        reread->Load();
        QVERIFY(FPrompt.Questions.isEmpty());
        QCOMPARE(reread->Current()->Password(), QStringLiteral("Jelszó2"));
    }

    void wrongThenRightMasterPassword() {
        StoringSessions();
        FPrompt.Questions.clear();
        FPrompt.Answers = {{true, QStringLiteral("elírás")}, {true, QStringLiteral("mester")}};
        auto reread = NewSessions();
        reread->Load();
        // The wrong answer is followed by a second question; the second, correct answer unlocks
        // the key.
        QCOMPARE(FPrompt.Questions, (QStringList{kAsk, kAsk}));
        QCOMPARE(reread->Count(), 2);
        QCOMPARE(reread->Current()->Password(), QStringLiteral("Jelszó2"));
        QCOMPARE(reread->MasterPassword(), QStringLiteral("mester"));
    }

    void wrongThreeTimesKeepsTheFile() {
        StoringSessions();
        const QByteArray before = ReadWholeFile(FileName());
        const QByteArray keyBefore = ReadWholeFile(TSessions::KeyFileName(FData->Folders()));
        FPrompt.Questions.clear();
        // The fourth, correct answer is never reached: the load gives up once the allowed number
        // of attempts has failed.
        FPrompt.Answers = {{true, "a"}, {true, "b"}, {true, "c"}, {true, "mester"}};
        auto reread = NewSessions();
        try {
            reread->Load();
            QFAIL("the load succeeded");
        } catch (const EMasterPassword& e) {
            QCOMPARE(e.Title(), QStringLiteral("Hibás mester jelszó"));
            // The expected message is the template with the key file path, and "A(z) " becomes "A
            // " because the path starts with a consonant.
            QCOMPARE(e.Message(), QStringLiteral("A(z) %1 kulcs fájl nem nyitható meg a megadott "
                                                 "mester jelszóval.")
                                      .arg(TSessions::KeyFileName(FData->Folders()))
                                      .replace(QStringLiteral("A(z) "), QStringLiteral("A ")));
        }
        QCOMPARE(FPrompt.Questions.size(), TSessions::MasterPasswordAttempts);
        // After the failure, storing is off and saving is blocked, so nothing can overwrite the
        // file that holds the passwords.
        QVERIFY(!reread->StorePasswords());
        QVERIFY(reread->SaveBlocked());
        // What the start-up does next: empty the list and go on; logging in
        // and saving leave the file alone.
        FPrompt.Answers = {{true, "a"}, {true, "b"}, {true, "c"}};
        // LoadOrClear returns a non-empty text on failure and leaves an empty list with no current
        // session.
        QVERIFY(!reread->LoadOrClear().isEmpty());
        QCOMPARE(reread->Count(), 0);
        QCOMPARE(reread->Current(), nullptr);
        reread->ActivateSession(QStringLiteral("Production"), QStringLiteral("uj"),
                                QStringLiteral("x"));
        // Both the login and the explicit save leave the session file and the key file byte for
        // byte as they were.
        reread->Save();
        QCOMPARE(ReadWholeFile(FileName()), before);
        QCOMPARE(ReadWholeFile(TSessions::KeyFileName(FData->Folders())), keyBefore);
        // The next start with the right password finds everything.
        FPrompt.Answers = {{true, QStringLiteral("mester")}};
        auto again = NewSessions();
        again->Load();
        QCOMPARE(again->Count(), 2);
        QCOMPARE(again->Current()->Password(), QStringLiteral("Jelszó2"));
        QVERIFY(!again->SaveBlocked());
    }

    void cancelledQuestions() {
        // No new master password: storing stays off and no key file appears.
        auto sessions = NewSessions();
        // The cancel comes from the first answer's Ok being false; the typed text is ignored.
        FPrompt.Answers = {{false, QStringLiteral("typed")}};
        sessions->SetStorePasswords(true);
        QVERIFY(!sessions->StorePasswords());
        QVERIFY(!QFile::exists(TSessions::KeyFileName(FData->Folders())));
        // No prompt at all counts as cancelled.
        sessions->SetPrompt(nullptr);
        sessions->SetStorePasswords(true);
        QVERIFY(!sessions->StorePasswords());

        // A cancelled master password leaves storing off for the run.
        StoringSessions();
        // A cancelled unlock still loads the sessions, without passwords, and keeps the key file
        // for a later run.
        FPrompt.Answers = {{false, QStringLiteral("mester")}};
        auto reread = NewSessions();
        reread->Load();
        QVERIFY(!reread->StorePasswords());
        QCOMPARE(reread->Count(), 2);
        QCOMPARE(reread->Current()->Password(), QString());
        QVERIFY(QFile::exists(TSessions::KeyFileName(FData->Folders())));
    }

    void storedPasswordEdgeCases() {
        auto sessions = StoringSessions();
        TSession* current = sessions->Current();
        // Too long for one block: stored as empty.
        current->SetPassword(QString(40, u'x'));
        QCOMPARE(current->StoredPassword(), QString());
        current->SetPassword(QString(31, u'x'));
        QCOMPARE(current->StoredPassword().size(), 256);
        // A stored password made with another key: the password is forgotten.
        TRsaKey other;
        other.Generate(1024);
        QByteArray utf16;
        // Builds "abc" as UTF-16 little-endian bytes, low byte first, then encrypts them with a
        // different, newly made key; decrypting with the session key fails, so the password
        // becomes empty.
        for (QChar c : QStringLiteral("abc"))
            utf16 += char(c.unicode()) + QByteArray(1, '\0');
        current->SetStoredPassword(BytesToHexForTest(other.Encrypt(utf16)));
        QCOMPARE(current->Password(), QString());
        // Not hexadecimal: a conversion error.
        QVERIFY_THROWS_EXCEPTION(EConvertError, current->SetStoredPassword(QStringLiteral("ZZ")));
        current->SetStoredPassword(QString());
        QCOMPARE(current->Password(), QString());
    }

    // A file that cannot be read stays as it is while the list is used, and
    // is kept beside itself when a reset replaces it; a wrong master
    // password is no damage of the file, which the reset then replaces
    // without a copy.
    void damagedFileKeptWhenTheResetReplacesIt_data() {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("not XML") << true;
        QTest::newRow("wrong master password") << false;
    }
    void damagedFileKeptWhenTheResetReplacesIt() {
        QFETCH(bool, damaged);
        if (damaged)
            WriteWholeFile(FileName(), "<TSessions version=\"1.1\"><TSessionEnumerator>");
        else
            StoringSessions();
        const QByteArray before = ReadWholeFile(FileName());
        // Three wrong answers use up the attempts in the wrong-password row; the damaged row asks
        // nothing.
        FPrompt.Answers = {{true, "a"}, {true, "b"}, {true, "c"}};
        auto reread = NewSessions();
        QVERIFY(!reread->LoadOrClear().isEmpty());
        // A damaged-file name is reported only when the file could not be read, not when the
        // master password was wrong.
        QCOMPARE(!reread->DamagedFile().isEmpty(), damaged);
        reread->ActivateSession(QStringLiteral("P"), QStringLiteral("uj"), QString());
        QCOMPARE(ReadWholeFile(FileName()), before);
        const QFileInfo info(FileName());
        const QStringList filter{QStringLiteral("Sessions.xml.damaged-*")};
        QVERIFY(info.dir().entryList(filter, QDir::Files).isEmpty());
        // Reset writes an empty list; only a damaged file is first copied beside itself as
        // "Sessions.xml.damaged-*", holding the original bytes.
        reread->Reset();
        QVERIFY(ReadWholeFile(FileName()).contains("<TSessionEnumerator/>"));
        const QStringList copies = info.dir().entryList(filter, QDir::Files);
        QCOMPARE(copies.size(), damaged ? 1 : 0);
        if (damaged)
            QCOMPARE(ReadWholeFile(info.dir().filePath(copies.first())), before);
    }

    void notHexadecimalFailsTheLoad() {
        StoringSessions();
        QByteArray file = ReadWholeFile(FileName());
        // 16 is the length of "<StoredPassword>", so at points to the first hex digit of the first
        // stored password, which is then made invalid.
        const qsizetype at = file.indexOf("<StoredPassword>") + 16;
        file[at] = 'Z';
        WriteWholeFile(FileName(), file);
        FPrompt.Answers = {{true, QStringLiteral("mester")}};
        auto reread = NewSessions();
        QVERIFY_THROWS_EXCEPTION(EConvertError, reread->Load());
        // The failed load blocks saving, so the explicit save leaves the edited file as it is.
        QVERIFY(reread->SaveBlocked());
        reread->Save();
        QCOMPARE(ReadWholeFile(FileName()), file);
    }

    void duplicateSessionsFailTheLoad() {
        auto sessions = NewSessions();
        sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("a"), QString());
        sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("b"), QString());
        QByteArray file = ReadWholeFile(FileName());
        // Ids ignore letter case, so user "A" gets the same id as user "a" in the same
        // environment, and the load fails on the duplicate.
        file.replace("<UserName>b</UserName>", "<UserName>A</UserName>");
        WriteWholeFile(FileName(), file);
        auto reread = NewSessions();
        try {
            reread->Load();
            QFAIL("the load succeeded");
        } catch (const ERepository& e) {
            QCOMPARE(e.Title(), QStringLiteral("A munkafázis neve nem egyedi."));
        }
    }

    void max() {
        auto sessions = NewSessions();
        sessions->SetAutoSave(false);
        for (int i = 1; i <= 5; ++i) {
            TSession* s = sessions->ActivateSession(QStringLiteral("P"),
                                                    QStringLiteral("u%1").arg(i), QString());
            // Each user gets a later date than the one before it, so u5 is the most recently used.
            s->SetLastUsed(TDateTime::EncodeDate(2020, 1, i));
        }
        // A negative value is not taken: nothing is removed and Max stays at the default 10.
        sessions->SetMax(-1);
        QCOMPARE(sessions->Count(), 5);
        QCOMPARE(sessions->Max(), 10);
        // Lowering Max keeps the most recently used sessions, here u4 and u5; Max 0 removes all of
        // them and leaves no current session.
        sessions->SetMax(2);
        QCOMPARE(sessions->Count(), 2);
        QStringList users;
        for (TSession* s : sessions->Sessions())
            users << s->UserName();
        users.sort();
        QCOMPARE(users, (QStringList{QStringLiteral("u4"), QStringLiteral("u5")}));
        sessions->SetMax(0);
        QCOMPARE(sessions->Count(), 0);
        QCOMPARE(sessions->Current(), nullptr);
    }

    void comparer() {
        auto sessions = NewSessions();
        sessions->SetAutoSave(false);
        TSession* a = sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("a"), {});
        TSession* b = sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("b"), {});
        a->SetLastUsed(TDateTime(10));
        b->SetLastUsed(TDateTime(20));
        // A session used earlier compares as greater, so an ascending sort puts the newest first;
        // equal times give 0.
        QCOMPARE(TSessionsComparer::Compare(a, b), 1);
        QCOMPARE(TSessionsComparer::Compare(b, a), -1);
        b->SetLastUsed(TDateTime(10));
        QCOMPARE(TSessionsComparer::Compare(a, b), 0);
    }

    void currentAfterLoad() {
        auto empty = NewSessions();
        empty->Load();
        QCOMPARE(empty->Current(), nullptr);
        auto sessions = NewSessions();
        TSession* old = sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("old"), {});
        sessions->ActivateSession(QStringLiteral("P"), QStringLiteral("newer"), {});
        // The older login gets a later time than the newer one, so after loading, current is
        // chosen by last use, not by the order of activation.
        old->SetLastUsed(TDateTime(TDateTime::Now().Value() + 1));
        auto reread = NewSessions();
        reread->Load();
        QCOMPARE(reread->Current()->UserName(), QStringLiteral("old"));
    }

    // Reset restores the defaults, deletes the key file and rewrites the file with an empty list.
    void reset() {
        auto sessions = StoringSessions();
        sessions->SetMax(5);
        sessions->Reset();
        QCOMPARE(sessions->Count(), 0);
        QVERIFY(!sessions->StorePasswords());
        QCOMPARE(sessions->Max(), 10);
        QCOMPARE(sessions->MasterPassword(), QString());
        QCOMPARE(sessions->Current(), nullptr);
        QVERIFY(!QFile::exists(TSessions::KeyFileName(FData->Folders())));
        const QByteArray file = ReadWholeFile(FileName());
        QVERIFY(file.contains("<StorePasswords>False</StorePasswords>"));
        QVERIFY(file.contains("<TSessionEnumerator/>"));
    }

    void resetLiftsALockedStart() {
        StoringSessions();
        FPrompt.Answers = {{true, "a"}, {true, "b"}, {true, "c"}};
        auto locked = NewSessions();
        QVERIFY_THROWS_EXCEPTION(EMasterPassword, locked->Load());
        // Reset runs after the failed unlock, which blocked saving; it lifts the block, deletes
        // the unusable key file, and the next switch-on asks for a new master password.
        locked->Clear();
        // The forgotten master password's key file goes with the reset.
        locked->Reset();
        QVERIFY(!locked->SaveBlocked());
        QVERIFY(!QFile::exists(TSessions::KeyFileName(FData->Folders())));
        QVERIFY(ReadWholeFile(FileName()).contains("<TSessionEnumerator/>"));
        FPrompt.Questions.clear();
        FPrompt.Answers = {{true, QStringLiteral("uj mester")}};
        locked->SetStorePasswords(true);
        QCOMPARE(FPrompt.Questions, QStringList{kNew});
        QVERIFY(locked->StorePasswords());
    }

    // Switching off deletes the key file, forgets the master password and writes empty stored
    // passwords.
    void switchingOffDeletesTheKey() {
        auto sessions = StoringSessions();
        sessions->SetStorePasswords(false);
        QVERIFY(!QFile::exists(TSessions::KeyFileName(FData->Folders())));
        QCOMPARE(sessions->MasterPassword(), QString());
        QVERIFY(!sessions->MasterKeyReady());
        QVERIFY(ReadWholeFile(FileName()).contains("<StoredPassword/>"));
        // Switching on again asks for a new master password.
        FPrompt.Questions.clear();
        FPrompt.Answers = {{true, QStringLiteral("masik")}};
        sessions->SetStorePasswords(true);
        QCOMPARE(FPrompt.Questions, QStringList{kNew});
        // Later unlocks in the same run do not ask again.
        sessions->SetStorePasswords(true);
        QCOMPARE(FPrompt.Questions.size(), 1);
    }

    void displayNames() {
        const TPersistClass& cls = TSession::StaticClass();
        QCOMPARE(StringNamedValue::GetName(*cls.FindMember(QStringLiteral("UserName"))),
                 QStringLiteral("Felhasználó"));
        QCOMPARE(NamedProperties().GetName(*cls.FindMember(QStringLiteral("Password"))),
                 QStringLiteral("Jelszó"));
        QCOMPARE(NamedProperties().GetName(*cls.FindMember(QStringLiteral("LastUsed"))),
                 QStringLiteral("Utoljára használt"));
        QCOMPARE(NamedProperties().GetName(*cls.FindMember(QStringLiteral("EnvName"))),
                 QStringLiteral("Környezet neve"));
        // Id is marked as the key field of the session class.
        QVERIFY(cls.FindMember(QStringLiteral("Id"))->IsKeyField);
    }

private:
    // Uppercase hex, the same form in which stored passwords are kept.
    static QString BytesToHexForTest(const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toHex().toUpper());
    }
};

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_Sessions.moc"
