// A small binding to the Firebird client library (the classic ISC API of libfbclient):
// a database connection, explicit transactions and queries with named parameters.
// Parameters are always sent as parameters: ":Name" in a statement becomes a "?" placeholder
// and its value travels beside the statement, never inside its text.
// Everything here runs on one thread; the objects are owned by the data module that uses them.
#pragma once

#include "datetime.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TFbTransaction;
class TFbQuery;

// An error of the client library or of the server: the text fb_interpret gives for the
// status vector, lines joined by "\n", with the SQL code and the first Firebird error code.
class EFbError : public std::runtime_error {
public:
    explicit EFbError(const std::string& message, int sqlCode = 0, long gdsCode = 0)
        : std::runtime_error(message), SQLCode(sqlCode), IBErrorCode(gdsCode)
    {
    }
    int SQLCode;
    long IBErrorCode;
};

// One value of a parameter or of a field of the current row.
class TFbValue {
public:
    enum class Kind { Null, Integer, Float, Text, Date, Time, DateTime, Other };

    bool IsNull() const { return kind_ == Kind::Null; }
    Kind GetKind() const { return kind_; }

    // Conversions; a null reads as 0, "" or 0.0; a value that cannot be converted raises EFbError.
    std::int64_t AsInt64() const;
    int AsInteger() const;
    double AsFloat() const;
    std::string AsString() const;
    TDateTime AsDateTime() const;

    void Clear() { kind_ = Kind::Null; }
    void SetInteger(std::int64_t v) { kind_ = Kind::Integer, int_ = v; }
    void SetFloat(double v) { kind_ = Kind::Float, float_ = v; }
    void SetString(std::string v) { kind_ = Kind::Text, text_ = std::move(v); }
    void SetDate(TDateTime v) { kind_ = Kind::Date, float_ = v; }
    void SetDateTime(TDateTime v) { kind_ = Kind::DateTime, float_ = v; }
    void SetTime(TDateTime v) { kind_ = Kind::Time, float_ = v; }
    void SetOther(std::string description) { kind_ = Kind::Other, text_ = std::move(description); }

private:
    Kind kind_ = Kind::Null;
    std::int64_t int_ = 0;
    double float_ = 0;
    std::string text_;
};

// A connection. DatabaseName is "host:path" (or a plain path or alias); Params holds
// "name=value" lines, of which "user_name" and "password" are understood.
class TFbDatabase {
public:
    TFbDatabase() = default;
    ~TFbDatabase();
    TFbDatabase(const TFbDatabase&) = delete;
    TFbDatabase& operator=(const TFbDatabase&) = delete;

    std::string DatabaseName;
    std::vector<std::string> Params;

    bool Connected() const { return handle_ != 0; }
    // Opens or closes the connection; closing first closes the queries and rolls back the
    // transactions that use it. Opening raises EFbError when the server refuses.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // The client library's handle while connected (isc_db_handle).
    unsigned int& Handle() { return handle_; }

private:
    friend class TFbTransaction;
    friend class TFbQuery;
    void Attach(TFbTransaction* t);
    void Detach(TFbTransaction* t);
    void Attach(TFbQuery* q);
    void Detach(TFbQuery* q);

    unsigned int handle_ = 0;
    std::vector<TFbTransaction*> transactions_;
    std::vector<TFbQuery*> queries_;
};

// An explicit transaction. Params are the Firebird names of the transaction options without
// their "isc_tpb_" prefix ("read_committed", "rec_version", "nowait", "read", "write", ...).
class TFbTransaction {
public:
    explicit TFbTransaction(TFbDatabase* database = nullptr);
    ~TFbTransaction();
    TFbTransaction(const TFbTransaction&) = delete;
    TFbTransaction& operator=(const TFbTransaction&) = delete;

    void SetDatabase(TFbDatabase* database);
    TFbDatabase* Database() const { return database_; }
    std::vector<std::string> Params;

    bool InTransaction() const { return handle_ != 0; }
    void StartTransaction();
    void Commit();
    void Rollback();
    unsigned int& Handle() { return handle_; }

private:
    friend class TFbDatabase;
    friend class TFbQuery;
    TFbDatabase* database_ = nullptr;
    unsigned int handle_ = 0;
};

// A statement with named parameters and a forward-only cursor. Open executes and reads the
// first row; Eof tells whether a row is there; Next reads the following one.
class TFbQuery {
public:
    TFbQuery(TFbDatabase* database = nullptr, TFbTransaction* transaction = nullptr);
    ~TFbQuery();
    TFbQuery(const TFbQuery&) = delete;
    TFbQuery& operator=(const TFbQuery&) = delete;

    void SetDatabase(TFbDatabase* database);
    void SetTransaction(TFbTransaction* transaction) { transaction_ = transaction; }
    TFbTransaction* Transaction() const { return transaction_; }

    // Closes and forgets the prepared statement; the parameters become those the text names,
    // all null.
    void SetSQL(const std::string& sql);
    const std::string& SQL() const { return sql_; }

    // Names of the parameters in their first order of appearance.
    std::vector<std::string> ParamNames() const;
    // The parameter of that name (case-blind); EFbError when the statement has none.
    TFbValue& ParamByName(const std::string& name);
    // Sets every parameter back to null.
    void ClearParams();

    bool Active() const { return active_; }
    void Open();
    void Close();
    bool Eof() const { return eof_; }
    void Next();

    int FieldCount() const;
    std::string FieldName(int index) const;
    // The field of the current row by its name or alias (case-blind); EFbError when unknown.
    const TFbValue& FieldByName(const std::string& name) const;

    // The statement text sent to the server, with "?" for each parameter.
    const std::string& ServerSQL() const { return serverSql_; }

private:
    friend class TFbDatabase;
    friend class TFbTransaction;
    struct Statement;
    void Prepare();
    void Describe();
    void Unprepare() noexcept;
    void Fetch();
    void CloseCursor() noexcept;

    TFbDatabase* database_ = nullptr;
    TFbTransaction* transaction_ = nullptr;
    std::string sql_;
    std::string serverSql_;
    std::vector<std::string> paramNames_;   // distinct names, in order
    std::vector<int> paramOrder_;           // for each "?": the index into paramNames_
    std::vector<TFbValue> paramValues_;
    std::vector<std::string> fieldNames_;
    std::vector<TFbValue> row_;
    std::unique_ptr<Statement> stmt_;
    bool active_ = false;
    bool eof_ = true;
};

// Splits a statement with ":Name" parameters into the text for the server ("?" in their
// place) and the names in order of appearance. Colons inside quoted strings, quoted names
// and comments are left alone.
void ParseNamedParams(const std::string& sql, std::string& serverSql, std::vector<std::string>& names);
