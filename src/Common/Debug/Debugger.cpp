/*
 * Owns every TDebuggedProcess made by DebugProcess, in the order they were created. It checks the
 * program file before creating an entry and offers one instance for the whole program, created
 * lazily.
 */
#include "Common/Debug/Debugger.h"

#include "Common/Debug/DebugThread.h"
#include "Common/Util/StrUtilsEx.h"

#include <QFileInfo>

TDebugger::~TDebugger() {
    // The handlers belong to objects that are going away too: the programs'
    // last events no longer reach them.
    for (const auto& item : FItems) {
        // Handlers are closed before Terminate, so the exit events caused by ending the program
        // are only logged.
        item->CloseHandlers();
        item->Terminate();
    }
    // Clearing destroys each entry, and each destructor waits for its own debug thread.
    FItems.clear();
}

TDebuggedProcess* TDebugger::DebugProcess(const QString& fileName, bool start) {
    TV_ASSERT(!fileName.isEmpty());
    // Checked here so that a missing file raises EDebug with the debugger's title and message, not
    // EDebugThread from the thread constructor.
    if (!QFileInfo(fileName).isFile())
        throw EDebug(TDebugThread::MissingTitle(),
                     FixArticle(Format(TDebugThread::MissingMessageFmt(), {fileName})));
    auto process = std::make_unique<TDebuggedProcess>(fileName, FControls);
    TDebuggedProcess* result = process.get();
    FItems.push_back(std::move(process));
    if (start)
        result->Start();
    return result;
}

bool TDebugger::IsActive() const {
    // True when any entry's process record is active; with no entries the answer is false.
    for (const auto& item : FItems)
        if (item->ProcessInfo().Active())
            return true;
    return false;
}

namespace {
std::unique_ptr<TDebugger> GDebugger;
}

TDebugger& Debugger() {
    // Created on the first call; after DestroyDebugger, the next call creates a new instance.
    if (!GDebugger)
        GDebugger = std::make_unique<TDebugger>();
    return *GDebugger;
}

void DestroyDebugger() {
    GDebugger.reset();
}
