/*
 * Tests the AES class, whose objects are keyed once by MakeKey with a key length and block size of
 * 16, 24 or 32 bytes plus an optional chaining block, then used through EncryptBlock/DecryptBlock
 * for a single block or Encrypt/Decrypt for ECB, CBC and CFB runs. The tests check known answers,
 * round trips, how refused keys and lengths behave, and that the destructor wipes the key. They
 * also check the constant S-box and round-constant tables, the base64 helpers, and the string
 * helpers that pad, CBC-encrypt and base64 a text and undo it. The hex, unhex and counting helpers
 * build every input and expected value from readable text.
 */
#include "../src/base64.hpp"
#include "tarnelplus/aes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

using tarnel::security::AES;

namespace
{

// Two lowercase digits per byte, high nibble first; byte 0x5a gives "5a". Used so a failed
// EXPECT_EQ shows readable ciphertext.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
    {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Reads the text two digits at a time in base 16; an odd trailing digit is dropped because the
// loop needs both characters of a pair.
std::string unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    {
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Bytes 0, 1, ..., n-1; counting(3) is 00 01 02. Every test here uses it with n of 32 or less.
std::string counting(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        s += static_cast<char>(i);
    }
    return s;
}

struct BlockVector
{
    int keyLength;
    const char* cipher;
};

} // namespace

// FIPS-197 appendix C: key 00 01 02 ..., plain 00 11 22 ... ff.
TEST(AesBlock, Fips197KnownAnswers)
{
    const std::string plain = unhex("00112233445566778899aabbccddeeff");
    for (const BlockVector& v : {
             BlockVector{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
             BlockVector{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
             BlockVector{32, "8ea2b7ca516745bfeafc49904b496089"},
         })
    {
        SCOPED_TRACE(v.keyLength);
        AES aes;
        // A null chaining block is enough because only single blocks are ciphered. The final 16 is
        // the block size.
        aes.MakeKey(counting(v.keyLength).data(), nullptr, v.keyLength, 16);
        std::string out(16, '\0');
        aes.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(hex(out), v.cipher);
        std::string back(16, '\0');
        // A fresh output buffer, so the round trip cannot pass just by leaving the input in place.
        aes.DecryptBlock(out.data(), back.data());
        EXPECT_EQ(back, plain);
    }
}

struct ModeVector
{
    const char* name;
    const char* key;
    int mode;
    const char* cipher;
};

// NIST SP 800-38A, F.1, F.2 and F.3 (128-bit CFB).
TEST(AesModes, Sp800_38aKnownAnswers)
{
    const std::string plain = unhex("6bc1bee22e409f96e93d7e117393172a"
                                    "ae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52ef"
                                    "f69f2445df4f9b17ad2b417be66c3710");
    // The chaining block 00 01 ... 0f, shared by every mode; ECB never reads it.
    const std::string iv = counting(16);
    const std::string aes128 = "2b7e151628aed2a6abf7158809cf4f3c";
    for (const ModeVector& v : {
             ModeVector{"ECB-AES128", aes128.c_str(), AES::ECB,
                        "3ad77bb40d7a3660a89ecaf32466ef97"
                        "f5d3d58503b9699de785895a96fdbaaf"
                        "43b1cd7f598ece23881b00e3ed030688"
                        "7b0c785e27e8ad3f8223207104725dd4"},
             ModeVector{"CBC-AES128", aes128.c_str(), AES::CBC,
                        "7649abac8119b246cee98e9b12e9197d"
                        "5086cb9b507219ee95db113a917678b2"
                        "73bed6b8e3c1743b7116e69e22229516"
                        "3ff1caa1681fac09120eca307586e1a7"},
             ModeVector{"CBC-AES256",
                        "603deb1015ca71be2b73aef0857d7781"
                        "1f352c073b6108d72d9810a30914dff4",
                        AES::CBC,
                        "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                        "9cfc4e967edb808d679f777bc6702c7d"
                        "39f23369a9d9bacfa530e26304231461"
                        "b2eb05e2c39be9fcda6c19078c6a9d1b"},
             ModeVector{"CFB128-AES128", aes128.c_str(), AES::CFB,
                        "3b3fd92eb72dad20333449f8e83cfb4a"
                        "c8a64537a0b3a93fcde3cdad9f1ce58b"
                        "26751f67a3cbb140b1808cf187a4f4df"
                        "c04b05357c5d1c0eeac4c66f9ff7f2e6"},
         })
    {
        SCOPED_TRACE(v.name);
        // Keys are hex text in the table; keyLength follows from the decoded size, so the
        // CBC-AES256 row is keyed with 32 bytes.
        const std::string key = unhex(v.key);
        const int keyLength = static_cast<int>(key.size());

        AES enc;
        enc.MakeKey(key.data(), iv.data(), keyLength, 16);
        std::string out(plain.size(), '\0');
        // Two calls: the chaining block carries over between them.
        enc.Encrypt(plain.data(), out.data(), 32, v.mode);
        enc.Encrypt(plain.data() + 32, out.data() + 32, 32, v.mode);
        EXPECT_EQ(hex(out), v.cipher);

        // A separate object is needed because enc's chaining block has moved past the data; dec
        // starts again from iv.
        AES dec;
        dec.MakeKey(key.data(), iv.data(), keyLength, 16);
        std::string back = out; // decrypted in place
        // The same pointer is passed as input and output, so this call also checks that in-place
        // decryption gives the plain text.
        dec.Decrypt(back.data(), back.data(),
                    static_cast<unsigned>(back.size()), v.mode);
        EXPECT_EQ(back, plain);
    }
}

// Key 00 01 02 ... and plain 00 01 02 ... for every key and block size.
// The answers were worked out with a separate, byte-by-byte implementation
// of the Rijndael proposal (no round tables); the 16-byte block with the
// 16-byte key is the well-known AES-128 answer.
TEST(AesBlock, RijndaelKnownAnswersForEveryKeyAndBlockSize)
{
    struct Case
    {
        int keyLength;
        int blockSize;
        const char* cipher;
    };
    const Case cases[] = {
        {16, 16, "0a940bb5416ef045f1c39458c653ea5a"},
        {16, 24, "54030626e366bba5827f46be060b53c75668fc25fb1a6074"},
        {16, 32,
         "21c89c4a7ae37f185597362e5d20485f"
         "6144afed71bd4a798688662e6cde7dc4"},
        {24, 16, "0060bffe46834bb8da5cf9a61ff220ae"},
        {24, 24, "7a5a73c8fbdbb2aa6866cc951b3e059a631cfefc09c424cf"},
        {24, 32,
         "d4cc0b070ebebd98ffa1c28e40bffa5d"
         "b8bdb8fb5bfb6ccf23af2c1608967acc"},
        {32, 16, "5a6e045708fb7196f02e553d02c3a692"},
        {32, 24, "b5e5bb698a33a80e4daed256760f1a5f08cc6f181e67b5bc"},
        {32, 32,
         "623d2bd4ca3796dc3d02ecf2f37fb637"
         "fd3da58509cebb67ab9265b04db51e7d"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.keyLength) + "/" +
                     std::to_string(c.blockSize));
        const std::string key = counting(c.keyLength);
        const std::string plain = counting(c.blockSize);
        AES aes;
        // The fourth argument sets the block size, and EncryptBlock then ciphers exactly blockSize
        // bytes, which is why out and back are sized from it.
        aes.MakeKey(key.data(), nullptr, c.keyLength, c.blockSize);
        std::string out(c.blockSize, '\0');
        aes.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(hex(out), c.cipher);
        std::string back(c.blockSize, '\0');
        aes.DecryptBlock(out.data(), back.data());
        EXPECT_EQ(back, plain);
    }
}

// Every key and block size must also round-trip through all modes and
// differ from the plain.
TEST(AesModes, AllKeyAndBlockSizesRoundTrip)
{
    // 27 combinations. Each combination gets fresh enc and dec objects, so no chaining state leaks
    // between them.
    for (int keyLength : {16, 24, 32})
    {
        for (int blockSize : {16, 24, 32})
        {
            for (int mode : {AES::ECB, AES::CBC, AES::CFB})
            {
                SCOPED_TRACE(std::to_string(keyLength) + "/" +
                             std::to_string(blockSize) + "/" +
                             std::to_string(mode));
                const std::string key = counting(keyLength);
                // 32 bytes so the chaining block covers the largest block size; a 16-byte block
                // reads only its first 16.
                const std::string chain(32, '\x5a');
                // Three blocks, so CBC and CFB chain across block boundaries. Byte i holds the low
                // byte of i*7+3: 3, 10, 17, ...
                std::string plain(blockSize * 3, '\0');
                for (std::size_t i = 0; i < plain.size(); ++i)
                {
                    plain[i] = static_cast<char>(i * 7 + 3);
                }
                AES enc;
                enc.MakeKey(key.data(), chain.data(), keyLength, blockSize);
                std::string out(plain.size(), '\0');
                enc.Encrypt(plain.data(), out.data(),
                            static_cast<unsigned>(plain.size()), mode);
                // Only a coarse check that something was ciphered; the known-answer tests pin the
                // exact output.
                EXPECT_NE(out, plain);

                AES dec;
                dec.MakeKey(key.data(), chain.data(), keyLength, blockSize);
                std::string back(plain.size(), '\0');
                dec.Decrypt(out.data(), back.data(),
                            static_cast<unsigned>(out.size()), mode);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

// Block size 32 shifts rows by 1, 3, 4: a 16-byte key with 32-byte blocks
// must differ from the same key's 16-byte blocks on the first half.
TEST(AesModes, BlockSizeChangesTheCipher)
{
    const std::string key = counting(16);
    const std::string plain(32, '\x11');
    AES small;
    // small ciphers only plain's first 16 bytes, so the second half of a stays zero; only the
    // first halves are comparable.
    small.MakeKey(key.data(), nullptr, 16, 16);
    AES large;
    large.MakeKey(key.data(), nullptr, 16, 32);
    std::string a(32, '\0');
    std::string b(32, '\0');
    small.EncryptBlock(plain.data(), a.data());
    large.EncryptBlock(plain.data(), b.data());
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
}

TEST(AesKey, RefusedKeysLeaveTheObjectAsItWas)
{
    const std::string key = counting(16);
    const std::string plain(16, 'p');
    const std::string untouched(16, '\x77');

    AES unkeyed;
    // Three refused calls: a 20-byte key, a null key, a 20-byte block. None of them may key the
    // object.
    unkeyed.MakeKey(key.data(), nullptr, 20, 16);
    unkeyed.MakeKey(nullptr, nullptr, 16, 16);
    unkeyed.MakeKey(key.data(), nullptr, 16, 20);
    std::string out = untouched;
    // Encrypting with no accepted key must write nothing, so out still holds the 0x77 fill.
    unkeyed.Encrypt(plain.data(), out.data(), 16, AES::ECB);
    EXPECT_EQ(out, untouched);

    AES keyed;
    keyed.MakeKey(key.data(), nullptr, 16, 16);
    std::string before(16, '\0');
    keyed.EncryptBlock(plain.data(), before.data());
    // A refused key must also leave an earlier accepted key in force, so the block enciphers as
    // before.
    keyed.MakeKey(counting(20).data(), nullptr, 20, 16);
    std::string after(16, '\0');
    keyed.EncryptBlock(plain.data(), after.data());
    EXPECT_EQ(after, before);
}

TEST(AesModes, LengthNotAWholeNumberOfBlocksDoesNothing)
{
    AES aes;
    aes.MakeKey(counting(16).data(), nullptr, 16, 16);
    const std::string plain(40, 'x');
    // With 16-byte blocks, 15, 17 and 40 are not whole numbers of blocks. For 40, even the two
    // whole leading blocks must stay unwritten. 0 is included as the empty case.
    for (unsigned length : {0u, 15u, 17u, 40u})
    {
        std::string out(40, '\x01');
        aes.Encrypt(plain.data(), out.data(), length, AES::CBC);
        EXPECT_EQ(out, std::string(40, '\x01')) << length;
        // Decrypt is held to the same rule, reading plain as if it were ciphertext.
        aes.Decrypt(plain.data(), out.data(), length, AES::CBC);
        EXPECT_EQ(out, std::string(40, '\x01')) << length;
    }
}

TEST(AesModes, NullChainingBlockReadsAsZeros)
{
    const std::string key = counting(16);
    const std::string zeros(16, '\0');
    const std::string plain(32, 'q');
    AES a;
    // Two CBC blocks, so the comparison also covers the second block, which chains on the first
    // block's output.
    a.MakeKey(key.data(), nullptr, 16, 16);
    AES b;
    b.MakeKey(key.data(), zeros.data(), 16, 16);
    std::string x(32, '\0');
    std::string y(32, '\0');
    a.Encrypt(plain.data(), x.data(), 32, AES::CBC);
    b.Encrypt(plain.data(), y.data(), 32, AES::CBC);
    EXPECT_EQ(x, y);
}

// The first round key is the key itself, one word per column: after the
// destructor those words are nowhere in the object's storage.
TEST(AesKey, DestructorWipesTheKeyMaterial)
{
    const std::string key = unhex("8badf00dfeedfacec0ffee11deadbeef");
    std::vector<std::uint32_t> words;
    // Each word is built big-endian from four key bytes. pattern is then those words as they lie
    // in memory, so the search matches the object's word storage on either byte order.
    for (std::size_t i = 0; i < key.size(); i += 4)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(key.data() + i);
        words.push_back((std::uint32_t{b[0]} << 24) |
                        (std::uint32_t{b[1]} << 16) |
                        (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
    }
    const auto* pattern = reinterpret_cast<const unsigned char*>(words.data());
    const std::size_t patternSize = words.size() * sizeof(std::uint32_t);

    // Placement new into a local buffer keeps the bytes readable after the destructor runs,
    // without touching freed memory.
    alignas(AES) unsigned char storage[sizeof(AES)];
    auto holdsKey = [&] {
        return std::search(storage, storage + sizeof(storage), pattern,
                           pattern + patternSize) != storage + sizeof(storage);
    };
    auto* aes = new (storage) AES;
    aes->MakeKey(key.data(), nullptr, 16, 16);
    // Without this check, a pass after destruction could only mean the words were never stored in
    // this form.
    EXPECT_TRUE(holdsKey());
    aes->~AES();
    EXPECT_FALSE(holdsKey());
}

TEST(AesTables, ConstantTablesHoldThePublishedValues)
{
    EXPECT_EQ(tarnel::security::sm_S[0x00], 0x63);
    EXPECT_EQ(tarnel::security::sm_S[0x53], 0xed);
    EXPECT_EQ(tarnel::security::sm_Si[0x63], 0x00);
    EXPECT_EQ(tarnel::security::sm_rcon[0], 0x01);
    EXPECT_EQ(tarnel::security::sm_rcon[8], 0x1b);
    EXPECT_EQ(tarnel::security::sm_rcon[29], 0x91);
    // The inverse S-box must undo the S-box for all 256 bytes, which also makes both tables
    // permutations.
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(tarnel::security::sm_Si[tarnel::security::sm_S[i]], i);
    }
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Each pair is checked both ways: encoding plain gives text, and decoding text gives plain
    // back.
    for (const auto& [plain, text] : vectors)
    {
        EXPECT_EQ(tarnel::security::base64Encode(plain), text);
        EXPECT_EQ(tarnel::security::base64Decode(text), plain);
    }
}

TEST(Base64, DecodingStopsAtForeignCharactersAndPadding)
{
    using tarnel::security::base64Decode;
    // Decoding stops at the first character outside the alphabet, here '!', and keeps what came
    // before.
    EXPECT_EQ(base64Decode("Zm9v!mFy"), "foo");
    // Text after padding is ignored. These two cases cover the two-'=' and one-'=' endings.
    EXPECT_EQ(base64Decode("Zm9vYg==Zm9v"), "foob");
    EXPECT_EQ(base64Decode("Zm9vYmE=Zm9v"), "fooba");
}

class AesString : public ::testing::Test
{
protected:
    // Sixteen-character texts used as raw 16-byte key and chaining block through data().
    const std::string key = "0123456789abcdef";
    const std::string iv = "fedcba9876543210";
};

TEST_F(AesString, PaddingAlwaysAddsABlock)
{
    using tarnel::security::ecryptionAESCBC128;
    std::string empty = ecryptionAESCBC128("", key.data(), iv.data());
    // An empty text pads to one 16-byte block, and 16 bytes base64 to 24 characters ending in
    // "==". Sixteen 'a' pad to 32 bytes, which gives 44 characters.
    EXPECT_EQ(empty.size(), 24u);
    EXPECT_EQ(empty.substr(22), "==");
    EXPECT_EQ(
        ecryptionAESCBC128(std::string(16, 'a'), key.data(), iv.data()).size(),
        44u);

    // The padding block of the empty text is sixteen bytes of 16.
    std::string raw = tarnel::security::base64Decode(empty);
    AES aes;
    // A fresh object keyed with the same iv deciphers the first block as the helper's own CBC run
    // began.
    aes.MakeKey(key.data(), iv.data(), 16, 16);
    std::string plain(16, '\0');
    aes.Decrypt(raw.data(), plain.data(), 16, AES::CBC);
    EXPECT_EQ(plain, std::string(16, '\x10'));
}

TEST_F(AesString, RoundTripsEveryLength)
{
    for (int n = 0; n <= 70; ++n)
    {
        std::string plain;
        for (int i = 0; i < n; ++i)
        {
            plain += static_cast<char>('A' + i % 26);
        }
        std::string text =
            tarnel::security::ecryptionAESCBC128(plain, key.data(), iv.data());
        // The padded size p is (n/16+1)*16, and its base64 length is 4*ceil(p/3). For example n =
        // 20 gives p = 32 and 44 characters. The integer expression computes this as 4*(p+2)/3,
        // rounded down to a multiple of 4.
        EXPECT_EQ(text.size(), 4 * ((n / 16 + 1) * 16 + 2) / 3 / 4 * 4);
        EXPECT_EQ(
            tarnel::security::decryptionAESCBC128(text, key.data(), iv.data()),
            plain)
            << n;
    }
}

TEST_F(AesString, MatchesTheBlockCipherInCbcMode)
{
    const std::string plain = "hello, world";
    // Twelve bytes padded with four bytes of 4. Each padding byte holds the padding count, filling
    // one block.
    std::string padded = plain + std::string(4, '\x04');
    AES aes;
    aes.MakeKey(key.data(), iv.data(), 16, 16);
    std::string cipher(16, '\0');
    aes.Encrypt(padded.data(), cipher.data(), 16, AES::CBC);
    EXPECT_EQ(
        tarnel::security::ecryptionAESCBC128(plain, key.data(), iv.data()),
        tarnel::security::base64Encode(cipher));
}

TEST_F(AesString, BadInputGivesAnEmptyText)
{
    using tarnel::security::decryptionAESCBC128;
    using tarnel::security::ecryptionAESCBC128;
    const std::string text =
        ecryptionAESCBC128("secret text", key.data(), iv.data());
    // Differs from the right key only in its last character.
    const std::string otherKey = "0123456789abcdeF";
    // A wrong key almost always breaks the padding; when it does not, the
    // text is not the plain one.
    EXPECT_NE(decryptionAESCBC128(text, otherKey.data(), iv.data()),
              "secret text");
    EXPECT_EQ(decryptionAESCBC128("", key.data(), iv.data()), "");
    // "Zm9vYmFy" decodes to six bytes, not a whole block, so the result is empty.
    EXPECT_EQ(decryptionAESCBC128("Zm9vYmFy", key.data(), iv.data()), "");
    EXPECT_EQ(decryptionAESCBC128(text, nullptr, iv.data()), "");
    EXPECT_EQ(ecryptionAESCBC128("x", nullptr, iv.data()), "");

    // A last block whose padding bytes disagree clears the result.
    AES aes;
    aes.MakeKey(key.data(), iv.data(), 16, 16);
    // The last byte says 3, but the bytes before it are 01 02 03, so the padding check must fail.
    std::string bad = "abcdefghijkl\x01\x02\x03\x03";
    std::string cipher(16, '\0');
    aes.Encrypt(bad.data(), cipher.data(), 16, AES::CBC);
    EXPECT_EQ(decryptionAESCBC128(tarnel::security::base64Encode(cipher),
                                  key.data(), iv.data()),
              "");
}

TEST_F(AesString, PlainTextIsCutAtTheFirstZeroByte)
{
    // Seven bytes with a zero at index 3. Only the three bytes before it come back.
    std::string plain("abc\0def", 7);
    std::string text =
        tarnel::security::ecryptionAESCBC128(plain, key.data(), iv.data());
    EXPECT_EQ(
        tarnel::security::decryptionAESCBC128(text, key.data(), iv.data()),
        "abc");
}
