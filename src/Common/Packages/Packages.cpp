/*
 * Implements the base package catalogue that the deploying, remote and client layers build on, and
 * checks the file and folder names the server supplies before they become paths. A manager (a
 * repository saved as "Packages.xml") owns packages, and each package owns file records, all
 * created through the item classes that GetItemClass returns. A package's identity is its name
 * joined to its version, so the name and version setters move the identity first and change
 * nothing when it clashes. A file's path joins one of the catalogue's folders, the file's folder
 * name and its file name.
 */
#include "Common/Packages/Packages.h"

#include "Common/Files/FileUtils.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Platform/Runtime/Finally.h"

#include <QDir>

// Joins two path parts with forward slashes, turning every backslash into a slash first; for
// example "C:\Data" and "sub\x" give "C:/Data/sub/x". An empty second part returns the first, and
// a second part that starts with a slash replaces the first.
QString CombinePath(const QString& firstPart, const QString& secondPart) {
    // A NUL character in either part throws before anything is joined.
    if (firstPart.contains(QChar(u'\0')) || secondPart.contains(QChar(u'\0')))
        throw EArgumentException(QStringLiteral("Invalid characters in path"));
    // The server's folder names separate their levels with backslashes.
    QString first = QString(firstPart).replace(u'\\', u'/');
    QString second = QString(secondPart).replace(u'\\', u'/');
    if (second.isEmpty())
        return first;
    if (first.isEmpty() || second.startsWith(u'/'))
        return second;
    if (first.endsWith(u'/'))
        return first + second;
    return first + u'/' + second;
}

// ---- TPackageNames

QString TPackageNames::FileNameFault(const QString& fileName) {
    // Returns an empty string when the name is accepted, otherwise the fault text that CheckedPath
    // puts into its error. A name must be a single component, so any separator is refused before
    // the other checks run.
    if (fileName.contains(u'/') || fileName.contains(u'\\'))
        return QStringLiteral("a fájl neve mappát is tartalmaz");
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QChar(u'\0')))
        return QStringLiteral("a fájl neve érvénytelen");
    return {};
}

// Normalises a server folder name to a relative path, or returns empty and sets fault. For example
// "x\.\y\" becomes "x/y", and an empty name gives an empty folder with no fault.
QString TPackageNames::CleanFolderName(const QString& folderName, QString& fault) {
    fault.clear();
    const QString name = QString(folderName).replace(u'\\', u'/');
    if (name.contains(QChar(u'\0'))) {
        fault = QStringLiteral("a mappa neve érvénytelen");
        return {};
    }
    // A leading separator or a drive letter names a folder of its own.
    if (name.startsWith(u'/') || (name.size() >= 2 && name.at(1) == u':')) {
        fault = Format(QStringLiteral("a mappa neve (%s) abszolút útvonal"), {folderName});
        return {};
    }
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        // Any ".." component is refused, even one that would stay inside the folder, such as
        // "a/../b".
        if (part == QLatin1String("..")) {
            fault =
                Format(QStringLiteral("a mappa neve (%s) kilép a letöltött csomagok mappájából"),
                       {folderName});
            return {};
        }
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return parts.join(u'/');
}

// Returns the full target path of a server file, or throws ECustom naming the package and the
// fault. The name checks run first, and containment is then checked on the joined and cleaned
// path.
QString TPackageNames::CheckedPath(const QString& pkgName, const QString& fileName,
                                   const QString& folderName, const QString& baseFolder) {
    auto refuse = [&](const QString& fault) {
        throw ECustom(
            FixArticle(Format(QStringLiteral("A(z) %s csomag hibás."), {pkgName})),
            FixArticle(Format(QStringLiteral("A(z) %s csomag %s fájljának helye nem fogadható el: "
                                             "%s."),
                              {pkgName, fileName, fault})));
    };
    QString fault = FileNameFault(fileName);
    if (!fault.isEmpty())
        refuse(fault);
    const QString folder = CleanFolderName(folderName, fault);
    if (!fault.isEmpty())
        refuse(fault);
    const QString base = QDir::cleanPath(baseFolder);
    QString target = CombinePath(CombinePath(base, folder), fileName);
    const QString where = QDir::toNativeSeparators(QFileInfo(target).path());
    // The target must lie strictly below the base folder, not at the base folder itself.
    if (!TFileUtils::IsStrictlyInside(target, base))
        refuse(Format(QStringLiteral("a célmappa (%s) nincs a letöltött csomagok mappáján belül"),
                      {where}));
    // A compressed file's own folder must also lie strictly below the base. With an empty folder
    // name, "x.7z" would have the base itself as its folder and is refused.
    if (TSevenZipArchive::IsCompressedFileName(fileName) &&
        !TFileUtils::IsStrictlyInside(QFileInfo(target).path(), base))
        refuse(QStringLiteral("a tömörített fájl tartalma a teljes mappáját váltja fel, ezért "
                              "saját mappára van szüksége"));
    return target;
}

// ---- TPackageFile

const TPersistClass& TPackageFile::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TPackageFile>(QStringLiteral("TPackageFile"), &TItem::StaticClass())
            .Register();
    return cls;
}

// Resets the fields so that a reused or freshly created record starts with no folder, no hash and
// no base folder.
void TPackageFile::Construct(QObject* owner) {
    TItem::Construct(owner);
    FFolderName.clear();
    FMD5Hash.clear();
    FBaseFolder = TPathHelper::piNone;
}

// Each setter returns early on an equal value, so Changed fires only on a real change.
void TPackageFile::SetFolderName(const QString& value) {
    if (value == FFolderName)
        return;
    FFolderName = value;
    Changed();
}

void TPackageFile::SetBaseFolder(TPathHelper::TPathType value) {
    if (value == FBaseFolder)
        return;
    FBaseFolder = value;
    Changed();
}

void TPackageFile::SetMD5Hash(const QString& value) {
    if (value == FMD5Hash)
        return;
    FMD5Hash = value;
    Changed();
}

// With piNone the base is empty and the path stays relative: folder "bin" and file "a.dll" give
// "bin/a.dll". Otherwise the base folder comes from the owning package's catalogue.
QString TPackageFile::Path() const {
    QString base;
    if (FBaseFolder != TPathHelper::piNone) {
        // The base folder is one of the catalogue's folders.
        const TPackage* package = Package();
        TV_ASSERT(package != nullptr);
        base = package->Folders().GetPath(FBaseFolder);
    }
    return CombinePath(CombinePath(base, FFolderName), FileName());
}

TPackage* TPackageFile::Package() const {
    return dynamic_cast<TPackage*>(ItemOwner());
}

// The base record has no store; the deploying and remote layers override both stream methods.
void TPackageFile::CreateFileFromStream(QIODevice&) {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

void TPackageFile::SaveFileToStream(QIODevice&) {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

TPackageFile* TPackageFileEnumerator::Current() const {
    return static_cast<TPackageFile*>(TItemEnumerator::Current());
}

// ---- TPackage

const TPersistClass& TPackage::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TPackage>(QStringLiteral("TPackage"), &TItemList::StaticClass()).Register();
    return cls;
}

// A new package starts as "Új csomag" version "1.0". SetVersion is what gives it its identity.
void TPackage::Construct(QObject* owner) {
    TItemList::Construct(owner);
    FPkgName = QStringLiteral("Új csomag");
    SetVersion(QStringLiteral("1.0"));
    FDeployDate = TDateTime();
    FUpdateDate = TDateTime();
}

void TPackage::SetPkgName(const QString& value) {
    if (value == FPkgName)
        return;
    // The identity moves first: a clash leaves name, version and identity as they were.
    try {
        // SetId throws ERepository when another item already holds the identity, and that happens
        // before any field changes.
        SetId(value + FVersion);
    } catch (const ERepository&) {
        // A catalogue file is read name first, so a package whose version is
        // still the default can meet another version of the same name; it
        // takes a provisional identity until its version is read.
        const auto* repository = dynamic_cast<const TRepository*>(ItemOwner());
        if (repository == nullptr || !repository->Loading())
            throw;
        // The 0x01 separator and the object's address in hex make the provisional identity unique
        // to this object, so it cannot clash with a real name and version.
        SetId(value + FVersion + QChar(0x01) +
              QString::number(reinterpret_cast<quintptr>(this), 16));
    }
    FPkgName = value;
    Changed();
}

void TPackage::SetVersion(const QString& value) {
    // An equal version still re-sets the identity when it differs, which replaces a provisional
    // identity once the version is read, even when it matches the default "1.0".
    if (value == FVersion) {
        if (Id() != FPkgName + FVersion)
            SetId(FPkgName + FVersion);
        return;
    }
    // The identity moves before FVersion changes, so a clash leaves the version as it was.
    SetId(FPkgName + value);
    FVersion = value;
    Changed();
}

void TPackage::SetDeployDate(TDateTime value) {
    if (value == FDeployDate)
        return;
    FDeployDate = value;
    Changed();
}

void TPackage::SetUpdateDate(TDateTime value) {
    if (value == FUpdateDate)
        return;
    FUpdateDate = value;
    Changed();
}

QString TPackage::GetDisplayName() const {
    return QStringLiteral("csomag");
}

const TItemClass& TPackage::GetItemClass() const {
    return ClassOf<TPackageFile>();
}

TPackageFile* TPackage::Add(const QString& fileName, const QString& description,
                            const QString& md5Hash, const QString& folderName) {
    auto* file = dynamic_cast<TPackageFile*>(GetItemClass().Create(this));
    TV_ASSERT(file != nullptr);
    // If any setter throws, the half-made file is destroyed instead of staying in the package.
    TUndoOnError destroy([file] { DestroyHalfMade(file); });
    file->SetFileName(fileName);
    file->SetDescription(description);
    file->SetMD5Hash(md5Hash);
    file->SetFolderName(folderName);
    return file;
}

std::unique_ptr<TPackageFileEnumerator> TPackage::GetEnumerator() const {
    return std::make_unique<TPackageFileEnumerator>(*this);
}

// The static_cast relies on GetItemClass creating only TPackageFile items.
QList<TPackageFile*> TPackage::Files() const {
    QList<TPackageFile*> result;
    for (TItem* item : *this)
        result.append(static_cast<TPackageFile*>(item));
    return result;
}

// A package without a repository owner gets an empty path helper that lives for the whole program.
const TPathHelper& TPackage::Folders() const {
    static const TPathHelper none;
    const auto* manager = dynamic_cast<const TRepository*>(ItemOwner());
    return manager != nullptr ? manager->Folders() : none;
}

TPackage* TPackageEnumerator::Current() const {
    return static_cast<TPackage*>(TItemEnumerator::Current());
}

// ---- TPackageManager

const TPersistClass& TPackageManager::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TPackageManager>(QStringLiteral("TPackageManager"),
                                       &TRepository::StaticClass())
            .Register();
    return cls;
}

void TPackageManager::Construct(QObject* owner) {
    TRepository::Construct(owner);
    // The catalogue is saved explicitly rather than on every change.
    SetAutoSave(false);
}

const TItemClass& TPackageManager::GetItemClass() const {
    return ClassOf<TPackage>();
}

QString TPackageManager::GetPluralDisplayName() const {
    return QStringLiteral("csomagok");
}

QString TPackageManager::GetFileName() const {
    return TRepository::GetFileName() + QStringLiteral("Packages.xml");
}

// The identity is set first and the fields are written directly, so the setters' clash handling is
// bypassed; a clash throws from SetId and the guard destroys the new package.
TPackage* TPackageManager::Add(const QString& pkgName, const QString& version,
                               const QString& description, TDateTime deployDate,
                               TDateTime updateDate) {
    auto* package = dynamic_cast<TPackage*>(GetItemClass().Create(this));
    TV_ASSERT(package != nullptr);
    TUndoOnError destroy([package] { DestroyHalfMade(package); });
    package->SetId(pkgName + version);
    package->FPkgName = pkgName;
    package->FVersion = version;
    package->SetDescription(description);
    package->SetDeployDate(deployDate);
    package->SetUpdateDate(updateDate);
    return package;
}

QList<TPackage*> TPackageManager::FindByName(const QString& pkgName) const {
    QList<TPackage*> result;
    for (TItem* item : *this) {
        auto* package = static_cast<TPackage*>(item);
        if (package->PkgName() == pkgName)
            result.append(package);
    }
    return result;
}

// Keeps the highest version of the name. The comparison is strict, so the first of several equal
// versions wins. Throws ERepository when no package of the name beats the empty starting version,
// including when there is none at all.
TPackage* TPackageManager::FindLatestByName(const QString& pkgName) const {
    TPackage* best = nullptr;
    QString bestVersion;
    for (TPackage* package : FindByName(pkgName)) {
        if (CompareVersions(bestVersion, package->Version()) < 0) {
            best = package;
            bestVersion = package->Version();
        }
    }
    if (best == nullptr)
        throw ERepository(
            FixArticle(Format(QStringLiteral("A(z) %s nem található."), {GetDisplayName()})),
            FixArticle(Format(QStringLiteral("A(z) %s nem található, nincsen \"%s\" nevű elem "
                                             "a listában."),
                              {GetDisplayName(), pkgName})));
    return best;
}

std::unique_ptr<TPackageEnumerator> TPackageManager::GetEnumerator() const {
    return std::make_unique<TPackageEnumerator>(*this);
}

// The static_cast relies on GetItemClass creating only TPackage items.
QList<TPackage*> TPackageManager::Packages() const {
    QList<TPackage*> result;
    for (TItem* item : *this)
        result.append(static_cast<TPackage*>(item));
    return result;
}
