#pragma once

// The system-information module: facts about the program, the operating
// system, the hardware, the network identity, the search path, the
// environment, the program's folders, memory, the user's rights and the
// installed office products, in named sections of name=value lines.

#include "Common/Config/Config.h"
#include "Platform/System/SystemFacts.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class TSysInfoModule : public QObject {
    Q_OBJECT

public:
    // A section's loader: fills the list (cleared first when clear is true).
    using TLoader = void (*)(QStringList& lines, bool clear);
    struct TSection {
        QString Title;
        TLoader Loader;
    };

    // Reads the facts of this machine.
    explicit TSysInfoModule(QObject* parent = nullptr);
    // Reads the facts from the given source.
    explicit TSysInfoModule(std::unique_ptr<ISystemFacts> facts, QObject* parent = nullptr);
    ~TSysInfoModule() override;

    // Every section into one list (cleared first when clear is true). A
    // section whose loader fails keeps the rows it set before the failure
    // and gets the row SectionFailureRow names; the other sections follow as
    // usual, so a ticket always carries what could be gathered.
    virtual void GatherTextInfo(QStringList& lines, bool clear);
    // "Hiba=A(z) <title> szakasz nem gyűjthető össze: <reason>." on one line.
    static QString SectionFailureRow(const QString& title, const QString& reason);

    // The computer-information source.
    const ISystemFacts& ComputerInfo() const { return *FComputerInfo; }

    // Shown in the "Tarvolin" section; this program leaves them empty.
    QString TarvolinVersion;
    QString TarvolinDBVersion;
    QString TarvolinUserName;
    QString TarvolinEnvironmentName;
    // The program's folders the folders section lists; the program sets
    // them. Empty (and without the module): those of the configuration file
    // next to the program.
    TPathHelper Folders;

    // The thirteen loaders. Those that need the module do nothing (or only
    // their module-free rows) when it does not exist.
    static void LoadApplicationInfo(QStringList& lines, bool clear);
    static void LoadTarvolinInfo(QStringList& lines, bool clear);
    static void LoadWindowsInfo(QStringList& lines, bool clear);
    static void LoadHardwareInfo(QStringList& lines, bool clear);
    static void LoadSoftwareInfo(QStringList& lines, bool clear);
    static void LoadPath(QStringList& lines, bool clear);
    static void LoadEnvironmentStrings(QStringList& lines, bool clear);
    static void LoadSpecialFolders(QStringList& lines, bool clear);
    static void LoadSystemMemoryInfo(QStringList& lines, bool clear);
    static void LoadApplicationMemoryInfo(QStringList& lines, bool clear);
    static void LoadUserInfo(QStringList& lines, bool clear);
    static void LoadProcessPrivilages(QStringList& lines, bool clear);
    static void LoadOfficeInfo(QStringList& lines, bool clear);

    // The sections in the order of the gathered text.
    static QList<TSection> TextSections();

    // Sets a name=value row: replaces the value of the first line whose name
    // matches ignoring case, else appends; an empty value removes that line
    // and adds nothing.
    static void SetRow(QStringList& lines, const QString& name, const QString& value);

    // Formatting rules of the rows.
    static QString BoolText(bool value);
    // Rounds a frequency to the standard values of its hundred (x00, x20,
    // x33, x50, x60, x66, x80, x90 MHz).
    static int RoundFrequency(int mhz);
    // "%d MHz" up to 1 000 MHz, else the GHz with two decimals.
    static QString FrequencyText(double mhz);
    // "LibreOffice 7.4" from a package version ("4:7.4.7-1+deb12u5"); empty
    // when it does not start with a major and minor number.
    static QString OfficeVersionText(const QString& packageVersion);

private:
    std::unique_ptr<ISystemFacts> FComputerInfo;
};

// The one instance; set by its constructor, cleared by its destructor.
extern TSysInfoModule* SysInfoModule;
