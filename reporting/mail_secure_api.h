/* The entries of the outside secure mail library ("mail_secure.dll", here libmail_secure.so):
 * one mail per call, sent or not. Shared by the reporting program's binding and by the
 * stand-in library used in tests.
 *
 * Texts are zero-terminated 8-bit texts owned by the caller. Recipients are separated by
 * single commas. The library writes a zero-terminated error text of at most ErrorSize bytes
 * into ErrorBuffer when it did not send. Every entry returns non-zero when the mail was sent.
 * The callers look the entries up in the order Def3, Def2, Def and call the first found. */
#ifndef ZIV_MAIL_SECURE_API_H
#define ZIV_MAIL_SECURE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mail servers, 392 bytes, little-endian, zero-filled before use. */
typedef struct TMailServerRecord {
    char Pop3Host[128]; /* zero-terminated, at most 127 characters */
    int32_t Pop3Port;
    char SmtpHost[128]; /* zero-terminated, at most 127 characters */
    int32_t SmtpPort;
    char User[64];      /* zero-terminated, at most 63 characters */
    char Password[64];  /* zero-terminated, at most 63 characters */
} TMailServerRecord;

/* Server may be null: the library's own servers are used. */
typedef int32_t (*TSendSecureMailDef3)(const char* Recipients, const char* Subject, const char* Body,
                                       const char* Attachment, const char* ProxyAddress, int32_t ProxyPort,
                                       int32_t ProxyType, const TMailServerRecord* Server, char* ErrorBuffer,
                                       int32_t ErrorSize);
typedef int32_t (*TSendSecureMailDef2)(const char* Recipients, const char* Subject, const char* Body,
                                       const char* Attachment, const char* ProxyAddress, int32_t ProxyPort,
                                       int32_t ProxyType, char* ErrorBuffer, int32_t ErrorSize);
typedef int32_t (*TSendSecureMailDef)(const char* Recipients, const char* Subject, const char* Body,
                                      const char* Attachment, char* ErrorBuffer, int32_t ErrorSize);

#define MAIL_SECURE_DEF3_NAME "SendSecureMailDef3"
#define MAIL_SECURE_DEF2_NAME "SendSecureMailDef2"
#define MAIL_SECURE_DEF_NAME "SendSecureMailDef"
#define MAIL_SECURE_ERROR_SIZE 512

#ifdef __cplusplus
}

static_assert(sizeof(TMailServerRecord) == 392, "the server record is shared with the library");
static_assert(offsetof(TMailServerRecord, Pop3Port) == 128);
static_assert(offsetof(TMailServerRecord, SmtpHost) == 132);
static_assert(offsetof(TMailServerRecord, SmtpPort) == 260);
static_assert(offsetof(TMailServerRecord, User) == 264);
static_assert(offsetof(TMailServerRecord, Password) == 328);
#endif

#endif
