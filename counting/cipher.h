// Small class library of hash algorithms and output formats. The suite signs its day
// files with it: SHA-1 of the data lines, written as upper-case hexadecimal.
//
// Objects wipe what they held before their memory goes back: block buffers and hash
// state are overwritten with 55, AA, FF and 00 in turn, and every object allocated on
// the heap is zero-filled when it is deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Errors of the hash library.
class ECipherException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Message texts of the library.
inline constexpr const char* sHashNotInitialized = "Hash must be initialized";
inline constexpr const char* sHashingOverflow = "Hash function have to many bits processed";

// Overwrites Size bytes with 55, AA, FF and 00 in that order; the writes are not optimised away.
void ProtectBuffer(void* Buffer, std::size_t Size);

// Root of the library.
class TCipherObject {
public:
    TCipherObject() = default;
    TCipherObject(const TCipherObject&) = delete;
    TCipherObject& operator=(const TCipherObject&) = delete;
    virtual ~TCipherObject() = default;

    // The class name without everything up to and including its first '_'
    // ("TFormat_HEX" calls itself "HEX").
    std::string ClassName() const;

    // Heap objects leave zeros behind.
    static void operator delete(void* Ptr, std::size_t Size) noexcept;

protected:
    // The full class name, e.g. "TFormat_HEX".
    virtual const char* FullClassName() const = 0;
};

// An output format: turns bytes into text and back.
class TCipherFormat : public TCipherObject {
public:
    virtual std::string EncodeBytes(const void* Data, std::size_t Size) const = 0;
    virtual std::string DecodeText(const char* Data, std::size_t Size) const = 0;
    virtual bool IsValidText(const char* Data, std::size_t Size) const = 0;
};

// The bytes unchanged; the format used when none is given.
class TFormat_Copy : public TCipherFormat {
public:
    std::string EncodeBytes(const void* Data, std::size_t Size) const override;
    std::string DecodeText(const char* Data, std::size_t Size) const override;
    bool IsValidText(const char* Data, std::size_t Size) const override;

protected:
    const char* FullClassName() const override { return "TFormat_Copy"; }
};

// Each byte as two upper-case hexadecimal digits, high nibble first.
class TFormat_HEX : public TCipherFormat {
public:
    std::string EncodeBytes(const void* Data, std::size_t Size) const override;
    // Reads pairs of digits in either case; raises ECipherException on any other text.
    std::string DecodeText(const char* Data, std::size_t Size) const override;
    bool IsValidText(const char* Data, std::size_t Size) const override;
    // The digits, value 0 to 15 in order.
    virtual std::string_view Alphabet() const;

protected:
    const char* FullClassName() const override { return "TFormat_HEX"; }
};

// A hash computation: a 256-bit message bit counter, a block buffer and a position in it.
// Use: Start, Update as often as needed, Stop, then DigestBytes or FormatDigest.
class TCipherHash : public TCipherObject {
public:
    ~TCipherHash() override;

    // Allocates a zeroed block buffer, zeroes the counter and the position, loads the
    // initial state.
    void Start();
    // Pads and closes the message, then wipes and frees the block buffer. The digest
    // stays readable until the object is destroyed.
    void Stop();

    // Adds Size bytes. Raises sHashNotInitialized before Start, sHashingOverflow when the
    // 256-bit bit counter would overflow. Size 0 does nothing.
    virtual void Update(const void* Data, std::size_t Size);
    // The state words as bytes; the first DigestSize of them are the digest after Stop.
    virtual const std::uint8_t* DigestBytes() const = 0;
    // The digest in the given format.
    virtual std::string FormatDigest(const TCipherFormat& Format) const;
    std::string FormatDigest() const;
    virtual std::size_t DigestSize() const = 0;
    virtual std::size_t BlockSize() const = 0;

    // One-shot digests: creates a HashClass object, Start, Update, Stop, formats the digest
    // with FormatClass and frees the object. An empty text gives the digest of the empty message.
    template <class HashClass, class FormatClass = TFormat_Copy>
    static std::string DigestString(std::string_view Text)
    {
        return DigestBuffer<HashClass, FormatClass>(Text.data(), Text.size());
    }
    template <class HashClass, class FormatClass = TFormat_Copy>
    static std::string DigestBuffer(const void* Buffer, std::size_t Size)
    {
        const std::unique_ptr<TCipherHash> Hash = std::make_unique<HashClass>();
        return DigestWith(*Hash, Buffer, Size, FormatClass());
    }

protected:
    virtual void CompressBlock(const std::uint8_t* Block) = 0;
    virtual void InitState() = 0;
    virtual void Finish() = 0;

    // For Finish: the block buffer, the bytes waiting in it and the bit counter
    // (four 64-bit words, least significant first).
    std::uint8_t* Buffer() const { return FBuffer.get(); }
    std::size_t BufferPos() const { return FBufPos; }
    const std::uint64_t* BitCount() const { return FCount; }
    // Raises sHashingOverflow when the message has more than 2^64 - 1 bits.
    void CheckBitCount64() const;

private:
    static std::string DigestWith(TCipherHash& Hash, const void* Buffer, std::size_t Size,
                                  const TCipherFormat& Format);
    void FreeBuffer();

    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FBufPos = 0;
    std::uint64_t FCount[4] = {0, 0, 0, 0};
};

// Base of the 64-byte-block hashes of the MD4 family: ten 32-bit state words, padding
// with 80, zeroes and the 64-bit bit count in little-endian order.
class TCipherHashAlg0 : public TCipherHash {
public:
    ~TCipherHashAlg0() override;
    const std::uint8_t* DigestBytes() const override;
    std::size_t DigestSize() const override { return 16; }
    std::size_t BlockSize() const override { return 64; }

protected:
    void InitState() override;
    void Finish() override;
    const char* FullClassName() const override { return "TCipherHashAlg0"; }

    std::uint32_t FState[10] = {};
};

// SHA-0 of the 1993 Secure Hash Standard. Derived classes turn on the one-bit rotation in
// the message schedule, which makes SHA-1.
class TCipherHashAlg1 : public TCipherHashAlg0 {
public:
    std::size_t DigestSize() const override { return 20; }

protected:
    void InitState() override;
    void CompressBlock(const std::uint8_t* Block) override;
    void Finish() override;
    const char* FullClassName() const override { return "TCipherHashAlg1"; }

private:
    bool FRotate = false;
};

// SHA-1 (FIPS 180-1); the hash the suite signs its day files with.
class TCipherHashAlg2 : public TCipherHashAlg1 {
protected:
    const char* FullClassName() const override { return "TCipherHashAlg2"; }
};

// The two SHA compressions of one 64-byte block behind TCipherHashAlg1, open for tests.
namespace CipherDetail {
// Portable C++; Rotate selects SHA-1 over SHA-0.
void ShaCompressPortable(std::uint32_t* State, const std::uint8_t* Block, bool Rotate);
// True when the processor has the x86 SHA extensions.
bool ShaExtensionsAvailable();
// SHA-1 on the SHA extensions; the portable code where they are missing.
void Sha1CompressExtensions(std::uint32_t* State, const std::uint8_t* Block);
} // namespace CipherDetail

// SHA-1 of Text as 40 upper-case hexadecimal digits.
std::string Sha1HexUpper(std::string_view Text);
