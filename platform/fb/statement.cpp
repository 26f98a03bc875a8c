/*
 * Runs one SQL statement through the Firebird client interfaces and turns its rows into typed
 * values. execute() starts the transaction if needed, prepares on first use, packs the bound
 * values into an input message and leaves the first row in row_. state_ then says whether that row
 * is unread, current or exhausted, fetch() advances it, and columnValue() decodes the buffer for
 * the Field conversions. A cursor is valid only for the transaction generation it was opened in.
 * The statement registers with its transaction and attachment, and errors of prepare, execute and
 * fetch go through fail() to the error hook.
 */
#include "platform/fb/statement.h"

#include <ibase.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/numtext.h"
#include "platform/fb/charset.h"
#include "platform/fb/internal.h"

namespace vorlat::fb {
namespace {

using internal::Status;

// ISC_DATE counts days from 1858-11-17; our dates from 1899-12-30.
constexpr int32_t kIscDateShift = 15018;

constexpr unsigned kSegmentSize = 32 * 1024;
// Largest byte count execute() binds as SQL_VARYING. It also fits the two-byte length written
// before the text.
constexpr unsigned kMaxVarying = 32765;

// Copies with memcpy because the message buffers are raw bytes; reading through a cast pointer
// would break the aliasing and alignment rules.
template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Callers name T, which fixes how many bytes are written: store<int16_t>(flag, -1) writes two,
// where a plain -1 would write four.
template <typename T>
void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// n must not exceed 18, since 10^19 does not fit in int64_t. Zero or a negative n gives 1.
int64_t pow10(int n) {
    int64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// Text sent to or read from the engine in `charsetId`; NONE is taken as
// the connection's set, since that is what the server hands out for it.
unsigned effectiveCharset(unsigned charsetId, unsigned connectionCharset) {
    if (charsetId == charset_id::kNone) return connectionCharset;
    return charsetId;
}

// Outgoing text needs a definite encoding, so a NONE connection writes ISO8859_1. The choice
// covers the SQL and bound strings alike.
unsigned textCharsetForSql(unsigned connectionCharset) {
    return connectionCharset == charset_id::kNone ? charset_id::kIso8859_1 : connectionCharset;
}

[[noreturn]] void conversionError(const ColumnInfo& info, const char* target) {
    throw Error("Cannot convert column " + (info.alias.empty() ? info.name : info.alias) + " to " +
                target);
}

// Null becomes an empty string and bytes pass through unchanged. std::visit needs an overload for
// each alternative, so a type added to Value needs one here.
std::string valueToString(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return textoGeneral(d); }
        std::string operator()(const Decimal& d) const { return d.toString(); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes& b) const { return b.data; }
        std::string operator()(const Date& d) const { return d.toIso(); }
        std::string operator()(const Time& t) const { return t.toIso(); }
        std::string operator()(const Timestamp& t) const { return t.toIso(); }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace

// ---------------------------------------------------------------- Field

const ColumnInfo& Field::info() const {
    return statement_->column(index_);
}
bool Field::isNull() const {
    return statement_->columnIsNull(index_);
}
// Decodes the row buffer anew at each call; for a BLOB column that reads the content from the
// server again.
Value Field::value() const {
    return statement_->columnValue(index_);
}

std::string Field::asString() const {
    return valueToString(value());
}

// Null reads as 0; optInt64() keeps the difference. Dates, times and bytes are refused.
int64_t Field::asInt64() const {
    const Value v = value();
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<Decimal>(&v)) return d->rescaled(0).unscaled();
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* f = std::get_if<double>(&v)) {
        // 9.2e18 lies just below the int64_t limit of about 9.22e18, beyond which llround() has no
        // defined result. Halves round away from zero, so 2.5 gives 3.
        if (!std::isfinite(*f) || std::fabs(*f) > 9.2e18) conversionError(info(), "an integer");
        return static_cast<int64_t>(std::llround(*f));
    }
    if (vorlat::isNull(v)) return 0;
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            // Decimal::parse() failures are reported as a conversion error that names the column.
            return Decimal::parse(*s).rescaled(0).unscaled();
        } catch (const std::exception&) {
            conversionError(info(), "an integer");
        }
    }
    conversionError(info(), "an integer");
}

double Field::asDouble() const {
    const Value v = value();
    if (auto* f = std::get_if<double>(&v)) return *f;
    if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<Decimal>(&v)) return d->toDouble();
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    // Dates become day numbers; a Time alone has no day and is refused below.
    if (auto* t = std::get_if<Timestamp>(&v)) return t->toDayNumber();
    if (auto* d = std::get_if<Date>(&v)) return d->days;
    if (vorlat::isNull(v)) return 0;
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            return Decimal::parse(*s).toDouble();
        } catch (const std::exception&) {
        }
    }
    conversionError(info(), "a number");
}

// Null gives a default Decimal. Text that does not parse falls out of the empty catch to the error
// at the end.
Decimal Field::asDecimal() const {
    const Value v = value();
    if (auto* d = std::get_if<Decimal>(&v)) return *d;
    if (auto* i = std::get_if<int64_t>(&v)) return Decimal::fromInt(*i);
    if (auto* b = std::get_if<bool>(&v)) return Decimal::fromInt(*b ? 1 : 0);
    if (vorlat::isNull(v)) return Decimal{};
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            return Decimal::parse(*s);
        } catch (const std::exception&) {
        }
    }
    // A floating-point column has no exact value: refuse rather than guess.
    conversionError(info(), "an exact decimal");
}

bool Field::asBool() const {
    const Value v = value();
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (vorlat::isNull(v)) return false;
    // Only empty text, "0" and "N" are false, compared exactly.
    if (auto* s = std::get_if<std::string>(&v)) return !s->empty() && *s != "0" && *s != "N";
    // Numbers are rounded first, so 0.4 in a floating-point column is false.
    return asInt64() != 0;
}

Date Field::asDate() const {
    const Value v = value();
    if (auto* d = std::get_if<Date>(&v)) return *d;
    if (auto* t = std::get_if<Timestamp>(&v)) return t->date;
    if (vorlat::isNull(v)) return Date{};
    conversionError(info(), "a date");
}

Time Field::asTime() const {
    const Value v = value();
    if (auto* t = std::get_if<Time>(&v)) return *t;
    if (auto* ts = std::get_if<Timestamp>(&v)) return ts->time;
    if (vorlat::isNull(v)) return Time{};
    conversionError(info(), "a time");
}

Timestamp Field::asTimestamp() const {
    const Value v = value();
    if (auto* t = std::get_if<Timestamp>(&v)) return *t;
    if (auto* d = std::get_if<Date>(&v)) return Timestamp{*d, Time{}};
    if (auto* t = std::get_if<Time>(&v)) return Timestamp{Date{}, *t};
    if (vorlat::isNull(v)) return Timestamp{};
    conversionError(info(), "a timestamp");
}

Bytes Field::asBytes() const {
    const Value v = value();
    if (auto* b = std::get_if<Bytes>(&v)) return *b;
    // columnValue() has already converted text to UTF-8, so these are UTF-8 bytes and need not
    // match what the column stores.
    if (auto* s = std::get_if<std::string>(&v)) return Bytes{*s};
    if (vorlat::isNull(v)) return Bytes{};
    conversionError(info(), "bytes");
}

// Tests the null flag first, which the plain asString() would flatten to an empty string.
std::optional<std::string> Field::optString() const {
    if (isNull()) return std::nullopt;
    return asString();
}

std::optional<int64_t> Field::optInt64() const {
    if (isNull()) return std::nullopt;
    return asInt64();
}

std::optional<Decimal> Field::optDecimal() const {
    if (isNull()) return std::nullopt;
    return asDecimal();
}

// ------------------------------------------------------------ Statement

Statement::Statement(Transaction& transaction, std::string sql, std::string name)
    : transaction_(&transaction),
      attachment_(&transaction.attachment()),
      sql_(std::move(sql)),
      name_(std::move(name)),
      parsed_(parseSqlParameters(sql_)),
      values_(parsed_.names.size()) {
    // Construction only parses the SQL; nothing is prepared yet. values_ holds one null per
    // distinct parameter, so binding works before prepare(). Registration lets the transaction and
    // the attachment reach this object when they close, and the destructor has to undo it.
    attachment_->addDependent(this);
    transaction_->addUser(this);
}

Statement::~Statement() {
    // Goes first, because closeCursor() still asks the transaction whether the cursor is live.
    freeHandles();
    if (transaction_) transaction_->removeUser(this);
    if (attachment_) attachment_->removeDependent(this);
}

Transaction& Statement::transaction() const {
    if (!transaction_) throw Error("The statement's transaction no longer exists: " + sql_);
    return *transaction_;
}

// Only the cursor goes; setTransaction() can later give the statement another transaction.
void Statement::transactionDestroyed() noexcept {
    closeCursor();
    transaction_ = nullptr;
}

Attachment& Statement::attachment() const {
    if (!attachment_) throw Error("The statement's attachment no longer exists");
    return *attachment_;
}

void Statement::setTransaction(Transaction& transaction) {
    if (&transaction.attachment() != attachment_)
        throw Error("A statement cannot move to a transaction of another attachment");
    // Must precede the switch: closeCursor() compares the cursor with the transaction it was
    // opened in. Bound values are kept.
    closeCursor();
    if (transaction_) transaction_->removeUser(this);
    transaction_ = &transaction;
    transaction_->addUser(this);
}

// A hook set on the statement takes the place of the attachment's; the two are not both called.
void Statement::fail(const Error& error) const {
    const ErrorHook& hook = errorHook_    ? errorHook_
                            : attachment_ ? attachment_->errorHook()
                                          : errorHook_;
    if (hook) {
        try {
            hook(*this, error);
        } catch (...) {
            // The diagnostic is secondary: the statement's own error wins.
        }
    }
    throw error;
}

void Statement::closeCursor() noexcept {
    if (cursor_) {
        // A transaction can be active again after a restart; the generation tells that it is not
        // the one this cursor belongs to.
        const bool live = transaction_ && transaction_->active() &&
                          transaction_->generation() == cursorGeneration_;
        bool closed = false;
        bool failed = false;
        if (live) {
            try {
                Status st;
                cursor_->close(&st);  // releases the interface on success
                closed = true;
            } catch (...) {
                failed = true;
            }
        }
        // A successful close() already dropped the reference; a second release would be one too
        // many.
        if (!closed) cursor_->release();
        cursor_ = nullptr;
        // The client library still counts a cursor whose close failed as
        // open; only a fresh prepare makes the statement usable again.
        if (failed) freeStatement();
    }
    state_ = RowState::None;
}

// Clearing each pointer makes a second call harmless, and a null handle_ makes prepare() start
// afresh.
void Statement::freeStatement() noexcept {
    if (inMeta_) inMeta_->release();
    if (outMeta_) outMeta_->release();
    inMeta_ = outMeta_ = nullptr;
    if (handle_) {
        try {
            Status st;
            handle_->free(&st);  // releases the interface on success
        } catch (...) {
            handle_->release();
        }
        handle_ = nullptr;
    }
}

// The cursor comes from the prepared statement, so it is closed first.
void Statement::freeHandles() noexcept {
    closeCursor();
    freeStatement();
}

// When the attachment is not destroyed, the pointer stays and a later execute() can prepare again.
void Statement::attachmentClosing(bool destroyed) noexcept {
    freeHandles();
    if (destroyed) attachment_ = nullptr;
}

// Returns at once when a handle exists. The transaction has to be running before prepareHandle()
// passes its handle on. Either catch frees a half-finished preparation, so a non-null handle_
// means that metadata, columns and row buffer are complete.
void Statement::prepare() {
    if (handle_) return;
    Attachment& att = attachment();
    transaction().ensureStarted();
    try {
        prepareHandle();
    } catch (const Firebird::FbException& e) {
        Error error = internal::errorFrom(e, sql_, att.charsetId());
        freeHandles();
        fail(error);
    } catch (const Error& e) {
        freeHandles();
        fail(e.sql().empty() ? e.withSql(sql_) : e);
    }
}

void Statement::prepareHandle() {
    Attachment& att = attachment();
    const unsigned cs = att.charsetId();
    // The text with '?' markers is sent, not sql_, and its size is counted after conversion to the
    // connection's encoding.
    const std::string text = fromUtf8(parsed_.sql, textCharsetForSql(cs));
    Status st;
    handle_ = att.handle()->prepare(&st, transaction_->handle(), static_cast<unsigned>(text.size()),
                                    text.c_str(), SQL_DIALECT_V6,
                                    Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    // The prefetch flag above brings the metadata along with the prepare, which spares these
    // getters further round trips.
    type_ = handle_->getType(&st);
    inMeta_ = handle_->getInputMetadata(&st);
    outMeta_ = handle_->getOutputMetadata(&st);
    const unsigned count = outMeta_->getCount(&st);
    columns_.clear();
    offsets_.clear();
    nullOffsets_.clear();
    for (unsigned i = 0; i < count; ++i) {
        ColumnInfo c;
        c.name = toUtf8(outMeta_->getField(&st, i), cs);
        c.alias = toUtf8(outMeta_->getAlias(&st, i), cs);
        c.relation = toUtf8(outMeta_->getRelation(&st, i), cs);
        // The lowest bit of a type code is the nullable flag: 449 and 448 are both SQL_VARYING.
        c.sqlType = outMeta_->getType(&st, i) & ~1u;
        c.subType = outMeta_->getSubType(&st, i);
        c.scale = outMeta_->getScale(&st, i);
        c.length = outMeta_->getLength(&st, i);
        c.charsetId = outMeta_->getCharSet(&st, i);
        c.nullable = outMeta_->isNullable(&st, i);
        columns_.push_back(std::move(c));
        // Byte positions inside row_, where columnValue() finds the value and its null flag.
        offsets_.push_back(outMeta_->getOffset(&st, i));
        nullOffsets_.push_back(outMeta_->getNullOffset(&st, i));
    }
    row_.assign(outMeta_->getMessageLength(&st), 0);
    const unsigned inCount = inMeta_->getCount(&st);
    // Values are bound by marker position, so a different count would shift them onto the wrong
    // places.
    if (inCount != parsed_.markers.size())
        throw Error("The engine reports " + std::to_string(inCount) +
                    " parameters where the SQL has " + std::to_string(parsed_.markers.size()));
}

// type_ is filled by prepareHandle(), so this is meaningful only after a prepare.
bool Statement::isSelect() const {
    return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

const std::string& Statement::paramName(size_t index) const {
    if (index >= parsed_.names.size())
        throw Error("Parameter index out of range: " + std::to_string(index));
    return parsed_.names[index];
}

std::optional<size_t> Statement::findParam(std::string_view name) const {
    for (size_t i = 0; i < parsed_.names.size(); ++i)
        if (internal::equalsNoCase(parsed_.names[i], name)) return i;
    return std::nullopt;
}

void Statement::set(std::string_view name, Value value) {
    const auto index = findParam(name);
    if (!index) throw Error("Unknown parameter \"" + std::string(name) + "\" in: " + sql_);
    // One slot per distinct name: a name used twice in the SQL is set once.
    values_[*index] = std::move(value);
}

void Statement::set(size_t index, Value value) {
    if (index >= values_.size())
        throw Error("Parameter index out of range: " + std::to_string(index) + " in: " + sql_);
    values_[index] = std::move(value);
}

const Value& Statement::param(std::string_view name) const {
    const auto index = findParam(name);
    if (!index) throw Error("Unknown parameter \"" + std::string(name) + "\" in: " + sql_);
    return values_[*index];
}

const Value& Statement::param(size_t index) const {
    if (index >= values_.size())
        throw Error("Parameter index out of range: " + std::to_string(index));
    return values_[index];
}

void Statement::clearParams() {
    for (Value& v : values_) v = Value{};
}

// Needs a prepared statement, because the description comes from inMeta_. The marker search below
// ends without a bounds check, since the parser records each name together with a marker.
ColumnInfo Statement::paramInfo(size_t index) const {
    if (!handle_) throw Error("The statement is not prepared: " + sql_);
    if (index >= parsed_.names.size())
        throw Error("Parameter index out of range: " + std::to_string(index));
    // The first marker that belongs to this parameter describes it.
    unsigned marker = 0;
    while (parsed_.markers[marker] != index) ++marker;
    const unsigned cs = attachment().charsetId();
    ColumnInfo c;
    try {
        Status st;
        c.name = parsed_.names[index];
        c.alias = c.name;
        c.sqlType = inMeta_->getType(&st, marker) & ~1u;
        c.subType = inMeta_->getSubType(&st, marker);
        c.scale = inMeta_->getScale(&st, marker);
        c.length = inMeta_->getLength(&st, marker);
        c.charsetId = inMeta_->getCharSet(&st, marker);
        c.nullable = inMeta_->isNullable(&st, marker);
        c.relation = toUtf8(inMeta_->getRelation(&st, marker), cs);
    } catch (const Firebird::FbException& e) {
        throw internal::errorFrom(e, sql_, cs);
    }
    return c;
}

namespace {

// Creates a BLOB holding `bytes` and returns its id.
ISC_QUAD writeBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra,
                   const std::string& bytes) {
    ISC_QUAD id{};
    Status st;
    Firebird::IBlob* blob = att->createBlob(&st, tra, &id, 0, nullptr);
    try {
        // 70000 bytes go out as 32768, 32768 and 4464. Empty input writes no segment and gives an
        // empty BLOB, not null.
        for (size_t pos = 0; pos < bytes.size(); pos += kSegmentSize) {
            const size_t n = std::min<size_t>(kSegmentSize, bytes.size() - pos);
            blob->putSegment(&st, static_cast<unsigned>(n), bytes.data() + pos);
        }
        blob->close(&st);
    } catch (...) {
        blob->release();
        throw;
    }
    return id;
}

std::string readBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, ISC_QUAD id) {
    std::string out;
    Status st;
    Firebird::IBlob* blob = att->openBlob(&st, tra, &id, 0, nullptr);
    try {
        std::vector<char> buffer(kSegmentSize);
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(&st, kSegmentSize, buffer.data(), &got);
            // Other codes still carry data: a segment longer than the buffer arrives in parts,
            // each appended below.
            if (rc == Firebird::IStatus::RESULT_NO_DATA) break;
            out.append(buffer.data(), got);
        }
        blob->close(&st);
    } catch (...) {
        blob->release();
        throw;
    }
    return out;
}

// The message the statement is executed with: a copy of the engine's
// input description retyped to the values bound, so the server does the
// conversions (string to date, scaled integer to NUMERIC) exactly.
struct InputMessage {
    // Owns one reference, dropped by the destructor also when execution throws.
    Firebird::IMessageMetadata* meta = nullptr;
    std::vector<unsigned char> buffer;
    ~InputMessage() {
        if (meta) meta->release();
    }
};

}  // namespace

// Works in two passes over the markers. The first retypes a copy of the input description to fit
// the bound values; the second writes those values at the offsets the finished description gives.
// Bound values are kept, so the statement can be run again after changing some of them.
void Statement::execute() {
    Attachment& att = attachment();
    transaction().ensureStarted();
    prepare();
    closeCursor();
    rowsAffected_ = 0;
    const unsigned cs = att.charsetId();
    const unsigned textCs = textCharsetForSql(cs);
    try {
        Status st;
        Firebird::IAttachment* ah = att.handle();
        Firebird::ITransaction* th = transaction_->handle();
        InputMessage in;
        const unsigned markers = static_cast<unsigned>(parsed_.markers.size());
        if (markers > 0) {
            // Converted texts must outlive the message fill below.
            std::vector<std::string> encoded(markers);
            Firebird::IMetadataBuilder* builder = inMeta_->getBuilder(&st);
            try {
                for (unsigned i = 0; i < markers; ++i) {
                    // values_ has one entry per parameter, the message one per marker, so a
                    // repeated name is written at each of its places.
                    const Value& v = values_[parsed_.markers[i]];
                    const unsigned type = inMeta_->getType(&st, i) & ~1u;
                    const unsigned paramCs = inMeta_->getCharSet(&st, i);
                    // OCTETS columns and BLOBs whose sub type is not 1 (text) receive their bytes
                    // without conversion.
                    const bool binaryTarget =
                        paramCs == charset_id::kOctets ||
                        (type == sql_type::kBlob && inMeta_->getSubType(&st, i) != 1);
                    // Null keeps the type the engine described; the second pass only sets its
                    // flag.
                    if (isNull(v)) continue;
                    // The builder keeps an item's old length unless told, so
                    // every retyped item gets its length and scale too.
                    const auto retype = [&](unsigned t, unsigned length, int scale) {
                        builder->setType(&st, i, t);
                        builder->setLength(&st, i, length);
                        builder->setScale(&st, i, scale);
                    };
                    // A boolean bound to another column type travels as a SMALLINT 0 or 1.
                    if (std::holds_alternative<bool>(v)) {
                        if (type == sql_type::kBoolean)
                            retype(SQL_BOOLEAN, 1, 0);
                        else
                            retype(SQL_SHORT, 2, 0);
                    } else if (std::holds_alternative<int64_t>(v)) {
                        retype(SQL_INT64, 8, 0);
                    } else if (std::holds_alternative<double>(v)) {
                        retype(SQL_DOUBLE, 8, 0);
                    } else if (auto* d = std::get_if<Decimal>(&v)) {
                        // The engine's scale is the negative count of decimals: 12.34 travels as
                        // 1234 with scale -2.
                        retype(SQL_INT64, 8, -d->scale());
                    } else if (std::holds_alternative<std::string>(v) ||
                               std::holds_alternative<Bytes>(v)) {
                        const bool isText = std::holds_alternative<std::string>(v);
                        const std::string& raw =
                            isText ? std::get<std::string>(v) : std::get<Bytes>(v).data;
                        encoded[i] = (isText && !binaryTarget) ? fromUtf8(raw, textCs) : raw;
                        if (type == sql_type::kBlob) {
                            // The message carries only the BLOB id; the content is written in the
                            // second pass.
                            retype(SQL_BLOB, sizeof(ISC_QUAD), 0);
                        } else {
                            if (encoded[i].size() > kMaxVarying)
                                throw Error("Parameter value too long (" +
                                            std::to_string(encoded[i].size()) + " bytes) for " +
                                            parsed_.names[parsed_.markers[i]]);
                            // An empty text is declared with length 1, while the stored length
                            // stays 0.
                            retype(SQL_VARYING,
                                   static_cast<unsigned>(std::max<size_t>(encoded[i].size(), 1)),
                                   0);
                            // Names the encoding of the bytes; OCTETS keeps the server from
                            // converting binary data.
                            builder->setCharSet(
                                &st, i, (binaryTarget || !isText) ? charset_id::kOctets : textCs);
                        }
                    } else if (std::holds_alternative<Date>(v)) {
                        retype(SQL_TYPE_DATE, sizeof(ISC_DATE), 0);
                    } else if (std::holds_alternative<Time>(v)) {
                        retype(SQL_TYPE_TIME, sizeof(ISC_TIME), 0);
                    } else if (std::holds_alternative<Timestamp>(v)) {
                        retype(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP), 0);
                    }
                }
                in.meta = builder->getMetadata(&st);
            } catch (...) {
                builder->release();
                throw;
            }
            builder->release();

            in.buffer.assign(in.meta->getMessageLength(&st), 0);
            for (unsigned i = 0; i < markers; ++i) {
                const Value& v = values_[parsed_.markers[i]];
                unsigned char* data = in.buffer.data() + in.meta->getOffset(&st, i);
                unsigned char* nullFlag = in.buffer.data() + in.meta->getNullOffset(&st, i);
                if (isNull(v)) {
                    store<int16_t>(nullFlag, -1);
                    continue;
                }
                store<int16_t>(nullFlag, 0);
                // Read from the retyped description, so a boolean is stored with the width chosen
                // in the first pass.
                const unsigned type = in.meta->getType(&st, i) & ~1u;
                if (auto* b = std::get_if<bool>(&v)) {
                    if (type == SQL_BOOLEAN)
                        store<unsigned char>(data, *b ? 1 : 0);
                    else
                        store<int16_t>(data, *b ? 1 : 0);
                } else if (auto* n = std::get_if<int64_t>(&v)) {
                    store<int64_t>(data, *n);
                } else if (auto* f = std::get_if<double>(&v)) {
                    store<double>(data, *f);
                } else if (auto* d = std::get_if<Decimal>(&v)) {
                    store<int64_t>(data, d->unscaled());
                } else if (std::holds_alternative<std::string>(v) ||
                           std::holds_alternative<Bytes>(v)) {
                    if (type == SQL_BLOB) {
                        // The BLOB is created in the transaction that executes the statement,
                        // since its id is used there right away.
                        store<ISC_QUAD>(data, writeBlob(ah, th, encoded[i]));
                    } else {
                        // SQL_VARYING is a two-byte length followed by the text, without an end
                        // mark.
                        store<uint16_t>(data, static_cast<uint16_t>(encoded[i].size()));
                        std::memcpy(data + 2, encoded[i].data(), encoded[i].size());
                    }
                } else if (auto* dt = std::get_if<Date>(&v)) {
                    // Day 0 on our side is stored as 15018.
                    store<ISC_DATE>(data, dt->days + kIscDateShift);
                } else if (auto* t = std::get_if<Time>(&v)) {
                    store<ISC_TIME>(data, t->fractions);
                } else if (auto* ts = std::get_if<Timestamp>(&v)) {
                    // A timestamp is a date followed by a time, each four bytes.
                    store<ISC_DATE>(data, ts->date.days + kIscDateShift);
                    store<ISC_TIME>(data + sizeof(ISC_DATE), ts->time.fractions);
                }
            }
        }

        Firebird::IMessageMetadata* inMeta = markers > 0 ? in.meta : nullptr;
        void* inBuffer = markers > 0 ? in.buffer.data() : nullptr;
        if (isSelect()) {
            cursor_ = handle_->openCursor(&st, th, inMeta, inBuffer, outMeta_, 0);
            // Lets closeCursor() and fetch() notice that the transaction has changed since.
            cursorGeneration_ = transaction_->generation();
            // The first row is fetched here, so errors that arise while producing it come from
            // execute() and an empty result is known at once.
            const int rc = cursor_->fetchNext(&st, row_.data());
            state_ = rc == Firebird::IStatus::RESULT_OK ? RowState::Pending : RowState::Eof;
        } else {
            // A statement such as EXECUTE PROCEDURE returns at most one row, straight into row_
            // and without a cursor.
            const bool hasOutput = !columns_.empty();
            handle_->execute(&st, th, inMeta, inBuffer, hasOutput ? outMeta_ : nullptr,
                             hasOutput ? row_.data() : nullptr);
            state_ = hasOutput ? RowState::Pending : RowState::Eof;
            // Set on this path only; after a query the count stays 0.
            rowsAffected_ = handle_->getAffectedRecords(&st);
        }
    } catch (const Firebird::FbException& e) {
        closeCursor();
        Error error = internal::errorFrom(e, sql_, cs);
        if (error.hasCode(isc_dsql_cursor_open_err)) {
            // We always close before opening, so this is the server answering
            // for a close the client library deferred; on a connection that
            // was just shut down it hides the real cause, which ping tells.
            try {
                Status ping;
                att.handle()->ping(&ping);
            } catch (const Firebird::FbException& lost) {
                error = internal::errorFrom(lost, sql_, cs);
            }
        }
        fail(error);
    } catch (const Error& e) {
        closeCursor();
        fail(e.sql().empty() ? e.withSql(sql_) : e);
    }
}

// Moves to the next row and returns false at the end. A fresh statement is executed first; a
// Pending row, already in the buffer, merely becomes Current. After the end it keeps returning
// false until the statement is executed again or its cursor closed.
bool Statement::fetch() {
    switch (state_) {
        case RowState::None:
            execute();
            if (state_ == RowState::Eof) return false;
            state_ = RowState::Current;
            return true;
        case RowState::Pending:
            state_ = RowState::Current;
            return true;
        case RowState::Eof:
            return false;
        case RowState::Current:
            break;
    }
    // No cursor means the single output row has been consumed.
    if (!cursor_) {
        state_ = RowState::Eof;
        return false;
    }
    if (!transaction_ || !transaction_->active() ||
        transaction_->generation() != cursorGeneration_) {
        closeCursor();
        // closeCursor() sets None, which would make the next fetch() run the query again, so Eof
        // has to be set after it.
        state_ = RowState::Eof;
        fail(Error("The transaction of the open query has ended").withSql(sql_));
    }
    try {
        Status st;
        const int rc = cursor_->fetchNext(&st, row_.data());
        if (rc != Firebird::IStatus::RESULT_OK) {
            closeCursor();
            state_ = RowState::Eof;
            return false;
        }
    } catch (const Firebird::FbException& e) {
        Error error = internal::errorFrom(e, sql_, attachment().charsetId());
        closeCursor();
        state_ = RowState::Eof;
        fail(error);
    }
    return true;
}

void Statement::close() {
    // Bound values stay, and the next fetch() runs the statement again from its first row.
    closeCursor();
}

const ColumnInfo& Statement::column(size_t index) const {
    if (index >= columns_.size())
        throw Error("Column index out of range: " + std::to_string(index) + " in: " + sql_);
    return columns_[index];
}

// Aliases are searched through before names. With "SELECT A AS B, B AS C", the name B finds column
// 0.
std::optional<size_t> Statement::findColumn(std::string_view name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (internal::equalsNoCase(columns_[i].alias, name)) return i;
    for (size_t i = 0; i < columns_.size(); ++i)
        if (internal::equalsNoCase(columns_[i].name, name)) return i;
    return std::nullopt;
}

Field Statement::field(size_t index) const {
    column(index);
    // The Field refers to this statement and reads the row when asked, so its values change with
    // fetch() and it must not outlive the statement.
    return Field(*this, index);
}

Field Statement::field(std::string_view name) const {
    const auto index = findColumn(name);
    if (!index) throw Error("Unknown column \"" + std::string(name) + "\" in: " + sql_);
    return Field(*this, *index);
}

// Pending counts as a row, so values can be read right after execute() without fetch().
void Statement::checkRow() const {
    if (state_ != RowState::Pending && state_ != RowState::Current)
        throw Error("No current row in: " + sql_);
}

bool Statement::columnIsNull(size_t index) const {
    column(index);
    checkRow();
    // The flag is a two-byte integer; 0 means a value is present.
    return load<int16_t>(row_.data() + nullOffsets_[index]) != 0;
}

Value Statement::columnValue(size_t index) const {
    const ColumnInfo& c = column(index);
    checkRow();
    if (load<int16_t>(row_.data() + nullOffsets_[index]) != 0) return Value{};
    const unsigned char* p = row_.data() + offsets_[index];
    // A column declared NONE is read in the connection's set; OCTETS yields Bytes instead of text.
    const unsigned cs = effectiveCharset(c.charsetId, attachment().charsetId());
    switch (c.sqlType) {
        case SQL_TEXT: {
            std::string_view bytes(reinterpret_cast<const char*>(p), c.length);
            if (cs == charset_id::kOctets) return Bytes{std::string(bytes)};
            std::string text = toUtf8(bytes, cs);
            const unsigned perChar = maxBytesPerChar(cs);
            // CHAR(3) in UTF8 has length 12, so "ab" arrives with ten blanks; 12 / 4 keeps three
            // characters, "ab" and one blank.
            if (perChar > 1) {
                // Multi-byte CHAR(n) arrives padded to n * bytes-per-char: keep n characters.
                const size_t chars = c.length / perChar;
                size_t pos = 0, count = 0;
                // Each round steps over one lead byte, then its continuation bytes (binary
                // 10xxxxxx).
                while (pos < text.size() && count < chars) {
                    ++pos;
                    while (pos < text.size() &&
                           (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                        ++pos;
                    ++count;
                }
                text.resize(pos);
            }
            if (trimFixedChar_) {
                const size_t end = text.find_last_not_of(' ');
                // Text of blanks only becomes empty.
                text.resize(end == std::string::npos ? 0 : end + 1);
            }
            return text;
        }
        case SQL_VARYING: {
            const uint16_t n = load<uint16_t>(p);
            std::string_view bytes(reinterpret_cast<const char*>(p + 2), n);
            if (cs == charset_id::kOctets) return Bytes{std::string(bytes)};
            return toUtf8(bytes, cs);
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const int64_t n = c.sqlType == SQL_SHORT  ? load<int16_t>(p)
                              : c.sqlType == SQL_LONG ? load<int32_t>(p)
                                                      : load<int64_t>(p);
            // 1234 with scale -2 becomes 12.34; a positive scale multiplies, so 5 with scale 3
            // becomes 5000.
            if (c.scale < 0) return Decimal(n, -c.scale);
            if (c.scale > 0) return n * pow10(c.scale);
            return n;
        }
        case SQL_FLOAT:
            return static_cast<double>(load<float>(p));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return load<double>(p);
        case SQL_BOOLEAN:
            return load<unsigned char>(p) != 0;
        case SQL_TYPE_DATE:
            return Date{load<ISC_DATE>(p) - kIscDateShift};
        case SQL_TYPE_TIME:
            return Time{load<ISC_TIME>(p)};
        case SQL_TIMESTAMP:
            return Timestamp{Date{load<ISC_DATE>(p) - kIscDateShift},
                             Time{load<ISC_TIME>(p + sizeof(ISC_DATE))}};
        case SQL_NULL:
            return Value{};
        case SQL_BLOB: {
            std::string bytes;
            try {
                // The row holds only an id, so this needs the transaction and attachment to exist
                // still.
                bytes = readBlob(attachment().handle(), transaction().handle(), load<ISC_QUAD>(p));
            } catch (const Firebird::FbException& e) {
                fail(internal::errorFrom(e, sql_, attachment().charsetId()));
            }
            // Sub type 1 is text and is converted as a whole, since segment borders may cut
            // through a character.
            if (c.subType == 1 && cs != charset_id::kOctets) return toUtf8(bytes, cs);
            return Bytes{std::move(bytes)};
        }
        default:
            // Thrown directly and not through fail(), so the error hook is not called.
            throw Error("Unsupported column type " + std::to_string(c.sqlType) + " in: " + sql_);
    }
}

}  // namespace vorlat::fb
