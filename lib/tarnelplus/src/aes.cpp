// Rijndael block cipher: key schedule, the generic round for 16-, 24- and
// 32-byte blocks, and the ECB, CBC and CFB modes.
#include "tarnelplus/aes.hpp"

#include <array>
#include <cstring>
#include <string.h>

namespace tarnel::security
{

// The published tables are constant data: constructing an AES object never
// writes them.
constexpr std::uint8_t sm_S[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b,
    0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0,
    0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26,
    0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2,
    0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0,
    0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed,
    0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f,
    0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5,
    0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec,
    0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14,
    0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c,
    0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d,
    0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f,
    0x4b, 0xbd, 0x8b, 0x8a, 0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e,
    0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f,
    0xb0, 0x54, 0xbb, 0x16,
};

// This table is used by the final decryption round and, through makeDecTables, by every inner one.
constexpr std::uint8_t sm_Si[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e,
    0x81, 0xf3, 0xd7, 0xfb, 0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87,
    0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb, 0x54, 0x7b, 0x94, 0x32,
    0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49,
    0x6d, 0x8b, 0xd1, 0x25, 0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16,
    0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92, 0x6c, 0x70, 0x48, 0x50,
    0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05,
    0xb8, 0xb3, 0x45, 0x06, 0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02,
    0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b, 0x3a, 0x91, 0x11, 0x41,
    0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8,
    0x1c, 0x75, 0xdf, 0x6e, 0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89,
    0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b, 0xfc, 0x56, 0x3e, 0x4b,
    0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59,
    0x27, 0x80, 0xec, 0x5f, 0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d,
    0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef, 0xa0, 0xe0, 0x3b, 0x4d,
    0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63,
    0x55, 0x21, 0x0c, 0x7d,
};

// expandKey takes one entry per refill of key_words. The most refills is 29, for a 16-byte key
// with a 32-byte block: 14 rounds need 8 × 15 = 120 words, made 4 at a time in 30 batches.
constexpr std::uint8_t sm_rcon[30] = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36,
    0x6c, 0xd8, 0xab, 0x4d, 0x9a, 0x2f, 0x5e, 0xbc, 0x63, 0xc6,
    0x97, 0x35, 0x6a, 0xd4, 0xb3, 0x7d, 0xfa, 0xef, 0xc5, 0x91,
};

namespace
{

// Multiplication in the byte field by shift and add: for each set bit of b the current a is added,
// and a is doubled with reduction. For gmul(0x80, 2), bit 0 of b is clear and a doubles to 0x100 ^
// 0x1b, kept as 0x1b; bit 1 then adds it, giving 0x1b.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t r = 0;
    while (b != 0)
    {
        if ((b & 1) != 0)
        {
            r ^= a;
        }
        a = static_cast<std::uint8_t>((a & 0x80) != 0 ? (a << 1) ^ 0x1b
                                                      : a << 1);
        b >>= 1;
    }
    return r;
}

constexpr std::uint32_t word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                             std::uint8_t b3)
{
    // The packing is big-endian, with b0 in the top byte, which load and store mirror.
    return (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) |
           (std::uint32_t{b2} << 8) | std::uint32_t{b3};
}

constexpr std::uint32_t rotr8(std::uint32_t w, int n)
{
    // The n == 0 case is split out because shifting a 32-bit value by 32 is undefined. For
    // example, rotr8(word(a, b, c, d), 1) is word(d, a, b, c).
    return n == 0 ? w : (w >> (8 * n)) | (w << (32 - 8 * n));
}

using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

// SubBytes + MixColumns of one byte, per row position.
constexpr RoundTables makeEncTables()
{
    RoundTables t{};
    for (int x = 0; x < 256; ++x)
    {
        std::uint8_t s = sm_S[x];
        // This is the column that a row-0 byte contributes: coefficients 2, 1, 1, 3 applied to its
        // S-box value. Rotating by r bytes gives the row-r contribution, so one lookup per row
        // replaces SubBytes and MixColumns.
        std::uint32_t w = word(gmul(s, 2), s, s, gmul(s, 3));
        for (int r = 0; r < 4; ++r)
        {
            t[r][x] = rotr8(w, r);
        }
    }
    return t;
}

// InvSubBytes + InvMixColumns of one byte, per row position.
constexpr RoundTables makeDecTables()
{
    RoundTables t{};
    for (int x = 0; x < 256; ++x)
    {
        std::uint8_t s = sm_Si[x];
        // The same scheme is used for decryption, with coefficients 0e, 09, 0d and 0b applied to
        // the inverse S-box value.
        std::uint32_t w =
            word(gmul(s, 0x0e), gmul(s, 0x09), gmul(s, 0x0d), gmul(s, 0x0b));
        for (int r = 0; r < 4; ++r)
        {
            t[r][x] = rotr8(w, r);
        }
    }
    return t;
}

// Both tables are built at compile time, so their contents never depend on run-time initialisation
// order.
constexpr RoundTables kEnc = makeEncTables();
constexpr RoundTables kDec = makeDecTables();

// This is applied to round keys only, so that the inverse rounds can add their keys after
// InvMixColumns.
std::uint32_t invMixColumn(std::uint32_t w)
{
    auto a0 = static_cast<std::uint8_t>(w >> 24);
    auto a1 = static_cast<std::uint8_t>(w >> 16);
    auto a2 = static_cast<std::uint8_t>(w >> 8);
    auto a3 = static_cast<std::uint8_t>(w);
    return word(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9),
                gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13),
                gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11),
                gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
}

std::uint32_t subWord(std::uint32_t w)
{
    return word(sm_S[w >> 24], sm_S[(w >> 16) & 0xff], sm_S[(w >> 8) & 0xff],
                sm_S[w & 0xff]);
}

std::uint32_t load(const char* p)
{
    // The bytes are read through unsigned char so that bytes above 0x7f do not sign-extend into
    // the higher bits.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return word(b[0], b[1], b[2], b[3]);
}

void store(std::uint32_t w, char* p)
{
    p[0] = static_cast<char>(w >> 24);
    p[1] = static_cast<char>(w >> 16);
    p[2] = static_cast<char>(w >> 8);
    p[3] = static_cast<char>(w);
}

// Row shifts of the Rijndael proposal.
template <int Nb>
constexpr std::array<int, 4> kShift = {0, 1, 2, 3};
// Only the 8-column block uses different offsets; 4 and 6 columns share 1, 2, 3.
template <>
constexpr std::array<int, 4> kShift<8> = {0, 1, 3, 4};

bool validLength(int n)
{
    return n == 16 || n == 24 || n == 32;
}

} // namespace

AES::AES() = default;

AES::~AES()
{
    wipe();
}

void AES::wipe()
{
    // explicit_bzero cannot be dropped as a dead store, as a plain memset just before destruction
    // could be.
    explicit_bzero(enc_round_keys, sizeof(enc_round_keys));
    explicit_bzero(dec_round_keys, sizeof(dec_round_keys));
    explicit_bzero(initial_chain, sizeof(initial_chain));
    explicit_bzero(chain, sizeof(chain));
    explicit_bzero(key_words, sizeof(key_words));
    explicit_bzero(temp_words, sizeof(temp_words));
    explicit_bzero(state_words, sizeof(state_words));
}

void AES::MakeKey(char const* key, char const* chainBlock, int keyLength,
                  int blockSize)
{
    // A rejected call returns before touching any member, so an earlier key stays usable and
    // key_ready keeps its value.
    if (key == nullptr || !validLength(keyLength) || !validLength(blockSize))
    {
        return;
    }
    key_length = keyLength;
    block_size = blockSize;
    // The buffer is zeroed first so that, with a 16- or 24-byte block, its unused tail is zero;
    // only block_size bytes are read from chainBlock.
    std::memset(initial_chain, 0, sizeof(initial_chain));
    if (chainBlock != nullptr)
    {
        std::memcpy(initial_chain, chainBlock, block_size);
    }
    std::memcpy(chain, initial_chain, sizeof(chain));
    // The round count follows the larger of key and block: 16 gives 10, 24 gives 12 and 32 gives
    // 14, so a 16-byte key with a 32-byte block also gets 14.
    rounds = (key_length > block_size ? key_length : block_size) / 4 + 6;
    expandKey(key);
    key_ready = true;
}

void AES::expandKey(char const* key)
{
    const int nk = key_length / 4;
    const int nb = block_size / 4;
    // This is the total number of round-key words: a 16-byte block and key give 4 × 11 = 44.
    const int total = nb * (rounds + 1);

    for (int i = 0; i < nk; ++i)
    {
        key_words[i] = load(key + 4 * i);
    }
    // Words are produced nk at a time in key_words and laid out over the
    // round keys column by column.
    int produced = 0;
    int rconIndex = 0;
    for (;;)
    {
        for (int i = 0; i < nk && produced < total; ++i, ++produced)
        {
            // Word n goes to round n / nb, column n % nb; with nb = 4, word 5 is round 1, column
            // 1.
            enc_round_keys[produced / nb][produced % nb] = key_words[i];
        }
        // The loop stops as soon as enough words exist, so the last batch may be partial and no
        // further rcon entry is used.
        if (produced >= total)
        {
            break;
        }
        std::uint32_t last = key_words[nk - 1];
        // The first word of the next batch rotates the last word left by one byte, substitutes it,
        // adds the round constant in the top byte, and xors the result into the word nk positions
        // back.
        key_words[0] ^= subWord((last << 8) | (last >> 24)) ^
                        (std::uint32_t{sm_rcon[rconIndex++]} << 24);
        for (int i = 1; i < nk; ++i)
        {
            std::uint32_t prev = key_words[i - 1];
            // Each further word adds its predecessor; only 32-byte keys substitute the predecessor
            // at position 4.
            key_words[i] ^= (nk == 8 && i == 4) ? subWord(prev) : prev;
        }
    }

    // Equivalent inverse cipher: reversed order, InvMixColumns on the inner
    // rounds.
    for (int r = 0; r <= rounds; ++r)
    {
        for (int c = 0; c < nb; ++c)
        {
            // Decryption round r uses encryption round rounds - r. The first and last keys are
            // left as they are, because they are added outside any InvMixColumns.
            std::uint32_t w = enc_round_keys[rounds - r][c];
            dec_round_keys[r][c] =
                (r == 0 || r == rounds) ? w : invMixColumn(w);
        }
    }
    // key_words still holds the last schedule words derived from the key, so it is cleared once
    // the round keys are built.
    explicit_bzero(key_words, sizeof(key_words));
}

template <int Nb>
void AES::encryptRounds(char const* in, char* result)
{
    constexpr auto sh = kShift<Nb>;
    std::uint32_t* s = state_words;
    std::uint32_t* t = temp_words;
    for (int c = 0; c < Nb; ++c)
    {
        s[c] = load(in + 4 * c) ^ enc_round_keys[0][c];
    }
    for (int r = 1; r < rounds; ++r)
    {
        for (int c = 0; c < Nb; ++c)
        {
            // Column c takes its row-r byte from column c + shift. With Nb = 4, column 0 reads
            // from columns 0, 1, 2, 3 and column 3 from 3, 0, 1, 2, which folds ShiftRows into the
            // lookups.
            t[c] = kEnc[0][s[c] >> 24] ^
                   kEnc[1][(s[(c + sh[1]) % Nb] >> 16) & 0xff] ^
                   kEnc[2][(s[(c + sh[2]) % Nb] >> 8) & 0xff] ^
                   kEnc[3][s[(c + sh[3]) % Nb] & 0xff] ^ enc_round_keys[r][c];
        }
        // t is built from all of s before s is replaced; writing s in place would feed
        // already-changed columns into the later ones.
        std::memcpy(s, t, Nb * sizeof(std::uint32_t));
    }
    for (int c = 0; c < Nb; ++c)
    {
        // The last round has no MixColumns, so it uses plain S-box bytes with the same shifts
        // before the final key.
        std::uint32_t w =
            word(sm_S[s[c] >> 24], sm_S[(s[(c + sh[1]) % Nb] >> 16) & 0xff],
                 sm_S[(s[(c + sh[2]) % Nb] >> 8) & 0xff],
                 sm_S[s[(c + sh[3]) % Nb] & 0xff]);
        store(w ^ enc_round_keys[rounds][c], result + 4 * c);
    }
}

template <int Nb>
void AES::decryptRounds(char const* in, char* result)
{
    constexpr auto sh = kShift<Nb>;
    std::uint32_t* s = state_words;
    std::uint32_t* t = temp_words;
    for (int c = 0; c < Nb; ++c)
    {
        s[c] = load(in + 4 * c) ^ dec_round_keys[0][c];
    }
    for (int r = 1; r < rounds; ++r)
    {
        for (int c = 0; c < Nb; ++c)
        {
            // The inverse shifts run the other way, c + Nb - shift: with Nb = 4, column 0 reads
            // row 1 from column 3.
            t[c] = kDec[0][s[c] >> 24] ^
                   kDec[1][(s[(c + Nb - sh[1]) % Nb] >> 16) & 0xff] ^
                   kDec[2][(s[(c + Nb - sh[2]) % Nb] >> 8) & 0xff] ^
                   kDec[3][s[(c + Nb - sh[3]) % Nb] & 0xff] ^
                   dec_round_keys[r][c];
        }
        std::memcpy(s, t, Nb * sizeof(std::uint32_t));
    }
    for (int c = 0; c < Nb; ++c)
    {
        std::uint32_t w = word(sm_Si[s[c] >> 24],
                               sm_Si[(s[(c + Nb - sh[1]) % Nb] >> 16) & 0xff],
                               sm_Si[(s[(c + Nb - sh[2]) % Nb] >> 8) & 0xff],
                               sm_Si[s[(c + Nb - sh[3]) % Nb] & 0xff]);
        store(w ^ dec_round_keys[rounds][c], result + 4 * c);
    }
}

void AES::DefEncryptBlock(char const* in, char* result)
{
    if (key_ready)
    {
        // This runs 4 columns whatever block_size is; without a key, result is left untouched.
        encryptRounds<4>(in, result);
    }
}

void AES::DefDecryptBlock(char const* in, char* result)
{
    if (key_ready)
    {
        decryptRounds<4>(in, result);
    }
}

void AES::EncryptBlock(char const* in, char* result)
{
    if (!key_ready)
    {
        return;
    }
    switch (block_size)
    {
        case 16:
            DefEncryptBlock(in, result);
            break;
        case 24:
            encryptRounds<6>(in, result);
            break;
        // The default case covers 32, the only other size MakeKey lets through.
        default:
            encryptRounds<8>(in, result);
            break;
    }
}

void AES::DecryptBlock(char const* in, char* result)
{
    if (!key_ready)
    {
        return;
    }
    switch (block_size)
    {
        case 16:
            DefDecryptBlock(in, result);
            break;
        case 24:
            decryptRounds<6>(in, result);
            break;
        default:
            decryptRounds<8>(in, result);
            break;
    }
}

void AES::Xor(char* buffer, char const* data)
{
    // The loop runs over block_size bytes, so both pointers must reach that far.
    for (int i = 0; i < block_size; ++i)
    {
        buffer[i] = static_cast<char>(buffer[i] ^ data[i]);
    }
}

void AES::Encrypt(char const* in, char* result, unsigned int length, int mode)
{
    // An invalid call returns without writing result or moving the chain.
    if (!key_ready || length == 0 ||
        length % static_cast<unsigned>(block_size) != 0)
    {
        return;
    }
    auto* ch = reinterpret_cast<char*>(chain);
    // The buffer is sized for the largest block, 32 bytes.
    char block[32];
    for (unsigned int off = 0; off < length; off += block_size)
    {
        const char* src = in + off;
        char* dst = result + off;
        switch (mode)
        {
            case CBC:
                // CBC xors the plain text into the chain, encrypts the chain into the output, and
                // the cipher block becomes the next chain.
                Xor(ch, src);
                EncryptBlock(ch, dst);
                std::memcpy(ch, dst, block_size);
                break;
            case CFB:
                // CFB encrypts the chain and xors in the plain text; the cipher block is both the
                // output and the next chain.
                EncryptBlock(ch, block);
                Xor(block, src);
                std::memcpy(dst, block, block_size);
                std::memcpy(ch, block, block_size);
                break;
            default:
                // ECB neither reads nor changes the chain.
                EncryptBlock(src, dst);
                break;
        }
    }
    // This clears the keystream copy left on the stack.
    explicit_bzero(block, sizeof(block));
}

void AES::Decrypt(char const* in, char* result, unsigned int length, int mode)
{
    if (!key_ready || length == 0 ||
        length % static_cast<unsigned>(block_size) != 0)
    {
        return;
    }
    auto* ch = reinterpret_cast<char*>(chain);
    char block[32];
    char saved[32];
    for (unsigned int off = 0; off < length; off += block_size)
    {
        // `in` and `result` may be one buffer: keep the input block first.
        std::memcpy(saved, in + off, block_size);
        char* dst = result + off;
        switch (mode)
        {
            case CBC:
                // CBC decrypts the saved cipher block and xors in the previous chain; only then is
                // the chain replaced by that cipher block.
                DecryptBlock(saved, block);
                Xor(block, ch);
                std::memcpy(dst, block, block_size);
                std::memcpy(ch, saved, block_size);
                break;
            case CFB:
                // CFB decrypts with the forward cipher as well: the keystream comes from
                // encrypting the chain, exactly as during encryption.
                EncryptBlock(ch, block);
                Xor(block, saved);
                std::memcpy(dst, block, block_size);
                std::memcpy(ch, saved, block_size);
                break;
            default:
                DecryptBlock(saved, dst);
                break;
        }
    }
    explicit_bzero(block, sizeof(block));
    explicit_bzero(saved, sizeof(saved));
}

} // namespace tarnel::security
