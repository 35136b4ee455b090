#pragma once

// Opens the HTTP module (Platform/HttpModule) that the remote-method library
// talks through. The module is built into the program as bytes: the program
// updates itself as one file, so the module travels inside it. At first use
// the bytes go to a sealed memory file, which the dynamic loader opens like
// any shared object; the module is never unloaded.

#include "Platform/DataSnap/HttpTransport.h"

#include <memory>
#include <span>

class THttpModule {
public:
    // Opens a module from its image (the bytes of the shared object) and
    // checks its interface version. Raises EDSError ("A HTTP modul nem
    // tölthető be: ...") when it cannot be opened or is not a fitting module.
    explicit THttpModule(std::span<const unsigned char> image);
    ~THttpModule();
    THttpModule(const THttpModule&) = delete;
    THttpModule& operator=(const THttpModule&) = delete;

    // The module's transport; lives as long as the process.
    HttpTransport::ITransport& Transport() const { return *FTransport; }

    // The module built into the program, opened by the first caller (from
    // any thread) and kept until the process ends. Raises like the
    // constructor; the next call tries again.
    static const THttpModule& Instance();
    // The image built into the program.
    static std::span<const unsigned char> BuiltInImage();

private:
    struct TClose {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, TClose> FHandle;
    HttpTransport::ITransport* FTransport = nullptr; // the module's own
};
