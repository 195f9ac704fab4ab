#include "cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// SHA-1 from libcrypto, as upper-case hexadecimal: the independent reference.
std::string OpenSslSha1Hex(const std::string& Data)
{
    unsigned char Md[EVP_MAX_MD_SIZE];
    unsigned int Len = 0;
    if (EVP_Digest(Data.data(), Data.size(), Md, &Len, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    static const char Digits[] = "0123456789ABCDEF";
    std::string Hex;
    for (unsigned int I = 0; I < Len; ++I) {
        Hex += Digits[Md[I] >> 4];
        Hex += Digits[Md[I] & 15];
    }
    return Hex;
}

std::string RandomBytes(std::mt19937& Rng, std::size_t Size)
{
    std::uniform_int_distribution<int> Byte(0, 255);
    std::string Data(Size, '\0');
    for (auto& C : Data)
        C = static_cast<char>(Byte(Rng));
    return Data;
}

template <class HashClass>
std::string HexInChunks(const std::string& Data, std::mt19937& Rng, std::size_t MaxChunk)
{
    HashClass Hash;
    Hash.Start();
    std::uniform_int_distribution<std::size_t> Chunk(0, MaxChunk);
    std::size_t Pos = 0;
    while (Pos < Data.size()) {
        const std::size_t N = std::min(Chunk(Rng), Data.size() - Pos);
        Hash.Update(Data.data() + Pos, N);
        Pos += N;
    }
    Hash.Stop();
    return Hash.FormatDigest(TFormat_HEX());
}

const std::string Msg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

} // namespace

// Published test vectors of FIPS 180-1 (SHA-1) and of the 1993 standard (SHA-0).
TEST(CipherHash, PublishedVectors)
{
    const std::string Million(1000000, 'a');
    struct Case {
        const char* Name;
        const std::string* Text;
        const char* Sha1;
        const char* Sha0;
    };
    const std::string Abc = "abc";
    const std::string Empty;
    const Case Cases[] = {
        {"abc", &Abc, "A9993E364706816ABA3E25717850C26C9CD0D89D",
         "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880"},
        {"448-bit", &Msg448, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
         "D2516EE1ACFA5BAF33DFC1C471E438449EF134C8"},
        {"million a", &Million, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F", nullptr},
        {"empty", &Empty, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", nullptr},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ((TCipherHash::DigestString<TCipherHashAlg2, TFormat_HEX>(*C.Text)), C.Sha1)
            << C.Name;
        EXPECT_EQ(Sha1HexUpper(*C.Text), C.Sha1) << C.Name;
        if (C.Sha0) {
            EXPECT_EQ((TCipherHash::DigestString<TCipherHashAlg1, TFormat_HEX>(*C.Text)), C.Sha0)
                << C.Name;
        }
    }

    // The million letters fed 1000 at a time (the 1000-byte pieces never line up with blocks).
    TCipherHashAlg2 Hash;
    Hash.Start();
    for (int I = 0; I < 1000; ++I)
        Hash.Update(Million.data(), 1000);
    Hash.Stop();
    EXPECT_EQ(Hash.FormatDigest(TFormat_HEX()), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

// Any class derived from the SHA-0 class computes SHA-1, not only TCipherHashAlg2.
TEST(CipherHash, ClassesBelowSha0AreSha1)
{
    class TOtherSha : public TCipherHashAlg1 {
    protected:
        const char* FullClassName() const override { return "TOtherSha"; }
    };
    EXPECT_EQ((TCipherHash::DigestString<TOtherSha, TFormat_HEX>("abc")),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// Lengths around the padding edges (55 bytes still fit the length, 56 do not; 64 is one
// block) and random lengths, in one call and in pieces of random sizes.
TEST(CipherHash, MatchesOpenSslAcrossBlockEdges)
{
    std::mt19937 Rng(20261212);
    std::vector<std::size_t> Lengths;
    for (std::size_t Base : {0u, 64u, 128u, 960u})
        for (std::size_t D = 52; D <= 66; ++D)
            Lengths.push_back(Base + D);
    for (std::size_t L : {0u, 1u, 2u, 63u, 65u, 127u, 129u, 4096u, 65537u})
        Lengths.push_back(L);
    std::uniform_int_distribution<std::size_t> AnyLength(0, 5000);
    for (int I = 0; I < 60; ++I)
        Lengths.push_back(AnyLength(Rng));

    for (std::size_t L : Lengths) {
        const std::string Data = RandomBytes(Rng, L);
        const std::string Expected = OpenSslSha1Hex(Data);
        EXPECT_EQ(Sha1HexUpper(Data), Expected) << "length " << L;
        EXPECT_EQ(HexInChunks<TCipherHashAlg2>(Data, Rng, 3), Expected) << "length " << L;
        EXPECT_EQ(HexInChunks<TCipherHashAlg2>(Data, Rng, 70), Expected) << "length " << L;
        EXPECT_EQ(HexInChunks<TCipherHashAlg2>(Data, Rng, 300), Expected) << "length " << L;
    }
}

// The signature of a day file: the digest follows each byte of a data line and its CR LF.
TEST(CipherHash, DataLineSignatureFollowsEveryByte)
{
    const std::string Line = "0001\t12/12/2026\t09:15\t3\t4\t0\t12\r\n";
    const std::string Digest = Sha1HexUpper(Line);
    EXPECT_EQ(Digest, OpenSslSha1Hex(Line));
    EXPECT_NE(Digest, Sha1HexUpper(Line.substr(0, Line.size() - 2)));
    for (std::size_t I = 0; I < Line.size(); ++I) {
        std::string Changed = Line;
        Changed[I] ^= 0x01;
        EXPECT_NE(Sha1HexUpper(Changed), Digest) << "byte " << I;
    }
}

TEST(CipherHash, OrderErrors)
{
    TCipherHashAlg2 Hash;
    const char Byte = 'x';
    try {
        Hash.Update(&Byte, 1);
        FAIL() << "Update before Start";
    } catch (const ECipherException& E) {
        EXPECT_STREQ(E.what(), "Hash must be initialized");
    }
    EXPECT_THROW(Hash.Stop(), ECipherException);
    Hash.Update(&Byte, 0); // nothing to add: no error

    Hash.Start();
    Hash.Update("abc", 3);
    Hash.Stop();
    EXPECT_EQ(Hash.FormatDigest(TFormat_HEX()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // After Stop the buffer is gone: more data is refused, the digest stays readable.
    EXPECT_THROW(Hash.Update(&Byte, 1), ECipherException);
    EXPECT_EQ(Hash.FormatDigest(TFormat_HEX()), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // A new Start begins a fresh message.
    Hash.Start();
    Hash.Update(Msg448.data(), Msg448.size());
    Hash.Stop();
    EXPECT_EQ(Hash.FormatDigest(TFormat_HEX()), "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
}

TEST(CipherHash, FormatsAndNames)
{
    // Without a format the digest is the 20 raw bytes.
    const std::string Raw = TCipherHash::DigestString<TCipherHashAlg2>("abc");
    const unsigned char Expected[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                        0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    ASSERT_EQ(Raw.size(), 20u);
    EXPECT_EQ(std::memcmp(Raw.data(), Expected, 20), 0);

    TFormat_HEX Hex;
    const unsigned char Bytes[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
    EXPECT_EQ(Hex.EncodeBytes(Bytes, sizeof(Bytes)), "000FA0FF5C");
    EXPECT_EQ(Hex.Alphabet().substr(0, 16), "0123456789ABCDEF");
    EXPECT_EQ(Hex.DecodeText("000fA0FF5c", 10),
              std::string(reinterpret_cast<const char*>(Bytes), 5));
    EXPECT_TRUE(Hex.IsValidText("00fF", 4));
    EXPECT_FALSE(Hex.IsValidText("0G", 2));
    EXPECT_FALSE(Hex.IsValidText("000", 3));
    EXPECT_THROW(Hex.DecodeText("0G", 2), ECipherException);

    EXPECT_EQ(Hex.ClassName(), "HEX");
    EXPECT_EQ(TFormat_Copy().ClassName(), "Copy");
    EXPECT_EQ(TCipherHashAlg2().ClassName(), "TCipherHashAlg2");
    EXPECT_EQ(TFormat_Copy().EncodeBytes("a\0b", 3), std::string("a\0b", 3));
}

// The MD4-family base pads with 80, zeroes and the bit count in little-endian order.
TEST(CipherHash, Md4FamilyPaddingIsLittleEndian)
{
    class TRecorder : public TCipherHashAlg0 {
    public:
        std::vector<std::string> Blocks;

    protected:
        void CompressBlock(const std::uint8_t* Block) override
        {
            Blocks.emplace_back(reinterpret_cast<const char*>(Block), 64);
        }
        const char* FullClassName() const override { return "TRecorder"; }
    };

    for (std::size_t Len : {3u, 55u, 56u, 64u, 300u}) {
        TRecorder Hash;
        Hash.Start();
        const std::string Data(Len, 'q');
        Hash.Update(Data.data(), Data.size());
        Hash.Stop();
        const std::size_t Tail = Len % 64;
        ASSERT_EQ(Hash.Blocks.size(), Len / 64 + (Tail + 1 > 56 ? 2 : 1)) << Len;
        std::string Padded = Data.substr(Len - Tail) + '\x80';
        Padded.resize(Tail + 1 > 56 ? 120 : 56, '\0');
        const std::uint64_t Bits = Len * 8;
        for (int I = 0; I < 8; ++I)
            Padded += static_cast<char>((Bits >> (8 * I)) & 0xFF);
        std::string Got;
        for (std::size_t I = Len / 64; I < Hash.Blocks.size(); ++I)
            Got += Hash.Blocks[I];
        EXPECT_EQ(Got, Padded) << Len;
        EXPECT_EQ(Hash.DigestSize(), 16u);
    }
}

// SHA-1 runs on the processor's SHA extensions where present; the portable compression
// must agree with them block for block, and give the published digest on its own.
TEST(CipherHash, PortableAndExtensionCompressionAgree)
{
    // "abc" padded to one block, from the initial state.
    std::uint8_t Block[64] = {'a', 'b', 'c', 0x80};
    Block[63] = 24;
    std::uint32_t State[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    CipherDetail::ShaCompressPortable(State, Block, true);
    const std::uint32_t Abc[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
    EXPECT_TRUE(std::equal(State, State + 5, Abc));

    if (!CipherDetail::ShaExtensionsAvailable())
        GTEST_SKIP() << "no SHA extensions on this processor";
    std::mt19937 Rng(7);
    for (int I = 0; I < 200; ++I) {
        std::uint32_t Portable[5], Extension[5];
        for (int J = 0; J < 5; ++J)
            Portable[J] = Extension[J] = static_cast<std::uint32_t>(Rng());
        const std::string Data = RandomBytes(Rng, 64);
        const auto* P = reinterpret_cast<const std::uint8_t*>(Data.data());
        CipherDetail::ShaCompressPortable(Portable, P, true);
        CipherDetail::Sha1CompressExtensions(Extension, P);
        EXPECT_TRUE(std::equal(Portable, Portable + 5, Extension)) << "block " << I;
    }
}
