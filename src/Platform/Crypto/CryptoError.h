#pragma once

#include "Platform/Runtime/Exception.h"

// An error of the cryptographic library; the message is the library's own.
TV_DECLARE_EXCEPTION(ECryptoError, Exception);
// The cryptographic library itself could not be opened: no key operation can
// run at all. Not an ECryptoError, which callers read as a wrong key or
// password.
TV_DECLARE_EXCEPTION(ECryptoLibraryError, Exception);
