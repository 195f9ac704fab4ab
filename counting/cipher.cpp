/*
 * Computes SHA-0 and SHA-1 digests through a streaming hash base class, plus hex and plain-copy
 * text formats and memory-wiping helpers. TCipherHash keeps a one-block buffer, its fill position
 * and a 256-bit bit counter. The expected order is Start, any number of Update calls, Stop, then
 * FormatDigest; Update or Stop without a prior Start throws. Each full block goes to the
 * subclass's CompressBlock, and Stop calls the subclass's Finish to pad the last block and lay out
 * the digest bytes. SHA-1 blocks use the processor's SHA extensions when CPUID reports them, and
 * the portable unrolled code otherwise.
 */
#include "cipher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// This only means the x86 intrinsics can be compiled; whether the running processor has them is
// checked at run time by DetectShaNi.
#define ZIV_HAVE_SHA_NI 1
#endif

namespace {

inline std::uint32_t Rol(std::uint32_t X, int N)
{
    // The callers here pass only 1, 5 or 30, so neither shift reaches 32.
    return (X << N) | (X >> (32 - N));
}

// memcpy places no alignment demand on P, and the swap is compiled only on little-endian hosts.
inline std::uint32_t LoadBE32(const std::uint8_t* P)
{
    std::uint32_t V;
    std::memcpy(&V, P, 4);
    if constexpr (std::endian::native == std::endian::little)
        V = __builtin_bswap32(V);
    return V;
}

inline void StoreBE32(std::uint8_t* P, std::uint32_t V)
{
    if constexpr (std::endian::native == std::endian::little)
        V = __builtin_bswap32(V);
    std::memcpy(P, &V, 4);
}

inline void StoreLE32(std::uint8_t* P, std::uint32_t V)
{
    if constexpr (std::endian::native == std::endian::big)
        V = __builtin_bswap32(V);
    std::memcpy(P, &V, 4);
}

// The one difference between SHA-0 and SHA-1: SHA-1 rotates each new schedule word.
template <bool Rotate>
inline std::uint32_t Expand(std::uint32_t X)
{
    if constexpr (Rotate)
        return Rol(X, 1);
    else
        return X;
}

// SHA compression of one 64-byte block. Rotate selects SHA-1 (schedule words rotated
// left by one) over SHA-0. Fully unrolled, state in locals, schedule in a 16-word ring.
template <bool Rotate>
void ShaCompress(std::uint32_t* State, const std::uint8_t* Block)
{
    // The first 16 schedule words, which ZIV_SHA_W then overwrites in place as a ring for rounds
    // 16 to 79.
    std::uint32_t W[16];
    for (int I = 0; I < 16; ++I)
        W[I] = LoadBE32(Block + 4 * I);

    std::uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];

    // clang-format off
#define ZIV_SHA_W(I)                                                                               \
    (W[(I) & 15] = Expand<Rotate>(W[((I) + 13) & 15] ^ W[((I) + 8) & 15] ^ W[((I) + 2) & 15] ^     \
                                  W[(I) & 15]))
// In ZIV_SHA_W, the offsets +13, +8, +2 and +0 modulo 16 are words I-3, I-8, I-14 and I-16, so
// round 16 reads slots 13, 8, 2 and 0 and writes slot 0. R0 uses the loaded words; R1 keeps the
// first function for rounds 16 to 19 but computes new words.
#define ZIV_SHA_R0(V, U, X, Y, Z, I)                                                               \
    Z += ((U & (X ^ Y)) ^ Y) + W[I] + 0x5A827999u + Rol(V, 5);                                     \
    U = Rol(U, 30);
#define ZIV_SHA_R1(V, U, X, Y, Z, I)                                                               \
    Z += ((U & (X ^ Y)) ^ Y) + ZIV_SHA_W(I) + 0x5A827999u + Rol(V, 5);                             \
    U = Rol(U, 30);
#define ZIV_SHA_R2(V, U, X, Y, Z, I)                                                               \
    Z += (U ^ X ^ Y) + ZIV_SHA_W(I) + 0x6ED9EBA1u + Rol(V, 5);                                     \
    U = Rol(U, 30);
// This is the majority function written as a sum: Y&(U^X) and U&X never share a set bit, so +
// gives the same result as |.
#define ZIV_SHA_R3(V, U, X, Y, Z, I)                                                               \
    Z += ZIV_SHA_W(I) + 0x8F1BBCDCu + (Y & (U ^ X)) + (U & X) + Rol(V, 5);                         \
    U = Rol(U, 30);
#define ZIV_SHA_R4(V, U, X, Y, Z, I)                                                               \
    Z += (U ^ X ^ Y) + ZIV_SHA_W(I) + 0xCA62C1D6u + Rol(V, 5);                                     \
    U = Rol(U, 30);

    // The arguments rotate one place each round, so the five variables change roles instead of
    // being copied. After five rounds they are back in A..E order, and 80 rounds end aligned for
    // the final additions.
    ZIV_SHA_R0(A, B, C, D, E, 0) ZIV_SHA_R0(E, A, B, C, D, 1) ZIV_SHA_R0(D, E, A, B, C, 2)
    ZIV_SHA_R0(C, D, E, A, B, 3) ZIV_SHA_R0(B, C, D, E, A, 4) ZIV_SHA_R0(A, B, C, D, E, 5)
    ZIV_SHA_R0(E, A, B, C, D, 6) ZIV_SHA_R0(D, E, A, B, C, 7) ZIV_SHA_R0(C, D, E, A, B, 8)
    ZIV_SHA_R0(B, C, D, E, A, 9) ZIV_SHA_R0(A, B, C, D, E, 10) ZIV_SHA_R0(E, A, B, C, D, 11)
    ZIV_SHA_R0(D, E, A, B, C, 12) ZIV_SHA_R0(C, D, E, A, B, 13) ZIV_SHA_R0(B, C, D, E, A, 14)
    ZIV_SHA_R0(A, B, C, D, E, 15) ZIV_SHA_R1(E, A, B, C, D, 16) ZIV_SHA_R1(D, E, A, B, C, 17)
    ZIV_SHA_R1(C, D, E, A, B, 18) ZIV_SHA_R1(B, C, D, E, A, 19)

    ZIV_SHA_R2(A, B, C, D, E, 20) ZIV_SHA_R2(E, A, B, C, D, 21) ZIV_SHA_R2(D, E, A, B, C, 22)
    ZIV_SHA_R2(C, D, E, A, B, 23) ZIV_SHA_R2(B, C, D, E, A, 24) ZIV_SHA_R2(A, B, C, D, E, 25)
    ZIV_SHA_R2(E, A, B, C, D, 26) ZIV_SHA_R2(D, E, A, B, C, 27) ZIV_SHA_R2(C, D, E, A, B, 28)
    ZIV_SHA_R2(B, C, D, E, A, 29) ZIV_SHA_R2(A, B, C, D, E, 30) ZIV_SHA_R2(E, A, B, C, D, 31)
    ZIV_SHA_R2(D, E, A, B, C, 32) ZIV_SHA_R2(C, D, E, A, B, 33) ZIV_SHA_R2(B, C, D, E, A, 34)
    ZIV_SHA_R2(A, B, C, D, E, 35) ZIV_SHA_R2(E, A, B, C, D, 36) ZIV_SHA_R2(D, E, A, B, C, 37)
    ZIV_SHA_R2(C, D, E, A, B, 38) ZIV_SHA_R2(B, C, D, E, A, 39)

    ZIV_SHA_R3(A, B, C, D, E, 40) ZIV_SHA_R3(E, A, B, C, D, 41) ZIV_SHA_R3(D, E, A, B, C, 42)
    ZIV_SHA_R3(C, D, E, A, B, 43) ZIV_SHA_R3(B, C, D, E, A, 44) ZIV_SHA_R3(A, B, C, D, E, 45)
    ZIV_SHA_R3(E, A, B, C, D, 46) ZIV_SHA_R3(D, E, A, B, C, 47) ZIV_SHA_R3(C, D, E, A, B, 48)
    ZIV_SHA_R3(B, C, D, E, A, 49) ZIV_SHA_R3(A, B, C, D, E, 50) ZIV_SHA_R3(E, A, B, C, D, 51)
    ZIV_SHA_R3(D, E, A, B, C, 52) ZIV_SHA_R3(C, D, E, A, B, 53) ZIV_SHA_R3(B, C, D, E, A, 54)
    ZIV_SHA_R3(A, B, C, D, E, 55) ZIV_SHA_R3(E, A, B, C, D, 56) ZIV_SHA_R3(D, E, A, B, C, 57)
    ZIV_SHA_R3(C, D, E, A, B, 58) ZIV_SHA_R3(B, C, D, E, A, 59)

    ZIV_SHA_R4(A, B, C, D, E, 60) ZIV_SHA_R4(E, A, B, C, D, 61) ZIV_SHA_R4(D, E, A, B, C, 62)
    ZIV_SHA_R4(C, D, E, A, B, 63) ZIV_SHA_R4(B, C, D, E, A, 64) ZIV_SHA_R4(A, B, C, D, E, 65)
    ZIV_SHA_R4(E, A, B, C, D, 66) ZIV_SHA_R4(D, E, A, B, C, 67) ZIV_SHA_R4(C, D, E, A, B, 68)
    ZIV_SHA_R4(B, C, D, E, A, 69) ZIV_SHA_R4(A, B, C, D, E, 70) ZIV_SHA_R4(E, A, B, C, D, 71)
    ZIV_SHA_R4(D, E, A, B, C, 72) ZIV_SHA_R4(C, D, E, A, B, 73) ZIV_SHA_R4(B, C, D, E, A, 74)
    ZIV_SHA_R4(A, B, C, D, E, 75) ZIV_SHA_R4(E, A, B, C, D, 76) ZIV_SHA_R4(D, E, A, B, C, 77)
    ZIV_SHA_R4(C, D, E, A, B, 78) ZIV_SHA_R4(B, C, D, E, A, 79)

#undef ZIV_SHA_W
#undef ZIV_SHA_R0
#undef ZIV_SHA_R1
#undef ZIV_SHA_R2
#undef ZIV_SHA_R3
#undef ZIV_SHA_R4
        // clang-format on

        State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
}

#ifdef ZIV_HAVE_SHA_NI

// The target attribute enables these instructions for the marked functions only, so the rest of
// the file still runs on processors without them.
#define ZIV_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))

// The registers of one SHA-1 block on the processor's SHA extensions: A..D in one vector
// (A in the top lane), two E vectors used in turn, and the schedule as four groups of
// four words each, refilled as the rounds go.
struct TShaNiRegs {
    __m128i Abcd;
    __m128i E[2];
    __m128i M[4];
};

// Rounds 4K..4K+3, with the schedule work for the groups ahead interleaved.
template <int K>
ZIV_TARGET_SHA __attribute__((always_inline)) inline void
ShaNiGroup(TShaNiRegs& R, const std::uint8_t* Block, __m128i ByteSwap)
{
    if constexpr (K < 4)
        R.M[K] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Block + 16 * K)),
                                  ByteSwap);
    // Group 0 just adds the initial E to the first four words. Later groups derive E from the A
    // that the previous group saved, rotated, via sha1nexte.
    if constexpr (K == 0)
        R.E[0] = _mm_add_epi32(R.E[0], R.M[0]);
    else
        R.E[K & 1] = _mm_sha1nexte_epu32(R.E[K & 1], R.M[K & 3]);
    // This saves the current ABCD in the other E slot; the next group's sha1nexte takes its A to
    // form that group's E.
    R.E[(K + 1) & 1] = R.Abcd;
    // Finish group K+1, add group K to group K+2, start group K+3.
    if constexpr (K >= 3 && K <= 18)
        R.M[(K + 1) & 3] = _mm_sha1msg2_epu32(R.M[(K + 1) & 3], R.M[K & 3]);
    // K/5 picks the round function and constant: groups 0-4 give 0 (rounds 0-19), groups 5-9 give
    // 1, and so on up to 3 for groups 15-19.
    R.Abcd = _mm_sha1rnds4_epu32(R.Abcd, R.E[K & 1], K / 5);
    // The K bounds stop the schedule work once the words for group 19 exist; msg1 runs only while
    // K+3 ≤ 19, so for K up to 16.
    if constexpr (K >= 2 && K <= 17)
        R.M[(K + 2) & 3] = _mm_xor_si128(R.M[(K + 2) & 3], R.M[K & 3]);
    if constexpr (K >= 1 && K <= 16)
        R.M[(K + 3) & 3] = _mm_sha1msg1_epu32(R.M[(K + 3) & 3], R.M[K & 3]);
}

// The fold runs ShaNiGroup<0> through <19> strictly in order, because each group reads the
// registers the previous one left.
template <int... K>
ZIV_TARGET_SHA __attribute__((always_inline)) inline void
ShaNiRounds(TShaNiRegs& R, const std::uint8_t* Block, __m128i ByteSwap,
            std::integer_sequence<int, K...>)
{
    (ShaNiGroup<K>(R, Block, ByteSwap), ...);
}

ZIV_TARGET_SHA void ShaNiCompress(std::uint32_t* State, const std::uint8_t* Block)
{
    // A shuffle mask that reverses the 16 loaded bytes, turning each big-endian word native and
    // putting the block's first word in the top lane.
    const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    TShaNiRegs R;
    // 0x1B reverses the four 32-bit lanes, so State[0] (A) sits in the top lane the SHA
    // instructions expect.
    R.Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1B);
    // E goes in the top lane with the other lanes zero, matching how sha1nexte and the round
    // instruction use it.
    R.E[0] = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
    R.E[1] = _mm_setzero_si128();
    const __m128i AbcdSave = R.Abcd;
    const __m128i ESave = R.E[0];
    ShaNiRounds(R, Block, ByteSwap, std::make_integer_sequence<int, 20>());
    // sha1nexte rotates the last saved A by 30 and adds the block's starting E; this is E's
    // feed-forward, and the next line does the same for A..D.
    R.E[0] = _mm_sha1nexte_epu32(R.E[0], ESave);
    R.Abcd = _mm_add_epi32(R.Abcd, AbcdSave);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(R.Abcd, 0x1B));
    State[4] = static_cast<std::uint32_t>(_mm_extract_epi32(R.E[0], 3));
}

bool DetectShaNi()
{
    unsigned A, B, C, D;
    if (!__get_cpuid(1, &A, &B, &C, &D))
        return false;
    // CPUID leaf 1, ECX bit 9 is SSSE3 (needed for the byte shuffle) and bit 19 is SSE4.1 (needed
    // for the lane extract).
    const bool Ssse3 = C & (1u << 9), Sse41 = C & (1u << 19);
    if (!__get_cpuid_count(7, 0, &A, &B, &C, &D))
        return false;
    // Leaf 7, subleaf 0, EBX bit 29 reports the SHA extensions.
    return Ssse3 && Sse41 && (B & (1u << 29));
}

#undef ZIV_TARGET_SHA

#endif

// Uppercase digits, so TFormat_HEX output is uppercase.
constexpr char HexDigits[] = "0123456789ABCDEF";

// Both letter cases are accepted on input; -1 marks any other character.
int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

} // namespace

void CipherDetail::ShaCompressPortable(std::uint32_t* State, const std::uint8_t* Block, bool Rotate)
{
    if (Rotate)
        ShaCompress<true>(State, Block);
    else
        ShaCompress<false>(State, Block);
}

bool CipherDetail::ShaExtensionsAvailable()
{
#ifdef ZIV_HAVE_SHA_NI
    // The static local runs the CPUID query once, on the first call.
    static const bool Available = DetectShaNi();
    return Available;
#else
    return false;
#endif
}

void CipherDetail::Sha1CompressExtensions(std::uint32_t* State, const std::uint8_t* Block)
{
#ifdef ZIV_HAVE_SHA_NI
    if (ShaExtensionsAvailable()) {
        ShaNiCompress(State, Block);
        return;
    }
#endif
    ShaCompress<true>(State, Block);
}

// Every byte is overwritten with each fill value in turn, so the last pass leaves zeros. The
// volatile pointer keeps the compiler from dropping the stores.
void ProtectBuffer(void* Buffer, std::size_t Size)
{
    static constexpr unsigned char Fill[] = {0x55, 0xAA, 0xFF, 0x00};
    volatile unsigned char* P = static_cast<volatile unsigned char*>(Buffer);
    for (unsigned char F : Fill)
        for (std::size_t I = 0; I < Size; ++I)
            P[I] = F;
}

// ---- TCipherObject ----

std::string TCipherObject::ClassName() const
{
    // Keeps what follows the first underscore, so a full name such as "TFormat_HEX" gives "HEX"; a
    // name without an underscore is returned whole.
    const std::string_view Name = FullClassName();
    const std::size_t Underscore = Name.find('_');
    return std::string(Underscore == std::string_view::npos ? Name : Name.substr(Underscore + 1));
}

// The sized delete receives the deleted object's size and zeroes that many bytes before releasing
// the memory.
void TCipherObject::operator delete(void* Ptr, std::size_t Size) noexcept
{
    if (Ptr) {
        volatile unsigned char* P = static_cast<volatile unsigned char*>(Ptr);
        for (std::size_t I = 0; I < Size; ++I)
            P[I] = 0;
    }
    ::operator delete(Ptr, Size);
}

// ---- Formats ----

std::string TFormat_Copy::EncodeBytes(const void* Data, std::size_t Size) const
{
    return std::string(static_cast<const char*>(Data), Size);
}

std::string TFormat_Copy::DecodeText(const char* Data, std::size_t Size) const
{
    return std::string(Data, Size);
}

bool TFormat_Copy::IsValidText(const char*, std::size_t) const
{
    return true;
}

std::string TFormat_HEX::EncodeBytes(const void* Data, std::size_t Size) const
{
    const std::string_view Digits = Alphabet();
    const auto* P = static_cast<const std::uint8_t*>(Data);
    // Each byte becomes two digits, high nibble first, so 0x3C gives "3C".
    std::string Text(Size * 2, '\0');
    for (std::size_t I = 0; I < Size; ++I) {
        Text[2 * I] = Digits[P[I] >> 4];
        Text[2 * I + 1] = Digits[P[I] & 0x0F];
    }
    return Text;
}

bool TFormat_HEX::IsValidText(const char* Data, std::size_t Size) const
{
    // Odd lengths are refused because each byte needs two digits; empty text is valid and decodes
    // to an empty string.
    if (Size % 2 != 0)
        return false;
    for (std::size_t I = 0; I < Size; ++I)
        if (HexValue(Data[I]) < 0)
            return false;
    return true;
}

std::string TFormat_HEX::DecodeText(const char* Data, std::size_t Size) const
{
    // The whole text is checked before any output is built, so bad input throws rather than
    // returning part of a result.
    if (!IsValidText(Data, Size))
        throw ECipherException("Invalid " + ClassName() + " text");
    std::string Bytes(Size / 2, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>(HexValue(Data[2 * I]) << 4 | HexValue(Data[2 * I + 1]));
    return Bytes;
}

std::string_view TFormat_HEX::Alphabet() const
{
    return {HexDigits, 16};
}

// ---- TCipherHash ----

TCipherHash::~TCipherHash()
{
    // The buffer and the bit counter are wiped before the object goes away.
    FreeBuffer();
    ProtectBuffer(FCount, sizeof(FCount));
}

void TCipherHash::FreeBuffer()
{
    // The buffer is wiped before release because it may still hold message bytes.
    if (FBuffer) {
        ProtectBuffer(FBuffer.get(), BlockSize());
        FBuffer.reset();
    }
    FBufPos = 0;
}

void TCipherHash::Start()
{
    FreeBuffer();
    FBuffer = std::make_unique<std::uint8_t[]>(BlockSize()); // value-initialised: zeroed
    FBufPos = 0;
    for (auto& Word : FCount)
        Word = 0;
    InitState();
}

void TCipherHash::Stop()
{
    // Without a buffer no Start happened, or Stop already ran, since Stop frees it.
    if (!FBuffer)
        throw ECipherException(sHashNotInitialized);
    Finish();
    FreeBuffer();
}

void TCipherHash::CheckBitCount64() const
{
    // Finish writes only word 0 of the counter into the padding, so messages of 2^64 bits or more
    // are refused here.
    if (FCount[1] != 0 || FCount[2] != 0 || FCount[3] != 0)
        throw ECipherException(sHashingOverflow);
}

void TCipherHash::Update(const void* Data, std::size_t Size)
{
    if (Size == 0)
        return;
    if (!FBuffer)
        throw ECipherException(sHashNotInitialized);

    // Size * 8 as a 67-bit number, added to the 256-bit counter; refuse before changing it.
    std::uint64_t Add[4] = {static_cast<std::uint64_t>(Size) << 3,
                            static_cast<std::uint64_t>(Size) >> 61, 0, 0};
    std::uint64_t Sum[4];
    // The size is shifted across two words: Size = 2^61 gives Add[0] = 0 and Add[1] = 1.
    unsigned Carry = 0;
    for (int I = 0; I < 4; ++I) {
        // C1 and the second carry cannot both be set: after a wrap Part is at most 2^64-2, so
        // adding one more cannot wrap again.
        const std::uint64_t Part = FCount[I] + Add[I];
        const unsigned C1 = Part < FCount[I];
        Sum[I] = Part + Carry;
        Carry = C1 | (Sum[I] < Part);
    }
    // The counter is replaced only after the sum is known to fit, so a refused Update leaves the
    // hash state untouched.
    if (Carry)
        throw ECipherException(sHashingOverflow);
    std::memcpy(FCount, Sum, sizeof(FCount));

    const std::size_t Block = BlockSize();
    const auto* P = static_cast<const std::uint8_t*>(Data);
    // A partly filled buffer is topped up first. If the input cannot complete it, the bytes stay
    // buffered and nothing is compressed.
    if (FBufPos > 0) {
        const std::size_t Take = std::min(Block - FBufPos, Size);
        std::memcpy(FBuffer.get() + FBufPos, P, Take);
        FBufPos += Take;
        P += Take;
        Size -= Take;
        if (FBufPos < Block)
            return;
        CompressBlock(FBuffer.get());
        FBufPos = 0;
    }
    // Whole blocks straight from the caller's bytes.
    for (; Size >= Block; P += Block, Size -= Block)
        CompressBlock(P);
    // The tail, shorter than a block, waits in the buffer for the next Update or for Finish.
    if (Size > 0) {
        std::memcpy(FBuffer.get(), P, Size);
        FBufPos = Size;
    }
}

std::string TCipherHash::FormatDigest(const TCipherFormat& Format) const
{
    // This reads the digest bytes that Finish wrote, so it belongs after Stop.
    return Format.EncodeBytes(DigestBytes(), DigestSize());
}

std::string TCipherHash::FormatDigest() const
{
    return FormatDigest(TFormat_Copy());
}

// Runs a whole Start, Update, Stop cycle on Hash, discarding any state it held.
std::string TCipherHash::DigestWith(TCipherHash& Hash, const void* Buffer, std::size_t Size,
                                    const TCipherFormat& Format)
{
    Hash.Start();
    Hash.Update(Buffer, Size);
    Hash.Stop();
    return Hash.FormatDigest(Format);
}

// ---- TCipherHashAlg0 ----

TCipherHashAlg0::~TCipherHashAlg0()
{
    ProtectBuffer(FState, sizeof(FState));
}

const std::uint8_t* TCipherHashAlg0::DigestBytes() const
{
    // FState is the digest only after Finish has rewritten its words in byte order.
    return reinterpret_cast<const std::uint8_t*>(FState);
}

void TCipherHashAlg0::InitState()
{
    // The last five words serve only the longer digests of the family.
    static constexpr std::uint32_t Init[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                               0xC3D2E1F0, 0x76543210, 0xFEDCBA98, 0x89ABCDEF,
                                               0x01234567, 0x3C2D1E0F};
    std::memcpy(FState, Init, sizeof(FState));
}

void TCipherHashAlg0::Finish()
{
    // Padding is the 0x80 byte, zeros, then the 64-bit bit count in the last 8 bytes of a block.
    CheckBitCount64();
    std::uint8_t* Buf = Buffer();
    std::size_t Pos = BufferPos();
    Buf[Pos++] = 0x80;
    // Above 56 there is no room for the count, so one extra block is padded and compressed. For
    // example, 60 buffered bytes give Pos 61, three zeros, then a block of 56 zeros plus the
    // count. With 55 bytes, Pos reaches 56 and the count follows directly.
    if (Pos > 56) {
        std::memset(Buf + Pos, 0, 64 - Pos);
        CompressBlock(Buf);
        Pos = 0;
    }
    std::memset(Buf + Pos, 0, 56 - Pos);
    const std::uint64_t Bits = BitCount()[0];
    // The count goes in little-endian, low word first.
    StoreLE32(Buf + 56, static_cast<std::uint32_t>(Bits));
    StoreLE32(Buf + 60, static_cast<std::uint32_t>(Bits >> 32));
    CompressBlock(Buf);
    // The digest is the state in little-endian order.
    for (auto& Word : FState)
        StoreLE32(reinterpret_cast<std::uint8_t*>(&Word), Word);
}

// ---- TCipherHashAlg1 ----

void TCipherHashAlg1::InitState()
{
    // The base fills the five SHA words, and Finish outputs only those five.
    TCipherHashAlg0::InitState();
    // SHA-0 is this class alone; every class derived from it is SHA-1.
    FRotate = typeid(*this) != typeid(TCipherHashAlg1);
}

void TCipherHashAlg1::CompressBlock(const std::uint8_t* Block)
{
    // SHA-1 runs on the processor's SHA extensions where it has them.
    static const bool Extensions = CipherDetail::ShaExtensionsAvailable();
    // The flag is read on every block, so InitState, called from Start, must set it before any
    // Update.
    if (!FRotate)
        ShaCompress<false>(FState, Block);
    else if (Extensions)
        CipherDetail::Sha1CompressExtensions(FState, Block);
    else
        ShaCompress<true>(FState, Block);
}

void TCipherHashAlg1::Finish()
{
    CheckBitCount64();
    std::uint8_t* Buf = Buffer();
    std::size_t Pos = BufferPos();
    Buf[Pos++] = 0x80;
    if (Pos > 56) {
        std::memset(Buf + Pos, 0, 64 - Pos);
        CompressBlock(Buf);
        Pos = 0;
    }
    std::memset(Buf + Pos, 0, 56 - Pos);
    const std::uint64_t Bits = BitCount()[0];
    // SHA's count is big-endian, high word first, unlike TCipherHashAlg0::Finish.
    StoreBE32(Buf + 56, static_cast<std::uint32_t>(Bits >> 32));
    StoreBE32(Buf + 60, static_cast<std::uint32_t>(Bits));
    CompressBlock(Buf);
    // The digest is the five state words in big-endian order.
    for (int I = 0; I < 5; ++I)
        StoreBE32(reinterpret_cast<std::uint8_t*>(&FState[I]), FState[I]);
}

// ----

std::string Sha1HexUpper(std::string_view Text)
{
    // Hashes Text with TCipherHashAlg2 and encodes the digest as uppercase hex.
    return TCipherHash::DigestString<TCipherHashAlg2, TFormat_HEX>(Text);
}
