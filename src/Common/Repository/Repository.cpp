/*
 * Keeps items in a list that is both keyed by id and ordered, and saves that list to a file. A
 * TItem joins its owner through SetItemOwner, which records it in the owner's FItems map (id to
 * item) and FOrder list. SetId re-keys the item in the map. Every change calls Changed up to the
 * list; a TRepository with auto-save on saves on each change. Load clears the list and refills it
 * from the file, and remembers a file it could not read. The next save keeps that file under a
 * ".damaged-" name just before the new content replaces it.
 */
#include "Common/Repository/Repository.h"

#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names tried for one kept copy before giving up.
constexpr int kKeepAttempts = 1000;

// The error number travels with the exception, and the message shows the file name and the
// system's text for that number.
[[noreturn]] void RaiseKeepError(const QString& fileName, int error) {
    throw EOSError(FixArticle(Format(QStringLiteral("A(z) %s fájl nem tehető félre: %s."),
                                     {fileName, qt_error_string(error)})),
                   error);
}

// Copies the file's content into a new file (never an existing one) that
// only the user may read; answers 0 or the error number. A half-made copy
// is removed again.
int CopyToNewFile(const QByteArray& source, const QByteArray& target) {
    const TUniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return errno;
    // O_EXCL makes the open fail with EEXIST when the name exists, and O_NOFOLLOW refuses a
    // symbolic link there. An existing file is never overwritten; EEXIST makes KeepDamagedFile try
    // the next number.
    TUniqueFd out(
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid())
        return errno;
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // A write may be partial, so done advances until the whole chunk is written; an
        // interrupted write is retried.
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out.Get(), buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error != 0)
            break;
    }
    // fsync puts the copy on disk before success is reported.
    if (error == 0 && ::fsync(out.Get()) != 0)
        error = errno;
    // The descriptor is closed before a failed copy is unlinked.
    out.Reset();
    if (error != 0)
        ::unlink(target.constData());
    return error;
}

} // namespace

// The name is the file name, ".damaged-" and a second-precision stamp; from number 2 on, "-2",
// "-3" and so on follow.
QString TRepository::DamagedCopyName(const QString& fileName, const QDateTime& time, int number) {
    QString name =
        fileName + QStringLiteral(".damaged-") + time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (number > 1)
        name += QStringLiteral("-%1").arg(number);
    return name;
}

QString TRepository::KeepDamagedFile(const QString& fileName) {
    const QByteArray source = QFile::encodeName(fileName);
    // The time is taken once, so all attempts share the stamp and differ only in the number, up to
    // 1000 names.
    const QDateTime now = QDateTime::currentDateTime();
    for (int number = 1; number <= kKeepAttempts; ++number) {
        QString kept = DamagedCopyName(fileName, now, number);
        const QByteArray target = QFile::encodeName(kept);
        // A second name of the same file: nothing is copied, and the name is
        // never one that exists already (an earlier kept copy stays).
        if (::link(source.constData(), target.constData()) == 0)
            return kept;
        // errno is saved before the QFileInfo calls, which may change it.
        int error = errno;
        // ENOENT while the file and any link at its name are gone means there is nothing to keep,
        // so the result is empty.
        if (error == ENOENT && !QFileInfo::exists(fileName) && !QFileInfo(fileName).isSymLink())
            return {}; // gone meanwhile: nothing left to keep
        if (error == EPERM || error == EXDEV || error == EMLINK || error == EOPNOTSUPP ||
            error == ENOSYS) {
            // A file system without hard links: a copy of the content.
            error = CopyToNewFile(source, target);
            if (error == 0)
                return kept;
        }
        // EEXIST, from either the link or the copy, moves on to the next number; any other error
        // raises at once. When every number is taken, the error raised is EEXIST.
        if (error != EEXIST)
            RaiseKeepError(fileName, error);
    }
    RaiseKeepError(fileName, EEXIST);
}

namespace {

[[noreturn]] void RaiseRepository(const QString& title, const QString& message,
                                  const QVariantList& titleArgs, const QVariantList& messageArgs) {
    throw ERepository(FixArticle(Format(title, titleArgs)),
                      FixArticle(Format(message, messageArgs)));
}

[[noreturn]] void RaiseNotUnique(const QString& displayName, const QString& key) {
    RaiseRepository(QStringLiteral("A(z) %s neve nem egyedi."),
                    QStringLiteral("A(z) %s elnevezése egyedi kell legyen, \"%s\" nevű elem már "
                                   "létezik."),
                    {displayName}, {displayName, key});
}

} // namespace

// ---- TItem

const TPersistClass& TItem::StaticClass() {
    // Id and Description are the persisted properties that every item class inherits.
    static const TPersistClass& cls =
        TClassBuilder<TItem>(QStringLiteral("TItem"), nullptr)
            .Property(QStringLiteral("Id"), &TItem::Id, &TItem::SetId)
            .Property(QStringLiteral("Description"), &TItem::Description, &TItem::SetDescription)
            .Register();
    return cls;
}

TItem::~TItem() {
    // Detaching removes the item from the owner's map and order and notifies the owner.
    SetItemOwner(nullptr);
}

void TItem::Construct(QObject* owner) {
    if (owner != nullptr)
        setParent(owner);
    // The item joins its owner before the id is set, so SetId then re-keys it in the owner's map.
    // If the owner already holds an item whose id is the class name, SetId raises the not-unique
    // error.
    if (auto* list = dynamic_cast<TItemList*>(owner))
        SetItemOwner(list);
    SetId(ClassName());
    SetDescription(ClassName());
}

void TItem::DestroyHalfMade(TItem* item) {
    if (item == nullptr)
        return;
    // The owner is read first because the destructor detaches the item; errors raised by the
    // owner's Changed are logged and dropped.
    TItemList* list = item->FItemOwner;
    delete item;
    if (list == nullptr)
        return;
    // The error that made the item half-made is the one reported.
    try {
        list->Changed();
    } catch (...) {
        LogDroppedError("A félkész elem eltávolítása után a lista frissítése nem sikerült");
    }
}

QString TItem::GetDisplayName() const {
    return ClassName();
}

void TItem::Changed() {
    if (FItemOwner != nullptr)
        FItemOwner->Changed();
}

void TItem::SetId(const QString& key) {
    if (key == FId)
        return;
    // An empty id, or one already held by another item in the owner, raises before anything
    // changes. Otherwise the old key is removed, the new one inserted, and Changed is called,
    // which can save.
    if (key.isEmpty())
        RaiseRepository(QStringLiteral("A(z) %s neve üres."),
                        QStringLiteral("A(z) %s nem lehet üres a neve."), {GetDisplayName()},
                        {GetDisplayName()});
    if (FItemOwner != nullptr) {
        if (FItemOwner->FItems.contains(key))
            RaiseNotUnique(GetDisplayName(), key);
        FItemOwner->FItems.remove(FId);
        FItemOwner->FItems.insert(key, this);
    }
    FId = key;
    Changed();
}

void TItem::SetDescription(const QString& value) {
    if (value == FDescription)
        return;
    FDescription = value;
    Changed();
}

void TItem::SetItemOwner(TItemList* value) {
    if (value == FItemOwner)
        return;
    // The check comes first, so a duplicate id leaves both lists untouched. The old entry is
    // erased only when it maps to this item. Appending to FOrder makes enumeration follow the
    // order in which items joined.
    if (value != nullptr && value->FItems.contains(FId))
        RaiseNotUnique(GetDisplayName(), FId);
    if (FItemOwner != nullptr) {
        const auto it = FItemOwner->FItems.constFind(FId);
        if (it != FItemOwner->FItems.cend() && it.value() == this)
            FItemOwner->FItems.erase(it);
        FItemOwner->FOrder.removeOne(this);
    }
    FItemOwner = value;
    if (value != nullptr) {
        value->FItems.insert(FId, this);
        value->FOrder.append(this);
    }
    Changed();
}

// ---- TItemEnumerator, TItemFactory

TItemEnumerator::TItemEnumerator(const TItemList& owner) : FItems(owner.AsArray()) {}

bool TItemEnumerator::MoveNext() {
    if (FIndex + 1 >= FItems.size())
        return false;
    ++FIndex;
    return true;
}

TItem* TItemEnumerator::Current() const {
    // MoveNext must have returned true before Current is called.
    TV_ASSERT(FIndex >= 0 && FIndex < FItems.size());
    return FItems.at(FIndex);
}

TItemFactory::TItemFactory(TItemList* owner) : FOwner(owner) {
    TV_ASSERT(owner != nullptr);
}

TPersistent* TItemFactory::CreateObject() {
    const TItemClass& cls = FOwner->GetItemClass();
    TV_ASSERT(cls.Create != nullptr);
    // The item is created with the list as owner, so its Construct joins it to the list.
    return cls.Create(FOwner);
}

void TItemFactory::DestroyObject(TPersistent* object) {
    auto* item = dynamic_cast<TItem*>(object);
    TV_ASSERT(item != nullptr);
    // Deleting the item detaches it from its list.
    delete item;
}

// ---- TItemList

const TPersistClass& TItemList::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TItemList>(QStringLiteral("TItemList"), &TItem::StaticClass()).Register();
    return cls;
}

TItemList::~TItemList() {
    Clear();
}

bool TItemList::Find(const QString& id, TItem*& item) const {
    const auto it = FItems.constFind(id);
    if (it == FItems.cend())
        return false;
    item = it.value();
    return true;
}

TItem* TItemList::Find(const QString& id) const {
    TItem* item = nullptr;
    if (!Find(id, item))
        RaiseRepository(QStringLiteral("A(z) %s nem található."),
                        QStringLiteral("A(z) %s nem található, nincsen \"%s\" nevű elem a "
                                       "listában."),
                        {GetDisplayName()}, {GetDisplayName(), id});
    return item;
}

void TItemList::Clear() {
    // Each destroyed item takes itself out of the list.
    const QList<TItem*> items = FOrder;
    for (TItem* item : items)
        delete item;
    FItems.clear();
    FOrder.clear();
}

std::unique_ptr<TItemEnumerator> TItemList::GetEnumerator() const {
    return std::make_unique<TItemEnumerator>(*this);
}

std::unique_ptr<TItemFactory> TItemList::GetFactory() {
    return std::make_unique<TItemFactory>(this);
}

const TItemClass& TItemList::GetItemClass() const {
    return ClassOf<TItem>();
}

// ---- TRepository

const TPersistClass& TRepository::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TRepository>(QStringLiteral("TRepository"), &TItemList::StaticClass())
            .Register();
    return cls;
}

void TRepository::Construct(QObject* owner) {
    TItemList::Construct(owner);
    // Repositories start under the local application data folder with auto-save on.
    FRootPath = TPathHelper::piLocalAppData;
    FAutoSave = true;
}

void TRepository::Load() {
    TUpdateGuard update(*this);
    // While loading, Save does nothing, so changes made by the load itself are not written. A Load
    // called from within a Load is skipped.
    TBooleanLockGuard guard(FLoading);
    if (guard.Acquired()) {
        Clear();
        FDamagedFile.clear();
        const QString fileName = GetFileName();
        try {
            DoLoad();
        } catch (const std::exception& e) {
            // The base class treats every load error as a damaged file; the error is rethrown
            // either way.
            if (IsDamagedFileError(e))
                FDamagedFile = fileName;
            throw;
        }
    }
}

void TRepository::Save() {
    TUpdateGuard update(*this);
    if (!FLoading.Locked())
        DoSave();
}

// Changing the root clears the items and reloads from the new location.
void TRepository::SetRootPath(TPathHelper::TPathType value) {
    if (value == FRootPath)
        return;
    Clear();
    FRootPath = value;
    Load();
}

QString TRepository::GetFileName() const {
    return FFolders.GetPath(FRootPath);
}

QString TRepository::GetPluralDisplayName() const {
    return ClassName();
}

void TRepository::Changed() {
    TItemList::Changed();
    if (FAutoSave)
        Save();
}

bool TRepository::IsDamagedFileError(const std::exception&) const {
    return true;
}

// The kept name is tracked so that, if the commit fails, the extra name is removed again, but only
// while the file still exists under its own name. Comparing FDamagedFile with the target keeps
// only the file that failed to load. Clearing it after success means later saves keep nothing
// more.
void TRepository::DoSave() {
    const QString fileName = GetFileName();
    // A file that could not be read is kept beside itself before the first
    // save replaces it: once the new content is written in full, just
    // before it takes the file's place.
    QString kept;
    {
        // On a failure the file is still where it was: its second name goes again.
        TUndoOnError dropKept([&kept, &fileName] {
            if (!kept.isEmpty() && QFileInfo::exists(fileName))
                QFile::remove(kept);
        });
        TObjPersist::Save(*this, fileName, [this, &kept](const QString& target) {
            if (!FDamagedFile.isEmpty() && FDamagedFile == target)
                kept = KeepDamagedFile(target);
            if (OnBeforeCommit)
                OnBeforeCommit(target);
        });
    }
    if (FDamagedFile == fileName)
        FDamagedFile.clear();
}

void TRepository::DoLoad() {
    TObjPersist::Load(*this, GetFileName());
}

void TRepository::DoReset() {
    // The file is rewritten with an empty list.
    Clear();
    Save();
}
