#pragma once

#include <QString>
#include <array>

// Optional machine overrides read once from "Tarvolin.xml" next to the executable.
class TConfig {
public:
    enum TConfigType {
        ctAppDataPath,
        ctLocalAppDataPath,
        ctOraclePath,
        ctTempPath,
        ctLog4D,
        ctIgnoreServerVersions,
        // Replaces the machine-wide installation folder of the starter
        // (element "TarvolinStarter" under "Path").
        ctTarvolinStarterPath
    };
    static constexpr int TypeCount = ctTarvolinStarterPath + 1;

    TConfig() = default;

    bool IsSet(TConfigType type) const { return FValidValue[type]; }
    // The value when set; when not set the caller's variable is left as it was.
    void GetValue(TConfigType type, QString& value) const;
    QString GetValue(TConfigType type) const { return FValue[type]; }
    void SetValue(TConfigType type, const QString& value);

    // Reads the given file ("Tarvolin.xml" next to the executable when empty).
    // A missing file, root or section is no error; a file that is not
    // well-formed raises ECustom naming the file and the parse error.
    void LoadFromFile(const QString& fileName = QString());
    static QString DefaultFileName();

private:
    std::array<QString, TypeCount> FValue;
    std::array<bool, TypeCount> FValidValue{};
};

// Every folder the program works with, resolved once with the overrides of
// a configuration; a plain value that the program builds at start-up and
// hands to whoever works with the folders.
class TPathHelper {
public:
    enum TPathType {
        piNone,
        piRuntime,
        piCurrent,
        piAppData,
        piLocalAppData,
        piTempData,
        piLocalDesktop,
        piLocalStartMenu,
        piTarvolinStarter,
        piPackageFiles,
        piDownloadedFiles,
        piClientErrorRiports,
        piServerErrorRiports
    };
    static constexpr int TypeCount = piServerErrorRiports + 1;

    // No folders at all: every path is empty (IsEmpty).
    TPathHelper() = default;
    explicit TPathHelper(const TConfig& config);
    // The folders of the configuration file (see TConfig::LoadFromFile).
    static TPathHelper FromFile(const QString& configFile = QString());

    // Built without a configuration.
    bool IsEmpty() const { return FPathList[piRuntime].isEmpty(); }
    // The folder with a trailing "/".
    QString GetPath(TPathType type) const;
    QString GetPathDisplayName(TPathType type) const;
    static QString EnumeratorName(TPathType type);
    // The overrides the folders were resolved with.
    const TConfig& Config() const { return FConfig; }

private:
    void LoadPaths();

    TConfig FConfig;
    std::array<QString, TypeCount> FPathList;
};

QString IncludeTrailingPathDelimiter(const QString& path);
