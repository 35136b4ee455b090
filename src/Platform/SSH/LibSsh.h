#pragma once

// libssh, opened on first use rather than at program start: loading it (and
// the Kerberos libraries it brings along) costs every start of the program,
// while most starts reach a connection only after the login dialog.
// The headers still give the types and constants; every call goes through
// the table of functions below. Depends on libssh's headers, the dynamic
// loader and the C++ library only (the reference gateway uses it too).

#include "Platform/Runtime/SharedLibrary.h"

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

class TLibSsh {
public:
    static constexpr const char* DefaultFileName = "libssh.so.4";

    // Opens the library and looks up every function; raises ELibSshLoadError
    // when either fails.
    explicit TLibSsh(const char* fileName = DefaultFileName);
    ~TLibSsh();
    TLibSsh(const TLibSsh&) = delete;
    TLibSsh& operator=(const TLibSsh&) = delete;

    // The process's libssh, opened by the first caller (from any thread) and
    // kept until the process ends. Raises ELibSshLoadError when it cannot be
    // opened; the next call tries again.
    static const TLibSsh& Instance();

    // NOLINTBEGIN(readability-identifier-naming,bugprone-macro-parentheses): the
    // table mirrors the C names, and the argument is a declared name.
#define TV_LIBSSH_MEMBER(name) decltype(&::name) name = nullptr;
    TV_LIBSSH_FUNCTIONS(TV_LIBSSH_MEMBER)
#undef TV_LIBSSH_MEMBER
    // NOLINTEND(readability-identifier-naming,bugprone-macro-parentheses)

private:
    TSharedLibrary FLibrary;
};
