#pragma once

// libcrypto, opened on first use (Platform/Runtime/LibraryTable.h): keys are
// needed only once the user has logged in. The few OpenSSL "functions" that
// are macros are written out over the table's functions.

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Runtime/LibraryTable.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

// Every libcrypto function we call.
#define TV_LIBCRYPTO_FUNCTIONS(X)                                                                  \
    X(ERR_get_error)                                                                               \
    X(ERR_error_string_n)                                                                          \
    X(BIO_new)                                                                                     \
    X(BIO_s_mem)                                                                                   \
    X(BIO_new_mem_buf)                                                                             \
    X(BIO_ctrl)                                                                                    \
    X(BIO_free)                                                                                    \
    X(EVP_sha256)                                                                                  \
    X(EVP_aes_256_cbc)                                                                             \
    X(EVP_PKEY_Q_keygen)                                                                           \
    X(EVP_PKEY_free)                                                                               \
    X(EVP_PKEY_get_bits)                                                                           \
    X(EVP_PKEY_is_a)                                                                               \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                  \
    X(EVP_PKEY_CTX_free)                                                                           \
    X(EVP_PKEY_CTX_set_rsa_padding)                                                                \
    X(EVP_PKEY_CTX_set_rsa_oaep_md)                                                                \
    X(EVP_PKEY_CTX_set_rsa_mgf1_md)                                                                \
    X(EVP_PKEY_encrypt_init)                                                                       \
    X(EVP_PKEY_encrypt)                                                                            \
    X(EVP_PKEY_decrypt_init)                                                                       \
    X(EVP_PKEY_decrypt)                                                                            \
    X(EVP_PKEY2PKCS8)                                                                              \
    X(PKCS8_PRIV_KEY_INFO_free)                                                                    \
    X(PKCS5_pbe2_set_scrypt)                                                                       \
    X(PKCS8_set0_pbe)                                                                              \
    X(X509_SIG_free)                                                                               \
    X(X509_ALGOR_free)                                                                             \
    X(PEM_write_bio_PKCS8)                                                                         \
    X(PEM_read_bio_PrivateKey)

// A failed open is tried again by the next key operation. Never unloaded:
// the library keeps process-wide state (its providers, its thread-local
// error queues) that outlives any one key.
struct TLibCryptoSpec : TLibraryPolicy<TFailedOpen::Retry, TUnload::Never> {
    static constexpr const char* FileName = "libcrypto.so.3";
    // Raises ECryptoLibraryError.
    [[noreturn]] static void Raise(const TLibraryFailure& failure);
    TV_LIBRARY_FUNCTIONS(TV_LIBCRYPTO_FUNCTIONS)
};

// TLibCrypto::Instance() is the process's libcrypto; TLibCrypto(fileName)
// opens a table of its own.
using TLibCrypto = TLibraryTable<TLibCryptoSpec>;
