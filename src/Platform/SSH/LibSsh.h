#pragma once

// libssh, opened on first use rather than at program start (Platform/Runtime/
// LibraryTable.h): loading it (and the Kerberos libraries it brings along)
// costs every start of the program, while most starts reach a connection
// only after the login dialog. Depends on libssh's headers, the dynamic
// loader and the C++ library only (the reference gateway uses it too).

#include "Platform/Runtime/LibraryTable.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive serves clients as well

#include <memory>
#include <stdexcept>

// Every libssh function we call.
#define TV_LIBSSH_FUNCTIONS(X)                                                                     \
    X(ssh_init)                                                                                    \
    X(ssh_new)                                                                                     \
    X(ssh_free)                                                                                    \
    X(ssh_options_set)                                                                             \
    X(ssh_connect)                                                                                 \
    X(ssh_disconnect)                                                                              \
    X(ssh_get_error)                                                                               \
    X(ssh_get_fd)                                                                                  \
    X(ssh_is_connected)                                                                            \
    X(ssh_is_blocking)                                                                             \
    X(ssh_set_blocking)                                                                            \
    X(ssh_blocking_flush)                                                                          \
    X(ssh_get_server_publickey)                                                                    \
    X(ssh_pki_export_pubkey_base64)                                                                \
    X(ssh_key_type)                                                                                \
    X(ssh_key_type_to_char)                                                                        \
    X(ssh_key_free)                                                                                \
    X(ssh_string_free_char)                                                                        \
    X(ssh_userauth_password)                                                                       \
    X(ssh_send_keepalive)                                                                          \
    X(ssh_send_ignore)                                                                             \
    X(ssh_channel_new)                                                                             \
    X(ssh_channel_open_forward)                                                                    \
    X(ssh_channel_poll)                                                                            \
    X(ssh_channel_read_nonblocking)                                                                \
    X(ssh_channel_write)                                                                           \
    X(ssh_channel_window_size)                                                                     \
    X(ssh_channel_send_eof)                                                                        \
    X(ssh_channel_close)                                                                           \
    X(ssh_channel_free)                                                                            \
    X(ssh_set_channel_callbacks)                                                                   \
    X(ssh_remove_channel_callbacks)                                                                \
    X(ssh_event_new)                                                                               \
    X(ssh_event_add_session)                                                                       \
    X(ssh_event_remove_session)                                                                    \
    X(ssh_event_add_fd)                                                                            \
    X(ssh_event_remove_fd)                                                                         \
    X(ssh_event_dopoll)                                                                            \
    X(ssh_event_free)

// The library or one of its functions could not be loaded; the message (UTF-8)
// names the library and gives the dynamic loader's reason.
class ELibSshLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed open is tried again by the next connect. Never unloaded:
// sessions, keys and the library's own threads may still be about when the
// process ends.
struct TLibSshSpec : TLibraryPolicy<TFailedOpen::Retry, TUnload::Never> {
    static constexpr const char* FileName = "libssh.so.4";
    // Raises ELibSshLoadError.
    [[noreturn]] static void Raise(const TLibraryFailure& failure);
    TV_LIBRARY_FUNCTIONS(TV_LIBSSH_FUNCTIONS)
};

// TLibSsh::Instance() is the process's libssh; TLibSsh(fileName) opens a
// table of its own.
using TLibSsh = TLibraryTable<TLibSshSpec>;
