#pragma once

// The system-information module: facts about the program, the operating
// system, the hardware, the network identity, the search path, the
// environment, the program's folders, memory, the user's rights and the
// installed office products, in named sections of name=value lines.

#include <QObject>
#include <QStringList>

class TSysInfoModule : public QObject {
    Q_OBJECT

public:
    explicit TSysInfoModule(QObject* parent = nullptr);
    ~TSysInfoModule() override;

    // Every section into one list (cleared first when clear is true).
    virtual void GatherTextInfo(QStringList& lines, bool clear);
};

// The one instance; set by its constructor, cleared by its destructor.
extern TSysInfoModule* SysInfoModule;
