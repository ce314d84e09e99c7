// Rijndael block cipher (AES for 16-byte blocks) with ECB, CBC and CFB
// modes, and the AES-128-CBC / PKCS#7 / Base64 string helpers.
//
// Keys and chaining blocks always come from the caller; nothing is stored
// beyond the life of an AES object, whose destructor wipes its key material.
#pragma once

#include <cstdint>
#include <string>
#include <tarnelplus/export.h>

namespace tarnel::security
{

// The AES S-box, its inverse and the 30 Rijndael round constants.
extern TARNELPLUS_API const std::uint8_t sm_S[256];
extern TARNELPLUS_API const std::uint8_t sm_Si[256];
extern TARNELPLUS_API const std::uint8_t sm_rcon[30];

class TARNELPLUS_API AES
{
public:
    enum
    {
        ECB = 0,
        CBC = 1,
        CFB = 2
    };

    AES();
    virtual ~AES();
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    // Sets key and chaining block. Key and block lengths are 16, 24 or 32;
    // any other length, or a null key, changes nothing. A null chaining
    // block reads as zeros.
    void MakeKey(char const* key, char const* chain, int keyLength = 16,
                 int blockSize = 16);

    // One block of the configured block size.
    void EncryptBlock(char const* in, char* result);
    void DecryptBlock(char const* in, char* result);
    // One 16-byte block.
    void DefEncryptBlock(char const* in, char* result);
    void DefDecryptBlock(char const* in, char* result);

    // buffer[i] ^= data[i] over one block.
    void Xor(char* buffer, char const* data);

    // `length` must be a non-zero multiple of the block size, else nothing
    // happens. Mode CBC (1), CFB (2), anything else ECB. The chaining block
    // carries over between calls; only MakeKey resets it.
    void Encrypt(char const* in, char* result, unsigned int length,
                 int mode = ECB);
    void Decrypt(char const* in, char* result, unsigned int length,
                 int mode = ECB);

private:
    template <int Nb>
    void encryptRounds(char const* in, char* result);
    template <int Nb>
    void decryptRounds(char const* in, char* result);
    void expandKey(char const* key);
    void wipe();

    bool key_ready = false;
    std::uint32_t enc_round_keys[15][8]{};
    std::uint32_t dec_round_keys[15][8]{};
    int key_length = 0;
    int block_size = 0;
    int rounds = 0;
    std::uint8_t initial_chain[32]{};
    std::uint8_t chain[32]{};
    std::uint32_t key_words[8]{};
    std::uint32_t temp_words[8]{};
    std::uint32_t state_words[8]{};
};

// AES-128-CBC with PKCS#7 padding; the cipher text as Base64. `key` and
// `iv` point to 16 bytes each. A null key gives an empty text; a null
// vector reads as zeros.
TARNELPLUS_API std::string ecryptionAESCBC128(const std::string& plain,
                                              char const* key, char const* iv);

// The inverse: Base64 text to plain text, cut at the first zero byte. A
// wrong key, a bad padding or a cipher text that is not whole blocks gives
// an empty text.
TARNELPLUS_API std::string decryptionAESCBC128(const std::string& encoded,
                                               char const* key, char const* iv);

} // namespace tarnel::security
