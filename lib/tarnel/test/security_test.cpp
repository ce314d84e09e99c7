/*
 * Tests the tarnel security functions against what they must produce and refuse: AES-256-CBC
 * envelopes, HMAC-SHA256 digests of data and files, RSA and EC signatures, and redundant copies of
 * a file with their digests. Each test runs in the SecurityTest fixture, which gives the library a
 * temporary root with a working /dev/random and sends its log lines to a file that tests match
 * with HasSubstr. Results are read through return codes, out-lengths and sentinel values (9 or 99)
 * that show whether an out-parameter was written. Envelopes are opened independently with plain
 * EVP, and digests are checked against fixed vectors, so the library is not only compared with
 * itself.
 */
#include "tarnel/security.h"
#include "testbench/child.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

using testbench::readFile;
using testbench::writeFile;

namespace
{

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Turns a string of hex digit pairs into bytes, two digits per byte. An odd final digit is dropped
// because the loop needs both characters of a pair.
Bytes unhex(const std::string& h)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    {
        // std::stoi with base 16 reads one pair, so "1f" becomes 31.
        out.push_back(
            static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes each byte as two lowercase hex digits, high nibble first, so the bytes 0x01 0x00 give
// "0100". This is the form the expected digests and envelope headers are compared in.
std::string hex(const uint8_t* p, std::size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
    {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// A temporary root whose /dev/random is the system's, and a log capture.
class SecurityTest : public ::testing::Test
{
protected:
    // Builds the fixture in member order: root and dir exist before logPath is derived from dir.
    SecurityTest()
    {
        testbench::makeDirs(root.at("/dev"));
        // The library's random source is looked up inside the temporary root (the log checks below
        // name root.at("/dev/random")), so without this link every encryption would fail for want
        // of random bytes.
        EXPECT_EQ(symlink("/dev/urandom", root.at("/dev/random").c_str()), 0);
        // Points the library's log capture at a file in dir, so logged() sees every line written
        // during this test.
        setenv("TARNEL_LOG_CAPTURE", logPath.c_str(), 1);
    }
    ~SecurityTest() override
    {
        // Clears the variable so a later test does not write into this test's removed directory.
        unsetenv("TARNEL_LOG_CAPTURE");
    }

    // Reads the whole capture so far. Tests that need only one call's lines remove logPath first.
    std::string logged() const
    {
        return readFile(logPath);
    }
    // Gives a path inside the test's own temporary directory, which is separate from the temporary
    // root.
    std::string file(const std::string& name) const
    {
        return dir.path() + "/" + name;
    }

    // Declared before logPath: members are built in declaration order, and logPath reads
    // dir.path().
    testbench::TempRoot root;
    testbench::TempDir dir;
    // Derived from dir, so it must stay declared after dir.
    std::string logPath = dir.path() + "/log";
    // 32 bytes, 0x00 through 0x1f, the key length AES-256 needs.
    const Bytes key = unhex("000102030405060708090a0b0c0d0e0f"
                            "101112131415161718191a1b1c1d1e1f");
};

// ---- envelope ------------------------------------------------------------

Bytes openWithEvp(const Bytes& key, const Bytes& envelope)
{
    // Opens an envelope without the library. The layout it assumes is a 4-byte header, a 16-byte
    // IV at offset 4, and the CBC cipher text with padding from offset 20.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Sized to the whole envelope, which is always more than the padded plain text it can hold.
    Bytes plain(envelope.size());
    int n = 0;
    int tail = 0;
    // The chain stops at the first failing step. A wrong key or bad padding usually fails at
    // EVP_DecryptFinal_ex, and that gives an empty result.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(),
                                 envelope.data() + 4) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &n, envelope.data() + 20,
                                static_cast<int>(envelope.size() - 20)) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail) == 1;
    // Freed on both paths, before the result is looked at.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
    {
        return {};
    }
    // n bytes came from the update and tail from the final block. Together they are the unpadded
    // length.
    plain.resize(static_cast<std::size_t>(n + tail));
    return plain;
}

// Lengths around the 16-byte block size: 0, 15, 16 and 17 check that padding always adds between 1
// and 16 bytes.
TEST_F(SecurityTest, EnvelopeOpensWithPlainEvpAndRoundTrips)
{
    for (unsigned len : {0u, 1u, 15u, 16u, 17u, 100u})
    {
        SCOPED_TRACE(len);
        Bytes plain(len);
        for (unsigned i = 0; i < len; ++i)
        {
            // Non-zero bytes that differ from one another, so a shifted or truncated result cannot
            // match.
            plain[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        // Header and IV (20 bytes) plus the padded text. PKCS#7 always adds a block when the
        // length is a multiple of 16, so 0 gives 36, 15 gives 36, 16 gives 52 and 17 gives 52.
        Bytes envelope(20 + 16 * (len / 16 + 1));
        // Goes in as the capacity and comes back as the envelope length.
        unsigned envLen = static_cast<unsigned>(envelope.size());
        ASSERT_EQ(encrypt_data(key.data(), plain.data(), len, envelope.data(),
                               &envLen),
                  0);
        EXPECT_EQ(envLen, envelope.size());
        // The header's four bytes read 01 00 00 00.
        EXPECT_EQ(hex(envelope.data(), 4), "01000000");
        // The IV comes from the random source, so an all-zero IV would show it was never filled.
        EXPECT_NE(Bytes(envelope.begin() + 4, envelope.begin() + 20),
                  Bytes(16, 0));
        // Proves the format, not just the library's own round trip.
        EXPECT_EQ(openWithEvp(key, envelope), plain);

        Bytes back(len);
        // Capacity equal to the plain length is enough on the way back.
        unsigned backLen = len;
        ASSERT_EQ(decrypt_data(key.data(), envelope.data(), envLen, back.data(),
                               &backLen),
                  0);
        EXPECT_EQ(backLen, len);
        EXPECT_EQ(back, plain);
    }
}

// Sixteen bytes of plain text need 20 + 32 = 52 bytes. The log shows the capacity given and the
// size needed.
TEST_F(SecurityTest, EnvelopeNeedsRoomForAWholePaddingBlock)
{
    Bytes plain(16, 'a');
    Bytes out(52);
    unsigned cap = 51;
    // One byte short fails before anything is written, even though out really holds 52.
    EXPECT_EQ(encrypt_data(key.data(), plain.data(), 16, out.data(), &cap), -1);
    EXPECT_THAT(logged(), HasSubstr("Cipher data buffer too small [51, 52]."));
    cap = 52;
    EXPECT_EQ(encrypt_data(key.data(), plain.data(), 16, out.data(), &cap), 0);
    EXPECT_EQ(cap, 52u);
}

// The IV needs 16 random bytes. A random file of only 5 bytes makes generate_random fail, and so
// encrypt_data fails.
TEST_F(SecurityTest, ShortRandomSourceFailsTheEncryption)
{
    // Replaces the fixture's symlink with a short regular file in the same place.
    ASSERT_EQ(unlink(root.at("/dev/random").c_str()), 0);
    writeFile(root.at("/dev/random"), "12345");
    uint8_t buf[16];
    EXPECT_EQ(generate_random(buf, sizeof(buf)), -1);
    EXPECT_THAT(logged(), HasSubstr("Data not enough [5, 16]."));

    Bytes plain(4, 'x');
    Bytes out(64);
    unsigned cap = 64;
    EXPECT_EQ(encrypt_data(key.data(), plain.data(), 4, out.data(), &cap), -1);
    // A failed encryption leaves the capacity as it was given.
    EXPECT_EQ(cap, 64u);

    // With no random file at all, the open itself fails and is logged with the full path.
    ASSERT_EQ(unlink(root.at("/dev/random").c_str()), 0);
    EXPECT_EQ(generate_random(buf, sizeof(buf)), -1);
    EXPECT_THAT(logged(),
                HasSubstr("Open " + root.at("/dev/random") + " failed."));
}

TEST_F(SecurityTest, DecryptRefusesBadLengthsAndKeys)
{
    // A fixed vector makes the envelope the same in every run: a wrong key
    // is caught only by the padding check, which a random envelope passes
    // now and then (about one time in 256).
    ASSERT_EQ(unlink(root.at("/dev/random").c_str()), 0);
    // Exactly 16 bytes, one IV's worth, so the envelope is the same in every run.
    writeFile(root.at("/dev/random"), "fixed vector 16b");
    Bytes plain(40, 'p');
    // Buffer and capacity of 84 are more than needed. By the size rule above, 40 bytes encrypt to
    // 20 + 48 = 68.
    Bytes envelope(84);
    unsigned envLen = 84;
    ASSERT_EQ(
        encrypt_data(key.data(), plain.data(), 40, envelope.data(), &envLen),
        0);
    Bytes out(200);
    // None of these lengths is a valid envelope. 0 and 20 hold no cipher text, and 35, 37 and 83
    // leave 15, 17 and 63 bytes after the header, none of them a multiple of 16.
    for (unsigned len : {0u, 20u, 35u, 37u, 83u})
    {
        unsigned cap = 200;
        EXPECT_EQ(
            decrypt_data(key.data(), envelope.data(), len, out.data(), &cap),
            -1)
            << len;
    }

    // Flips one bit of the first key byte. The envelope is unchanged, so only the key differs.
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    unsigned cap = 200;
    EXPECT_EQ(decrypt_data(otherKey.data(), envelope.data(), envLen, out.data(),
                           &cap),
              -1);
    EXPECT_THAT(logged(), HasSubstr("Decrypt update failed."));

    // The length is only given back: whatever `*out_len` held on entry, the
    // plain text goes into `out`, which holds the envelope less its header.
    for (unsigned entry : {0u, 39u, 40u, 0xffffffffu})
    {
        SCOPED_TRACE(entry);
        // The room is the cipher text length, 68 − 20 = 48 bytes, filled with 0xee so any byte
        // written past the 40 plain bytes would show.
        Bytes room(envLen - 20, 0xee);
        cap = entry;
        EXPECT_EQ(decrypt_data(key.data(), envelope.data(), envLen, room.data(),
                               &cap),
                  0);
        EXPECT_EQ(cap, 40u);
        EXPECT_EQ(Bytes(room.begin(), room.begin() + 40), plain);
        // The last 8 bytes must stay 0xee: padding is never copied out.
        EXPECT_EQ(Bytes(room.begin() + 40, room.end()),
                  Bytes(envLen - 20 - 40, 0xee));
    }
    // A null output buffer is refused. cap keeps whatever the last loop pass left in it.
    EXPECT_EQ(decrypt_data(key.data(), envelope.data(), envLen, nullptr, &cap),
              -1);
}

// ---- HMAC digests ----------------------------------------------------------

struct HmacVector
{
    // Passed as a C string, so a key holding a zero byte would be cut short. That is why the cases
    // with such keys are left out.
    std::string key;
    std::string data;
    // Expected digest as lowercase hex.
    const char* mac;
};

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (keys without zero bytes).
TEST_F(SecurityTest, HmacSha256MatchesRfc4231)
{
    // The fourth case's key: the 25 bytes 0x01 through 0x19.
    Bytes k4;
    for (int i = 1; i <= 25; ++i)
    {
        k4.push_back(static_cast<uint8_t>(i));
    }
    const std::vector<HmacVector> vectors = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(k4.begin(), k4.end()), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger "
         "than block-size data. The key needs to be hashed before being "
         "used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const HmacVector& v : vectors)
    {
        uint8_t mac[32];
        // In: room for 32 bytes. Out: the digest length written.
        size_t macLen = sizeof(mac);
        ASSERT_EQ(digest_data(v.key.c_str(), v.data.data(),
                              static_cast<int>(v.data.size()), mac, &macLen),
                  0);
        EXPECT_EQ(hex(mac, macLen), v.mac);

        // The same through a file and through the verifiers.
        writeFile(file("data"), v.data);
        // Reset because the last call overwrote it with the digest length.
        macLen = sizeof(mac);
        ASSERT_EQ(
            digest_file(v.key.c_str(), file("data").c_str(), mac, &macLen), 0);
        EXPECT_EQ(hex(mac, macLen), v.mac);
        // A sentinel: only a written result turns it into 1 or 0.
        uint8_t equal = 9;
        EXPECT_EQ(verify_digest_file(v.key.c_str(), file("data").c_str(), mac,
                                     32, &equal),
                  0);
        EXPECT_EQ(equal, 1);
        // One flipped bit in the last byte must make the digest unequal while the call still
        // succeeds.
        mac[31] ^= 1;
        EXPECT_EQ(verify_digest_data(v.key.c_str(), v.data.data(),
                                     static_cast<int>(v.data.size()), mac, 32,
                                     &equal),
                  0);
        EXPECT_EQ(equal, 0);
    }
}

TEST_F(SecurityTest, DigestVerifyRefusesOtherLengthsAndMissingFiles)
{
    // All-zero MAC; its value does not matter because the length check fails first.
    uint8_t mac[32] = {};
    uint8_t equal = 9;
    // Only a 32-byte digest is compared. Given 20, the call fails and leaves equal untouched.
    EXPECT_EQ(verify_digest_data("k", "abc", 3, mac, 20, &equal), -1);
    EXPECT_THAT(logged(), HasSubstr("Digest length not equ."));
    EXPECT_EQ(equal, 9);

    size_t macLen = sizeof(mac);
    // A missing file is an error, not the digest of empty content.
    EXPECT_EQ(digest_file("k", file("missing").c_str(), mac, &macLen), -1);
    EXPECT_EQ(verify_digest_file("k", file("missing").c_str(), mac, 32, &equal),
              -1);
    EXPECT_THAT(logged(), HasSubstr("Open " + file("missing") + " failed."));
}

// What stands at a path in place of a file to digest, sign or verify, of
// a key file, or of a redundant file or its digest: refused with its
// reason, never waited on (a FIFO without a writer) or read without end
// (the zero device), and left as it is. A digest file is read with the
// bound of its 32 bytes: one byte more and it is no digest.
TEST_F(SecurityTest, WhatIsNoFileIsRefusedWithoutBlocking)
{
    // Each row names a thing that is no regular file and the reason the library logs for it. Rows
    // with no thing only run the redundant-digest part below.
    for (const auto& row : testbench::refusedFiles(32))
    {
        SCOPED_TRACE(row.name);
        // Builds the log line the library writes for a refused path.
        auto refused = [&](const std::string& path) {
            return HasSubstr("File " + path + " refused: " + row.reason + ".");
        };
        if (row.thing)
        {
            const std::string path = file(row.name);
            testbench::placeRefusedFile(path, row);
            // Kept so the end of the block can check that the thing was not replaced or turned
            // into a file.
            const auto kind = std::filesystem::symlink_status(path).type();

            uint8_t mac[32];
            size_t macLen = sizeof(mac);
            uint8_t equal = 9;
            // The fixture has no private.pem or public.pem, but the log checks show the data path
            // is refused first.
            EXPECT_EQ(digest_file("k", path.c_str(), mac, &macLen), -1);
            EXPECT_EQ(verify_digest_file("k", path.c_str(), mac, 32, &equal),
                      -1);
            uint8_t sig[512];
            size_t sigLen = sizeof(sig);
            EXPECT_EQ(signature_file(path.c_str(), file("private.pem").c_str(),
                                     sig, &sigLen),
                      -1);
            EXPECT_EQ(verify_signature_file(path.c_str(),
                                            file("public.pem").c_str(), sig, 32,
                                            &equal),
                      -1);
            // Still 9: no refused input writes a verdict.
            EXPECT_EQ(equal, 9);
            EXPECT_THAT(logged(), refused(path));
            EXPECT_THAT(logged(), HasSubstr("Open " + path + " failed."));

            // As a key file.
            std::filesystem::remove(logPath);
            EXPECT_EQ(signature_data("a", 1, path.c_str(), sig, &sigLen), -1);
            EXPECT_THAT(logged(), refused(path));
            EXPECT_THAT(logged(), HasSubstr("Create bio new file failed."));

            // As a redundant file: no copy and no digest beside it.
            EXPECT_EQ(redundancy_file(path.c_str(), nullptr), 0);
            EXPECT_THAT(logged(), HasSubstr("Read " + path + " failed."));
            EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
            EXPECT_FALSE(std::filesystem::exists(path + ".dgst"));
            EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
        }

        // As the digest of a redundant file: that copy is not valid, and
        // the other restores the file.
        const std::string conf = file(std::string("conf-") + row.name);
        writeFile(conf, "original");
        // Makes conf.bak and both .dgst files while everything is a regular file.
        ASSERT_EQ(redundancy_file(conf.c_str(), nullptr), 0);
        // Puts the refused thing where the main digest was.
        testbench::placeRefusedFile(conf + ".dgst", row);
        writeFile(conf, "changed");
        int result = 99;
        EXPECT_EQ(redundancy_check(conf.c_str(), nullptr, &result), 0);
        // The main digest cannot be read and the file has changed, so result 2 restores the file
        // from the backup.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(readFile(conf), "original");
        if (row.thing)
        {
            // A longer digest file is read for its first 32 bytes, which
            // here are no digest of the file.
            EXPECT_THAT(logged(), refused(conf + ".dgst"));
        }
    }
}

// A file of any size is taken: 64 MiB and a byte, sparse beyond its head.
class LargeFile
{
public:
    // Writes a small head, then extends the file with zeros. The file is sparse, so it uses little
    // disk.
    explicit LargeFile(const std::string& path) : path_(path)
    {
        writeFile(path_, "large data");
        std::filesystem::resize_file(path_, size());
    }
    static std::size_t size()
    {
        // 64 MiB plus one byte, 67108865, so the size is not a whole number of any power-of-two
        // piece size.
        return (std::size_t{64} << 20) + 1;
    }
    // The same content in memory.
    static std::string content()
    {
        // The same bytes as the file: the head and then zeros to size().
        std::string data = "large data";
        data.resize(size(), '\0');
        return data;
    }
    const char* path() const
    {
        return path_.c_str();
    }

private:
    std::string path_;
};

// A large file is digested in pieces and copied whole by the redundancy
// functions.
TEST_F(SecurityTest, LargeFilesAreDigestedAndCopiedWhole)
{
    const LargeFile large(file("large"));
    const std::string data = LargeFile::content();
    uint8_t expected[32];
    size_t expectedLen = sizeof(expected);
    // A null key selects the default key, both here and for the file digest, so the two must
    // match. The size still fits in an int.
    ASSERT_EQ(digest_data(nullptr, data.data(), static_cast<int>(data.size()),
                          expected, &expectedLen),
              0);
    uint8_t mac[32];
    size_t macLen = sizeof(mac);
    ASSERT_EQ(digest_file(nullptr, large.path(), mac, &macLen), 0);
    EXPECT_EQ(hex(mac, macLen), hex(expected, expectedLen));
    uint8_t equal = 9;
    EXPECT_EQ(verify_digest_file(nullptr, large.path(), expected, 32, &equal),
              0);
    EXPECT_EQ(equal, 1);

    // With no backup path given, the copy goes to the file's path plus ".bak", as the next line
    // reads it.
    ASSERT_EQ(redundancy_file(large.path(), nullptr), 0);
    const std::string backup = file("large.bak");
    EXPECT_EQ(std::filesystem::file_size(backup), LargeFile::size());
    // The backup's digest file holds the raw 32 bytes of the data's digest.
    EXPECT_EQ(readFile(backup + ".dgst"),
              std::string(reinterpret_cast<char*>(expected), 32));
    int result = 99;
    // Both copies and digests agree, so result 0 means nothing needs repair.
    EXPECT_EQ(redundancy_check(large.path(), nullptr, &result), 0);
    EXPECT_EQ(result, 0);
}

// The redundancy copies are made in pieces too: a process that has no
// room for the file's content in memory still copies it whole, and repairs
// a changed backup with it.
TEST_F(SecurityTest, RedundancyCopiesInPiecesWithinLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address-space limit below would make sanitizer startup or allocation fail, so the test
    // is skipped under ASan.
    GTEST_SKIP() << "ASan's shadow memory does not fit an address-space limit";
#else
    const LargeFile large(file("large"));
    const std::string backup = file("large.bak");
    // Runs in a child process so the memory limit does not reach the rest of the test run.
    testbench::runInChild([&] {
        // Room for what the process holds now and a little more, far from
        // the file's 64 MiB.
        std::size_t pages = 0;
        // The first field of statm is the process's total size in pages.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
        // The current size plus 16 MiB is far below what holding the 64 MiB content would need, so
        // the copy only succeeds if it is done in pieces.
        limit.rlim_cur =
            pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) +
            (std::size_t{16} << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);

        ASSERT_EQ(redundancy_file(large.path(), nullptr), 0);
        // The backup is changed in the child, so the check must repair it from the main file.
        writeFile(backup, "changed");
        int result = 99;
        EXPECT_EQ(redundancy_check(large.path(), nullptr, &result), 0);
        // Result 1: the backup was restored from the file.
        EXPECT_EQ(result, 1);
    });
    // Read in the parent, outside the limit, to check that the repaired backup is whole.
    EXPECT_EQ(readFile(backup), LargeFile::content());
    EXPECT_EQ(readFile(backup + ".dgst"),
              readFile(std::string(large.path()) + ".dgst"));
    int result = 99;
    EXPECT_EQ(redundancy_check(large.path(), nullptr, &result), 0);
    EXPECT_EQ(result, 0);
#endif
}

TEST_F(SecurityTest, DefaultKeyIsTheBuildDefaultUntilARootOnlyFileSetsIt)
{
    const std::string data = "payload";
    // Digests the payload with a given key and returns the hex. A null key means the default.
    auto macWith = [&](const char* key) {
        uint8_t mac[32];
        size_t macLen = sizeof(mac);
        EXPECT_EQ(digest_data(key, data.data(), static_cast<int>(data.size()),
                              mac, &macLen),
                  0);
        return hex(mac, macLen);
    };
    // With no key file in the temporary root, a null key behaves like the build's default key.
    EXPECT_EQ(macWith(nullptr), macWith(TARNEL_TEST_HMAC_DEFAULT_KEY));

    const std::string keyFile = root.at("/etc/default/tarnel/hmac_key");
    writeFile(keyFile, "abcdefghij\n");
    // Readable by others, so the library refuses it and the digest fails instead of falling back
    // to the default.
    ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
    uint8_t mac[32];
    size_t macLen = sizeof(mac);
    EXPECT_EQ(digest_data(nullptr, "x", 1, mac, &macLen), -1);
    EXPECT_THAT(logged(), HasSubstr("is not root-only."));

    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
    // The file is owned by whoever wrote it. Only a run as root can make it root-owned, so a
    // non-root run stops here.
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a root-owned key file needs root";
    }
    // The first line, without its newline, is now the key.
    EXPECT_EQ(macWith(nullptr), macWith("abcdefghij"));

    // The first line is the key, whatever its length and whatever follows.
    const std::string longKey(300, 'k');
    const std::string lines(1000, '\n');
    struct KeyFile
    {
        std::string content;
        std::string key;
    };
    // A 300-byte key has no newline. A key followed by "\r\n" loses the carriage return as well. A
    // key followed by 1000 empty lines ignores all that comes after.
    for (const auto& c : std::vector<KeyFile>{
             {longKey, longKey},
             {longKey + "\r\nsecond line", longKey},
             {"abcdefghij\n" + lines + "more", "abcdefghij"},
         })
    {
        SCOPED_TRACE(c.content.size());
        writeFile(keyFile, c.content);
        EXPECT_EQ(macWith(nullptr), macWith(c.key.c_str()));
    }
}

// A default key file that is no file fails the digest without a key, never
// waiting on a FIFO or following a link to a device.
TEST_F(SecurityTest, DefaultKeyFileThatIsNoFileIsRefused)
{
    using testbench::NotAFile;
    // The key file's path inside the temporary root, the place the library reads it from.
    const std::string keyFile = root.at("/etc/default/tarnel/hmac_key");
    testbench::makeDirs(root.at("/etc/default/tarnel"));
    struct Case
    {
        NotAFile thing;
        std::string line;
    };
    // A directory and a FIFO fail the root-only check. The zero device passes it but fails to open
    // as a key file. In no case is a key read.
    for (const auto& c : std::vector<Case>{
             {NotAFile::directory,
              "Key file " + keyFile + " is not root-only."},
             {NotAFile::fifo, "Key file " + keyFile + " is not root-only."},
             {NotAFile::zeroDevice, "Open " + keyFile + " failed."}})
    {
        SCOPED_TRACE(c.line);
        // Removes the previous case's thing so a new one can be made at the same path.
        std::filesystem::remove(keyFile);
        testbench::makeNotAFile(keyFile, c.thing);
        // Cleared so the match comes from this iteration's call alone.
        std::filesystem::remove(logPath);
        uint8_t mac[32];
        size_t macLen = sizeof(mac);
        EXPECT_EQ(digest_data(nullptr, "x", 1, mac, &macLen), -1);
        EXPECT_THAT(logged(), HasSubstr(c.line));
    }
}

// ---- signatures ------------------------------------------------------------

class SignatureTest :
    public SecurityTest,
    public ::testing::WithParamInterface<const char*>
{
protected:
    // Runs after the fixture's constructor, so dir exists. It writes a fresh key pair as
    // unencrypted PEM: RSA-2048 or EC P-256, by the test's parameter.
    void SetUp() override
    {
        EVP_PKEY* key =
            std::string(GetParam()) == "RSA"
                ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        // ASSERT in SetUp ends the test before any key file is used.
        ASSERT_NE(key, nullptr);
        BIO* priv = BIO_new_file(file("private.pem").c_str(), "w");
        BIO* pub = BIO_new_file(file("public.pem").c_str(), "w");
        ASSERT_EQ(PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0,
                                           nullptr, nullptr),
                  1);
        ASSERT_EQ(PEM_write_bio_PUBKEY(pub, key), 1);
        BIO_free(priv);
        BIO_free(pub);
        // The key is freed only after both files are written and their handles closed.
        EVP_PKEY_free(key);
    }
};

TEST_P(SignatureTest, SignedDataAndFilesVerify)
{
    // 5000 bytes take five 1024-byte pieces, the last one partial.
    std::string data(5000, 'd'); // several 1024-byte pieces
    // Puts a distinct byte in a late piece, so a file signer that read only its first piece would
    // give a signature that fits other content.
    data[4000] = 'X';
    writeFile(file("data"), data);

    // 512 bytes hold an RSA-2048 signature (256) or an EC one (up to 72).
    uint8_t sig[512];
    size_t sigLen = sizeof(sig);
    ASSERT_EQ(signature_data(data.data(), static_cast<int>(data.size()),
                             file("private.pem").c_str(), sig, &sigLen),
              0);
    // Signed separately. EC signatures differ between calls, so only verification compares the
    // two.
    uint8_t fileSig[512];
    size_t fileSigLen = sizeof(fileSig);
    ASSERT_EQ(signature_file(file("data").c_str(), file("private.pem").c_str(),
                             fileSig, &fileSigLen),
              0);

    uint8_t valid = 9;
    // The verifiers take the length as unsigned.
    const unsigned len = static_cast<unsigned>(sigLen);
    EXPECT_EQ(verify_signature_data(data.data(), static_cast<int>(data.size()),
                                    file("public.pem").c_str(), sig, len,
                                    &valid),
              0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(verify_signature_file(file("data").c_str(),
                                    file("public.pem").c_str(), fileSig,
                                    static_cast<unsigned>(fileSigLen), &valid),
              0);
    EXPECT_EQ(valid, 1);

    // The signature of one file does not fit another content.
    data[0] = 'e';
    // A failed check still returns 0. Only valid says the signature does not fit.
    EXPECT_EQ(verify_signature_data(data.data(), static_cast<int>(data.size()),
                                    file("public.pem").c_str(), sig, len,
                                    &valid),
              0);
    EXPECT_EQ(valid, 0);
}

TEST_P(SignatureTest, KeyAndDataFailures)
{
    uint8_t sig[512];
    size_t sigLen = sizeof(sig);
    // No such key file: opening the BIO fails.
    EXPECT_EQ(signature_data("a", 1, file("nokey.pem").c_str(), sig, &sigLen),
              -1);
    EXPECT_THAT(logged(), HasSubstr("Create bio new file failed."));

    // The file exists but holds no PEM key.
    writeFile(file("junk.pem"), "not a key\n");
    EXPECT_EQ(signature_data("a", 1, file("junk.pem").c_str(), sig, &sigLen),
              -1);
    EXPECT_THAT(logged(), HasSubstr("Read pkey failed."));

    // A private key is no public key for the verifier.
    uint8_t valid = 9;
    // A private-key PEM where a public key is needed fails the call itself, not just the verdict.
    EXPECT_EQ(verify_signature_data("a", 1, file("private.pem").c_str(), sig,
                                    32, &valid),
              -1);

    // A data file that cannot be opened is a failure, not empty content.
    EXPECT_EQ(signature_file(file("missing").c_str(),
                             file("private.pem").c_str(), sig, &sigLen),
              -1);
    EXPECT_EQ(verify_signature_file(file("missing").c_str(),
                                    file("public.pem").c_str(), sig, 32,
                                    &valid),
              -1);
    // Still 9: a file that cannot be opened writes no verdict.
    EXPECT_EQ(valid, 9);
}

// A large file is signed and verified in pieces, with key files read
// whole however much follows the key.
TEST_P(SignatureTest, LargeFilesAndKeyFilesAreTakenWhole)
{
    // 64 KiB and one byte of text after the PEM blocks. The keys must still load from files this
    // long.
    const std::string padding((std::size_t{64} << 10) + 1, '#');
    writeFile(file("long-private.pem"),
              readFile(file("private.pem")) + padding + "\n");
    writeFile(file("long-public.pem"),
              readFile(file("public.pem")) + padding + "\n");

    uint8_t sig[512];
    size_t sigLen = sizeof(sig);
    // The long private key signs.
    EXPECT_EQ(
        signature_data("a", 1, file("long-private.pem").c_str(), sig, &sigLen),
        0);

    const LargeFile large(file("large"));
    sigLen = sizeof(sig);
    ASSERT_EQ(signature_file(large.path(), file("long-private.pem").c_str(),
                             sig, &sigLen),
              0);
    const unsigned len = static_cast<unsigned>(sigLen);
    uint8_t valid = 9;
    // The long public key must verify what the long private key signed, over the whole large file.
    EXPECT_EQ(verify_signature_file(large.path(),
                                    file("long-public.pem").c_str(), sig, len,
                                    &valid),
              0);
    EXPECT_EQ(valid, 1);
    const std::string data = LargeFile::content();
    valid = 9;
    // Verifies the large file's signature over the same bytes held in memory, with the plain
    // public key. Signing a file and signing its data must agree.
    EXPECT_EQ(verify_signature_data(data.data(), static_cast<int>(data.size()),
                                    file("public.pem").c_str(), sig, len,
                                    &valid),
              0);
    EXPECT_EQ(valid, 1);
}

// Runs every SignatureTest once with an RSA key and once with an EC key.
INSTANTIATE_TEST_SUITE_P(Keys, SignatureTest, ::testing::Values("RSA", "EC"));

// ---- redundancy ------------------------------------------------------------

enum class Change
{
    None,
    Main,
    Backup,
    Both,
    // Keeps the main digest's first 16 bytes.
    MainDigestTruncated,
    MainDigestEmptied,
    // Keeps the backup digest's first 31 bytes.
    BackupDigestOneShort,
    // Appends "x" to the backup digest.
    BackupDigestPadded,
    // Appends 100 zero bytes to the main digest.
    MainDigestLonger,
    BothDigestsLonger,
    // Appends a newline to the main digest and also edits the backup.
    MainDigestLongerBackupChanged,
    // Deletes the main file.
    MainGone,
};

struct RedundancyCase
{
    const char* name;
    Change change;
    // Expected redundancy_check result: 0 both valid, 1 backup restored, 2 file restored, −1
    // neither valid.
    int result;
    const char* mainAfter;
    const char* backupAfter;
};

TEST_F(SecurityTest, RedundancyCheckOutcomes)
{
    const std::vector<RedundancyCase> cases = {
        {"untouched", Change::None, 0, "original", "original"},
        {"backup changed", Change::Backup, 1, "original", "original"},
        {"file changed", Change::Main, 2, "original", "original"},
        {"both changed", Change::Both, -1, "main edit", "backup edit"},
        // A digest file is its first 32 bytes: fewer can be no digest, what
        // follows them is not looked at.
        {"file digest cut", Change::MainDigestTruncated, 2, "original",
         "original"},
        {"file digest emptied", Change::MainDigestEmptied, 2, "original",
         "original"},
        {"backup digest of 31 bytes", Change::BackupDigestOneShort, 1,
         "original", "original"},
        {"backup digest longer", Change::BackupDigestPadded, 0, "original",
         "original"},
        {"file digest longer", Change::MainDigestLonger, 0, "original",
         "original"},
        {"both digests longer, differently", Change::BothDigestsLonger, 0,
         "original", "original"},
        {"file digest longer, backup changed",
         Change::MainDigestLongerBackupChanged, 1, "original", "original"},
        {"file removed", Change::MainGone, 2, "original", "original"},
    };
    for (const RedundancyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = file("conf");
        const std::string backup = path + ".bak";
        writeFile(path, "original");
        // Every case starts from a fresh file, backup and pair of digests, so earlier cases leave
        // nothing behind.
        ASSERT_EQ(redundancy_file(path.c_str(), nullptr), 0);
        ASSERT_EQ(readFile(backup), "original");
        // A digest file holds the raw 32-byte digest and nothing more.
        ASSERT_EQ(readFile(path + ".dgst").size(), 32u);
        ASSERT_EQ(readFile(backup + ".dgst"), readFile(path + ".dgst"));

        switch (c.change)
        {
            case Change::None:
                break;
            case Change::Main:
                writeFile(path, "main edit");
                break;
            case Change::Backup:
                writeFile(backup, "backup edit");
                break;
            case Change::Both:
                writeFile(path, "main edit");
                writeFile(backup, "backup edit");
                break;
            case Change::MainDigestTruncated:
                // Sixteen bytes are too few for a digest, so the main copy counts as invalid.
                writeFile(path + ".dgst",
                          readFile(path + ".dgst").substr(0, 16));
                break;
            case Change::MainDigestEmptied:
                writeFile(path + ".dgst", "");
                break;
            case Change::BackupDigestOneShort:
                writeFile(backup + ".dgst",
                          readFile(backup + ".dgst").substr(0, 31));
                break;
            case Change::BackupDigestPadded:
                writeFile(backup + ".dgst", readFile(backup + ".dgst") + "x");
                break;
            case Change::MainDigestLonger:
                // Only the first 32 bytes count, so the 100 extra zeros go unseen and the main
                // copy stays valid.
                writeFile(path + ".dgst",
                          readFile(path + ".dgst") + std::string(100, '\0'));
                break;
            case Change::BothDigestsLonger:
                writeFile(path + ".dgst", readFile(path + ".dgst") + "main");
                writeFile(backup + ".dgst",
                          readFile(backup + ".dgst") + "backup\n");
                break;
            case Change::MainDigestLongerBackupChanged:
                writeFile(path + ".dgst", readFile(path + ".dgst") + "\n");
                // The main copy is valid despite its longer digest, so it repairs the changed
                // backup.
                writeFile(backup, "backup edit");
                break;
            case Change::MainGone:
                // A missing main file counts as invalid and is written again from the backup.
                unlink(path.c_str());
                break;
        }
        // Taken after the change, to check that a check that repairs nothing leaves the digests
        // alone.
        const std::string mainDigest = readFile(path + ".dgst");
        const std::string backupDigest = readFile(backup + ".dgst");
        int result = 99;
        EXPECT_EQ(redundancy_check(path.c_str(), nullptr, &result), 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(readFile(path), c.mainAfter);
        EXPECT_EQ(readFile(backup), c.backupAfter);
        if (c.result == 0 || c.result == -1)
        {
            // Nothing repaired: the digest files stay as they were.
            EXPECT_EQ(readFile(path + ".dgst"), mainDigest);
            EXPECT_EQ(readFile(backup + ".dgst"), backupDigest);
        }
        // A repair copies the valid side's digest as well, so a second check finds nothing to do.
        if (c.result == 1 || c.result == 2)
        {
            EXPECT_EQ(readFile(path + ".dgst"), readFile(backup + ".dgst"));
            int again = 99;
            EXPECT_EQ(redundancy_check(path.c_str(), nullptr, &again), 0);
            EXPECT_EQ(again, 0);
        }
    }
}

TEST_F(SecurityTest, RedundancyCopiesAreReplacedWholeAndKeptPrivate)
{
    const std::string path = file("secret");
    const std::string backup = path + ".bak";
    writeFile(path, "original");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // umask 0 means the modes seen below come from the library itself and not from a restrictive
    // umask.
    const mode_t old = umask(0);
    ASSERT_EQ(redundancy_file(path.c_str(), nullptr), 0);
    umask(old);
    // The copy and the digests are no more open to others than the file.
    for (const auto& made : {backup, path + ".dgst", backup + ".dgst"})
    {
        struct stat st
        {};
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        // Every file the library makes has the original's 0600, not wider.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << made;
    }

    // A second name of the old copy keeps the old content: the copy is
    // replaced, never rewritten in place (a kill leaves it whole).
    const std::string oldCopy = file("old-copy");
    // A hard link to the backup's current inode.
    ASSERT_EQ(link(backup.c_str(), oldCopy.c_str()), 0);
    writeFile(path, "changed");
    ASSERT_EQ(redundancy_file(path.c_str(), nullptr), 0);
    EXPECT_EQ(readFile(backup), "changed");
    // The old inode still holds "original", so the backup was made as a new file and put in place,
    // not rewritten.
    EXPECT_EQ(readFile(oldCopy), "original");

    // A copy linked to a device is refused and the device left as it is.
    const std::string device = file("null");
    testbench::makeNotAFile(device, testbench::NotAFile::nullDevice);
    ASSERT_EQ(unlink(backup.c_str()), 0);
    // Makes the backup path a symlink to a null device made by the test.
    ASSERT_EQ(symlink(device.c_str(), backup.c_str()), 0);
    // Still returns 0. The refused open shows only in the log.
    ASSERT_EQ(redundancy_file(path.c_str(), nullptr), 0);
    EXPECT_THAT(logged(), ::testing::HasSubstr("Open " + backup + " failed."));
    struct stat st
    {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    // Still a character device: nothing was written over or in place of it.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SecurityTest, RedundancyCopiesWholeFilesToAGivenBackup)
{
    std::string big(10 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        // A 10 KiB byte pattern that repeats every 256 bytes and includes zero bytes, so a copy
        // that stopped at a zero byte or at a piece boundary would differ.
        big[i] = static_cast<char>(i * 31);
    }
    const std::string path = file("image");
    const std::string backup = file("elsewhere");
    writeFile(path, big);
    // A given backup path is used as it stands, and the backup's digest goes beside it as backup
    // plus ".dgst".
    ASSERT_EQ(redundancy_file(path.c_str(), backup.c_str()), 0);
    EXPECT_EQ(readFile(backup), big);

    uint8_t mac[32];
    size_t macLen = sizeof(mac);
    ASSERT_EQ(digest_file(nullptr, path.c_str(), mac, &macLen), 0);
    EXPECT_EQ(readFile(backup + ".dgst"),
              std::string(reinterpret_cast<char*>(mac), 32));

    int result = 99;
    EXPECT_EQ(redundancy_check(path.c_str(), backup.c_str(), &result), 0);
    EXPECT_EQ(result, 0);
    // With no place for the result, the check fails.
    EXPECT_EQ(redundancy_check(path.c_str(), backup.c_str(), nullptr), -1);
}

} // namespace
