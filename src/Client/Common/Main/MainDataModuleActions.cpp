#include "Client/Common/Main/MainDataModuleBase.h"

#include "Client/Common/Packages/PackagesClientService.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/HelpViewer.h"
#include "Common/Util/MessageDialogs.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Runtime/Finally.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

// The main module's actions besides connecting (the help, the shortcuts and
// the resets) and its own settings file.

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TMainDataModuleBase", text);
}

} // namespace

void TMainDataModuleBase::UpdateActions() {
    const bool connected = Connected();
    ActionConnect->setEnabled(!connected);
    ActionDisconnect->setEnabled(connected);
}

// ---- help

QString TMainDataModuleBase::HelpFolder() const {
    try {
        // Without a current session there is no environment, so there is no help folder.
        if (Sessions->Current() == nullptr)
            return {};
        const TEnvironment* env = SessionEnvironment();
        // The latest help package for this environment supplies the folder of its first file; a
        // missing package, or one without files, gives an empty folder.
        const TPackage* package = PackageManager->FindLatestByName(
            TClientPackageManager::ServerSpecificPkgName(QStringLiteral("TarvolinHelp"), *env));
        if (package == nullptr || package->Files().isEmpty())
            return {};
        return QFileInfo(package->Files().first()->Path()).absolutePath();
    } catch (const std::exception&) {
        return {}; // no help without a known environment
    }
}

void TMainDataModuleBase::HelpExecute() {
    if (FHelpViewer != nullptr)
        FHelpViewer->ShowHelpForActiveWindow(HelpFolder());
}

// ---- shortcuts

bool TMainDataModuleBase::ShortCut(const QKeyEvent& event) {
    // The keypad flag is dropped so that only real modifier keys count.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // F1 shows the help of whichever window has the focus.
    if (event.key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
        if (ActionHelp->isEnabled())
            ActionHelp->trigger();
        // F1 is consumed even when help is disabled.
        return true;
    }
    if (event.key() != Qt::Key_I || modifiers != (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // A second press while the window is open opens no second one.
    if (!FShowingSystemInfo && FUi.SystemInfo) {
        FShowingSystemInfo = true;
        // The flag is cleared even if the window raises.
        const TFinally done([this] { FShowingSystemInfo = false; });
        FUi.SystemInfo();
    }
    return true;
}

bool TMainDataModuleBase::eventFilter(QObject* watched, QEvent* event) {
    // Key presses that ShortCut handles go no further.
    if (event->type() == QEvent::KeyPress && ShortCut(*static_cast<QKeyEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

// ---- reset actions

bool TMainDataModuleBase::AskUser(const QString& title, const QString& text) const {
    // Without dialogs every question counts as No, so every reset is skipped.
    return FUi.Dialogs != nullptr && FUi.Dialogs->AskYesNo(title, text);
}

void TMainDataModuleBase::ResetEnvironmentsExecute() {
    if (!AskUser(Tr("Valóban törölni szeretné a környezeti beállításokat?"),
                 Tr("Biztonsan törli a környezeti beállításokat? A törlés után az alapértelmezett "
                    "környezetek lesznek csak elérhetőek. A törlés előtt a program ki for "
                    "jelentkezni. Ez a művelet nem vonható vissza.")))
        return;
    // The program disconnects before the stored environments are reset.
    Disconnect();
    Environments->Reset();
}

void TMainDataModuleBase::ResetSessionsExecute() {
    if (!AskUser(Tr("Valóban törölni szeretné a mentett felhasználói neveket?"),
                 Tr("Biztonsan törli az összes elmentett felhasználó nevet? A törlés előtt a "
                    "program ki for jelentkezni. Ez a művelet nem vonható vissza.")))
        return;
    Disconnect();
    Sessions->Reset();
}

void TMainDataModuleBase::ResetPackagesExecute() {
    if (!AskUser(Tr("Valóban törölni szeretné a letöltött csomagokat?"),
                 Tr("Biztonsan törli a az összes letöltött csomagot? A törlés után a rendszer a "
                    "következő indításkor minden csomagot újra le fog tölteni, a rendszer nem "
                    "lesz használható addig, amíg ez meg nem történik. A törlés előtt a program "
                    "ki for jelentkezni. Ez a művelet nem vonható vissza.")))
        return;
    Disconnect();
    PackageManager->Reset();
}

void TMainDataModuleBase::ResetSelfExecute() {
    if (!AskUser(Tr("Valóban törölni szeretné a mentett beállításokat?"),
                 Tr("Biztonsan törli a mentett beállításokat? A törlés után az alapértelmezett "
                    "beállítások lesznek éérvényben. Ez a művelet nem vonható vissza.")))
        return;
    // The settings reset asks nothing further and does not disconnect.
    Reset();
}

// ---- settings

QString TMainDataModuleBase::GetSettingsFileName() const {
    // For an executable named app.exe this gives app.xml in the local application-data folder.
    return QDir(FFolders.GetPath(TPathHelper::piLocalAppData))
        .filePath(QFileInfo(GetModuleFileName()).completeBaseName() + QStringLiteral(".xml"));
}

void TMainDataModuleBase::SaveSettings() {
    TObjPersist::Save(*this, GetSettingsFileName());
}

void TMainDataModuleBase::LoadSettings() {
    const QString fileName = GetSettingsFileName();
    // With no file, the defaults from SetDefaults stay in force.
    if (QFileInfo::exists(fileName))
        TObjPersist::Load(*this, fileName);
}

void TMainDataModuleBase::ResetSettings() {
    // Saving the defaults overwrites any stored settings.
    SetDefaults();
    Save();
}

void TMainDataModuleBase::Load() {
    // A nested Load returns at once, and while the guard holds, Save writes nothing.
    TBooleanLockGuard guard(FLoading);
    if (!guard.Acquired())
        return;
    // Defaults are set first, so values missing from the file keep them.
    SetDefaults();
    LoadSettings();
}

void TMainDataModuleBase::Save() {
    // Saves made while loading are skipped, so a half-loaded state is not written back.
    if (!FLoading.Locked())
        SaveSettings();
}
