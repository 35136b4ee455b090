#include "Common/Debug/SysInfo.h"

TSysInfoModule* SysInfoModule = nullptr;

TSysInfoModule::TSysInfoModule(QObject* parent) : QObject(parent) {
    SysInfoModule = this;
}

TSysInfoModule::~TSysInfoModule() {
    if (SysInfoModule == this)
        SysInfoModule = nullptr;
}

void TSysInfoModule::GatherTextInfo(QStringList& lines, bool clear) {
    if (clear)
        lines.clear();
}
