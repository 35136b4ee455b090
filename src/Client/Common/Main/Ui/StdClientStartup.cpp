/*
 * Fills the startup task list in a fixed order: the main module, the system-information module,
 * the image module, the three repository loads, then the main window. Subclasses say which main
 * module, main window and repositories exist through virtual getters; an empty class reference or
 * a null repository skips that step. Finalize asks the event loop to end and frees the same
 * components in the reverse order.
 */
#include "Client/Common/Main/Ui/StdClientStartup.h"

#include "Common/Debug/SysInfo.h"
#include "Common/Environments/Environments.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Repository/Repository.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/Ui/ProgressTasks.h"

#include <QApplication>
#include <QCoreApplication>

namespace {
// Owns the system-information module; the module itself publishes the
// process-wide reference while it lives.
std::unique_ptr<TSysInfoModule> SysInfoModuleHolder;

// The module lists the program's folders.
TComponentClassRef SysInfoModuleClass(const TPathHelper& folders) {
    // The reference stores the created module in SysInfoModuleHolder, which the wrapped Create
    // below reads.
    TComponentClassRef ref = MakeComponentClassRef<TSysInfoModule>(QStringLiteral("TSysInfoModule"),
                                                                   SysInfoModuleHolder);
    // The folders are copied into the lambda and set right after creation, before any later task
    // can use the module.
    ref.Create = [create = ref.Create, folders] {
        create();
        SysInfoModuleHolder->Folders = folders;
    };
    return ref;
}

TComponentClassRef ImagesModuleClass() {
    return MakeComponentClassRef<TImagesModule>(QStringLiteral("TImagesModule"), ImagesModule);
}

QString LoadCaption(const char* what) {
    // The translated noun is put into the caption, and FixArticle then adjusts the text to that
    // noun.
    return FixArticle(Format(QCoreApplication::translate("TStdClientStartup", "A(z) %s betöltése."),
                             {QCoreApplication::translate("TStdClientStartup", what)}));
}
} // namespace

void TStdClientStartup::AddStartupTasks(TDelayedSimpleProgressedTasks& tasks) {
    const TComponentClassRef mainModule = GetMainModuleClass();
    // The base class returns an empty reference, so it creates only the two shared modules and
    // runs the loads.
    if (!mainModule.IsEmpty())
        tasks.AddNew<TCreateFormTask>(mainModule);
    // The main window's buttons draw from the shared images, and the login
    // dialog shows its banner from them: both modules exist before any window.
    tasks.AddNew<TCreateFormTask>(SysInfoModuleClass(FFolders));
    tasks.AddNew<TCreateFormTask>(ImagesModuleClass());
    // The loads run after the modules exist and before the main window, so the window is created
    // with the repositories already filled.
    tasks.AddNew<TMethodTask>(LoadCaption("csomagok"), [this] { LoadPackages(); });
    tasks.AddNew<TMethodTask>(LoadCaption("környezetek"), [this] { LoadEnvironments(); });
    tasks.AddNew<TMethodTask>(LoadCaption("munkafázisok"), [this] { LoadSessions(); });
    // The main window comes last because it depends on everything created before it.
    const TComponentClassRef mainForm = GetMainFormClass();
    if (!mainForm.IsEmpty())
        tasks.AddNew<TCreateFormTask>(mainForm);
}

namespace {
// A repository that cannot be read starts empty; nothing is shown.
void LoadOrClear(TRepository* repository) {
    if (repository == nullptr)
        return;
    try {
        // Only std::exception is caught here; any other exception type still ends the startup.
        repository->Load();
    } catch (const std::exception&) {
        repository->Clear();
    }
}
} // namespace

void TStdClientStartup::LoadPackages() {
    LoadOrClear(GetPackageManager());
}

void TStdClientStartup::LoadEnvironments() {
    if (TEnvironments* environments = GetEnvironments())
        environments->LoadOrCreateDefault();
}

void TStdClientStartup::LoadSessions() {
    if (TSessions* sessions = GetSessions())
        sessions->LoadOrClear();
}

void TStdClientStartup::Finalize() {
    // Asks the main event loop to return with code 0 before the components it dispatches to are
    // freed.
    QCoreApplication::exit(0);
    const TComponentClassRef mainForm = GetMainFormClass();
    if (!mainForm.IsEmpty())
        mainForm.Free();
    ImagesModuleClass().Free();
    // A new reference is built here; it frees through the same holder that the creation filled.
    SysInfoModuleClass(FFolders).Free();
    const TComponentClassRef mainModule = GetMainModuleClass();
    if (!mainModule.IsEmpty())
        mainModule.Free();
}
