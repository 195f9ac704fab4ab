/*
 * Wraps the Firebird client library behind small objects: TFbValue converts single values,
 * TFbDatabase attaches with a parameter block built from Params, TFbTransaction starts
 * transactions from option names, and TFbQuery rewrites ":Name" parameters to "?", prepares
 * lazily, binds values and fetches rows into TFbValue. A database keeps plain lists of the
 * transactions and queries pointing at it. Through these lists, disconnecting closes those queries
 * and rolls back those transactions, and destroying the database clears their back-pointers. Calls
 * must come in order: connect, start the transaction, SetSQL, set parameters, Open, then Next
 * until Eof. Commit and Rollback first close the cursors of their own queries.
 */
#include "fbclient.h"

#include "fbstatus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

// The header keeps handles as unsigned int so that it need not include the client library; this
// check makes &handle_ valid wherever an isc_db_handle* is expected.
static_assert(std::is_same_v<isc_db_handle, unsigned int>, "handles are kept as unsigned int");

namespace {

// Days between the Firebird date origin (17 November 1858) and 30 December 1899.
constexpr int FbDateOffset = 15018;
// Noon is 432000000 of these units, which Fetch turns into the day fraction 0.5.
constexpr double FbTimeUnitsPerDay = 864000000.0; // ISC_TIME counts 1/10000 seconds

// Compares names case-blind for ASCII letters only: bytes of 128 and above must match exactly, so
// toupper never sees them. "User_Name" equals "user_name"; different lengths fail at once.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 128 && y < 128 ? std::toupper(x) != std::toupper(y) : x != y)
            return false;
    }
    return true;
}

// NewSqlda allocates with calloc, so the descriptor must be released with free, not delete.
struct XsqldaDeleter {
    void operator()(XSQLDA* p) const { std::free(p); }
};
using XsqldaPtr = std::unique_ptr<XSQLDA, XsqldaDeleter>;

// Gives a zeroed descriptor with room for n variables, at least one; version and sqln must be set
// before the library fills it. A failed allocation raises bad_alloc.
XsqldaPtr NewSqlda(int n)
{
    n = std::max(n, 1);
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p)
        throw std::bad_alloc();
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
    return XsqldaPtr(p);
}

// Returns 1 for n of 0 or less; Fetch passes the negated scale, so a scale of -2 gives 100.
std::int64_t Pow10(int n)
{
    std::int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Puts one parameter value into its slot, in the value's own type; the server converts it
// to the type the statement expects. The slot arrives as the statement described it.
void BindParam(XSQLVAR& v, const TFbValue& val, const std::string& name, std::vector<char>& buf, short& nullFlag)
{
    // The lowest bit of sqltype only marks nullability, so it is stripped to compare types.
    int described = v.sqltype & ~1;
    bool describedText = described == SQL_TEXT || described == SQL_VARYING;
    nullFlag = 0;
    switch (val.GetKind()) {
    case TFbValue::Kind::Null:
        // A null keeps the described type with the nullable bit set; the indicator of -1 marks it
        // null, and the zeroed buffer still gives sqldata at least the described length.
        buf.assign(std::max<int>(v.sqllen, 0) + 8, 0);
        nullFlag = -1;
        v.sqltype = static_cast<ISC_SHORT>(described | 1);
        break;
    case TFbValue::Kind::Integer: {
        std::int64_t x = val.AsInt64();
        buf.assign(sizeof x, 0);
        std::memcpy(buf.data(), &x, sizeof x);
        // Every value is sent with the nullable bit set, so the library reads the indicator that
        // this function sets to 0.
        v.sqltype = SQL_INT64 | 1;
        v.sqllen = sizeof x;
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        break;
    }
    case TFbValue::Kind::Float: {
        double x = val.AsFloat();
        buf.assign(sizeof x, 0);
        std::memcpy(buf.data(), &x, sizeof x);
        v.sqltype = SQL_DOUBLE | 1;
        v.sqllen = sizeof x;
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        break;
    }
    case TFbValue::Kind::Text: {
        std::string t = val.AsString();
        // Keeps the text length within ISC_SHORT, the type of sqllen, together with its 2-byte
        // length prefix.
        if (t.size() > 32765)
            throw EFbError("Text parameter too long");
        // SQL_VARYING layout: a 2-byte length, then the bytes, no terminator; "abc" takes 5 bytes.
        buf.assign(t.size() + 2, 0);
        ISC_USHORT len = static_cast<ISC_USHORT>(t.size());
        std::memcpy(buf.data(), &len, 2);
        std::memcpy(buf.data() + 2, t.data(), t.size());
        v.sqltype = SQL_VARYING | 1;
        v.sqllen = static_cast<ISC_SHORT>(t.size());
        v.sqlscale = 0;
        // When the slot was described as text, its subtype stays as described; for any other
        // described type it is cleared.
        if (!describedText)
            v.sqlsubtype = 0; // keep the character set of a text parameter
        break;
    }
    case TFbValue::Kind::Date:
    case TFbValue::Kind::DateTime:
    case TFbValue::Kind::Time: {
        std::int64_t days = 0, ms = 0;
        SplitDateTime(val.AsDateTime(), days, ms);
        ISC_TIMESTAMP ts;
        ts.timestamp_date = static_cast<ISC_DATE>(days + FbDateOffset);
        // ms is scaled by 10 into ISC_TIME's units of 1/10000 second, so it must count
        // milliseconds of the day.
        ts.timestamp_time = static_cast<ISC_TIME>(ms * 10);
        // A Date sends only the date half, a Time only the time half, a DateTime the whole
        // timestamp.
        if (val.GetKind() == TFbValue::Kind::Date) {
            buf.assign(sizeof(ISC_DATE), 0);
            std::memcpy(buf.data(), &ts.timestamp_date, sizeof(ISC_DATE));
            v.sqltype = SQL_TYPE_DATE | 1;
            v.sqllen = sizeof(ISC_DATE);
        } else if (val.GetKind() == TFbValue::Kind::Time) {
            buf.assign(sizeof(ISC_TIME), 0);
            std::memcpy(buf.data(), &ts.timestamp_time, sizeof(ISC_TIME));
            v.sqltype = SQL_TYPE_TIME | 1;
            v.sqllen = sizeof(ISC_TIME);
        } else {
            buf.assign(sizeof ts, 0);
            std::memcpy(buf.data(), &ts, sizeof ts);
            v.sqltype = SQL_TIMESTAMP | 1;
            v.sqllen = sizeof ts;
        }
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        break;
    }
    // Kind::Other, a field of a type Fetch could not read, cannot travel back to the server.
    default:
        throw EFbError("Parameter " + name + " has no value that can be sent");
    }
    // sqldata and sqlind point into the caller's buffers, which must stay in place until the
    // execute call returns.
    v.sqldata = buf.data();
    v.sqlind = &nullFlag;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TFbValue

std::int64_t TFbValue::AsInt64() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
        return int_;
    case Kind::Float: {
        // nearbyint rounds in the current rounding mode, which by default takes halves to the even
        // neighbour: 2.5 gives 2.
        double r = std::nearbyint(float_);
        // The bounds lie just inside the int64 range so that the cast is defined; a NaN fails both
        // comparisons and is rejected too.
        if (!(r >= -9.2e18 && r <= 9.2e18))
            throw EFbError("Value out of the integer range");
        return static_cast<std::int64_t>(r);
    }
    case Kind::Text: {
        char* end = nullptr;
        errno = 0;
        // strtoll skips leading blanks, but the whole rest must be digits: " 12" gives 12, "12 "
        // and "" raise an error, and errno catches values too large for long long.
        long long v = std::strtoll(text_.c_str(), &end, 10);
        if (text_.empty() || *end != '\0' || errno != 0)
            throw EFbError("'" + text_ + "' is not a valid integer value");
        return v;
    }
    default:
        throw EFbError("Value cannot be read as an integer");
    }
}

int TFbValue::AsInteger() const
{
    // Narrows to int: 3000000000 reads fine as int64 but raises an error here.
    std::int64_t v = AsInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EFbError("Value out of the integer range");
    return static_cast<int>(v);
}

double TFbValue::AsFloat() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
        return static_cast<double>(int_);
    case Kind::Float:
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
        // Dates and times return their stored day number, a fraction for the time of day.
        return float_;
    case Kind::Text: {
        char* end = nullptr;
        double v = std::strtod(text_.c_str(), &end);
        // Trailing characters are rejected: "1.5x" raises an error while "1.5" gives 1.5.
        if (text_.empty() || *end != '\0')
            throw EFbError("'" + text_ + "' is not a valid floating point value");
        return v;
    }
    default:
        throw EFbError("Value cannot be read as a number");
    }
}

std::string TFbValue::AsString() const
{
    // Only null, integer and text values have a text form; floats, dates and Other raise an error.
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return std::to_string(int_);
    case Kind::Text:
        return text_;
    default:
        throw EFbError("Value cannot be read as a text");
    }
}

TDateTime TFbValue::AsDateTime() const
{
    // Only null and the three date kinds convert; numbers and text raise an error.
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
        return float_;
    default:
        throw EFbError("Value cannot be read as a date");
    }
}

// ---------------------------------------------------------------------------------------
// TFbDatabase

TFbDatabase::~TFbDatabase()
{
    // Detaching can raise an error through CheckFbStatus, which must not leave a destructor.
    try {
        SetConnected(false);
    } catch (...) {
    }
    // Transactions and queries may outlive the database; clearing their back-pointers keeps their
    // own destructors from calling Detach on a freed object.
    for (TFbTransaction* t : transactions_)
        t->database_ = nullptr;
    for (TFbQuery* q : queries_)
        q->database_ = nullptr;
}

void TFbDatabase::Attach(TFbTransaction* t) { transactions_.push_back(t); }
// std::erase removes every entry equal to the pointer.
void TFbDatabase::Detach(TFbTransaction* t) { std::erase(transactions_, t); }
void TFbDatabase::Attach(TFbQuery* q) { queries_.push_back(q); }
void TFbDatabase::Detach(TFbQuery* q) { std::erase(queries_, q); }

void TFbDatabase::SetConnected(bool value)
{
    // Opening an open connection or closing a closed one does nothing.
    if (value == Connected())
        return;
    ISC_STATUS_ARRAY status;
    // Statement handles and transactions belong to the attachment, so they are dropped and rolled
    // back before detaching; errors of those rollbacks are not checked.
    if (!value) {
        // What lives on the connection ends with it.
        for (TFbQuery* q : queries_)
            q->Unprepare();
        for (TFbTransaction* t : transactions_) {
            if (t->InTransaction()) {
                isc_rollback_transaction(status, &t->handle_);
                t->handle_ = 0;
            }
        }
        isc_detach_database(status, &handle_);
        // The handle is cleared before the status is checked, so a failed detach still leaves the
        // object disconnected.
        handle_ = 0;
        CheckFbStatus(status);
        return;
    }

    // The parameter block carries the password: it is wiped once the server has seen it.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const std::string& line : Params) {
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        std::string val = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        char tag;
        if (SameName(name, "user_name"))
            tag = isc_dpb_user_name;
        else if (SameName(name, "password"))
            tag = isc_dpb_password;
        else
            throw EFbError("Unknown connection parameter: " + name);
        // The single length byte limits a value to 255 bytes.
        if (val.size() > 255) {
            std::fill(dpb.begin(), dpb.end(), '\0');
            throw EFbError("Connection parameter too long: " + name);
        }
        dpb += tag;
        dpb += static_cast<char>(val.size());
        dpb += val;
        std::fill(val.begin(), val.end(), '\0');
    }
    // Attaching into a local handle keeps handle_ at 0 when the server refuses, so Connected stays
    // false.
    isc_db_handle h = 0;
    isc_attach_database(status, 0, DatabaseName.c_str(), &h, static_cast<short>(dpb.size()), dpb.data());
    // The block is wiped before the status check so that the throw cannot skip the wipe.
    std::fill(dpb.begin(), dpb.end(), '\0');
    CheckFbStatus(status);
    handle_ = h;
}

// ---------------------------------------------------------------------------------------
// TFbTransaction

TFbTransaction::TFbTransaction(TFbDatabase* database) { SetDatabase(database); }

// A rollback failure in the destructor is ignored; the status is not checked.
TFbTransaction::~TFbTransaction()
{
    if (InTransaction()) {
        ISC_STATUS_ARRAY status;
        isc_rollback_transaction(status, &handle_);
    }
    if (database_)
        database_->Detach(this);
}

void TFbTransaction::SetDatabase(TFbDatabase* database)
{
    // The handle of an active transaction belongs to its database's attachment, so it cannot move.
    if (InTransaction())
        throw EFbError("Cannot change the database of an active transaction");
    if (database_)
        database_->Detach(this);
    database_ = database;
    if (database_)
        database_->Attach(this);
}

void TFbTransaction::StartTransaction()
{
    // Maps option names, matched case-blind, to their parameter-block bytes; Params keep their
    // order in the block.
    static const struct {
        const char* name;
        char tag;
    } options[] = {
        {"consistency", isc_tpb_consistency}, {"concurrency", isc_tpb_concurrency},
        {"wait", isc_tpb_wait},               {"nowait", isc_tpb_nowait},
        {"read", isc_tpb_read},               {"write", isc_tpb_write},
        {"read_committed", isc_tpb_read_committed}, {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version},
    };
    if (!database_ || !database_->Connected())
        throw EFbError("Database not connected");
    if (InTransaction())
        throw EFbError("Transaction is already active");
    // The block is the version byte, then one byte per option; empty Params send the version byte
    // alone.
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const std::string& p : Params) {
        auto it = std::find_if(std::begin(options), std::end(options),
                               [&](const auto& o) { return SameName(p, o.name); });
        if (it == std::end(options))
            throw EFbError("Unknown transaction parameter: " + p);
        tpb += it->tag;
    }
    ISC_STATUS_ARRAY status;
    isc_tr_handle h = 0;
    // The transaction spans this one database, hence the count 1.
    isc_start_transaction(status, &h, 1, &database_->handle_, static_cast<unsigned short>(tpb.size()),
                          tpb.data());
    CheckFbStatus(status);
    handle_ = h;
}

void TFbTransaction::Commit()
{
    if (!InTransaction())
        throw EFbError("Transaction is not active");
    // Cursors end with their transaction, so the open cursors of this transaction's queries are
    // closed first; queries of other transactions keep theirs.
    if (database_)
        for (TFbQuery* q : database_->queries_)
            if (q->transaction_ == this)
                q->CloseCursor();
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &handle_);
    CheckFbStatus(status);
    // The handle is cleared only after success, so a failed commit leaves the transaction active
    // for a Rollback.
    handle_ = 0;
}

void TFbTransaction::Rollback()
{
    if (!InTransaction())
        throw EFbError("Transaction is not active");
    if (database_)
        for (TFbQuery* q : database_->queries_)
            if (q->transaction_ == this)
                q->CloseCursor();
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &handle_);
    // A failed rollback still leaves nothing to roll back on our side.
    handle_ = 0;
    CheckFbStatus(status);
}

// ---------------------------------------------------------------------------------------
// Named parameters

void ParseNamedParams(const std::string& sql, std::string& serverSql, std::vector<std::string>& names)
{
    // Copies sql character by character, replacing each ":Name" with "?": "where a = :Id and b =
    // ':x'" gives "where a = ? and b = ':x'" and the names ["Id"]. A name that appears twice is
    // listed twice.
    serverSql.clear();
    names.clear();
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted string or name, with doubled quotes inside.
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stays inside the string: 'it''s' is one string.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed quote runs to the end of the text.
            size_t end = std::min(j + 1, n);
            serverSql.append(sql, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            // A line comment ends before its newline, which the next pass copies as a plain
            // character.
            size_t end = j == std::string::npos ? n : j;
            serverSql.append(sql, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            // An unclosed block comment runs to the end of the text.
            size_t end = j == std::string::npos ? n : j + 2;
            serverSql.append(sql, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < n && isNameChar(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            names.push_back(sql.substr(i + 1, j - i - 1));
            serverSql += '?';
            i = j;
        } else {
            serverSql += c;
            ++i;
        }
    }
}

// ---------------------------------------------------------------------------------------
// TFbQuery

struct TFbQuery::Statement {
    isc_stmt_handle handle = 0;
    XsqldaPtr in;
    XsqldaPtr out;
    // BindParam rewrites each input variable to suit its value, so the described form is kept here
    // and restored before every execute.
    std::vector<XSQLVAR> inDescribed;
    std::vector<std::vector<char>> outData;
    std::vector<short> outNull;
    bool cursorOpen = false;
};

TFbQuery::TFbQuery(TFbDatabase* database, TFbTransaction* transaction) : transaction_(transaction)
{
    SetDatabase(database);
}

TFbQuery::~TFbQuery()
{
    Unprepare();
    if (database_)
        database_->Detach(this);
}

// A prepared statement belongs to the old connection, so it is dropped first.
void TFbQuery::SetDatabase(TFbDatabase* database)
{
    Unprepare();
    if (database_)
        database_->Detach(this);
    database_ = database;
    if (database_)
        database_->Attach(this);
}

void TFbQuery::SetSQL(const std::string& sql)
{
    // Names are merged case-blind: ":A, :b, :a" gives paramNames_ [A, b] and paramOrder_ [0, 1,
    // 0], and every value starts as null.
    Unprepare();
    sql_ = sql;
    std::vector<std::string> order;
    ParseNamedParams(sql, serverSql_, order);
    paramNames_.clear();
    paramOrder_.clear();
    for (const std::string& name : order) {
        auto it = std::find_if(paramNames_.begin(), paramNames_.end(),
                               [&](const std::string& n) { return SameName(n, name); });
        if (it == paramNames_.end()) {
            paramNames_.push_back(name);
            paramOrder_.push_back(static_cast<int>(paramNames_.size() - 1));
        } else {
            paramOrder_.push_back(static_cast<int>(it - paramNames_.begin()));
        }
    }
    paramValues_.assign(paramNames_.size(), TFbValue());
}

std::vector<std::string> TFbQuery::ParamNames() const { return paramNames_; }

TFbValue& TFbQuery::ParamByName(const std::string& name)
{
    for (size_t i = 0; i < paramNames_.size(); ++i)
        if (SameName(paramNames_[i], name))
            return paramValues_[i];
    throw EFbError("Parameter " + name + " not found");
}

void TFbQuery::ClearParams()
{
    for (TFbValue& v : paramValues_)
        v.Clear();
}

// DSQL_close ends the cursor but keeps the statement prepared; being noexcept, it ignores the
// status.
void TFbQuery::CloseCursor() noexcept
{
    if (stmt_ && stmt_->cursorOpen) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &stmt_->handle, DSQL_close);
        stmt_->cursorOpen = false;
    }
    active_ = false;
    eof_ = true;
    row_.clear();
}

void TFbQuery::Unprepare() noexcept
{
    CloseCursor();
    if (stmt_ && stmt_->handle) {
        ISC_STATUS_ARRAY status;
        // DSQL_drop frees the statement handle itself, so the next Open prepares again.
        isc_dsql_free_statement(status, &stmt_->handle, DSQL_drop);
    }
    stmt_.reset();
    fieldNames_.clear();
}

void TFbQuery::Prepare()
{
    // Preparing runs inside the transaction, so both must be live.
    if (!database_ || !database_->Connected())
        throw EFbError("Database not connected");
    if (!transaction_ || !transaction_->InTransaction())
        throw EFbError("Transaction is not active");
    auto st = std::make_unique<Statement>();
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, &database_->handle_, &st->handle);
    CheckFbStatus(status);
    // stmt_ is set before Describe so that the Unprepare below can drop the handle.
    stmt_ = std::move(st);
    try {
        Describe();
    } catch (...) {
        // A statement that did not prepare is not kept: the next Open tries again.
        Unprepare();
        throw;
    }
}

void TFbQuery::Describe()
{
    ISC_STATUS_ARRAY status;
    Statement& s = *stmt_;

    // Room for 8 columns first; a statement of 12 columns reports sqld 12, and the descriptor is
    // grown and described again.
    s.out = NewSqlda(8);
    isc_dsql_prepare(status, &transaction_->handle_, &s.handle, 0, serverSql_.c_str(), SQL_DIALECT_V6,
                     s.out.get());
    CheckFbStatus(status);
    if (s.out->sqld > s.out->sqln) {
        s.out = NewSqlda(s.out->sqld);
        isc_dsql_describe(status, &s.handle, SQL_DIALECT_V6, s.out.get());
        CheckFbStatus(status);
    }
    s.in = NewSqlda(8);
    isc_dsql_describe_bind(status, &s.handle, SQL_DIALECT_V6, s.in.get());
    CheckFbStatus(status);
    if (s.in->sqld > s.in->sqln) {
        s.in = NewSqlda(s.in->sqld);
        isc_dsql_describe_bind(status, &s.handle, SQL_DIALECT_V6, s.in.get());
        CheckFbStatus(status);
    }
    s.inDescribed.assign(s.in->sqlvar, s.in->sqlvar + s.in->sqld);
    // A "?" typed outside quotes and comments is a server parameter without a name, which makes
    // these counts differ.
    if (s.in->sqld != static_cast<int>(paramOrder_.size()))
        throw EFbError("The statement has " + std::to_string(s.in->sqld) + " parameters, " +
                       std::to_string(paramOrder_.size()) + " named");

    // Room for one row of results.
    const int nOut = s.out->sqld;
    s.outData.assign(nOut, {});
    s.outNull.assign(nOut, 0);
    fieldNames_.clear();
    for (int i = 0; i < nOut; ++i) {
        XSQLVAR& v = s.out->sqlvar[i];
        int type = v.sqltype & ~1;
        size_t size = static_cast<size_t>(v.sqllen);
        // A VARYING column needs its 2-byte length prefix on top of sqllen; every buffer gets at
        // least 8 bytes.
        if (type == SQL_VARYING)
            size += 2;
        s.outData[i].assign(std::max<size_t>(size, 8), 0);
        v.sqldata = s.outData[i].data();
        v.sqlind = &s.outNull[i];
        // Every column is marked nullable so that the server always fills the indicator Fetch
        // reads.
        v.sqltype = static_cast<ISC_SHORT>(type | 1);
        // The alias name is not null-terminated; its length comes with it.
        fieldNames_.emplace_back(v.aliasname, static_cast<size_t>(v.aliasname_length));
    }
}

void TFbQuery::Open()
{
    if (active_)
        Close();
    if (!transaction_ || !transaction_->InTransaction())
        throw EFbError("Transaction is not active");
    // The statement is prepared once and reused until SetSQL, SetDatabase or disconnecting drops
    // it.
    if (!stmt_)
        Prepare();
    Statement& s = *stmt_;

    // The slots as described, then each value in its own type.
    std::vector<std::vector<char>> inData(paramOrder_.size());
    std::vector<short> inNull(paramOrder_.size(), 0);
    for (size_t i = 0; i < paramOrder_.size(); ++i) {
        XSQLVAR& v = s.in->sqlvar[i];
        // Restores the described slot, since the previous Open's BindParam changed it.
        v = s.inDescribed[i];
        BindParam(v, paramValues_[paramOrder_[i]], paramNames_[paramOrder_[i]], inData[i], inNull[i]);
    }

    ISC_STATUS_ARRAY status;
    isc_dsql_execute(status, &transaction_->handle_, &s.handle, SQL_DIALECT_V6,
                     paramOrder_.empty() ? nullptr : s.in.get());
    CheckFbStatus(status);
    // Only statements with result columns open a cursor; an update leaves the query active with
    // Eof already true.
    s.cursorOpen = s.out->sqld > 0;
    active_ = true;
    eof_ = false;
    if (!s.cursorOpen) {
        eof_ = true;
        return;
    }
    try {
        // Reading the first row at once makes Eof correct right after Open.
        Fetch();
    } catch (...) {
        // An Open that fails leaves nothing open.
        CloseCursor();
        throw;
    }
}

void TFbQuery::Close() { CloseCursor(); }

void TFbQuery::Next()
{
    if (!active_)
        throw EFbError("Query is not open");
    // Next at the end does nothing rather than fetching again.
    if (!eof_)
        Fetch();
}

void TFbQuery::Fetch()
{
    Statement& s = *stmt_;
    ISC_STATUS_ARRAY status;
    ISC_STATUS rc = isc_dsql_fetch(status, &s.handle, SQL_DIALECT_V6, s.out.get());
    // 100 means no more rows; any other failure goes through the status check.
    if (rc == 100) {
        eof_ = true;
        row_.clear();
        return;
    }
    CheckFbStatus(status);

    const int n = s.out->sqld;
    row_.assign(n, TFbValue());
    for (int i = 0; i < n; ++i) {
        const XSQLVAR& v = s.out->sqlvar[i];
        TFbValue& out = row_[i];
        // A negative indicator marks null; the value stays as reset by assign.
        if (*v.sqlind < 0)
            continue;
        const char* d = v.sqldata;
        switch (v.sqltype & ~1) {
        case SQL_TEXT:
            // SQL_TEXT keeps its full declared length, padding included.
            out.SetString(std::string(d, static_cast<size_t>(v.sqllen)));
            break;
        case SQL_VARYING: {
            ISC_USHORT len;
            std::memcpy(&len, d, 2);
            out.SetString(std::string(d + 2, len));
            break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            std::int64_t x = 0;
            if ((v.sqltype & ~1) == SQL_SHORT) {
                ISC_SHORT y;
                std::memcpy(&y, d, sizeof y);
                x = y;
            } else if ((v.sqltype & ~1) == SQL_LONG) {
                ISC_LONG y;
                std::memcpy(&y, d, sizeof y);
                x = y;
            } else {
                std::memcpy(&x, d, sizeof x);
            }
            // A scaled column reads as a float: 12345 with scale -2 gives 123.45. A scale of 0 or
            // above gives the stored integer unchanged.
            if (v.sqlscale < 0)
                out.SetFloat(static_cast<double>(x) / static_cast<double>(Pow10(-v.sqlscale)));
            else
                out.SetInteger(x);
            break;
        }
        case SQL_FLOAT: {
            float y;
            std::memcpy(&y, d, sizeof y);
            out.SetFloat(y);
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double y;
            std::memcpy(&y, d, sizeof y);
            out.SetFloat(y);
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE y;
            std::memcpy(&y, d, sizeof y);
            // ISC_DATE 15019 becomes TDateTime 1.0.
            out.SetDate(static_cast<double>(y - FbDateOffset));
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME y;
            std::memcpy(&y, d, sizeof y);
            out.SetTime(static_cast<double>(y) / FbTimeUnitsPerDay);
            break;
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP y;
            std::memcpy(&y, d, sizeof y);
            // Date -1 with noon reads as -1.5, not -0.5.
            double days = static_cast<double>(y.timestamp_date - FbDateOffset);
            double frac = static_cast<double>(y.timestamp_time) / FbTimeUnitsPerDay;
            // Before 30/12/1899 the fraction counts away from zero, as date-times do.
            out.SetDateTime(days < 0 ? days - frac : days + frac);
            break;
        }
        case SQL_BOOLEAN:
            // A boolean reads as the integer 0 or 1 from its first byte.
            out.SetInteger(*d ? 1 : 0);
            break;
        default:
            // Kind::Other keeps a description; every As conversion of it raises an error.
            out.SetOther("unsupported field type " + std::to_string(v.sqltype & ~1));
            break;
        }
    }
}

int TFbQuery::FieldCount() const { return static_cast<int>(fieldNames_.size()); }

// A bad index raises std::out_of_range, not EFbError.
std::string TFbQuery::FieldName(int index) const { return fieldNames_.at(static_cast<size_t>(index)); }

const TFbValue& TFbQuery::FieldByName(const std::string& name) const
{
    for (size_t i = 0; i < fieldNames_.size(); ++i) {
        if (SameName(fieldNames_[i], name)) {
            // Field names are known after preparing even without a row, hence a separate error for
            // a known field with no current row.
            if (!active_ || eof_)
                throw EFbError("No current row");
            return row_[i];
        }
    }
    throw EFbError("Field " + name + " not found");
}

void CheckFbStatus(const ISC_STATUS* Status, const char* Fallback)
{
    // An error shows as 1 followed by a non-zero code at the head of the vector; anything else
    // returns silently.
    if (!(Status[0] == 1 && Status[1] != 0))
        return;
    std::string message;
    const ISC_STATUS* p = Status;
    char line[1024];
    // fb_interpret advances p through the vector, giving one line per message, each cut to 1024
    // bytes.
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!message.empty())
            message += "\n";
        message += line;
    }
    if (message.empty())
        message = Fallback;
    // Status[1] is the first Firebird error code, kept in IBErrorCode beside the SQL code.
    throw EFbError(message, static_cast<int>(isc_sqlcode(Status)), static_cast<long>(Status[1]));
}
