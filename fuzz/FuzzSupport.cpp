// One application object for every harness: the readers use Qt's text
// codecs, image plug-ins and temporary folders, which want it.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Some readers create the per-user repositories, which save themselves:
    // a folder of the run's own, never the real user's.
    static QTemporaryDir data;
    if (data.isValid())
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
    return 0;
}
