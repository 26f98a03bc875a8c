/*
 * Keeps a table in memory, with a cursor, indexes, a range, a filter and bookmarks. Row values
 * live in blocks of raw memory addressed by row id; natural_ lists the linked ids in table order
 * and each index lists them by key and then id. Reading goes through view(), which rebuilds the
 * visible rows only after invalidateView and then puts the cursor back on its row. Edits collect
 * in buffer_ and reach the row at post(), which checkBrowseMode also calls for a modified row
 * before the cursor moves. Ids of removed rows are not given out again until resetRows, which
 * shifts bookmarkBase_ so that older bookmarks stop matching.
 */
#include "platform/memtable/memtable.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace vorlat::memtable {
namespace {

std::string upperAscii(std::string_view s) {
    std::string out(s);
    // toupper is undefined for negative values, which a plain char holds for bytes above 0x7F,
    // hence the cast to unsigned char.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Lets value() return a reference when there is no current row; a static object is needed because
// a local one would be gone by then.
const Value& nullValue() {
    static const Value null;
    return null;
}

bool isText(FieldType type) {
    return type == FieldType::String || type == FieldType::Memo;
}

// Full row blocks that emptied tables leave behind, kept for the next tables
// up to a cap. Handing them back to the heap lets it return the memory to the
// system once it coalesces, and a large table received again would then fault
// every page in anew, which costs more than filling it.
class BlockCache {
  public:
    static constexpr std::size_t kBlockBytes = 65536;
    static constexpr std::size_t kMaxBlocks = 512;  // 32 MB kept at most

    // The lock covers only the list, so a thread that has to allocate does not hold up the others.
    // The block's bytes are uninitialized or left over from earlier rows; the caller must
    // construct values in it before use.
    std::unique_ptr<std::byte[]> get() {
        {
            std::lock_guard lock(m_);
            if (!free_.empty()) {
                auto block = std::move(free_.back());
                free_.pop_back();
                return block;
            }
        }
        return std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
    }
    // Expects a block of kBlockBytes whose values have already been destroyed. Once the cap is
    // reached the block is not stored, and its unique_ptr frees it.
    void put(std::unique_ptr<std::byte[]> block) {
        std::lock_guard lock(m_);
        if (free_.size() < kMaxBlocks) free_.push_back(std::move(block));
    }

  private:
    // Guards free_, which tables on different threads share through the one cache of the process.
    std::mutex m_;
    std::vector<std::unique_ptr<std::byte[]>> free_;
};

// Never destroyed, so tables that outlive the statics can still give their
// blocks back at exit.
BlockCache& blockCache() {
    alignas(BlockCache) static std::byte storage[sizeof(BlockCache)];
    // A static local is initialized once even when several threads arrive together, and building
    // the object in raw bytes means no destructor is registered for it.
    static BlockCache* const cache = std::construct_at(reinterpret_cast<BlockCache*>(storage));
    return *cache;
}

}  // namespace

// ---------------------------------------------------------------- Record

const Value& Record::operator[](int fieldIndex) const {
    // The negative test comes first because the cast to size_t would turn -1 into a huge number.
    if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= count_) {
        throw MemTableError("Field index " + std::to_string(fieldIndex) + " out of range");
    }
    return values_[fieldIndex];
}

const Value& Record::operator[](std::string_view fieldName) const {
    // Looks the name up in the table on each call; in a loop over many rows it is cheaper to
    // resolve the index once and use the other operator.
    const int index = table_->fieldIndex(fieldName);
    if (index < 0) {
        throw MemTableError("Table " + table_->name() + ": field " + std::string(fieldName) +
                            " not found");
    }
    return values_[index];
}

// ---------------------------------------------------------------- Field

const FieldDef& Field::def() const {
    return table_->fields_[index_];
}
// A Field refers to a table and a column, not to a row: after next() the same Field reads the new
// row, and during an edit it reads the unposted buffer.
const Value& Field::value() const {
    return table_->value(index_);
}
bool Field::isNull() const {
    return vorlat::isNull(value());
}
std::string Field::asString() const {
    return valueAsString(value());
}
int64_t Field::asInt64() const {
    return valueAsInt64(value());
}
int32_t Field::asInteger() const {
    const int64_t v = asInt64();
    // The field may hold an int64, a double or text, so the value can exceed 32 bits and is
    // checked before the narrowing cast.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw MemTableError("Field " + name() + ": " + std::to_string(v) + " is out of range");
    }
    return static_cast<int32_t>(v);
}
double Field::asDouble() const {
    return valueAsDouble(value());
}
Decimal Field::asDecimal() const {
    return valueAsDecimal(value());
}
bool Field::asBoolean() const {
    return valueAsBoolean(value());
}
Date Field::asDate() const {
    return valueAsDate(value());
}
Time Field::asTime() const {
    return valueAsTime(value());
}
Timestamp Field::asTimestamp() const {
    return valueAsTimestamp(value());
}
// The setters all end in MemTable::setValue, which demands edit or insert mode and converts the
// value to the field's type.
void Field::setValue(const Value& value) {
    table_->setValue(index_, value);
}
void Field::setNull() {
    table_->setValue(index_, Value{});
}
void Field::setAsString(std::string_view text) {
    table_->setValue(index_, Value{std::string(text)});
}
void Field::setAsInt64(int64_t value) {
    table_->setValue(index_, value);
}
void Field::setAsDouble(double value) {
    table_->setValue(index_, value);
}
void Field::setAsDecimal(const Decimal& value) {
    table_->setValue(index_, value);
}
void Field::setAsBoolean(bool value) {
    table_->setValue(index_, value);
}
void Field::setAsDate(Date value) {
    table_->setValue(index_, value);
}
void Field::setAsTime(Time value) {
    table_->setValue(index_, value);
}
void Field::setAsTimestamp(Timestamp value) {
    table_->setValue(index_, value);
}

// ---------------------------------------------------------------- MemTable

MemTable::MemTable(std::string name) : name_(std::move(name)) {}
// The blocks are plain bytes, so freeing them alone would not run the destructors of the values
// inside.
MemTable::~MemTable() {
    releaseRows();
}

// Destroys the values, then returns or frees the blocks. It relies on the width_ and blockMask_
// the rows were built with, so it has to run before either changes.
void MemTable::releaseRows() {
    const std::size_t blockRows = std::size_t{blockMask_} + 1;
    // Counts constructed rows, not live ones: the slots of removed rows and of a discarded pending
    // row still hold null values that need destroying.
    for (std::size_t id = 0; id < constructedRows_; ++id) {
        std::destroy_n(rowValues(static_cast<RowId>(id)), width_);
    }
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        // The first block may still be smaller than a full one. Only full blocks may enter the
        // cache, since whoever gets one assumes its whole size.
        if (cachedBlocks_ && (b > 0 || firstBlockRows_ == blockRows)) {
            blockCache().put(std::move(blocks_[b]));
        }
    }
    blocks_.clear();
    live_.clear();
    constructedRows_ = 0;
    firstBlockRows_ = 0;
    pending_ = false;
}

void MemTable::requireOpen(const char* operation) const {
    if (state_ == State::Inactive) {
        throw MemTableError("Table " + name_ + ": " + operation + " needs an open table");
    }
}

void MemTable::requireBrowse(const char* operation) const {
    requireOpen(operation);
    if (state_ != State::Browse) {
        throw MemTableError("Table " + name_ + ": " + operation + " while a row is being edited");
    }
}

void MemTable::requireEditing(const char* operation) const {
    requireOpen(operation);
    if (state_ != State::Insert && state_ != State::Edit) {
        throw MemTableError("Table " + name_ + ": " + operation + " outside edit or insert mode");
    }
}

// Ends an edit before something moves the cursor or changes the view: a row with changes is
// posted, an untouched one is dropped, so append() followed by next() adds nothing. On a closed
// table it does nothing, which lets index and filter calls use it there.
void MemTable::checkBrowseMode() {
    if (state_ == State::Insert || state_ == State::Edit) {
        if (modified_) {
            post();
        } else {
            cancel();
        }
    }
}

// ---- structure

int MemTable::addField(const FieldDef& def) {
    // The number of values per row is fixed when the table opens, so a field added later would
    // have no slot in the rows.
    if (isOpen()) throw MemTableError("Table " + name_ + ": fields change only while closed");
    // Names are compared without case and outer spaces, so "Id " and "ID" are duplicates. The
    // definition keeps the name as it was given.
    const std::string key = upperAscii(trimmed(def.name));
    if (key.empty()) throw MemTableError("Table " + name_ + ": a field needs a name");
    if (fieldByName_.count(key)) {
        throw MemTableError("Table " + name_ + ": duplicate field " + def.name);
    }
    fields_.push_back(def);
    fieldByName_.emplace(key, static_cast<int>(fields_.size()) - 1);
    return static_cast<int>(fields_.size()) - 1;
}

int MemTable::addField(std::string name, FieldType type, int size, int scale) {
    return addField(FieldDef{std::move(name), type, size, scale});
}

void MemTable::clearFields() {
    if (isOpen()) throw MemTableError("Table " + name_ + ": fields change only while closed");
    fields_.clear();
    fieldByName_.clear();
    // Indexes refer to fields by position, so they mean nothing once the fields are gone.
    indexes_.clear();
    currentIndex_ = nullptr;
    rangeActive_ = false;
    invalidateView();
}

// Returns -1 for an unknown name; callers decide whether that is an error.
int MemTable::fieldIndex(std::string_view name) const {
    const auto it = fieldByName_.find(upperAscii(trimmed(name)));
    return it == fieldByName_.end() ? -1 : it->second;
}

void MemTable::copyStructure(const MemTable& source, bool withIndexes) {
    // Without this test clearFields would wipe the very fields about to be copied.
    if (&source == this) return;
    close();
    clearFields();
    for (const auto& def : source.fields_) addField(def);
    if (withIndexes) {
        for (const auto& index : source.indexes_) {
            // The key parts can be copied as they are because the fields were added in the same
            // order and have the same positions. The row list starts empty, and no index is made
            // current.
            indexes_.push_back(std::make_unique<Index>(Index{index->name, index->parts, {}}));
        }
    }
}

// ---- life cycle

void MemTable::open() {
    if (isOpen()) return;
    if (fields_.empty()) throw MemTableError("Table " + name_ + " has no fields");
    // Works out the row width and block size for the present fields, so it must come before any
    // row is created.
    resetRows();
    state_ = State::Browse;
}

// Drops the rows, any unposted edit and the range. Fields, index definitions, the current index
// and the filter remain for the next open().
void MemTable::close() {
    if (!isOpen()) return;
    resetRows();
    rangeActive_ = false;
    state_ = State::Inactive;
}

void MemTable::emptyTable() {
    requireOpen("emptyTable");
    resetRows();
    state_ = State::Browse;
}

void MemTable::resetRows() {
    // Moves past the ids handed out so far, and so must precede releaseRows, which clears live_.
    // With base 100 and 10 rows, old bookmarks are 100 to 109 and the new rows start at 110.
    bookmarkBase_ += live_.size();
    releaseRows();
    width_ = fields_.size();
    // Rows per block: the largest power of two that fits a cached block.
    const std::size_t rowBytes = std::max<std::size_t>(width_, 1) * sizeof(Value);
    // Doubles the rows per block while the block still fits: rows of 320 bytes reach a shift of 7,
    // since 128 rows take 40960 bytes and 256 would take 81920.
    blockShift_ = 0;
    while (blockShift_ < 16 && (rowBytes << (blockShift_ + 1)) <= BlockCache::kBlockBytes) {
        ++blockShift_;
    }
    // The high bits of a row id give the block and the low bits the row in it: with a shift of 7,
    // id 300 is row 44 of block 2.
    blockMask_ = (RowId{1} << blockShift_) - 1;
    cachedBlocks_ = rowBytes <= BlockCache::kBlockBytes;  // else one row a block, of its own
    natural_.clear();
    naturalPos_.clear();
    // An empty map is correct for an empty table, so the first rows can extend it without a
    // rebuild.
    naturalPosValid_ = true;
    for (auto& index : indexes_) index->rows.clear();
    cursorRow_ = kNoRow;
    cursorPos_ = 0;
    eof_ = bof_ = true;
    buffer_.clear();
    editRow_ = insertBefore_ = kNoRow;
    modified_ = false;
    invalidateView();
}

// ---- comparing and indexes

int MemTable::compareRowKeys(const std::vector<KeyPart>& parts, RowId a, RowId b) const {
    const Value* x = rowValues(a);
    const Value* y = rowValues(b);
    for (const auto& part : parts) {
        int c = compareValues(x[part.field], y[part.field], part.caseInsensitive);
        // The first field that differs decides. Only that field's sign is turned, so ascending and
        // descending fields can be mixed in one index.
        if (c != 0) return part.descending ? -c : c;
    }
    return 0;
}

// Falls back on the id, so two different rows never compare as equal. indexErase depends on this
// to find a single row by binary search.
int MemTable::compareRows(const std::vector<KeyPart>& parts, RowId a, RowId b) const {
    const int c = compareRowKeys(parts, a, b);
    if (c != 0) return c;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int MemTable::compareKey(const std::vector<KeyPart>& parts, RowId row,
                         const std::vector<Value>& key) const {
    const Value* x = rowValues(row);
    // Compares only as many leading fields as the key has, so a short key equals a whole group:
    // key {5} matches each row whose first index field is 5. The key must not have more values
    // than there are parts.
    for (std::size_t i = 0; i < key.size(); ++i) {
        int c = compareValues(x[parts[i].field], key[i], parts[i].caseInsensitive);
        if (c != 0) return parts[i].descending ? -c : c;
    }
    return 0;
}

// Finds the first position whose row does not sort before this one. For a row already in the index
// that is its own place, provided its stored values have not changed since it was inserted.
std::size_t MemTable::indexInsertPos(const Index& index, RowId id) const {
    const auto it = std::partition_point(index.rows.begin(), index.rows.end(), [&](RowId other) {
        return compareRows(index.parts, other, id) < 0;
    });
    return static_cast<std::size_t>(it - index.rows.begin());
}

void MemTable::indexInsert(Index& index, RowId id) {
    index.rows.insert(index.rows.begin() + static_cast<std::ptrdiff_t>(indexInsertPos(index, id)),
                      id);
}

// Must be called while the row still holds the key it was indexed under; post() and remove()
// therefore erase before they overwrite or blank the values.
void MemTable::indexErase(Index& index, RowId id) {
    const std::size_t pos = indexInsertPos(index, id);
    if (pos < index.rows.size() && index.rows[pos] == id) {
        index.rows.erase(index.rows.begin() + static_cast<std::ptrdiff_t>(pos));
        return;
    }
    // Not where its key says: should not happen, but never leave a stale id.
    index.rows.erase(std::remove(index.rows.begin(), index.rows.end(), id), index.rows.end());
}

void MemTable::buildIndex(Index& index) {
    // While the table is closed natural_ is empty, so this leaves an empty index that fills as
    // rows are linked. An unstable sort is enough because compareRows has no ties between
    // different rows.
    index.rows = natural_;
    std::sort(index.rows.begin(), index.rows.end(),
              [&](RowId a, RowId b) { return compareRows(index.parts, a, b) < 0; });
}

std::vector<int> MemTable::parseFieldList(std::string_view fields) const {
    std::vector<int> ids;
    while (!fields.empty()) {
        // Splits on ';' and skips empty pieces: " ID ; NAME;" gives two fields. A list with
        // nothing but separators fails at the end.
        const auto sep = fields.find(';');
        const std::string_view name = trimmed(fields.substr(0, sep));
        if (!name.empty()) {
            const int id = fieldIndex(name);
            if (id < 0) {
                throw MemTableError("Table " + name_ + ": field " + std::string(name) +
                                    " not found");
            }
            ids.push_back(id);
        }
        if (sep == std::string_view::npos) break;
        fields.remove_prefix(sep + 1);
    }
    if (ids.empty()) throw MemTableError("Table " + name_ + ": no fields given");
    return ids;
}

std::vector<MemTable::KeyPart> MemTable::makeParts(const std::vector<IndexField>& fields) const {
    std::vector<KeyPart> parts;
    for (const auto& f : fields) {
        const int id = fieldIndex(f.name);
        if (id < 0) throw MemTableError("Table " + name_ + ": field " + f.name + " not found");
        parts.push_back({id, f.descending, f.caseInsensitive});
    }
    if (parts.empty()) throw MemTableError("Table " + name_ + ": an index needs fields");
    return parts;
}

// Index names ignore case, but spaces in them count.
MemTable::Index* MemTable::findIndex(const std::string& indexName) const {
    for (const auto& index : indexes_) {
        if (upperAscii(index->name) == upperAscii(indexName)) return index.get();
    }
    return nullptr;
}

void MemTable::addIndex(const std::string& indexName, const std::vector<IndexField>& fields) {
    checkBrowseMode();
    // Resolves the fields before anything is touched, so an unknown name leaves an existing index
    // of that name as it was.
    std::vector<KeyPart> parts = makeParts(fields);
    Index* index = findIndex(indexName);
    if (!index) {
        // Each index is allocated on its own, so currentIndex_ stays valid when the vector grows.
        indexes_.push_back(std::make_unique<Index>());
        index = indexes_.back().get();
        index->name = indexName;
    }
    index->parts = std::move(parts);
    buildIndex(*index);
    // The range bounds were converted for the old key fields and cannot be used with the new ones.
    if (index == currentIndex_) {
        rangeActive_ = false;
        invalidateView();
        if (isOpen()) first();
    }
}

void MemTable::addIndex(const std::string& indexName, std::string_view fields,
                        IndexOptions options) {
    std::vector<IndexField> list;
    for (const int id : parseFieldList(fields)) {
        list.push_back({fields_[id].name, options.descending, options.caseInsensitive});
    }
    addIndex(indexName, list);
}

void MemTable::deleteIndex(const std::string& indexName) {
    Index* index = findIndex(indexName);
    if (!index) return;
    checkBrowseMode();
    // The pointer must be cleared before the index it refers to is erased below.
    if (index == currentIndex_) {
        currentIndex_ = nullptr;
        rangeActive_ = false;
        invalidateView();
    }
    indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(),
                                [&](const auto& p) { return p.get() == index; }));
    if (isOpen()) first();
}

bool MemTable::hasIndex(const std::string& indexName) const {
    return findIndex(indexName) != nullptr;
}

void MemTable::setIndex(const std::string& indexName) {
    checkBrowseMode();
    Index* index = nullptr;
    if (!indexName.empty()) {
        index = findIndex(indexName);
        if (!index) throw MemTableError("Table " + name_ + ": index " + indexName + " not found");
    }
    currentIndex_ = index;
    // A range belongs to the index it was set on, so choosing another order drops it. An empty
    // name selects the natural order.
    rangeActive_ = false;
    invalidateView();
    if (isOpen()) first();
}

const std::string& MemTable::indexName() const {
    static const std::string none;
    return currentIndex_ ? currentIndex_->name : none;
}

void MemTable::setIndexFieldNames(std::string_view fields, bool caseInsensitive) {
    if (trimmed(fields).empty()) {
        setIndex("");
        return;
    }
    // Builds the name of an index that is made on first use and then kept up to date like the
    // others: "name" without case gives "__fields:NAME:CI". The list enters as written, so "A;B"
    // and "A; B" create separate indexes.
    std::string indexName = "__fields:" + upperAscii(fields) + (caseInsensitive ? ":CI" : "");
    if (!findIndex(indexName)) addIndex(indexName, fields, IndexOptions{false, caseInsensitive});
    setIndex(indexName);
}

std::vector<Value> MemTable::normalizeKey(const std::vector<KeyPart>& parts,
                                          const std::vector<Value>& key) const {
    if (key.empty() || key.size() > parts.size()) {
        throw MemTableError("Table " + name_ + ": a key needs 1 to " +
                            std::to_string(parts.size()) + " values, got " +
                            std::to_string(key.size()));
    }
    std::vector<Value> out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Keys are converted as stored values are, so the text "10" given for an integer field
        // compares as the number 10.
        out.push_back(convertForField(fields_[parts[i].field], key[i]));
    }
    return out;
}

// ---- the view and the cursor

void MemTable::ensureNaturalPos() const {
    // Rebuilds the map from row id to position in natural_ only when it is needed, since inserting
    // or erasing in the middle shifts the positions after it. With natural_ {0, 2, 1}, id 2 gets
    // position 1; ids not listed get UINT32_MAX.
    if (naturalPosValid_) return;
    naturalPos_.assign(rowIdCount(), UINT32_MAX);
    for (std::size_t i = 0; i < natural_.size(); ++i)
        naturalPos_[natural_[i]] = static_cast<uint32_t>(i);
    naturalPosValid_ = true;
}

// Although const, this refreshes cached state, the cursor included. Code that uses cursorRow_ or
// cursorPos_ has to call it first, or it may read a position from before the last change.
const MemTable::View& MemTable::view() const {
    if (viewValid_) return view_;
    const std::vector<RowId>& base = currentIndex_ ? currentIndex_->rows : natural_;
    std::size_t lo = 0, hi = base.size();
    if (rangeActive_ && currentIndex_) {
        const auto& parts = currentIndex_->parts;
        // The index is sorted by key, so both ends of the range are found by binary search and
        // both bounds are included: keys 1, 3, 3, 5 with range 3 to 3 give lo 1 and hi 3.
        lo = static_cast<std::size_t>(
            std::partition_point(base.begin(), base.end(),
                                 [&](RowId r) { return compareKey(parts, r, rangeLow_) < 0; }) -
            base.begin());
        // Searching from lo keeps hi from falling below it, so a range whose high bound lies under
        // the low one is empty.
        hi = static_cast<std::size_t>(
            std::partition_point(base.begin() + static_cast<std::ptrdiff_t>(lo), base.end(),
                                 [&](RowId r) { return compareKey(parts, r, rangeHigh_) <= 0; }) -
            base.begin());
    }
    if (filter_) {
        filtered_.clear();
        for (std::size_t i = lo; i < hi; ++i) {
            // The filter should read only the record it is given: the view is not marked valid
            // yet, so reading the table's current row from inside it would enter view() again.
            if (filter_(rowRecord(base[i]))) filtered_.push_back(base[i]);
        }
        view_ = View{&filtered_, 0, filtered_.size()};
    } else {
        // Without a filter the view points straight at the index or natural_ and stores bounds
        // into it, so changes to those lists must be followed by invalidateView.
        view_ = View{&base, lo, hi};
    }
    viewValid_ = true;
    // Comes after the view is marked valid and looks for the remembered row. If the row is no
    // longer visible, the cursor stays near its old position.
    placeCursor(cursorRow_, cursorPos_);
    return view_;
}

// Puts the cursor on the given row if the view contains it, otherwise on the position in hint. It
// reads view_ directly and must not call view(), which calls it.
void MemTable::placeCursor(RowId id, std::size_t hint) const {
    const std::size_t n = view_.size();
    if (n == 0) {
        cursorRow_ = kNoRow;
        cursorPos_ = 0;
        return;
    }
    if (id != kNoRow && rowLive(id)) {
        // Often the row has not moved, and then this single comparison saves the search.
        if (hint < n && view_.at(hint) == id) {
            cursorRow_ = id;
            cursorPos_ = hint;
            return;
        }
        // Every view is sorted: by index key and id, or by natural position.
        std::size_t lo = 0, hi = n;
        if (currentIndex_) {
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (compareRows(currentIndex_->parts, view_.at(mid), id) < 0) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
        } else {
            ensureNaturalPos();
            // Without an index the view follows natural_, so rows are searched by their position
            // there. A filter only leaves rows out and does not disturb that order.
            const uint32_t target = naturalPos_[id];
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (naturalPos_[view_.at(mid)] < target) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
        }
        if (lo < n && view_.at(lo) == id) {
            cursorRow_ = id;
            cursorPos_ = lo;
            return;
        }
    }
    // The row is gone or hidden. A hint past the end falls back to the last row: hint 7 in a view
    // of 5 rows gives position 4.
    cursorPos_ = std::min(hint, n - 1);
    cursorRow_ = view_.at(cursorPos_);
}

MemTable::RowId MemTable::currentRow() const {
    if (!isOpen()) return kNoRow;
    // Called for its effect on the cursor: a stale view is rebuilt and cursorRow_ corrected before
    // it is returned.
    view();
    return cursorRow_;
}

// Tests a single row by the same range bounds and filter as view(), but without needing the row's
// position in it.
bool MemTable::visible(RowId id) const {
    if (!rowLive(id)) return false;
    if (rangeActive_ && currentIndex_) {
        if (compareKey(currentIndex_->parts, id, rangeLow_) < 0 ||
            compareKey(currentIndex_->parts, id, rangeHigh_) > 0) {
            return false;
        }
    }
    return !filter_ || filter_(rowRecord(id));
}

// ---- navigation

void MemTable::first() {
    requireOpen("first");
    checkBrowseMode();
    // Taken after checkBrowseMode, since posting a row may change what is visible.
    const View& v = view();
    if (v.size() > 0) {
        cursorPos_ = 0;
        cursorRow_ = v.at(0);
    }
    bof_ = true;
    eof_ = v.size() == 0;
}

void MemTable::last() {
    requireOpen("last");
    checkBrowseMode();
    const View& v = view();
    if (v.size() > 0) {
        cursorPos_ = v.size() - 1;
        cursorRow_ = v.at(cursorPos_);
    }
    eof_ = true;
    bof_ = v.size() == 0;
}

void MemTable::next() {
    requireOpen("next");
    checkBrowseMode();
    const View& v = view();
    // At the last row the cursor stays where it is and only eof_ is set, so a loop that reads,
    // calls next() and tests eof() handles the last row exactly once.
    if (cursorPos_ + 1 < v.size()) {
        ++cursorPos_;
        cursorRow_ = v.at(cursorPos_);
        eof_ = bof_ = false;
    } else {
        eof_ = true;
        bof_ = bof_ && v.size() == 0;
    }
}

void MemTable::prior() {
    requireOpen("prior");
    checkBrowseMode();
    const View& v = view();
    if (cursorPos_ > 0 && v.size() > 0) {
        --cursorPos_;
        cursorRow_ = v.at(cursorPos_);
        eof_ = bof_ = false;
    } else {
        // Mirrors next(): the cursor remains on the first row and bof_ reports the attempt to go
        // before it.
        bof_ = true;
        eof_ = eof_ && v.size() == 0;
    }
}

bool MemTable::eof() const {
    // A closed table or an empty view counts as being at the end, so a loop on eof() does not
    // start.
    return !isOpen() || eof_ || view().size() == 0;
}
bool MemTable::bof() const {
    return !isOpen() || bof_ || view().size() == 0;
}

std::size_t MemTable::recordCount() const {
    return isOpen() ? view().size() : 0;
}

std::size_t MemTable::recNo() const {
    // Positions count from 1; 0 stands for no row, and for a row being inserted, which has no
    // place yet.
    if (!isOpen() || state_ == State::Insert) return 0;
    return view().size() == 0 ? 0 : cursorPos_ + 1;
}

void MemTable::setRecNo(std::size_t recNo) {
    requireOpen("setRecNo");
    checkBrowseMode();
    const View& v = view();
    if (recNo < 1 || recNo > v.size()) {
        throw MemTableError("Table " + name_ + ": record " + std::to_string(recNo) +
                            " out of range");
    }
    cursorPos_ = recNo - 1;
    cursorRow_ = v.at(cursorPos_);
    eof_ = bof_ = false;
}

// ---- rows

void MemTable::append() {
    requireOpen("append");
    checkBrowseMode();
    // The new row exists only as a buffer of nulls until post(), so cancelling it leaves no trace
    // in the storage or the indexes.
    buffer_.assign(fields_.size(), Value{});
    editRow_ = kNoRow;
    insertBefore_ = kNoRow;
    modified_ = false;
    state_ = State::Insert;
}

void MemTable::insert() {
    requireOpen("insert");
    checkBrowseMode();
    // Taken before append(), and stored after it, because append() resets insertBefore_.
    const RowId before = currentRow();
    append();
    insertBefore_ = before;
}

void MemTable::edit() {
    requireOpen("edit");
    // A second edit() keeps the changes already made instead of loading the stored row again.
    if (state_ == State::Edit || state_ == State::Insert) return;
    const RowId row = currentRow();
    if (row == kNoRow) {
        append();  // nothing to edit: a new row, as datasets do
        return;
    }
    const Value* values = rowValues(row);
    // Works on a copy, so cancel() only has to drop the buffer, and post() can still compare old
    // and new values.
    buffer_.assign(values, values + width_);
    editRow_ = row;
    modified_ = false;
    state_ = State::Edit;
}

MemTable::RowId MemTable::newRow() {
    const auto id = static_cast<RowId>(live_.size());
    // kNoRow marks the absence of a row, so the ids have to stop short of it.
    if (live_.size() >= kNoRow - 1) throw MemTableError("Table " + name_ + " is full");
    const std::size_t block = id >> blockShift_;
    const std::size_t blockRows = std::size_t{blockMask_} + 1;
    // Small tables start with room for 4 rows and double from there, so they do not take a whole
    // block. Growing moves the values, so pointers into the first block are invalid afterwards.
    if (block == 0 && id == firstBlockRows_) {
        // The first block grows by doubling up to a whole (cached) block.
        const std::size_t rows = std::min(blockRows, std::max<std::size_t>(4, std::size_t{id} * 2));
        auto grown =
            cachedBlocks_ && rows == blockRows
                ? blockCache().get()
                : std::make_unique_for_overwrite<std::byte[]>(rows * width_ * sizeof(Value));
        auto* to = std::launder(reinterpret_cast<Value*>(grown.get()));
        if (!blocks_.empty()) {
            Value* from = blockValues(0);
            const std::size_t n = constructedRows_ * width_;
            std::uninitialized_move_n(from, n, to);
            // The moved-from values still have to be destroyed, and before the assignment below
            // frees their memory.
            std::destroy_n(from, n);
            blocks_[0] = std::move(grown);
        } else {
            blocks_.push_back(std::move(grown));
        }
        firstBlockRows_ = rows;
    } else if (block == blocks_.size()) {
        blocks_.push_back(cachedBlocks_ ? blockCache().get()
                                        : std::make_unique_for_overwrite<std::byte[]>(
                                              blockRows * width_ * sizeof(Value)));
    }
    // After a discarded pending row the slots are already constructed and hold nulls; constructing
    // over them would skip their destructors.
    if (id == constructedRows_) {
        std::uninitialized_value_construct_n(rowValues(id), width_);
        ++constructedRows_;
    }
    // The row has an id but is not live until linkRow, so bookmarks and the cursor cannot reach it
    // half filled.
    live_.push_back(0);
    return id;
}

MemTable::RowId MemTable::storeRow(std::span<Value> values, RowId before) {
    // A pending row is always the last id. Another row added after it would break that, so it is
    // given up first.
    discardPendingRow();
    const RowId id = newRow();
    Value* slots = rowValues(id);
    // Moves the values out of the caller's span. The span may be shorter than the row, in which
    // case the remaining fields stay null.
    for (std::size_t i = 0; i < values.size(); ++i) slots[i] = std::move(values[i]);
    linkRow(id, before);
    return id;
}

// Makes a stored row visible: live flag, place in natural_, then each index. The values must be
// final by now, because the indexes read their keys from the row. Without a live row to go before,
// it is added at the end.
void MemTable::linkRow(RowId id, RowId before) {
    live_[id] = 1;
    std::size_t pos = natural_.size();
    if (before != kNoRow && before < id && rowLive(before)) {
        ensureNaturalPos();
        pos = naturalPos_[before];
    }
    if (pos == natural_.size()) {
        natural_.push_back(id);
    } else {
        natural_.insert(natural_.begin() + static_cast<std::ptrdiff_t>(pos), id);
    }
    // Adding at the end shifts nobody, so the position map is extended in place and bulk loading
    // avoids rebuilding it. An insertion in the middle only marks it stale.
    if (pos + 1 == natural_.size() && naturalPosValid_) {
        if (naturalPos_.size() == id) {
            naturalPos_.push_back(static_cast<uint32_t>(pos));
        } else {
            naturalPos_.resize(live_.size(), UINT32_MAX);
            naturalPos_[id] = static_cast<uint32_t>(pos);
        }
    } else {
        naturalPosValid_ = false;
    }
    for (auto& index : indexes_) indexInsert(*index, id);
    invalidateView();
}

void MemTable::post() {
    requireOpen("post");
    if (state_ == State::Insert) {
        afterInsert(storeRow(buffer_, insertBefore_));
        return;
    }
    if (state_ == State::Edit) {
        const RowId row = editRow_;
        std::vector<Index*> rekeyed;
        Value* stored = rowValues(row);
        for (auto& index : indexes_) {
            for (const auto& part : index->parts) {
                // An index is touched only if one of its key fields changed; editing other fields
                // costs no index work.
                if (!(stored[part.field] == buffer_[part.field])) {
                    rekeyed.push_back(index.get());
                    break;
                }
            }
        }
        // The order matters: the index finds the row by its stored key, so the old entry goes
        // before the values are replaced and the new one is made after.
        for (Index* index : rekeyed) indexErase(*index, row);
        for (std::size_t i = 0; i < width_; ++i) stored[i] = std::move(buffer_[i]);
        for (Index* index : rekeyed) indexInsert(*index, row);
        // With no index changed and neither range nor filter set, the edit can alter neither the
        // order nor the visible rows, and the cached view still holds.
        if (!rekeyed.empty() || rangeActive_ || filter_) invalidateView();
        cursorRow_ = row;
    } else {
        return;
    }
    buffer_.clear();
    editRow_ = insertBefore_ = kNoRow;
    modified_ = false;
    state_ = State::Browse;
    eof_ = bof_ = false;
}

void MemTable::afterInsert(RowId id) {
    // Where the row now is: in insertion order its natural position is
    // known; under an index the cursor finds it by key.
    std::size_t hint = 0;
    // In plain natural order this position is also the one in the view, so placeCursor hits on its
    // first test. With an index or a filter the hint stays 0 and the row is searched for.
    if (!currentIndex_ && !filter_) {
        ensureNaturalPos();
        hint = naturalPos_[id];
    }
    cursorRow_ = id;
    cursorPos_ = hint;
    buffer_.clear();
    editRow_ = insertBefore_ = kNoRow;
    modified_ = false;
    state_ = State::Browse;
    eof_ = bof_ = false;
}

void MemTable::appendRow(std::vector<Value> values) {
    requireOpen("appendRow");
    if (values.size() > fields_.size()) {
        throw MemTableError("Table " + name_ + ": a row of " + std::to_string(values.size()) +
                            " values for " + std::to_string(fields_.size()) + " fields");
    }
    checkBrowseMode();
    // A shorter row is filled up with nulls; a longer one was refused above.
    values.resize(fields_.size());
    // Converted in place before anything is stored; values that already are
    // of the field's type (the usual case) are kept without a copy.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!fitsField(fields_[i], values[i])) {
            values[i] = convertForField(fields_[i], std::as_const(values[i]));
        }
    }
    // Reached only once the values have converted, so a bad value throws before a row is created.
    afterInsert(storeRow(values, kNoRow));
}

// Gives the caller the slots of a row not yet in the table, to fill in place without the detour
// through buffer_. Calling it again before appendPendingRow returns the same row with what was
// written so far. The pointer must not be kept once the row is appended or another row is stored.
Value* MemTable::pendingRow() {
    requireOpen("pendingRow");
    if (pending_) return rowValues(static_cast<RowId>(live_.size() - 1));
    checkBrowseMode();
    const RowId id = newRow();
    pending_ = true;
    return rowValues(id);
}

void MemTable::discardPendingRow() {
    if (!pending_) return;
    Value* values = rowValues(static_cast<RowId>(live_.size() - 1));
    // Setting the slots to null releases their text and leaves them as a new row expects to find
    // them.
    for (std::size_t i = 0; i < width_; ++i) values[i].emplace<std::monostate>();
    live_.pop_back();  // its slots stay for the next row
    pending_ = false;
}

void MemTable::appendPendingRow() {
    if (!pending_) throw MemTableError("Table " + name_ + ": no pending row");
    const auto id = static_cast<RowId>(live_.size() - 1);
    Value* values = rowValues(id);
    try {
        for (std::size_t i = 0; i < width_; ++i) {
            if (!fitsField(fields_[i], values[i])) {
                values[i] = convertForField(fields_[i], std::as_const(values[i]));
            }
        }
    } catch (...) {
        // A value that does not convert costs the whole pending row, so the caller has to fill a
        // new one; the exception goes on to it.
        discardPendingRow();
        throw;
    }
    // The row is already in its place, so it is linked directly; storeRow would discard it as
    // pending.
    pending_ = false;
    linkRow(id, kNoRow);
    afterInsert(id);
}

void MemTable::cancel() {
    if (state_ != State::Insert && state_ != State::Edit) return;
    buffer_.clear();
    editRow_ = insertBefore_ = kNoRow;
    modified_ = false;
    state_ = State::Browse;
}

void MemTable::remove() {
    requireOpen("remove");
    // An unposted new row is simply dropped. In edit mode the pending changes are dropped and the
    // stored row is deleted.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    cancel();
    const RowId row = currentRow();
    if (row == kNoRow) throw MemTableError("Table " + name_ + ": no row to delete");
    const std::size_t hint = cursorPos_;
    // Runs while the row still has its values, since each index finds its entry by them. Only
    // afterwards are the values blanked.
    for (auto& index : indexes_) indexErase(*index, row);
    ensureNaturalPos();
    natural_.erase(natural_.begin() + naturalPos_[row]);
    naturalPosValid_ = false;
    Value* values = rowValues(row);
    // The slots are not reused, but setting them to null frees the text and bytes they held.
    for (std::size_t i = 0; i < width_; ++i) values[i].emplace<std::monostate>();
    live_[row] = 0;
    invalidateView();
    // With no row to look for, the next view() uses the old position: deleting B from A, B, C puts
    // the cursor on C, and deleting the last row puts it on the new last one.
    cursorRow_ = kNoRow;
    cursorPos_ = hint;
    eof_ = bof_ = false;
}

// ---- field access

Field MemTable::field(int index) {
    if (index < 0 || index >= fieldCount()) {
        throw MemTableError("Table " + name_ + ": field index " + std::to_string(index) +
                            " out of range");
    }
    return Field(*this, index);
}

Field MemTable::field(std::string_view name) {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw MemTableError("Table " + name_ + ": field " + std::string(name) + " not found");
    }
    return Field(*this, index);
}

// For optional fields: an unknown name gives nullopt where field() throws.
std::optional<Field> MemTable::findField(std::string_view name) {
    const int index = fieldIndex(name);
    if (index < 0) return std::nullopt;
    return Field(*this, index);
}

const Value& MemTable::value(int index) const {
    if (index < 0 || index >= fieldCount()) {
        throw MemTableError("Table " + name_ + ": field index " + std::to_string(index) +
                            " out of range");
    }
    requireOpen("reading a field");
    // During an edit the buffer is read, so callers see their own changes before posting. With no
    // current row the fields read as null.
    if (state_ == State::Insert || state_ == State::Edit) return buffer_[index];
    const RowId row = currentRow();
    return row == kNoRow ? nullValue() : rowValues(row)[index];
}

const Value& MemTable::value(std::string_view name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw MemTableError("Table " + name_ + ": field " + std::string(name) + " not found");
    }
    return value(index);
}

int MemTable::checkedIndex(int index) const {
    if (index < 0 || index >= fieldCount()) {
        throw MemTableError("Table " + name_ + ": field index " + std::to_string(index) +
                            " out of range");
    }
    return index;
}

int MemTable::checkedIndex(std::string_view name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw MemTableError("Table " + name_ + ": field " + std::string(name) + " not found");
    }
    return index;
}

void MemTable::setValue(int index, const Value& value) {
    checkedIndex(index);
    requireEditing("setting a field");
    // A failed conversion throws before the assignment, so the buffer and modified_ stay as they
    // were.
    buffer_[index] = convertForField(fields_[index], value);
    // Tells checkBrowseMode to post this row, and not to drop it, when the cursor moves.
    modified_ = true;
}

void MemTable::setValue(int index, Value&& value) {
    checkedIndex(index);
    requireEditing("setting a field");
    buffer_[index] = convertForField(fields_[index], std::move(value));
    modified_ = true;
}

void MemTable::setValue(std::string_view name, const Value& value) {
    setValue(checkedIndex(name), value);
}

void MemTable::setValue(std::string_view name, Value&& value) {
    setValue(checkedIndex(name), std::move(value));
}

Record MemTable::current() const {
    requireOpen("reading a row");
    if (state_ == State::Insert || state_ == State::Edit) {
        return Record(*this, buffer_.data(), buffer_.size());
    }
    const RowId row = currentRow();
    // Unlike value(), which reads nulls in this case, a whole record needs a row to refer to.
    if (row == kNoRow) throw MemTableError("Table " + name_ + " has no current row");
    return rowRecord(row);
}

// ---- look-ups

bool MemTable::findKey(const std::vector<Value>& keys) {
    requireOpen("findKey");
    checkBrowseMode();
    if (!currentIndex_) throw MemTableError("Table " + name_ + ": findKey needs a current index");
    const std::vector<Value> key = normalizeKey(currentIndex_->parts, keys);
    const View& v = view();
    std::size_t lo = 0, hi = v.size();
    // Finds the first visible row not before the key, so with a partial key the cursor lands on
    // the first of the matching group. The search runs on the view, which leaves out rows hidden
    // by the range or filter.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (compareKey(currentIndex_->parts, v.at(mid), key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // When nothing matches the cursor does not move.
    if (lo >= v.size() || compareKey(currentIndex_->parts, v.at(lo), key) != 0) return false;
    cursorPos_ = lo;
    cursorRow_ = v.at(lo);
    eof_ = bof_ = false;
    return true;
}

void MemTable::findNearest(const std::vector<Value>& keys) {
    requireOpen("findNearest");
    checkBrowseMode();
    if (!currentIndex_)
        throw MemTableError("Table " + name_ + ": findNearest needs a current index");
    const std::vector<Value> key = normalizeKey(currentIndex_->parts, keys);
    const View& v = view();
    if (v.size() == 0) return;
    std::size_t lo = 0, hi = v.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (compareKey(currentIndex_->parts, v.at(mid), key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Takes the first row at or after the key, or the last row if all come before it: among 10,
    // 20, 30 the key 25 finds 30, and so does 40.
    cursorPos_ = std::min(lo, v.size() - 1);
    cursorRow_ = v.at(cursorPos_);
    eof_ = bof_ = false;
}

bool MemTable::matches(RowId id, const std::vector<int>& fieldIds, const std::vector<Value>& values,
                       const LocateOptions& options) const {
    const Value* row = rowValues(id);
    for (std::size_t i = 0; i < fieldIds.size(); ++i) {
        const Value& stored = row[fieldIds[i]];
        const auto* text = std::get_if<std::string>(&stored);
        const auto* wanted = std::get_if<std::string>(&values[i]);
        // Prefix matching applies only where both sides are text; other fields must be equal even
        // with partialKey.
        if (options.partialKey && text && wanted) {
            if (!textStartsWith(*text, *wanted, options.caseInsensitive)) return false;
        } else if (compareValues(stored, values[i], options.caseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

// Looks for a matching visible row in three ways: binary search in the view if the current index
// fits, then another fitting index, then a scan of the view. It returns a row id and leaves moving
// there to the caller.
std::optional<MemTable::RowId> MemTable::search(std::string_view fields,
                                                const std::vector<Value>& values,
                                                const LocateOptions& options) const {
    requireOpen("locate");
    const std::vector<int> ids = parseFieldList(fields);
    if (ids.size() != values.size()) {
        throw MemTableError("Table " + name_ + ": locate on " + std::to_string(ids.size()) +
                            " fields with " + std::to_string(values.size()) + " values");
    }
    std::vector<Value> key;
    for (std::size_t i = 0; i < ids.size(); ++i)
        key.push_back(convertForField(fields_[ids[i]], values[i]));

    // An index whose leading fields are these, with the same text rule.
    auto usable = [&](const Index& index) {
        // A text can start with the wanted prefix without being equal to it, and compareKey only
        // finds equal keys, so partial searches take the scan.
        if (options.partialKey || index.parts.size() < ids.size()) return false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const KeyPart& part = index.parts[i];
            if (part.field != ids[i]) return false;
            // The case rule changes the order only for text, so an index on other fields serves
            // whatever the options say.
            if (isText(fields_[part.field].type) &&
                part.caseInsensitive != options.caseInsensitive) {
                return false;
            }
        }
        return true;
    };

    const View& v = view();
    if (currentIndex_ && usable(*currentIndex_)) {
        std::size_t lo = 0, hi = v.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (compareKey(currentIndex_->parts, v.at(mid), key) < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < v.size() && compareKey(currentIndex_->parts, v.at(lo), key) == 0) return v.at(lo);
        return std::nullopt;
    }
    for (const auto& index : indexes_) {
        if (!usable(*index)) continue;
        const auto& rows = index->rows;
        // This index lists rows regardless of range and filter, so each match has to pass
        // visible(). With several matches the first in this index's order is returned, which need
        // not be the first in the view.
        auto it = std::partition_point(rows.begin(), rows.end(), [&](RowId r) {
            return compareKey(index->parts, r, key) < 0;
        });
        for (; it != rows.end() && compareKey(index->parts, *it, key) == 0; ++it) {
            if (visible(*it)) return *it;
        }
        // The run of equal keys has been walked to its end, so scanning the view could not find
        // more.
        return std::nullopt;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (matches(v.at(i), ids, key, options)) return v.at(i);
    }
    return std::nullopt;
}

bool MemTable::locate(std::string_view fields, const std::vector<Value>& values,
                      LocateOptions options) {
    requireOpen("locate");
    checkBrowseMode();
    const auto found = search(fields, values, options);
    if (!found) return false;
    view();
    // The row is known to be visible, so placeCursor finds it by binary search; the hint of 0 is
    // only a first guess.
    placeCursor(*found, 0);
    eof_ = bof_ = false;
    return true;
}

std::optional<Bookmark> MemTable::lookup(std::string_view fields, const std::vector<Value>& values,
                                         LocateOptions options) const {
    // Works like locate() but neither posts an edit in progress nor moves to the row found.
    const auto found = search(fields, values, options);
    if (!found) return std::nullopt;
    return Bookmark{bookmarkBase_ + *found};
}

// ---- range and filter

void MemTable::setRange(const std::vector<Value>& low, const std::vector<Value>& high) {
    requireOpen("setRange");
    checkBrowseMode();
    if (!currentIndex_) throw MemTableError("Table " + name_ + ": setRange needs a current index");
    // The bounds are included and may name just the leading fields: low {5} and high {5} keep each
    // row whose first index field is 5.
    rangeLow_ = normalizeKey(currentIndex_->parts, low);
    rangeHigh_ = normalizeKey(currentIndex_->parts, high);
    rangeActive_ = true;
    invalidateView();
    first();
}

void MemTable::cancelRange() {
    if (!rangeActive_) return;
    checkBrowseMode();
    rangeActive_ = false;
    // The cursor is not sent to the first row, so the next view() keeps it on its row among those
    // now visible again.
    invalidateView();
}

void MemTable::setFilter(Filter filter) {
    checkBrowseMode();
    filter_ = std::move(filter);
    // Rows are tested when the view is next built, not when each one changes, so a filter whose
    // answer depends on outside data is not noticed until something else invalidates the view.
    invalidateView();
    if (isOpen()) first();
}

void MemTable::clearFilter() {
    if (!filter_) return;
    checkBrowseMode();
    filter_ = nullptr;
    invalidateView();
}

// ---- bookmarks

Bookmark MemTable::bookmark() const {
    if (!isOpen() || state_ == State::Insert) return {};
    const RowId row = currentRow();
    return row == kNoRow ? Bookmark{} : Bookmark{bookmarkBase_ + row};
}

bool MemTable::bookmarkValid(Bookmark bookmark) const {
    // An id below the base was handed out before the rows were last reset. A valid bookmark may
    // still point at a row hidden by the range or filter.
    if (!isOpen() || bookmark.id < bookmarkBase_) return false;
    const uint64_t id = bookmark.id - bookmarkBase_;
    return id < live_.size() && live_[id];
}

bool MemTable::gotoBookmark(Bookmark bookmark) {
    requireOpen("gotoBookmark");
    checkBrowseMode();
    if (!bookmarkValid(bookmark)) return false;
    const auto id = static_cast<RowId>(bookmark.id - bookmarkBase_);
    // Tested beforehand because placeCursor would otherwise settle on a neighbouring row.
    if (!visible(id)) return false;
    view();
    placeCursor(id, cursorPos_);
    eof_ = bof_ = false;
    return cursorRow_ == id;
}

std::vector<Bookmark> MemTable::bookmarks() const {
    std::vector<Bookmark> out;
    if (!isOpen()) return out;
    const View& v = view();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(Bookmark{bookmarkBase_ + v.at(i)});
    return out;
}

std::optional<Record> MemTable::recordAt(Bookmark bookmark) const {
    // Ignores range and filter: a bookmarked row that is hidden can still be read this way.
    if (!bookmarkValid(bookmark)) return std::nullopt;
    return rowRecord(static_cast<RowId>(bookmark.id - bookmarkBase_));
}

// ---- sorting and copying

void MemTable::sort(const std::vector<IndexField>& fields) {
    requireOpen("sort");
    checkBrowseMode();
    const std::vector<KeyPart> parts = makeParts(fields);
    // Reorders natural_ itself, so the new order outlasts the call, but rows added later go to the
    // end. The sort is stable and compares keys without ids, so rows with equal keys keep their
    // present order. Ids and bookmarks are unaffected.
    std::stable_sort(natural_.begin(), natural_.end(),
                     [&](RowId a, RowId b) { return compareRowKeys(parts, a, b) < 0; });
    naturalPosValid_ = false;
    invalidateView();
    first();
}

void MemTable::sort(std::string_view fields, IndexOptions options) {
    std::vector<IndexField> list;
    for (const int id : parseFieldList(fields)) {
        list.push_back({fields_[id].name, options.descending, options.caseInsensitive});
    }
    sort(list);
}

void MemTable::appendRowsFrom(const MemTable& source) {
    if (&source == this) throw MemTableError("Table " + name_ + ": cannot copy rows onto itself");
    requireOpen("appendRowsFrom");
    checkBrowseMode();
    if (!source.isOpen()) return;
    std::vector<int> from(fields_.size(), -1);
    // Fields are paired by name. One that the source lacks stays at -1, and its values are left
    // null.
    for (std::size_t i = 0; i < fields_.size(); ++i) from[i] = source.fieldIndex(fields_[i].name);
    // Copies what the source shows: its range and filter apply, and its current order becomes the
    // order of the new rows.
    const View& v = source.view();
    // Convert everything first so a bad value leaves this table unchanged.
    std::vector<std::vector<Value>> converted;
    converted.reserve(v.size());
    for (std::size_t r = 0; r < v.size(); ++r) {
        const Value* src = source.rowValues(v.at(r));
        std::vector<Value> values(fields_.size());
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (from[i] >= 0) values[i] = convertForField(fields_[i], src[from[i]]);
        }
        converted.push_back(std::move(values));
    }
    // The rows are stored without moving the cursor each time; first() places it once at the end.
    for (auto& values : converted) storeRow(values, kNoRow);
    first();
}

void MemTable::copyFrom(const MemTable& source, bool withIndexes) {
    if (&source == this) return;
    // Closes this table and replaces its fields, which discards its previous rows; open() then has
    // to set up the storage before rows can be added.
    copyStructure(source, withIndexes);
    open();
    appendRowsFrom(source);
}

}  // namespace vorlat::memtable
