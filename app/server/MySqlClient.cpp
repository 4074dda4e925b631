// The MySQL-compatible client. See MySqlClient.h.
//
// Results are read with the statement's result buffered on the client (mysql_stmt_store_result)
// and the longest value of each column measured first, so that every text column is bound with a
// buffer that holds its longest value. Numeric columns are read as doubles.
#include "app/server/MySqlClient.h"

#include "platform/report/DataSet.h"

#include <mysql.h>
#include <errmsg.h>

#include <cstring>

namespace server {

namespace {

// Decides how Run binds a column: the types listed are fetched as doubles, and the rest, dates and
// times among them, are fetched as text.
bool IsNumeric(enum_field_types t) {
    switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return true;
    default:
        return false;
    }
}

// Client-side codes that mean the link itself is gone or could not be made. Errors reported by a
// working server, such as a syntax error, are not among them and leave the connection open.
bool LostConnection(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
           code == CR_CONN_HOST_ERROR || code == CR_SERVER_LOST_EXTENDED;
}

// Closes a statement handle at the end of its scope.
struct TStatement {
    MYSQL_STMT* stmt;
    explicit TStatement(MYSQL_STMT* s) : stmt(s) {}
    ~TStatement() {
        if (stmt) mysql_stmt_close(stmt);
    }
    // A copy would close the same handle twice.
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
};

// A statement's parameters: texts as UTF-8, numbers as doubles, nulls as nulls. The buffers live
// until the statement has run.
struct TParams {
    // The binds hold raw addresses into the other three vectors. Nothing may resize those between
    // Bind and the execute that follows.
    std::vector<MYSQL_BIND> binds;
    std::vector<QByteArray> texts;
    std::vector<double> numbers;
    std::vector<char> nulls;

    // Non-zero when the library refuses them.
    my_bool Bind(MYSQL_STMT* stmt, const std::vector<report::FieldValue>& values) {
        const size_t n = values.size();
        // All four vectors get their full size before the loop takes any address, since a vector
        // that grew would move its elements and leave earlier binds dangling. A second call
        // refills them from scratch, which is why RunEach binds again for each row.
        binds.assign(n, MYSQL_BIND{});
        texts.assign(n, QByteArray());
        numbers.assign(n, 0);
        nulls.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            const report::FieldValue& v = values[i];
            if (v.IsNull()) {
                nulls[i] = 1;
                b.buffer_type = MYSQL_TYPE_NULL;
                // The library wants the address of a flag, not a value, hence the vector of char,
                // whose elements have addresses of their own; vector of bool has none.
                b.is_null = &nulls[i];
            } else if (v.IsNumber()) {
                numbers[i] = v.number;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &numbers[i];
            } else {
                // The UTF-8 bytes must be kept in texts, because the bind stores just their
                // address; a temporary would be gone before the statement ran.
                texts[i] = v.text.toUtf8();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = texts[i].data();
                b.buffer_length = static_cast<unsigned long>(texts[i].size());
            }
        }
        return mysql_stmt_bind_param(stmt, binds.data());
    }
};

} // namespace

int TRowTable::ColumnIndex(const QString& name) const {
    const QString folded = report::FoldName(name);
    // If two columns fold to the same name, the first one is returned.
    for (int i = 0; i < Columns.size(); ++i)
        if (report::FoldName(Columns[i]) == folded) return i;
    return -1;
}

// Copies the text character by character, replacing each parameter outside quotes. For example, "a
// = :mBegin and b = ':x'" becomes "a = ? and b = ':x'" and names receives "mBegin". A name used
// twice is listed twice, so the caller can push one value per entry.
std::string PositionalSql(const std::string& sql, std::vector<std::string>* names) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Inside a literal everything is copied, and just the quote character that opened it ends
        // it. A doubled quote closes the literal and opens it again at once, so the text stays
        // correct.
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        const auto isName = [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        };
        // A colon with no name character after it is ordinary text and is copied as it stands.
        if (c == ':' && i + 1 < sql.size() && isName(sql[i + 1])) {
            size_t j = i + 1;
            while (j < sql.size() && isName(sql[j])) ++j;
            if (names) names->push_back(sql.substr(i + 1, j - i - 1));
            out += '?';
            // The loop's own increment then moves to the first character after the name.
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

TMySqlConnection::TMySqlConnection() = default;

TMySqlConnection::~TMySqlConnection() { Close(); }

// May be called repeatedly: the handle is cleared after closing, so the destructor and Connect can
// call it in any state.
void TMySqlConnection::Close() noexcept {
    if (mysql_) mysql_close(mysql_);
    mysql_ = nullptr;
}

// Always throws. The detail arrives as a QString of its own, because closing the connection frees
// the buffer that the library's error text lives in. Code 0 means that no code is known and counts
// as not lost.
void TMySqlConnection::Fail(const QString& what, const QString& detail, unsigned code) {
    const bool lost = LostConnection(code);
    // Clearing the handle makes Connected() return false, which is how TServerMoveSource::Run
    // knows to connect again on its next call.
    if (lost) Close();
    QString message = what + QStringLiteral(" on the server ") + settings_.Describe() + QStringLiteral(": ") + detail;
    if (lost) message += QStringLiteral(" (the connection to the server was lost; try again when it is back)");
    throw EServerError(message);
}

// Drops any earlier connection first. The settings are kept even if connecting fails, so that
// later messages can name the server.
void TMySqlConnection::Connect(const TServerSettings& settings) {
    Close();
    settings_ = settings;
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw EServerError(QStringLiteral("The server client could not start (out of memory)."));
    // Seconds. Without these limits an unreachable or silent server could hold the calling thread
    // far longer. Options that govern the connection have to be set between mysql_init and
    // mysql_real_connect.
    const unsigned timeout = 5;
    const unsigned io = 15;
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(mysql_, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_options(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &io);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray host = settings.Host.toUtf8();
    const QByteArray user = settings.User.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    const QByteArray database = settings.Database.toUtf8();
    if (!mysql_real_connect(mysql_, host.constData(), user.constData(), password.constData(), database.constData(),
                            static_cast<unsigned>(settings.Port), nullptr, 0)) {
        // Read the error before Close, which frees the handle it belongs to.
        const QString detail = QString::fromUtf8(mysql_error(mysql_));
        Close();
        throw EServerError(QStringLiteral("Cannot connect to the server ") + settings.Describe() + QStringLiteral(": ") +
                           detail);
    }
    // In its default mode MySQL reads "||" as a logical OR, so the date key in ProductMoveSql
    // would come out as a truth value instead of joined text. CONCAT keeps the modes the server
    // already had. The setting lasts for the session, so every new connection needs it again.
    Execute("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',PIPES_AS_CONCAT')");
}

// Prepares once and then repeats next, bind and execute until next returns false. No result is
// fetched, so this suits statements that return none. No transaction is opened here: if the third
// row fails, the first two have already run, and a caller that needs all or nothing must arrange
// it.
int TMySqlConnection::RunEach(const std::string& sql,
                              const std::function<bool(std::vector<report::FieldValue>&)>& next) {
    if (!mysql_) throw EServerError(QStringLiteral("Not connected to the server."));
    TStatement s(mysql_stmt_init(mysql_));
    if (!s.stmt) Fail(QStringLiteral("A statement could not be made"), QString::fromUtf8(mysql_error(mysql_)), 0);
    auto fail = [&](const char* what) {
        Fail(QString::fromLatin1(what), QString::fromUtf8(mysql_stmt_error(s.stmt)), mysql_stmt_errno(s.stmt));
    };
    if (mysql_stmt_prepare(s.stmt, sql.data(), sql.size()) != 0) fail("A statement could not be prepared");
    const unsigned long markers = mysql_stmt_param_count(s.stmt);
    std::vector<report::FieldValue> values;
    TParams params;
    int runs = 0;
    for (;;) {
        // next always receives an empty vector and has to add every value of the row.
        values.clear();
        if (!next(values)) break;
        // The library takes as many binds as there are markers and is not told the length of the
        // array, so a short row would make it read past the end.
        if (values.size() != markers)
            throw EServerError(QStringLiteral("A statement has %1 parameters, %2 values were given.")
                                   .arg(markers)
                                   .arg(values.size()));
        if (!values.empty() && params.Bind(s.stmt, values)) fail("The parameters could not be bound");
        if (mysql_stmt_execute(s.stmt) != 0) fail("A statement failed");
        ++runs;
    }
    return runs;
}

// Sends the text directly, without preparing it, so it must hold no markers.
void TMySqlConnection::Execute(const std::string& sql) {
    if (!mysql_) throw EServerError(QStringLiteral("Not connected to the server."));
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0)
        Fail(QStringLiteral("A statement failed"), QString::fromUtf8(mysql_error(mysql_)), mysql_errno(mysql_));
    // A result left unread would make the next command on this connection fail as out of sync.
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
}

// The order matters: prepare, check the count, bind, execute, store the whole result, size the
// buffers from it, then fetch.
TRowTable TMySqlConnection::Run(const std::string& sql, const std::vector<report::FieldValue>& values) {
    if (!mysql_) throw EServerError(QStringLiteral("Not connected to the server."));
    TStatement s(mysql_stmt_init(mysql_));
    if (!s.stmt) Fail(QStringLiteral("A statement could not be made"), QString::fromUtf8(mysql_error(mysql_)), 0);
    auto fail = [&](const char* what) {
        Fail(QString::fromLatin1(what), QString::fromUtf8(mysql_stmt_error(s.stmt)), mysql_stmt_errno(s.stmt));
    };
    if (mysql_stmt_prepare(s.stmt, sql.data(), sql.size()) != 0) fail("A statement could not be prepared");
    if (mysql_stmt_param_count(s.stmt) != values.size())
        throw EServerError(QStringLiteral("A statement has %1 parameters, %2 values were given.")
                               .arg(mysql_stmt_param_count(s.stmt))
                               .arg(values.size()));

    TParams params;
    if (!values.empty() && params.Bind(s.stmt, values)) fail("The parameters could not be bound");
    // Asks mysql_stmt_store_result to work out the longest value of each column. It must be set
    // before that call; otherwise max_length stays 0 and the text buffers below would be too
    // small.
    const my_bool updateMax = 1;
    mysql_stmt_attr_set(s.stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMax);
    if (mysql_stmt_execute(s.stmt) != 0) fail("A statement failed");

    TRowTable table;
    MYSQL_RES* meta = mysql_stmt_result_metadata(s.stmt);
    if (!meta) return table;  // no result set
    struct TMeta {
        MYSQL_RES* res;
        ~TMeta() { mysql_free_result(res); }
    } metaGuard{meta};
    // After this the rows are in client memory and max_length is filled in, so the field list is
    // read after it and not before.
    if (mysql_stmt_store_result(s.stmt) != 0) fail("The result could not be read");
    const unsigned count = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // As with the parameters, the binds point into the vectors beside them, which are therefore
    // sized here and not resized as a whole later.
    std::vector<MYSQL_BIND> out(count);
    std::vector<std::vector<char>> buffers(count);
    std::vector<double> doubles(count);
    std::vector<unsigned long> lengths(count);
    std::vector<char> isNull(count);
    std::vector<bool> numeric(count);
    for (unsigned i = 0; i < count; ++i) {
        table.Columns << QString::fromUtf8(fields[i].name);
        MYSQL_BIND& b = out[i];
        std::memset(&b, 0, sizeof b);
        numeric[i] = IsNumeric(fields[i].type);
        b.is_null = &isNull[i];
        b.length = &lengths[i];
        if (numeric[i]) {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
        } else {
            // The extra byte keeps the buffer from being empty when a column holds nothing but
            // nulls or empty texts.
            buffers[i].resize(fields[i].max_length + 1);
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = buffers[i].data();
            b.buffer_length = static_cast<unsigned long>(buffers[i].size());
        }
    }
    if (mysql_stmt_bind_result(s.stmt, out.data())) fail("The result could not be bound");
    for (;;) {
        // Each fetch overwrites the same buffers, so the values are copied into a new row before
        // the next one.
        const int rc = mysql_stmt_fetch(s.stmt);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) fail("The result could not be read");
        std::vector<report::FieldValue> row(count);
        for (unsigned i = 0; i < count; ++i) {
            // A default FieldValue is already null; the buffer may still hold the previous row's
            // value and must not be read.
            if (isNull[i]) continue;
            // The length reported by the fetch is used rather than a terminator, so a shorter
            // value does not pick up the tail of a longer one before it.
            row[i] = numeric[i] ? report::FieldValue::Number(doubles[i])
                                : report::FieldValue::Text(QString::fromUtf8(buffers[i].data(),
                                                                             static_cast<int>(lengths[i])));
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

} // namespace server
