/* Security functions: an AES-256-CBC envelope with its own random vector,
 * random bytes, SHA-256 signatures with PEM key files, HMAC-SHA256 digests
 * and backup-plus-digest file redundancy.
 *
 * Every function returns 0 on success and -1 on failure (one syslog line at
 * LOG_LOCAL0 | LOG_ERR). Compiles as C and C++. */
#ifndef TARNEL_SECURITY_H
#define TARNEL_SECURITY_H

#include <openssl/types.h>
#include <stddef.h>
#include <stdint.h>
#include <tarnel/export.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Envelope: version (uint32 little-endian, 1), 16-byte vector, cipher text
 * with PKCS#7 padding. Its length is 20 + 16 * (len / 16 + 1). */
#define TARNEL_ENVELOPE_HEADER 20u
#define TARNEL_ENVELOPE_VERSION 1u

/* Seals `len` bytes with the 32-byte key. `*out_len` holds the capacity of
 * `out` on entry and the envelope length on success. Fails when no full
 * random vector can be read. */
TARNEL_API int encrypt_data(const uint8_t key[32], const uint8_t* in,
                            unsigned len, uint8_t* out, unsigned* out_len);

/* Opens an envelope. `len` must be 20 plus a non-zero multiple of 16;
 * `out` must hold len - 20 bytes, and `*out_len` receives the plain length
 * on success (it is not read). A wrong key or damaged data fails. */
TARNEL_API int decrypt_data(const uint8_t key[32], const uint8_t* in,
                            unsigned len, uint8_t* out, unsigned* out_len);

/* Fills `buf` with `n` bytes from /dev/random; fails on a short read. */
TARNEL_API int generate_random(uint8_t* buf, unsigned n);

/* SHA-256 signature with a PEM private key; `*sig_len` holds the capacity
 * on entry and the signature length on success. */
TARNEL_API int signature_data(const void* buf, int len,
                              const char* private_key_path, uint8_t* sig,
                              size_t* sig_len);
TARNEL_API int signature_file(const char* path, const char* private_key_path,
                              uint8_t* sig, size_t* sig_len);

/* Checks a SHA-256 signature with a PEM public key: 0 with *valid 1 (good)
 * or 0 (bad); -1 on key or set-up failures. Takes over and frees `in`. */
TARNEL_API int verify_signature_inner(BIO* in, const char* public_key_path,
                                      const uint8_t* sig, unsigned sig_len,
                                      uint8_t* valid);
TARNEL_API int verify_signature_data(const void* buf, int len,
                                     const char* public_key_path,
                                     const uint8_t* sig, unsigned sig_len,
                                     uint8_t* valid);
TARNEL_API int verify_signature_file(const char* path,
                                     const char* public_key_path,
                                     const uint8_t* sig, unsigned sig_len,
                                     uint8_t* valid);

/* HMAC-SHA256 under `key` (a NUL-terminated text), or under the default key
 * when `key` is NULL. The default key is read from the root-only file
 * /etc/default/tarnel/hmac_key when it exists, else it is the build's
 * default. `*mac_len` holds the capacity on entry and 32 on success. */
TARNEL_API int digest_data(const char* key, const void* buf, int len,
                           uint8_t* mac, size_t* mac_len);
TARNEL_API int digest_file(const char* key, const char* path, uint8_t* mac,
                           size_t* mac_len);

/* Compares a MAC with the computed one in constant time: 0 with *equal 1 or
 * 0; -1 on failure or when the lengths differ. */
TARNEL_API int verify_digest_data(const char* key, const void* buf, int len,
                                  const uint8_t* mac, unsigned mac_len,
                                  uint8_t* equal);
TARNEL_API int verify_digest_file(const char* key, const char* path,
                                  const uint8_t* mac, unsigned mac_len,
                                  uint8_t* equal);

/* Copies `path` to its backup (`backup_path`, or path + ".bak") and writes
 * the default-key digest of each copy to "<name>.dgst". Always 0. */
TARNEL_API int redundancy_file(const char* path, const char* backup_path);

/* Checks both copies against their digest files and repairs one from the
 * other. *result: 0 both good and alike; 1 backup restored from the file;
 * 2 file restored from the backup; -1 neither good (or both good but
 * different). Returns 0, or -1 for NULL arguments. */
TARNEL_API int redundancy_check(const char* path, const char* backup_path,
                                int* result);

#ifdef __cplusplus
}
#endif

#endif
