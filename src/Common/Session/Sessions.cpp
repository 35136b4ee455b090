/*
 * Keeps the remembered logins, one per environment and user name, in a repository file, and can
 * store their passwords there encrypted with a master key kept in a separate key file. A session's
 * identity is derived from its environment and user name, so ActivateSession finds the same
 * session again for the same pair. It makes that session current, and each load makes the most
 * recently used session current. StoredPassword is the only persisted form of the password and
 * works only while StorePasswords is on and the master key is open, which SetStorePasswords(true)
 * arranges by opening or creating the key through the password prompt. A load that fails blocks
 * every save until the next successful load or a reset.
 */
#include "Common/Session/Sessions.h"

#include "Common/Files/FileUtils.h"

#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Finally.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace {

// Size in bits given to Generate when a new master key is made.
constexpr int kMasterKeyBits = 1024;

void RegisterDisplayNames() {
    NamedProperties().CreateNamedPropertiesForClass(TSession::StaticClass(),
                                                    QStringLiteral("UserName=Felhasználó\r\n"
                                                                   "Password=Jelszó\r\n"
                                                                   "LastUsed=Utoljára használt\r\n"
                                                                   "EnvName=Környezet neve"));
}

// The display names are registered when the program starts.
[[maybe_unused]] const bool kDisplayNamesRegistered = (RegisterDisplayNames(), true);

// Two bytes per UTF-16 code unit, low byte first, whatever the host's byte order: "A" gives 41 00.
QByteArray Utf16LittleEndian(const QString& text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + 2 * i);
    return bytes;
}

// The inverse of Utf16LittleEndian; an odd last byte is dropped, so three bytes give one
// character.
QString FromUtf16LittleEndian(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(qFromLittleEndian<quint16>(bytes.constData() + i)));
    return text;
}

// Writes the key file in one piece, readable by its owner only.
void WriteKeyFile(const QString& fileName, const QByteArray& pem) {
    TFileUtils::SavePrivateFile(fileName, pem);
}

// A missing file counts as deleted; only a failed removal raises, with the file name and the
// system's message.
void DeleteKeyFile(const QString& fileName) {
    QFile file(fileName);
    if (file.exists() && !file.remove())
        throw EOSError(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
}

} // namespace

// ---- TSession

const TPersistClass& TSession::StaticClass() {
    using S = TSession;
    // Password carries no persist marker, so the plain password is never written; only the
    // encrypted StoredPassword is.
    const PersistMember persist;
    static const TPersistClass& cls =
        TClassBuilder<S>(QStringLiteral("TSession"), &TItem::StaticClass())
            .Mark(PersistVersion{QStringLiteral("1.1")})
            .Property(QStringLiteral("Id"), &S::Id, &S::SetId, persist, KeyField{})
            .Property(QStringLiteral("UserName"), &S::UserName, &S::SetUserName, persist,
                      StringValue{})
            .Property(QStringLiteral("Password"), &S::Password, &S::SetPassword, StringValue{})
            .Property(QStringLiteral("StoredPassword"), &S::StoredPassword, &S::SetStoredPassword,
                      persist)
            .Property(QStringLiteral("EnvName"), &S::EnvName, &S::SetEnvName, persist,
                      StringValue{})
            .Property(QStringLiteral("LastUsed"), &S::LastUsed, &S::SetLastUsed, persist,
                      StringValue{})
            .Register();
    return cls;
}

QString TSession::GetDisplayName() const {
    return QStringLiteral("munkafázis");
}

// The environment name comes first, ASCII lower-case letters are upper-cased and every non-ASCII
// character becomes '?', so "Bob" in "dev" and "BOB" in "DEV" both hash the bytes "DEVBOB". The
// MD5 digest is answered as 32 upper-case hex digits.
QString TSession::GenerateId(const QString& userName, const QString& envName) {
    const QString text = envName + userName;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            bytes.append(char(u - u'a' + 'A'));
        else
            bytes.append(u < 0x80 ? char(u) : '?');
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

TSessions* TSession::Sessions() const {
    return dynamic_cast<TSessions*>(ItemOwner());
}

// SetId runs before the field changes, so when the list refuses the new identity the user name
// stays as it was; SetEnvName works the same way.
void TSession::SetUserName(const QString& value) {
    if (value == FUserName)
        return;
    SetId(GenerateId(value, FEnvName));
    FUserName = value;
}

void TSession::SetEnvName(const QString& value) {
    if (value == FEnvName)
        return;
    SetId(GenerateId(FUserName, value));
    FEnvName = value;
}

// Changed reaches the repository, which saves at once when AutoSave is on.
void TSession::SetPassword(const QString& value) {
    if (value == FPassword)
        return;
    FPassword = value;
    Changed();
}

void TSession::SetLastUsed(TDateTime value) {
    if (value == FLastUsed)
        return;
    FLastUsed = value;
    Changed();
}

// Empty when the session is in no session list, storing is off or there is no password. Otherwise
// the UTF-16LE bytes are encrypted with the master key and written as hex.
QString TSession::StoredPassword() const {
    const TSessions* owner = Sessions();
    if (owner == nullptr || !owner->StorePasswords())
        return {};
    TV_ASSERT(owner->MasterKeyReady());
    if (FPassword.isEmpty())
        return {};
    try {
        return BytesToHex(owner->MasterKey().Encrypt(Utf16LittleEndian(FPassword)));
    } catch (const ECryptoError&) {
        // A password the key cannot take is simply not stored.
        return {};
    }
}

// The reverse of StoredPassword. When storing is off the value is ignored and the password kept in
// memory stays.
void TSession::SetStoredPassword(const QString& value) {
    const TSessions* owner = Sessions();
    if (owner == nullptr || !owner->StorePasswords())
        return;
    TV_ASSERT(owner->MasterKeyReady());
    if (value.isEmpty()) {
        FPassword.clear();
        return;
    }
    const QByteArray cipher = HexToBytes(value);
    try {
        FPassword = FromUtf16LittleEndian(owner->MasterKey().Decrypt(cipher));
    } catch (const ECryptoError&) {
        // Made with another key: the password is forgotten.
        FPassword.clear();
    }
}

TSession* TSessionEnumerator::Current() const {
    return static_cast<TSession*>(TItemEnumerator::Current());
}

// Orders newest first: a positive answer means right was used later than left, so left sorts after
// it.
int TSessionsComparer::Compare(const TSession* left, const TSession* right) {
    if (right->LastUsed() > left->LastUsed())
        return 1;
    if (right->LastUsed() < left->LastUsed())
        return -1;
    return 0;
}

// ---- TSessions

const TPersistClass& TSessions::StaticClass() {
    // StorePasswords comes before the session list in the class metadata.
    static const TPersistClass& cls =
        TClassBuilder<TSessions>(QStringLiteral("TSessions"), &TRepository::StaticClass())
            .Mark(PersistEnumerator{})
            .Mark(PersistVersion{QStringLiteral("1.1")})
            .Property(QStringLiteral("StorePasswords"), &TSessions::StorePasswords,
                      &TSessions::SetStorePasswords, PersistMember{})
            .Property(QStringLiteral("Max"), &TSessions::Max, &TSessions::SetMax, PersistMember{})
            .List(QStringLiteral("TSessionEnumerator"), &TSession::StaticClass,
                  &TSessions::GetEnumerator, &TSessions::GetFactory)
            .Register();
    return cls;
}

const TItemClass& TSessions::GetItemClass() const {
    return ClassOf<TSession>();
}

QString TSessions::GetFileName() const {
    return TRepository::GetFileName() + QStringLiteral("Sessions.xml");
}

QString TSessions::GetPluralDisplayName() const {
    return QStringLiteral("munkafázisok");
}

// Always in the local application data folder, whatever RootPath the sessions file uses.
QString TSessions::KeyFileName(const TPathHelper& folders) {
    return folders.GetPath(TPathHelper::piLocalAppData) + QStringLiteral("Sessions.key");
}

std::unique_ptr<TSessionEnumerator> TSessions::GetEnumerator() const {
    return std::make_unique<TSessionEnumerator>(*this);
}

QList<TSession*> TSessions::Sessions() const {
    QList<TSession*> result;
    for (TItem* item : *this)
        result.append(static_cast<TSession*>(item));
    return result;
}

// Any load error empties the list without saving and answers its message; success answers an empty
// string.
QString TSessions::LoadOrClear() {
    try {
        Load();
    } catch (const std::exception& e) {
        Clear();
        FCurrent.clear();
        return ExceptionMessage(e);
    }
    return {};
}

// Null when nothing is current or the current identity has left the list, for example after SetMax
// removed it.
TSession* TSessions::Current() const {
    TItem* item = nullptr;
    if (FCurrent.isEmpty() || !Find(FCurrent, item))
        return nullptr;
    return static_cast<TSession*>(item);
}

// A new session joins the list under its class defaults first. If setting its user or environment
// name raises, DestroyHalfMade takes it out again so the file never holds it. SetPassword and
// SetLastUsed each notify the list, which may save twice.
TSession* TSessions::ActivateSession(const QString& envName, const QString& userName,
                                     const QString& password) {
    TItem* found = nullptr;
    TSession* session = nullptr;
    if (Find(TSession::GenerateId(userName, envName), found)) {
        session = static_cast<TSession*>(found);
    } else {
        session = Create<TSession>(this);
        TUndoOnError destroy([session] { DestroyHalfMade(session); });
        session->SetUserName(userName);
        session->SetEnvName(envName);
    }
    FCurrent = session->Id();
    session->SetPassword(password);
    session->SetLastUsed(TDateTime::Now());
    return session;
}

// Negative values are ignored. Sessions are sorted newest first, stably so equal times keep their
// list order, and every one from position value on is destroyed; 0 destroys all.
void TSessions::SetMax(int value) {
    if (value == FMax || value < 0)
        return;
    FMax = value;
    QList<TSession*> sessions = Sessions();
    std::stable_sort(sessions.begin(), sessions.end(), [](const TSession* l, const TSession* r) {
        return TSessionsComparer::Compare(l, r) < 0;
    });
    for (qsizetype i = value; i < sessions.size(); ++i)
        delete sessions.at(i);
}

// Turning storing on leaves it off when the key could not be opened, for example when the question
// was cancelled. If the unlock raises, FKeyFailed marks the error as a key failure and not a
// damaged file. Both branches save.
void TSessions::SetStorePasswords(bool value) {
    if (value == FStorePasswords)
        return;
    if (value) {
        TUndoOnError failed([this] { FKeyFailed = true; });
        UnlockOrCreateMasterKey();
        FStorePasswords = FMasterKey.Ready();
    } else {
        FMasterKey.Clear();
        DeleteKeyFile(KeyFileName(Folders()));
        FMasterPassword.clear();
        FStorePasswords = false;
    }
    Save();
}

bool TSessions::Ask(QString& password, const QString& caption) {
    return FPrompt != nullptr && FPrompt->AskForPassword(password, caption, false);
}

bool TSessions::AskNew(QString& password, const QString& caption) {
    return FPrompt != nullptr && FPrompt->AskForNewPassword(password, caption, false);
}

// Without a key file a new key is made under a newly asked password; a cancelled or empty answer
// leaves the key closed. With a file, a password already held is tried first, then on the first
// attempt one from FOnGetMasterPassword, then the prompt. Each wrong password is forgotten and
// asked again until MasterPasswordAttempts tries have failed.
void TSessions::UnlockOrCreateMasterKey() {
    if (FMasterKey.Ready())
        return;
    const QString keyFile = KeyFileName(Folders());
    QFile file(keyFile);
    if (!file.exists()) {
        QString password;
        if (!AskNew(password, QStringLiteral("Új mester jelszó létrehozása.")) ||
            password.isEmpty())
            return;
        FMasterKey.Generate(kMasterKeyBits);
        // A key that is not on disk is not used.
        TUndoOnError forget([this] { FMasterKey.Clear(); });
        WriteKeyFile(keyFile, FMasterKey.ExportPrivateKey(password));
        FMasterPassword = password;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw EOSError(QStringLiteral("%1: %2").arg(keyFile, file.errorString()));
    const QByteArray pem = file.readAll();
    file.close();
    for (int attempt = 1;; ++attempt) {
        if (FMasterPassword.isEmpty() && attempt == 1 && FOnGetMasterPassword)
            FOnGetMasterPassword(FMasterPassword);
        if (FMasterPassword.isEmpty()) {
            // A cancelled question gives up the unlock.
            QString typed;
            if (!Ask(typed, QStringLiteral("Mester jelszó megadása.")))
                return;
            FMasterPassword = typed;
        }
        // An empty answer that was confirmed gives up like a cancel.
        if (FMasterPassword.isEmpty())
            return;
        // Whatever the import ends with but success, the password goes.
        TFinally forget([this] { FMasterPassword.clear(); });
        try {
            FMasterKey.ImportPrivateKey(pem, FMasterPassword);
            // Only a successful import keeps the master password for later unlocks; any other
            // error still clears it.
            forget.Dismiss();
            return;
        } catch (const ECryptoError&) {
            if (attempt >= MasterPasswordAttempts)
                throw EMasterPassword(
                    QStringLiteral("Hibás mester jelszó"),
                    FixArticle(Format(QStringLiteral("A(z) %s kulcs fájl nem nyitható meg a "
                                                     "megadott mester jelszóval."),
                                      {keyFile})));
        }
    }
}

// Only a base load that raises sets FSaveBlocked, so a partly read list cannot replace the
// unreadable file. It is cleared only when the load succeeds or the repository is reset.
void TSessions::DoLoad() {
    FCurrent.clear();
    FKeyFailed = false;
    {
        // A file that cannot be read is not overwritten by what is in memory.
        TUndoOnError blockSaving([this] { FSaveBlocked = true; });
        TRepository::DoLoad();
    }
    FSaveBlocked = false;
    // The first session wins a tie in LastUsed; an empty list leaves nothing current.
    const TSession* newest = nullptr;
    for (TSession* session : Sessions()) {
        if (newest == nullptr || TSessionsComparer::Compare(newest, session) > 0)
            newest = session;
    }
    FCurrent = newest != nullptr ? newest->Id() : QString();
}

bool TSessions::IsDamagedFileError(const std::exception&) const {
    // A key that did not open (wrong master password, unreadable key file)
    // says nothing about the file itself.
    return !FKeyFailed;
}

void TSessions::DoSave() {
    if (FSaveBlocked)
        return;
    TRepository::DoSave();
}

// The save block is lifted first so the closing Save writes the empty list.
// SetStorePasswords(false) does its work only when storing was on, hence the explicit clean-up
// after it.
void TSessions::DoReset() {
    FSaveBlocked = false;
    Clear();
    FCurrent.clear();
    FMax = DefaultMax;
    SetStorePasswords(false);
    // Also when storing was off already: a key file left from an earlier run
    // (one whose master password is forgotten) must not lock the next start.
    FMasterKey.Clear();
    FMasterPassword.clear();
    DeleteKeyFile(KeyFileName(Folders()));
    Save();
}
