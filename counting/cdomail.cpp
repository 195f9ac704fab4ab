/*
 * Turns recipients, sender, subject, body and an optional attachment file into a MIME message and
 * hands it to an SMTP server through libcurl. SendCdoMail runs the steps in order: it refuses line
 * breaks in the header texts, parses and checks the address lists, takes the configured default
 * sender when none is given, reads the attachment, builds the message with BuildCdoMessage and
 * sends it with Send. Server, port, TLS mode, login and timeout come from a key=value settings
 * file read by LoadCdoConfiguration. Refusals and failures throw ECdoMailError.
 */
#include "cdomail.h"

#include "clock.h"
#include "datetime.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include <unistd.h>

namespace {

// Declared for text parts, encoded words and RFC 2231 names; the bytes themselves are sent as
// given, not converted.
constexpr const char* kCharset = "windows-1252";

[[noreturn]] void Fail(const std::string& text)
{
    throw ECdoMailError("Mail not sent: " + text);
}

// Header fields become lines of the message: a CR or LF would let the text add
// headers (or SMTP commands, for the addresses), so such a text is refused
// whole.
void CheckOneLine(const std::string& text, const char* what)
{
    for (unsigned char c : text)
        if (c == '\r' || c == '\n')
            Fail(std::string("the ") + what + " contains a line break");
        else if (c == 0)
            Fail(std::string("the ") + what + " contains a NUL character");
}

// ---- Encodings ----

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters; a tail of two bytes gives three characters and '=', one byte
// gives two and "==".
std::string Base64(std::string_view data)
{
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < data.size()) {
        unsigned v = (unsigned char)data[i] << 16;
        if (i + 1 < data.size())
            v |= (unsigned char)data[i + 1] << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Base64 body of a part: lines of 76 characters.
std::string Base64Lines(std::string_view data)
{
    std::string b = Base64(data);
    std::string out;
    // Every chunk of up to 76 characters ends in CR LF, the last shorter one too; empty data gives
    // an empty string.
    for (size_t i = 0; i < b.size(); i += 76) {
        out.append(b, i, 76);
        out += "\r\n";
    }
    return out;
}

const char kHex[] = "0123456789ABCDEF";

// Splits text into lines at CR LF, LF or a lone CR: SMTP only carries CR LF
// line ends.
std::vector<std::string> TextLines(std::string_view text)
{
    // Example: "a\r\nb\n" gives "a", "b" and a final empty line; an empty text gives one empty
    // line.
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    lines.push_back(cur); // the text after the last line end (may be empty)
    return lines;
}

bool NeedsQuotedPrintable(const std::vector<std::string>& lines)
{
    for (const auto& line : lines) {
        // 998 characters is the longest line SMTP carries, so a longer line needs soft breaks.
        if (line.size() > 998)
            return true;
        for (unsigned char c : line)
            if (c >= 0x80 || (c < 32 && c != '\t') || c == 0x7F)
                return true;
    }
    return false;
}

// Quoted-printable of one text line, with soft line breaks to keep lines within
// 76 characters.
void QuotedPrintableLine(const std::string& line, std::string& out)
{
    size_t col = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = line[i];
        bool last = i + 1 == line.size();
        std::string piece;
        // Space and tab go literally except at the end of a line, where they would be lost as
        // trailing white space; '=', controls and 8-bit bytes become =XX.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            piece.assign(1, (char)c);
        else
            piece = { '=', kHex[c >> 4], kHex[c & 15] };
        // Room for the soft break "=" unless this piece ends the line.
        size_t limit = last ? 76 : 75;
        // Example: a three-character =XX piece at column 74 with more to come gives 77 > 75, so
        // "=" CR LF is written first and the piece starts a new line.
        if (col + piece.size() > limit) {
            out += "=\r\n";
            col = 0;
        }
        out += piece;
        col += piece.size();
    }
    out += "\r\n";
}

// One or more encoded words carrying 8-bit text in a header, folded onto
// continuation lines.
std::string EncodedWords(std::string_view text)
{
    // The prefix is 17 characters, so 17 + 56 + "?=" makes 75.
    const std::string prefix = std::string("=?") + kCharset + "?B?";
    // Encoded words are at most 75 characters: 56 base64 characters hold 42
    // bytes.
    std::string out;
    // The i == 0 test runs the body once for an empty text, giving one encoded word with nothing
    // inside; each further 42-byte slice goes on a continuation line.
    for (size_t i = 0; i < text.size() || i == 0; i += 42) {
        if (i > 0)
            out += "\r\n ";
        out += prefix + Base64(text.substr(i, 42)) + "?=";
        if (text.empty())
            break;
    }
    return out;
}

bool PlainHeaderText(std::string_view text)
{
    // Over 900 characters risks a header line past 998; a text already holding "=?" would be read
    // as an encoded word, so it is encoded too.
    if (text.size() > 900 || text.find("=?") != std::string_view::npos)
        return false;
    for (unsigned char c : text)
        if (c < 32 || c > 126)
            return false;
    return true;
}

std::string HeaderText(std::string_view text)
{
    return PlainHeaderText(text) ? std::string(text) : EncodedWords(text);
}

std::string FormatMailbox(const TMailbox& box)
{
    // Addresses are not checked here; ParseMailboxList checks them before SendCdoMail builds a
    // message.
    if (box.Name.empty())
        return box.Address;
    if (!PlainHeaderText(box.Name))
        return EncodedWords(box.Name) + " <" + box.Address + ">";
    // A name with any of these specials goes out as a quoted string, each '"' and '\' escaped by a
    // backslash: Smith, J. is wrapped in double quotes.
    if (box.Name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
        return box.Name + " <" + box.Address + ">";
    std::string quoted = "\"";
    for (char c : box.Name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + box.Address + ">";
}

// File name parameters: plain when safe, else RFC 2231 for filename and an
// encoded word for the older name parameter that many readers still use.
std::string FileNameParams(const std::string& name, const char* plainKey, bool extended)
{
    // Plain only for 1 to 200 printable ASCII characters without '"' or '\'; spaces are allowed
    // inside the quotes.
    bool plain = !name.empty() && name.size() <= 200;
    for (unsigned char c : name)
        if (c < 32 || c > 126 || c == '"' || c == '\\')
            plain = false;
    if (plain)
        return std::string(plainKey) + "=\"" + name + "\"";
    if (!extended)
        return std::string(plainKey) + "=\"" + EncodedWords(name) + "\"";
    // Letters, digits and the listed characters stay; every other byte becomes %XX, so byte 0xE9
    // becomes %E9.
    std::string value = std::string(kCharset) + "''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c))
            value += (char)c;
        else
            value += { '%', kHex[c >> 4], kHex[c & 15] };
    }
    return std::string(plainKey) + "*=" + value;
}

std::string RandomHex(int bytes)
{
    std::random_device rd;
    std::string out;
    // Two hex digits per byte, so 16 bytes give 32 characters.
    for (int i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xFF;
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}

// RFC 5322 date of the suite's clock, with the machine's offset from UTC at
// that moment. Names are fixed English ones whatever the locale.
std::string MailDate(TDateTime now)
{
    static const char* const kDays[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
        "Dec" };
    DateParts d = DecodeDate(now);
    TimeParts t = DecodeTime(now);
    // The clock's fields go to mktime as local time with tm_isdst -1, so the library decides
    // whether summer time applied; localtime_r then gives that moment's tm_gmtoff.
    std::tm tm {};
    tm.tm_year = d.Year - 1900;
    tm.tm_mon = d.Month - 1;
    tm.tm_mday = d.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;
    long offset = 0;
    std::time_t tt = std::mktime(&tm);
    std::tm local {};
    // If mktime or localtime_r fails, the offset stays 0 and the date reads +0000.
    if (tt != (std::time_t)-1 && localtime_r(&tt, &local))
        offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    // Offset 90 minutes prints "+0130"; kDays is indexed by DayOfTheWeek minus 1.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[DayOfTheWeek(now) - 1], d.Day,
        kMonths[d.Month - 1], d.Year, t.Hour, t.Minute, t.Second, sign, offset / 60, offset % 60);
    return buf;
}

std::string HostName()
{
    char buf[256] = {};
    // One byte held back in a zeroed buffer keeps a truncated name NUL-terminated; failure or an
    // empty name gives "localhost".
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0])
        return "localhost";
    return buf;
}

std::string MessageIdDomain(const TMailbox& from)
{
    // An address ending in '@' or lacking one falls back to the host name.
    auto at = from.Address.rfind('@');
    if (at != std::string::npos && at + 1 < from.Address.size())
        return from.Address.substr(at + 1);
    return HostName();
}

std::string BaseName(const std::string& path)
{
    auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

void CheckAddress(const std::string& addr)
{
    if (addr.empty())
        Fail("an address is empty");
    // Refuses spaces, controls, DEL, non-ASCII bytes and the characters that delimit addresses in
    // headers and lists.
    for (unsigned char c : addr)
        if (c <= 32 || c >= 127 || c == '<' || c == '>' || c == '"' || c == ',' || c == ';')
            Fail("the address \"" + addr + "\" is not a valid mail address");
}

// ---- Sending ----

struct CurlDeleter {
    // These owners free the libcurl handle and recipient list on every exit, including the throws
    // from Fail.
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Upload {
    const std::string* data;
    size_t pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t nitems, void* userdata)
{
    auto* up = static_cast<Upload*>(userdata);
    // Copies no more than libcurl's buffer holds; returning 0 once pos reaches the end tells
    // libcurl the message is complete.
    size_t n = std::min(size * nitems, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

// The host goes into a URL: only a name or an address, nothing that could
// change the URL.
std::string UrlHost(const std::string& server)
{
    if (server.empty())
        Fail("no SMTP server is configured (smtpserver in " + CdoConfigurationPath() + ")");
    // Only letters, digits, '.', '-', '_' and ':' pass, so no '/', '@' or '?' can change the URL's
    // parts.
    for (unsigned char c : server)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':'))
            Fail("the SMTP server name \"" + server + "\" is not valid");
    // A colon means an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]".
    if (server.find(':') != std::string::npos)
        return "[" + server + "]";
    return server;
}

void Send(const TCdoConfiguration& cfg, const std::string& envelopeFrom, const std::vector<TMailbox>& to,
    const std::string& message)
{
    static std::once_flag once;
    // curl_global_init must run before any easy handle; call_once keeps concurrent first sends
    // from running it twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // The URL path carries this machine's name, which libcurl sends in the EHLO greeting.
    std::string url = (cfg.UseSsl == TCdoTls::Implicit ? "smtps://" : "smtp://") + UrlHost(cfg.SmtpServer) + ":" +
        std::to_string(cfg.SmtpServerPort) + "/" + HostName();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        Fail("the mail transport could not be created");
    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    for (const auto& box : to) {
        // curl_slist_append returns the head, the old one once the list is non-empty; release
        // before reset keeps the unique_ptr from freeing nodes still in use, and a failed append
        // leaves the old list owned and freed.
        curl_slist* next = curl_slist_append(rcpt.get(), ("<" + box.Address + ">").c_str());
        if (!next)
            Fail("out of memory");
        rcpt.release();
        rcpt.reset(next);
    }
    Upload up { &message };
    char errbuf[CURL_ERROR_SIZE] = {};
    // A configured timeout of 0 or less falls back to 30 seconds.
    long timeout = cfg.ConnectionTimeout > 0 ? cfg.ConnectionTimeout : 30;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // MAIL FROM and RCPT TO take the bare address in angle brackets, without any display name.
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + envelopeFrom + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)message.size());
    // A server that does not answer must not hang the program: a limit for
    // connecting, and the transfer stops when nothing moves for as long.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    // Under 1 byte per second for the whole timeout counts as a stalled transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (cfg.UseSsl != TCdoTls::None) {
        // CURLUSESSL_ALL makes the send fail instead of going on unencrypted when TLS cannot be
        // set up; peer certificate and host name are verified.
        curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (!cfg.SendUserName.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, cfg.SendUserName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, cfg.SendPassword.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        // errbuf often holds more detail than the code's general text, so it is appended unless
        // identical.
        if (errbuf[0] && text != errbuf)
            text += std::string(": ") + errbuf;
        Fail("SMTP server " + cfg.SmtpServer + ":" + std::to_string(cfg.SmtpServerPort) + ": " + text);
    }
}

} // namespace

std::string CdoConfigurationPath()
{
    // An empty ZIV_CDO_CONFIG counts as unset.
    const char* env = std::getenv("ZIV_CDO_CONFIG");
    return env && *env ? env : "/etc/zivsuite/cdo.conf";
}

TCdoConfiguration LoadCdoConfiguration(const std::string& path)
{
    TCdoConfiguration cfg;
    std::string bytes;
    // A missing file gives TCdoConfiguration's defaults; any other read error throws with the
    // errno text.
    if (!ReadFileBytes(path, bytes)) {
        if (errno == ENOENT)
            return cfg;
        throw ECdoMailError("Mail settings " + path + " cannot be read: " + ErrnoText(errno));
    }
    auto bad = [&](const std::string& key) {
        throw ECdoMailError("Mail settings " + path + ": invalid value of " + key);
    };
    for (const auto& raw : SplitLines(bytes)) {
        std::string line = Trim(raw);
        // Lines starting with '#' or ';' and section headers starting with '[' are skipped, as are
        // lines without '='.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Keys compare without regard to case; unknown keys are ignored and a repeated key's last
        // value wins.
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (SameText(key, "smtpserver")) {
            cfg.SmtpServer = value;
        } else if (SameText(key, "smtpserverport")) {
            int port = 0;
            // A non-numeric port or one outside 1 to 65535 throws instead of being ignored.
            if (!TryStrToIntStrict(value, port) || port < 1 || port > 65535)
                bad(key);
            cfg.SmtpServerPort = port;
        } else if (SameText(key, "smtpusessl")) {
            // 0, false or none turn TLS off; 1, true or starttls choose STARTTLS; ssl or smtps
            // choose implicit TLS; any other value throws.
            if (value == "0" || SameText(value, "false") || SameText(value, "none"))
                cfg.UseSsl = TCdoTls::None;
            else if (value == "1" || SameText(value, "true") || SameText(value, "starttls"))
                cfg.UseSsl = TCdoTls::StartTls;
            else if (SameText(value, "ssl") || SameText(value, "smtps"))
                cfg.UseSsl = TCdoTls::Implicit;
            else
                bad(key);
        } else if (SameText(key, "sendusername")) {
            cfg.SendUserName = value;
        } else if (SameText(key, "sendpassword")) {
            cfg.SendPassword = value;
        } else if (SameText(key, "sendemailaddress")) {
            cfg.SendEmailAddress = value;
        } else if (SameText(key, "smtpconnectiontimeout")) {
            int seconds = 0;
            if (!TryStrToIntStrict(value, seconds) || seconds < 1 || seconds > 3600)
                bad(key);
            cfg.ConnectionTimeout = seconds;
        }
    }
    return cfg;
}

std::vector<TMailbox> ParseMailboxList(const std::string& List)
{
    CheckOneLine(List, "address");
    for (unsigned char c : List)
        if (c < 32 && c != '\t')
            Fail("an address contains a control character");

    // Split at ',' or ';' outside quotes and angle brackets.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false, angle = false;
    for (size_t i = 0; i < List.size(); ++i) {
        char c = List[i];
        // Inside quotes a backslash and the next character are copied as a pair, so an escaped '"'
        // does not end the quoted part.
        if (quoted && c == '\\' && i + 1 < List.size()) {
            cur += c;
            cur += List[++i];
            continue;
        }
        if (c == '"' && !angle)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        // Example: "Doe, J" <j@x>; k@y splits only at the ';', giving two items.
        if ((c == ',' || c == ';') && !quoted && !angle) {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The text after the last separator is an item too; empty items, as in "a@x;;", are dropped
    // below.
    items.push_back(cur);

    std::vector<TMailbox> boxes;
    for (const auto& raw : items) {
        std::string item = Trim(raw);
        if (item.empty())
            continue;
        TMailbox box;
        // The '<' that opens the address is the last one outside quotes.
        size_t lt = std::string::npos;
        bool q = false;
        for (size_t i = 0; i < item.size(); ++i) {
            // Skipping the escaped character keeps a quoted '"' from flipping q.
            if (q && item[i] == '\\') {
                ++i;
                continue;
            }
            if (item[i] == '"')
                q = !q;
            else if (item[i] == '<' && !q)
                lt = i;
        }
        if (lt == std::string::npos) {
            box.Address = item;
        } else {
            // With a '<' the item must end in '>'; the trimmed text between them is the address.
            if (item.back() != '>')
                Fail("the address \"" + item + "\" is malformed");
            box.Address = Trim(item.substr(lt + 1, item.size() - lt - 2));
            std::string name = Trim(item.substr(0, lt));
            // A fully quoted name loses its quotes, and each backslash is dropped with the next
            // character kept, except a backslash just before the closing quote.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                std::string plain;
                for (size_t i = 1; i + 1 < name.size(); ++i) {
                    if (name[i] == '\\' && i + 2 < name.size())
                        ++i;
                    plain += name[i];
                }
                name = plain;
            }
            box.Name = name;
        }
        // Each address, also one without angle brackets, passes CheckAddress before it is kept.
        CheckAddress(box.Address);
        boxes.push_back(box);
    }
    return boxes;
}

std::string BuildCdoMessage(const TMailbox& From, const std::vector<TMailbox>& To, const std::string& Subject,
    const std::string& Body, const std::string& AttachmentName, const std::string& AttachmentData)
{
    std::vector<std::string> lines = TextLines(Body);
    // Quoted-printable is chosen for the whole body as soon as any one line needs it.
    bool qp = NeedsQuotedPrintable(lines);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A trailing empty line only marks that the body ended with a line end: "hi\n" gives "hi"
        // and one CR LF, while an empty body still yields one empty line.
        bool lastEmpty = i + 1 == lines.size() && lines[i].empty();
        if (lastEmpty && i > 0)
            break; // the body ended with a line end
        if (qp)
            QuotedPrintableLine(lines[i], text);
        else
            text += lines[i] + "\r\n";
    }
    std::string textHeaders = std::string("Content-Type: text/plain; charset=") + kCharset +
        "\r\nContent-Transfer-Encoding: " + (qp ? "quoted-printable" : "7bit") + "\r\n";

    std::string to;
    // Each recipient after the first goes on a continuation line after a comma.
    for (const auto& box : To)
        to += (to.empty() ? "" : ",\r\n ") + FormatMailbox(box);

    std::string msg;
    msg += "Date: " + MailDate(Now()) + "\r\n";
    msg += "From: " + FormatMailbox(From) + "\r\n";
    msg += "To: " + to + "\r\n";
    msg += "Subject: " + HeaderText(Subject) + "\r\n";
    msg += "Message-ID: <" + RandomHex(16) + "@" + MessageIdDomain(From) + ">\r\n";
    msg += "MIME-Version: 1.0\r\n";
    // Without an attachment the text headers sit at top level and the message has one part.
    if (AttachmentName.empty()) {
        msg += textHeaders + "\r\n" + text;
        return msg;
    }
    std::string boundary;
    // Only the text is searched: the base64 attachment has no '-' or '_', so the boundary cannot
    // occur in it.
    do
        boundary = "----=_Part_" + RandomHex(12);
    while (text.find(boundary) != std::string::npos);
    msg += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    msg += "This is a multi-part message in MIME format.\r\n\r\n";
    // The CR LF after the text belongs to the delimiter line that follows it.
    msg += "--" + boundary + "\r\n" + textHeaders + "\r\n" + text + "\r\n";
    msg += "--" + boundary + "\r\n";
    msg += "Content-Type: application/octet-stream;\r\n " + FileNameParams(AttachmentName, "name", false) + "\r\n";
    msg += "Content-Transfer-Encoding: base64\r\n";
    msg += "Content-Disposition: attachment;\r\n " + FileNameParams(AttachmentName, "filename", true) + "\r\n\r\n";
    msg += Base64Lines(AttachmentData);
    msg += "\r\n--" + boundary + "--\r\n";
    return msg;
}

void SendCdoMail(const TCdoConfiguration& Config, const std::string& To, const std::string& From,
    const std::string& Subject, const std::string& Body, const std::string& Attachment)
{
    // Everything is checked before the server is contacted: a refused mail sends
    // nothing.
    CheckOneLine(Subject, "subject");
    CheckOneLine(To, "recipient address");
    CheckOneLine(From, "sender address");
    std::vector<TMailbox> to = ParseMailboxList(To);
    if (to.empty())
        Fail("no recipient");
    std::string sender = From.empty() ? Config.SendEmailAddress : From;
    // The default sender comes from the settings and has not passed the line-break test above.
    if (From.empty())
        CheckOneLine(sender, "default sender address");
    std::vector<TMailbox> from = ParseMailboxList(sender);
    if (from.empty())
        Fail("no sender address, and no default sender is configured "
             "(sendemailaddress in " +
            CdoConfigurationPath() + ")");
    // Its address becomes the envelope sender, so exactly one is allowed.
    if (from.size() > 1)
        Fail("more than one sender address");

    // The attachment's name may be Windows-shaped, as the settings keep folders.
    std::string data, file;
    if (!Attachment.empty()) {
        // The attachment is named by the last part of the mapped path.
        file = MapWindowsPath(Attachment);
        if (!ReadFileBytes(file, data))
            Fail("the attachment " + Attachment + " cannot be read: " + ErrnoText(errno));
    }

    std::string message =
        BuildCdoMessage(from[0], to, Subject, Body, file.empty() ? std::string() : BaseName(file), data);
    Send(Config, from[0].Address, to, message);
}

void SendCdoMail(const std::string& To, const std::string& From, const std::string& Subject, const std::string& Body,
    const std::string& Attachment)
{
    // The settings file is read anew on each call, so a change applies to the next mail.
    SendCdoMail(LoadCdoConfiguration(CdoConfigurationPath()), To, From, Subject, Body, Attachment);
}
