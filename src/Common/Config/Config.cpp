/*
 * Reads the optional machine overrides from "Tarvolin.xml" into TConfig and resolves every program
 * folder from them in TPathHelper. LoadFromFile fills the typed values, where an empty value
 * counts as unset. TPathHelper copies the configuration and computes all folders once in
 * LoadPaths, taking an override when one is set and a standard location under "Tarvolin/" when
 * not. GetPath then answers from that table, except the current folder, which it reads at each
 * call. Display names come from one translatable key=value text, matched by the enumerator names
 * kept in step with TPathType.
 */
#include "Common/Config/Config.h"

#include "Common/Error/CustomException.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Runtime/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {

// One translatable block of key=value lines rather than one string per folder; GetPathDisplayName
// splits it after translation.
const QString kDisplayNames = QStringLiteral("piNone=\n"
                                             "piRuntime=Program\n"
                                             "piCurrent=Aktuális\n"
                                             "piAppData=Globális program adatok\n"
                                             "piLocalAppData=Helyi program adatok\n"
                                             "piTempData=Ideiglenes\n"
                                             "piLocalDesktop=Helyi asztal\n"
                                             "piLocalStartMenu=Helyi Start menü\n"
                                             "piTarvolinStarter=Tarvolin indítópult\n"
                                             "piPackageFiles=Szerver csomagok\n"
                                             "piDownloadedFiles=Letöltött csomagok\n"
                                             "piClientErrorRiports=Kliens hibajegyek\n"
                                             "piServerErrorRiports=Szerver hibajegyek");

// Indexed by TPathType value in EnumeratorName, so the order must stay exactly that of the enum.
const char* const kPathNames[] = {"piNone",
                                  "piRuntime",
                                  "piCurrent",
                                  "piAppData",
                                  "piLocalAppData",
                                  "piTempData",
                                  "piLocalDesktop",
                                  "piLocalStartMenu",
                                  "piTarvolinStarter",
                                  "piPackageFiles",
                                  "piDownloadedFiles",
                                  "piClientErrorRiports",
                                  "piServerErrorRiports"};

QString ElementText(const QDomElement& e, const QString& fileName) {
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        // An element holding child elements is rejected; text, comments and CDATA pass, and
        // e.text() joins their text.
        if (n.isElement())
            throw ECustom(QStringLiteral("Hibás konfigurációs fájl"),
                          FixArticle(QStringLiteral("A(z) %1 fájl \"%2\" eleme nem szöveget "
                                                    "tartalmaz.")
                                         .arg(fileName, e.tagName())));
    }
    return e.text();
}

QString ExecutableFolder() {
    return QFileInfo(GetModuleFileName()).absolutePath();
}

} // namespace

// "a" gives "a/" and "a/" stays as it is; an empty path gives "/", which is why GetPath refuses an
// empty helper.
QString IncludeTrailingPathDelimiter(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

void TConfig::GetValue(TConfigType type, QString& value) const {
    if (FValidValue[type])
        value = FValue[type];
}

void TConfig::SetValue(TConfigType type, const QString& value) {
    FValue[type] = value;
    // An empty value marks the type unset, so an empty XML element behaves like a missing one.
    FValidValue[type] = !value.isEmpty();
}

QString TConfig::DefaultFileName() {
    return ExecutableFolder() + QStringLiteral("/Tarvolin.xml");
}

void TConfig::LoadFromFile(const QString& fileName) {
    // Every value is cleared first, so a second load keeps nothing from the first.
    for (int i = 0; i < TypeCount; ++i)
        SetValue(TConfigType(i), QString());
    const QString name = fileName.isEmpty() ? DefaultFileName() : fileName;
    QFile file(name);
    // A missing file is no error and leaves every value unset.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw ECustom(
            QStringLiteral("Hibás konfigurációs fájl"),
            FixArticle(
                QStringLiteral("A(z) %1 fájl nem olvasható: %2.").arg(name, file.errorString())));
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    // Line and column go into the message, so a broken file can be found by hand.
    if (!doc.setContent(&file, &error, &line, &column))
        throw ECustom(
            QStringLiteral("Hibás konfigurációs fájl"),
            FixArticle(QStringLiteral("A(z) %1 fájl nem olvasható: %2 (%3. sor, %4. oszlop).")
                           .arg(name, error)
                           .arg(line)
                           .arg(column)));
    QDomElement root;
    // Only top-level nodes are searched; a document whose root has another name yields no values.
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.toElement().tagName() == QLatin1String("Tarvolin")) {
            root = n.toElement();
            break;
        }
    }
    if (root.isNull())
        return;
    // firstChildElement takes the first "Path" only; later duplicates are ignored.
    const QDomElement path = root.firstChildElement(QStringLiteral("Path"));
    if (!path.isNull()) {
        const std::pair<const char*, TConfigType> items[] = {
            {"AppData", ctAppDataPath},
            {"LocalAppData", ctLocalAppDataPath},
            {"Oracle", ctOraclePath},
            {"Temp", ctTempPath},
            {"TarvolinStarter", ctTarvolinStarterPath}};
        for (const auto& [tag, type] : items) {
            const QDomElement e = path.firstChildElement(QLatin1String(tag));
            if (!e.isNull())
                SetValue(type, ElementText(e, name));
        }
    }
    const QDomElement log = root.firstChildElement(QStringLiteral("Log4D"));
    if (!log.isNull()) {
        QString text;
        // Each child becomes one line: <Level>DEBUG</Level> adds "Level=DEBUG\r\n" to the text, in
        // document order.
        for (QDomElement e = log.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            text += e.tagName() + QLatin1Char('=') + ElementText(e, name) + QStringLiteral("\r\n");
        SetValue(ctLog4D, text);
    }
    const QDomElement debug = root.firstChildElement(QStringLiteral("Debug"));
    if (!debug.isNull()) {
        // Read only from the first "Debug" element; its text is stored as it is.
        const QDomElement e = debug.firstChildElement(QStringLiteral("IgnoreServerVersions"));
        if (!e.isNull())
            SetValue(ctIgnoreServerVersions, ElementText(e, name));
    }
}

TPathHelper::TPathHelper(const TConfig& config) : FConfig(config) {
    LoadPaths();
}

TPathHelper TPathHelper::FromFile(const QString& configFile) {
    TConfig config;
    config.LoadFromFile(configFile);
    return TPathHelper(config);
}

void TPathHelper::LoadPaths() {
    // When the standard location is unknown, the result is the relative "Tarvolin/".
    auto withTarvolin = [](const QString& systemFolder) {
        if (systemFolder.isEmpty())
            return QStringLiteral("Tarvolin/");
        return IncludeTrailingPathDelimiter(systemFolder) + QStringLiteral("Tarvolin/");
    };
    // An override replaces the whole default folder, not just its base.
    auto configured = [this](TConfig::TConfigType type, const QString& fallback) {
        return FConfig.IsSet(type) ? FConfig.GetValue(type) : fallback;
    };
    // piNone and piCurrent stay empty; GetPath computes piCurrent on each call.
    FPathList.fill(QString());
    FPathList[piRuntime] = IncludeTrailingPathDelimiter(ExecutableFolder());
    FPathList[piAppData] =
        configured(TConfig::ctAppDataPath, withTarvolin(QStringLiteral("/var/lib")));
    FPathList[piLocalAppData] = configured(
        TConfig::ctLocalAppDataPath,
        withTarvolin(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    // The user's own temporary folder: the user's cache folder
    // ($XDG_CACHE_HOME, else ~/.cache), never the temporary folder of the
    // machine, which every user shares and where another user could make
    // the folder first. It lies beside the per-user data (below the home
    // folder), so finished downloads are renamed into place, not copied,
    // and a download of some hundred megabytes has the room of the disk
    // ($XDG_RUNTIME_DIR is a small memory file system).
    FPathList[piTempData] = configured(
        TConfig::ctTempPath,
        withTarvolin(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    // These two have no override and no "Tarvolin/" suffix.
    FPathList[piLocalDesktop] = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    FPathList[piLocalStartMenu] =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // By default the folder the build installs the starter in (/opt/Tarvolin).
    FPathList[piTarvolinStarter] =
        configured(TConfig::ctTarvolinStarterPath, QStringLiteral(TV_INSTALL_DIR));
    // The derived folders are built after their bases are resolved, so an AppData or LocalAppData
    // override moves them too; for example, ".../Tarvolin/" gives ".../Tarvolin/Package Files".
    FPathList[piPackageFiles] =
        IncludeTrailingPathDelimiter(FPathList[piAppData]) + QStringLiteral("Package Files");
    FPathList[piDownloadedFiles] = IncludeTrailingPathDelimiter(FPathList[piLocalAppData]) +
                                   QStringLiteral("Downloaded Files");
    FPathList[piClientErrorRiports] =
        IncludeTrailingPathDelimiter(FPathList[piLocalAppData]) + QStringLiteral("Errors");
    FPathList[piServerErrorRiports] =
        IncludeTrailingPathDelimiter(FPathList[piAppData]) + QStringLiteral("Errors");
}

QString TPathHelper::GetPath(TPathType type) const {
    if (type == piCurrent)
        return IncludeTrailingPathDelimiter(QDir::currentPath());
    // Folders nobody gave are a programming error, never the root folder.
    TV_ASSERT(!IsEmpty());
    return IncludeTrailingPathDelimiter(FPathList[type]);
}

QString TPathHelper::EnumeratorName(TPathType type) {
    return QLatin1String(kPathNames[type]);
}

QString TPathHelper::GetPathDisplayName(TPathType type) const {
    const QString key = EnumeratorName(type);
    const QStringList lines =
        QCoreApplication::translate("TPathHelper", kDisplayNames.toUtf8().constData())
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The key is everything before the first "=", compared without letter case; "piNone="
        // therefore gives an empty name, and an unknown key gives an empty result as well.
        if (eq > 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}
