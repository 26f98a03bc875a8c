/*
 * Measures in-memory work without a database: code page conversion, zlib compression and the
 * indexed memory table. The text benchmarks start from one generated text that is built once and
 * shared, while the table benchmarks each fill their own table through fillTable. Inputs are
 * prepared before the timed loop, except in the append benchmark, where filling is the thing
 * measured. Random values come from generators with fixed seeds, so repeated runs do the same
 * work.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/memtable/memtable.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"

namespace {

using namespace vorlat;

// About 1 MB of record-set text: rows of Spanish catalog values with the
// value terminator, as the wire carries them before compression.
const std::string& recordSetUtf8() {
    // The lambda runs only on the first call, and later calls return the same string. Callers
    // fetch it before their timed loops, so generating it is never measured.
    static const std::string text = [] {
        std::string s;
        std::mt19937 rng(3);
        const char* names[] = {"Tornillo cabeza hexagonal",  "Tuerca de presión",
                               "Arandela plana galvanizada", "Niple de acero ½\"",
                               "Clavo para concreto",        "Señal preventiva",
                               "Pijas para madera"};
        // The size is tested before each row, so the text ends with a complete row and slightly
        // exceeds 1 MiB.
        for (int row = 0; s.size() < 1024 * 1024; ++row) {
            s += std::to_string(100000 + row) + "\x02\x01";
            s += std::string(names[rng() % 7]) + " " + std::to_string(rng() % 1000) + "\x02\x01";
            s += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "\x02\x01";
            s += "45291.5\x02\x01\x03\x02\x01";
            // The é takes two bytes in UTF-8 and the dash three, but one each in CP1252, so the
            // conversions cannot simply copy bytes.
            s += "Almacén General – Sucursal Norte\x02\x01";
        }
        return s;
    }();
    return text;
}

void BM_Utf8ToCp1252(benchmark::State& state) {
    const std::string& text = recordSetUtf8();
    for (auto _ : state) benchmark::DoNotOptimize(text::utf8ToCp1252(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8ToCp1252);

// The rate counts CP1252 input bytes, which are fewer than the UTF-8 bytes counted in the opposite
// direction.
void BM_Cp1252ToUtf8(benchmark::State& state) {
    const std::string bytes = text::utf8ToCp1252(recordSetUtf8());
    for (auto _ : state) benchmark::DoNotOptimize(text::cp1252ToUtf8(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Cp1252ToUtf8);

void BM_ZlibCompressLevel9(benchmark::State& state) {
    const std::string bytes = text::utf8ToCp1252(recordSetUtf8());
    std::size_t compressed = 0;
    for (auto _ : state) {
        const std::string z = text::zlibCompress(bytes);
        compressed = z.size();
        benchmark::DoNotOptimize(z);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    // Original size over compressed size, taken from the last iteration: 4.0 would mean the output
    // is a quarter of the input.
    state.counters["ratio"] = double(bytes.size()) / double(compressed);
}
BENCHMARK(BM_ZlibCompressLevel9)->Unit(benchmark::kMillisecond);

// The rate counts the bytes after decompression, so it can be compared directly with the
// compression benchmark.
void BM_ZlibDecompress(benchmark::State& state) {
    const std::string bytes = text::utf8ToCp1252(recordSetUtf8());
    const std::string z = text::zlibCompress(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(text::zlibDecompress(z));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ZlibDecompress)->Unit(benchmark::kMillisecond);

// Defines the fields, opens the table and posts the rows one by one; the lookups below rely on the
// ID and CLAVE values it produces.
void fillTable(memtable::MemTable& t, int rows) {
    t.addField("ID", memtable::FieldType::Integer);
    t.addField("CLAVE", memtable::FieldType::String, 20);
    t.addField("NOMBRE", memtable::FieldType::String, 60);
    t.addField("PRECIO", memtable::FieldType::Decimal, 0, 2);
    t.open();
    for (int i = 0; i < rows; ++i) {
        t.append();
        t.field(0).setAsInt64(i);
        // Spreads the keys out of insertion order. With 50000 rows, row 1 gets CL-7919 and row 7
        // gets CL-5433 (55433 mod 50000). As 7919 is prime and does not divide 1000 or 50000, each
        // key from 0 to rows - 1 appears exactly once. The int product would overflow beyond about
        // 271,000 rows.
        t.field(1).setAsString("CL-" + std::to_string((i * 7919) % rows));
        t.field(2).setAsString("Artículo número " + std::to_string(i));
        // The remainder keeps the unscaled number below 100000, and the 2 matches the scale of
        // PRECIO.
        t.field(3).setAsDecimal(Decimal(i * 13 % 100000, 2));
        t.post();
    }
}

// A new table is made in each iteration, so defining its fields and destroying it are timed
// together with the appends.
void BM_MemTableAppend(benchmark::State& state) {
    for (auto _ : state) {
        memtable::MemTable t("B");
        fillTable(t, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(t.recordCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemTableAppend)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MemTableFindKey(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    memtable::MemTable t("B");
    fillTable(t, rows);
    t.addIndex("iClave", "CLAVE", memtable::IndexOptions{false, true});
    t.setIndex("iClave");
    std::mt19937 rng(1);
    for (auto _ : state) {
        // The stored keys start with "CL-", so a hit with this lowercase prefix needs an index
        // that ignores case. The number stays below rows and so belongs to an existing key.
        const bool found = t.findKey({std::string("cl-") + std::to_string(rng() % rows)});
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(t.field(0).asInt64());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemTableFindKey)->Arg(1000)->Arg(50000);

void BM_MemTableLocateThroughOtherIndex(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    memtable::MemTable t("B");
    fillTable(t, rows);
    t.addIndex("iId", "ID");  // not current: locate finds and uses it
    std::mt19937 rng(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.locate("ID", {int64_t(rng() % rows)}));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemTableLocateThroughOtherIndex)->Arg(50000);

void BM_MemTableEditNonKeyUnderIndex(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    memtable::MemTable t("B");
    fillTable(t, rows);
    // Orders by CLAVE while the loop changes only PRECIO, so no edit alters a record's key.
    t.setIndexFieldNames("CLAVE");
    std::mt19937 rng(1);
    for (auto _ : state) {
        // Must come before edit, because it selects the record that edit and post work on; its
        // cost is part of the measured time.
        t.findKey({std::string("CL-") + std::to_string(rng() % rows)});
        t.edit();
        t.field(3).setAsDecimal(Decimal(int64_t(rng() % 1000), 2));
        t.post();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemTableEditNonKeyUnderIndex)->Arg(50000);

}  // namespace
