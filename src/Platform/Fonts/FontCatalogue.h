#pragma once

// The system's font catalogue (fontconfig's configuration and caches). The
// first window that measures text has the toolkit read it on the main
// thread; reading it ahead on a worker thread, while the program builds its
// first windows, takes that off the way to the first window.

#include <future>

class TFontCatalogueReader {
public:
    // Starts reading at once; without a thread to spare, nothing is read
    // ahead and the toolkit reads the catalogue itself as it always does.
    TFontCatalogueReader();
    // Waits for a read still running.
    ~TFontCatalogueReader();
    TFontCatalogueReader(const TFontCatalogueReader&) = delete;
    TFontCatalogueReader& operator=(const TFontCatalogueReader&) = delete;

    // Whether the catalogue is read and in place (waits for a running read).
    bool Read();

private:
    std::future<bool> FRead;
    bool FReadOk = false;
};
