/*
 * Answers each machine query with a public field the test fills in, so the code under test sees
 * exactly the machine the test describes. Capabilities and InstalledPackages can also be made to
 * fail, one by raising an operating-system error and one by throwing an input/output error.
 * Capabilities first runs an optional test hook, which lets a test act at the moment the read
 * happens.
 */
#pragma once

// Machine facts set by the test; every query answers the fields as they are.

#include "Platform/Runtime/Exception.h"
#include "Platform/System/SystemFacts.h"

#include <functional>

class TFakeSystemFacts : public ISystemFacts {
public:
    TOsFacts Os;
    TCpuFacts Cpu;
    TMemoryFacts Mem;
    TNetworkFacts Net;
    TAllocatorFacts Alloc;
    TUserFacts UserInfo;
    QList<TCapabilityFact> Caps;
    bool CapsFail = false;
    std::function<void()> OnCapabilities; // called as the capabilities are read
    QHash<QString, QString> Packages;
    bool PackagesFail = false;

    TOsFacts OperatingSystem() const override { return Os; }
    TCpuFacts Processor() const override { return Cpu; }
    TMemoryFacts Memory() const override { return Mem; }
    TNetworkFacts Network() const override { return Net; }
    TAllocatorFacts Allocator() const override { return Alloc; }
    TUserFacts User() const override { return UserInfo; }
    QList<TCapabilityFact> Capabilities() const override {
        // The hook runs before the failure check, so it runs even when the read then fails.
        if (OnCapabilities)
            OnCapabilities();
        if (CapsFail)
            RaiseLastOSError(QStringLiteral("/proc/self/status"), 13);
        return Caps;
    }
    QHash<QString, QString> InstalledPackages(const QStringList& names) const override {
        if (PackagesFail)
            throw EInOutError(QStringLiteral("dpkg status unreadable"));
        // Only names present in Packages are answered: a name asked for but not set is left out
        // rather than given an empty value, and an empty names list gives an empty hash.
        QHash<QString, QString> found;
        for (const QString& name : names) {
            if (Packages.contains(name))
                found.insert(name, Packages.value(name));
        }
        return found;
    }
    QString SpecialFolder(TSpecialFolder folder) const override {
        // Each folder kind maps to its own fake path built from its enum value, e.g. the kind with
        // value 2 gives "/fake/2".
        return QStringLiteral("/fake/%1").arg(int(folder));
    }
};
