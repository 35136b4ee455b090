/*
 * Implements TRsaKey over the process's libcrypto table: every call goes through Lib(), so the
 * first key operation opens the library, and a failed open raises there. Library objects are held
 * in unique_ptr with deleters that call the table's own free functions, so an early throw still
 * frees them. A failing library call becomes one ECryptoError through RaiseCryptoError, which
 * drains the library's error queue into the message. Encrypt and Decrypt share OaepContext's
 * set-up and call the library twice, once for the output size and once for the data.
 */
#include "Platform/Crypto/RsaKey.h"

#include "Platform/Crypto/LibCrypto.h"

#include <QStringList>

#include <cstring>

namespace {

const TLibCrypto& Lib() {
    return TLibCrypto::Instance();
}

// The scrypt cost parameters are written into each exported PEM and read back from it on import,
// so changing them affects only keys exported afterwards.
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 5;

// The library's queued errors as one text (the queue is emptied).
[[noreturn]] void RaiseCryptoError(const char* what) {
    QString text = QString::fromLatin1(what);
    unsigned long code = 0;
    QStringList details;
    // Drains every queued code so a later failure on this thread does not report stale errors;
    // with two codes queued, what "EVP_PKEY_encrypt" becomes "EVP_PKEY_encrypt: <first>;
    // <second>".
    while ((code = Lib().ERR_get_error()) != 0) {
        char buffer[256];
        Lib().ERR_error_string_n(code, buffer, sizeof buffer);
        details << QString::fromLatin1(buffer);
    }
    if (!details.isEmpty())
        text += QStringLiteral(": ") + details.join(QStringLiteral("; "));
    throw ECryptoError(text);
}

struct TBioFree {
    void operator()(BIO* p) const { Lib().BIO_free(p); }
};
struct TCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { Lib().EVP_PKEY_CTX_free(p); }
};
struct TP8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { Lib().PKCS8_PRIV_KEY_INFO_free(p); }
};
struct TSigFree {
    void operator()(X509_SIG* p) const { Lib().X509_SIG_free(p); }
};
struct TAlgorFree {
    void operator()(X509_ALGOR* p) const { Lib().X509_ALGOR_free(p); }
};

using TBioPtr = std::unique_ptr<BIO, TBioFree>;
using TCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TCtxFree>;

// Hands the password to the PEM reader with its length (it may hold any byte).
int PasswordCallback(char* buffer, int size, int, void* user) {
    const auto* password = static_cast<const QByteArray*>(user);
    // A password longer than the reader's buffer fails the read rather than being cut short; the
    // bytes are copied without a terminator because the length is returned.
    if (password->size() > size)
        return -1;
    std::memcpy(buffer, password->constData(), size_t(password->size()));
    return int(password->size());
}

TCtxPtr OaepContext(EVP_PKEY* key, bool encrypt) {
    // The context refers to key without owning it, so the key must outlive the returned context.
    TCtxPtr ctx(Lib().EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx)
        RaiseCryptoError("EVP_PKEY_CTX_new_from_pkey");
    // The encrypt or decrypt init must come before the padding and digest settings; any step
    // answering zero or less raises, and the unique_ptr frees the half-built context.
    if ((encrypt ? Lib().EVP_PKEY_encrypt_init(ctx.get())
                 : Lib().EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
        Lib().EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        Lib().EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), Lib().EVP_sha256()) <= 0 ||
        Lib().EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), Lib().EVP_sha256()) <= 0)
        RaiseCryptoError("RSA-OAEP set-up");
    return ctx;
}

} // namespace

void TRsaKey::TKeyFree::operator()(evp_pkey_st* key) const {
    Lib().EVP_PKEY_free(key);
}

TRsaKey::TRsaKey() = default;
TRsaKey::~TRsaKey() = default;

void TRsaKey::Clear() {
    FKey.reset();
}

int TRsaKey::Bits() const {
    // Without a key this answers 0 and never calls into the library.
    return FKey ? Lib().EVP_PKEY_get_bits(FKey.get()) : 0;
}

void TRsaKey::Generate(int bits) {
    // On failure FKey keeps its previous key; on success reset() frees the old one.
    EVP_PKEY* key = Lib().EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (key == nullptr)
        RaiseCryptoError("EVP_RSA_gen");
    FKey.reset(key);
}

QByteArray TRsaKey::ExportPrivateKey(const QString& password) const {
    TV_ASSERT(Ready());
    const QByteArray pass = password.toUtf8();
    // The key is first turned into unencrypted PKCS#8 info, which PKCS8_set0_pbe then encrypts
    // under the password.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, TP8Free> p8(Lib().EVP_PKEY2PKCS8(FKey.get()));
    if (!p8)
        RaiseCryptoError("EVP_PKEY2PKCS8");
    // Passing no salt and a salt length of 0 lets the library draw the random salt itself.
    std::unique_ptr<X509_ALGOR, TAlgorFree> scheme(Lib().PKCS5_pbe2_set_scrypt(
        Lib().EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, kScryptP));
    if (!scheme)
        RaiseCryptoError("PKCS5_pbe2_set_scrypt");
    // PKCS8_set0_pbe takes the scheme over only on success, so release() follows the null check;
    // on failure scheme still frees it.
    std::unique_ptr<X509_SIG, TSigFree> sig(
        Lib().PKCS8_set0_pbe(pass.constData(), int(pass.size()), p8.get(), scheme.get()));
    if (!sig)
        RaiseCryptoError("PKCS8_set0_pbe");
    (void)scheme.release(); // now part of the encrypted key info
    TBioPtr bio(Lib().BIO_new(Lib().BIO_s_mem()));
    if (!bio || Lib().PEM_write_bio_PKCS8(bio.get(), sig.get()) != 1)
        RaiseCryptoError("PEM_write_bio_PKCS8");
    char* data = nullptr;
    // BIO_CTRL_INFO hands out the memory BIO's own buffer and its length; the QByteArray copies it
    // before bio is freed on return.
    const long size = Lib().BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
    return QByteArray(data, qsizetype(size));
}

void TRsaKey::ImportPrivateKey(const QByteArray& pem, const QString& password) {
    // Not const because the callback receives it through a void pointer.
    QByteArray pass = password.toUtf8();
    TBioPtr bio(Lib().BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        RaiseCryptoError("BIO_new_mem_buf");
    // The password goes through PasswordCallback with its length, so bytes such as NUL inside it
    // survive.
    EVP_PKEY* key = Lib().PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, &pass);
    if (key == nullptr)
        RaiseCryptoError("PEM_read_bio_PrivateKey");
    // Owning the key before the type check frees a non-RSA key on the throw; FKey changes only
    // after every check, so any failure keeps the previous key.
    std::unique_ptr<evp_pkey_st, TKeyFree> holder(key);
    if (!Lib().EVP_PKEY_is_a(key, "RSA"))
        throw ECryptoError(QStringLiteral("The key is not an RSA key"));
    FKey = std::move(holder);
}

QByteArray TRsaKey::Encrypt(const QByteArray& plain) const {
    TV_ASSERT(Ready());
    TCtxPtr ctx = OaepContext(FKey.get(), true);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    size_t size = 0;
    // The first call, with no output buffer, asks only for the output size, which is the modulus
    // length (128 for a 1024-bit key).
    if (Lib().EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, size_t(plain.size())) <= 0)
        RaiseCryptoError("EVP_PKEY_encrypt");
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (Lib().EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in,
                               size_t(plain.size())) <= 0)
        RaiseCryptoError("EVP_PKEY_encrypt");
    // The second call writes the real length into size; for OAEP it equals the modulus length, so
    // this truncate normally changes nothing.
    out.truncate(qsizetype(size));
    return out;
}

QByteArray TRsaKey::Decrypt(const QByteArray& cipher) const {
    TV_ASSERT(Ready());
    TCtxPtr ctx = OaepContext(FKey.get(), false);
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());
    size_t size = 0;
    // The size query gives an upper bound (128 for a 1024-bit key), while the plain text is
    // shorter, at most 62 bytes for that key.
    if (Lib().EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, size_t(cipher.size())) <= 0)
        RaiseCryptoError("EVP_PKEY_decrypt");
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (Lib().EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in,
                               size_t(cipher.size())) <= 0)
        RaiseCryptoError("EVP_PKEY_decrypt");
    // Cuts the buffer down to the plain text's real length reported by the second call.
    out.truncate(qsizetype(size));
    return out;
}
