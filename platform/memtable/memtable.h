#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/value.h"
#include "platform/memtable/field.h"

namespace vorlat::memtable {

class MemTable;

// A stable handle to one row: it survives inserts, deletes, edits, sorting
// and index changes elsewhere in the table, and stops being valid when its
// row is deleted or the table is emptied or closed.
struct Bookmark {
    uint64_t id = 0;  // 0: no row
    bool operator==(const Bookmark&) const = default;
    explicit operator bool() const { return id != 0; }
};

// One key field of an index.
struct IndexField {
    std::string name;
    bool descending = false;
    bool caseInsensitive = false;
};

struct IndexOptions {
    bool descending = false;       // every field
    bool caseInsensitive = false;  // every text field
};

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;  // text values match as prefixes
};

// Read access to one stored row without moving the cursor (filters, and
// walking a table while its cursor stays put).
class Record {
  public:
    const Value& operator[](int fieldIndex) const;
    const Value& operator[](std::string_view fieldName) const;
    const MemTable& table() const { return *table_; }

  private:
    friend class MemTable;
    Record(const MemTable& table, const Value* values, std::size_t count)
        : table_(&table), values_(values), count_(count) {}
    const MemTable* table_;
    const Value* values_;
    std::size_t count_;
};

using Filter = std::function<bool(const Record&)>;

// Access to one field of the table's current row (or of the row being
// inserted or edited). A light handle: keep it no longer than the table.
class Field {
  public:
    const FieldDef& def() const;
    const std::string& name() const { return def().name; }
    FieldType type() const { return def().type; }
    int index() const { return index_; }

    const Value& value() const;
    bool isNull() const;
    std::string asString() const;
    int64_t asInt64() const;
    int32_t asInteger() const;
    double asDouble() const;
    Decimal asDecimal() const;
    bool asBoolean() const;
    Date asDate() const;
    Time asTime() const;
    Timestamp asTimestamp() const;

    // Only while inserting or editing; the value is converted to the field's
    // type (see convertForField) and MemTableError is raised when it cannot.
    void setValue(const Value& value);
    void setNull();
    void setAsString(std::string_view text);
    void setAsInt64(int64_t value);
    void setAsDouble(double value);
    void setAsDecimal(const Decimal& value);
    void setAsBoolean(bool value);
    void setAsDate(Date value);
    void setAsTime(Time value);
    void setAsTimestamp(Timestamp value);

  private:
    friend class MemTable;
    Field(MemTable& table, int index) : table_(&table), index_(index) {}
    MemTable* table_;
    int index_;
};

// The in-memory table used for record sets, look-up lists and work tables.
//
// Structure: field definitions are changed while the table is closed;
// open() makes it usable, close() drops its rows (definitions and index
// definitions stay).
//
// Cursor and editing follow the usual dataset rules: one current row;
// append()/insert() start a new row and edit() changes the current one, both
// in a buffer that post() stores and cancel() drops; starting another
// operation while inserting or editing posts the pending row first. eof() is
// true after next() moved past the last row (the cursor stays on it) and on
// an empty view; bof() likewise at the start.
//
// Order and visibility: rows are in insertion order unless an index is
// current (setIndex / setIndexFieldNames). A range (on the current index) and
// a filter narrow what navigation, recordCount() and look-ups see. Indexes are
// kept sorted as rows change, so findKey() and setRange() are binary searches.
// Nulls sort before every value; rows with equal keys stay in the order they
// were added.
class MemTable {
  public:
    enum class State { Inactive, Browse, Insert, Edit };

    explicit MemTable(std::string name = {});
    ~MemTable();
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // A free number for the owner's bookkeeping.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // --- Structure (table closed) ---
    int addField(const FieldDef& def);
    int addField(std::string name, FieldType type, int size = 0, int scale = 0);
    void clearFields();  // also drops index definitions
    const std::vector<FieldDef>& fieldDefs() const { return fields_; }
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    // Case-insensitive; -1 when missing.
    int fieldIndex(std::string_view name) const;
    bool hasField(std::string_view name) const { return fieldIndex(name) >= 0; }
    // Same fields (and, when asked, index definitions) as another table.
    void copyStructure(const MemTable& source, bool withIndexes = false);

    // --- Life cycle ---
    void open();
    void close();
    bool isOpen() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    // Deletes every row; the table stays open.
    void emptyTable();

    // --- Rows ---
    void append();  // new row after the last one
    void insert();  // new row before the current one
    void edit();
    void post();
    void cancel();
    void remove();  // deletes the current row
    // Bulk loading: the same as append(), setValue() of every value and
    // post(), in one step and without the edit buffer. Values are in field
    // order; fewer than the fields leave the rest null. When a value does not
    // convert, MemTableError is raised and no row is added.
    void appendRow(std::vector<Value> values);
    // Bulk loading in place: the values of one more row (all null, one per
    // field) to fill, then stored by appendPendingRow() (converted as
    // appendRow does; when a value does not convert, MemTableError is raised
    // and no row is added) or dropped by discardPendingRow(). Nothing else
    // may use the table in between.
    Value* pendingRow();
    void appendPendingRow();
    void discardPendingRow();
    bool isModified() const { return modified_; }

    // --- Navigation over the visible rows ---
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;
    bool isEmpty() const { return recordCount() == 0; }
    std::size_t recordCount() const;
    // 1-based position of the current row among the visible ones; 0 when
    // there is none.
    std::size_t recNo() const;
    void setRecNo(std::size_t recNo);
    // Row count ignoring range and filter.
    std::size_t totalRecordCount() const { return natural_.size(); }

    // --- Fields of the current row ---
    Field field(int index);
    Field field(std::string_view name);  // MemTableError when missing
    std::optional<Field> findField(std::string_view name);
    const Value& value(int index) const;
    const Value& value(std::string_view name) const;
    void setValue(int index, const Value& value);
    void setValue(int index, Value&& value);
    void setValue(std::string_view name, const Value& value);
    void setValue(std::string_view name, Value&& value);
    // The current row for reading (also while inserting or editing).
    Record current() const;

    // --- Indexes ---
    void addIndex(const std::string& indexName, const std::vector<IndexField>& fields);
    // fields as "A;B;C".
    void addIndex(const std::string& indexName, std::string_view fields, IndexOptions options = {});
    void deleteIndex(const std::string& indexName);
    bool hasIndex(const std::string& indexName) const;
    // "" returns to insertion order. The cursor goes to the first row.
    void setIndex(const std::string& indexName);
    const std::string& indexName() const;
    // Makes an ascending index on these fields (created once) current;
    // "" returns to insertion order.
    void setIndexFieldNames(std::string_view fields, bool caseInsensitive = false);

    // Look-ups on the current index: the first visible row whose leading key
    // fields equal keys (fewer keys than index fields match on a prefix).
    // On success the cursor moves there; otherwise it stays.
    bool findKey(const std::vector<Value>& keys);
    // The first visible row whose key is >= keys (the last row when none).
    void findNearest(const std::vector<Value>& keys);
    // Any fields ("A;B"): moves to the first visible row with these values.
    // Uses an index whose leading fields are these when there is one.
    bool locate(std::string_view fields, const std::vector<Value>& values,
                LocateOptions options = {});
    // Same search without moving the cursor.
    std::optional<Bookmark> lookup(std::string_view fields, const std::vector<Value>& values,
                                   LocateOptions options = {}) const;

    // --- Range on the current index (bounds inclusive, may be key prefixes) ---
    void setRange(const std::vector<Value>& low, const std::vector<Value>& high);
    void cancelRange();
    bool hasRange() const { return rangeActive_; }

    // --- Filter ---
    void setFilter(Filter filter);
    void clearFilter();
    bool isFiltered() const { return static_cast<bool>(filter_); }

    // --- Bookmarks ---
    Bookmark bookmark() const;
    // False (cursor unchanged) when the row is gone or not visible.
    bool gotoBookmark(Bookmark bookmark);
    bool bookmarkValid(Bookmark bookmark) const;
    // Bookmarks of the visible rows in order.
    std::vector<Bookmark> bookmarks() const;
    // Reads a row by bookmark without moving; nullopt when gone.
    std::optional<Record> recordAt(Bookmark bookmark) const;

    // --- Sorting and copying ---
    // Reorders the rows themselves (stable), so insertion order becomes this
    // order; the cursor goes to the first row.
    void sort(const std::vector<IndexField>& fields);
    void sort(std::string_view fields, IndexOptions options = {});
    // Appends the visible rows of source in its order, matching fields by
    // name; fields that this table lacks are skipped. Values are converted.
    void appendRowsFrom(const MemTable& source);
    // Structure and rows of source; this table ends open.
    void copyFrom(const MemTable& source, bool withIndexes = false);

  private:
    friend class Field;
    friend class Record;

    using RowId = uint32_t;
    static constexpr RowId kNoRow = UINT32_MAX;

    struct KeyPart {
        int field;
        bool descending;
        bool caseInsensitive;
    };
    struct Index {
        std::string name;
        std::vector<KeyPart> parts;
        std::vector<RowId> rows;  // sorted by key, ties by row id
    };
    struct View {
        const std::vector<RowId>* rows = nullptr;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
        RowId at(std::size_t i) const { return (*rows)[begin + i]; }
    };

    void requireOpen(const char* operation) const;
    void requireBrowse(const char* operation) const;
    void requireEditing(const char* operation) const;
    void checkBrowseMode();  // posts or cancels a pending row
    std::vector<int> parseFieldList(std::string_view fields) const;
    std::vector<KeyPart> makeParts(const std::vector<IndexField>& fields) const;
    Index* findIndex(const std::string& indexName) const;

    const Value* rowValues(RowId id) const {
        return blockValues(id >> blockShift_) + (id & blockMask_) * width_;
    }
    Value* rowValues(RowId id) {
        return blockValues(id >> blockShift_) + (id & blockMask_) * width_;
    }
    Value* blockValues(std::size_t block) const {
        return std::launder(reinterpret_cast<Value*>(blocks_[block].get()));
    }
    bool rowLive(RowId id) const { return id < live_.size() && live_[id]; }
    std::size_t rowIdCount() const { return live_.size(); }
    Record rowRecord(RowId id) const { return Record(*this, rowValues(id), width_); }
    void releaseRows();
    int compareRowKeys(const std::vector<KeyPart>& parts, RowId a, RowId b) const;
    int compareRows(const std::vector<KeyPart>& parts, RowId a, RowId b) const;  // ties by id
    // Compares a row's leading key fields with a key prefix.
    int compareKey(const std::vector<KeyPart>& parts, RowId row,
                   const std::vector<Value>& key) const;
    std::size_t indexInsertPos(const Index& index, RowId id) const;
    void indexInsert(Index& index, RowId id);
    void indexErase(Index& index, RowId id);
    void buildIndex(Index& index);
    std::vector<Value> normalizeKey(const std::vector<KeyPart>& parts,
                                    const std::vector<Value>& key) const;

    const View& view() const;  // refreshes when stale
    void invalidateView() { viewValid_ = false; }
    // Puts the cursor on row id, or near its old place when not visible.
    void placeCursor(RowId id, std::size_t hint) const;
    RowId currentRow() const;
    bool visible(RowId id) const;
    bool matches(RowId id, const std::vector<int>& fieldIds, const std::vector<Value>& values,
                 const LocateOptions& options) const;
    std::optional<RowId> search(std::string_view fields, const std::vector<Value>& values,
                                const LocateOptions& options) const;
    void resetRows();
    void ensureNaturalPos() const;
    // Stores a complete row before another one (kNoRow: at the end); the
    // values are moved out.
    RowId storeRow(std::span<Value> values, RowId before);
    // A new row id with null values (not yet live).
    RowId newRow();
    // Makes a new row live and puts it in order and in the indexes.
    void linkRow(RowId id, RowId before);
    // After storing an inserted row: the cursor on it, back to browsing.
    void afterInsert(RowId id);
    int checkedIndex(int index) const;
    int checkedIndex(std::string_view name) const;

    std::string name_;
    int tag_ = 0;
    State state_ = State::Inactive;
    std::vector<FieldDef> fields_;
    std::unordered_map<std::string, int> fieldByName_;  // upper-cased names

    // Row storage: the values of row id are width_ slots in the blocks, each
    // holding 2^blockShift_ rows in at most 64 KB, so that a row costs no
    // allocation of its own. Full blocks come from, and go back to, a
    // process-wide cache (see memtable.cpp); only the first block grows, from
    // a few rows, so small tables stay small. A deleted row's values are
    // cleared and its live_ flag dropped: ids (and bookmarks) are never
    // reused until the table is emptied.
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::vector<uint8_t> live_;  // per row id
    std::size_t width_ = 0;      // fields when opened
    unsigned blockShift_ = 0;
    RowId blockMask_ = 0;
    std::size_t firstBlockRows_ = 0;   // rows the first block has room for
    std::size_t constructedRows_ = 0;  // rows whose values exist
    bool cachedBlocks_ = false;        // whole blocks are the cache's
    bool pending_ = false;             // the last row id is pendingRow()'s
    std::vector<RowId> natural_;       // live rows in insertion order
    uint64_t bookmarkBase_ = 1;        // bookmark id of rows_[0]; moves on when emptied

    std::vector<std::unique_ptr<Index>> indexes_;
    Index* currentIndex_ = nullptr;

    bool rangeActive_ = false;
    std::vector<Value> rangeLow_, rangeHigh_;
    Filter filter_;

    // The visible rows, recomputed lazily.
    mutable View view_;
    mutable std::vector<RowId> filtered_;
    mutable bool viewValid_ = false;
    // Position of each row in natural_, rebuilt lazily after rows move.
    mutable std::vector<uint32_t> naturalPos_;
    mutable bool naturalPosValid_ = true;

    // Cursor: the current row and its position in the view.
    mutable RowId cursorRow_ = kNoRow;
    mutable std::size_t cursorPos_ = 0;
    bool eof_ = true;
    bool bof_ = true;

    // Edit buffer.
    std::vector<Value> buffer_;
    RowId editRow_ = kNoRow;       // row being edited
    RowId insertBefore_ = kNoRow;  // insert(): row the new one goes before
    bool modified_ = false;
};

}  // namespace vorlat::memtable
