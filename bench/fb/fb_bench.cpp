// Throughput of the database layer against the local test server: a
// prepared insert re-executed with typed parameters, and a cursor read of
// typed columns. Run with the test environment (VORLAT_TEST_CREDENTIALS).

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/fb/attachment.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "test_env.h"

namespace {

using namespace vorlat;
using namespace vorlat::fb;

// Owns a temporary database for the whole run: the constructor creates it with the rows_t table,
// and the destructor drops it. The Attachment used for the table is local to the constructor, so
// it is gone before a benchmark opens its own.
struct BenchDatabase {
    ConnectionParams params;
    BenchDatabase() {
        const auto& server = test::firebirdServer();
        params = {server.connectionPrefix() + test::uniqueDatabasePath("bench").string(),
                  server.user, server.password, "", "UTF8"};
        createDatabase(params, CreateOptions{8192, "WIN1252"});
        Attachment db(params);
        Transaction tr(db);
        tr.execute(
            "create table rows_t (id integer, amount numeric(18,5), name varchar(40), "
            "stamp timestamp)");
        tr.commit();
    }
    // The Error is swallowed because an exception leaving a destructor would end the program.
    ~BenchDatabase() {
        try {
            dropDatabase(params);
        } catch (const Error&) {
        }
    }
};

// The static local is built on the first call, so both benchmarks share one database and it lives
// until the program exits.
BenchDatabase& database() {
    static BenchDatabase db;
    return db;
}

// One statement is prepared once and re-executed inside one transaction. The commit comes after
// the loop, so its cost is outside the measured time.
void BM_PreparedInsert(benchmark::State& state) {
    Attachment db(database().params);
    Transaction tr(db);
    Statement ins(tr, "insert into rows_t values (:id, :amount, :name, :stamp)");
    int64_t id = 0;
    for (auto _ : state) {
        ++id;
        ins.set("id", id);
        // The scale of 5 matches the amount column, numeric(18,5).
        ins.set("amount", Decimal(id * 12345, 5));
        ins.set("name", "Artículo número " + std::to_string(id));
        ins.set("stamp", Timestamp{Date{45000}, Time{static_cast<uint32_t>(id % 1000)}});
        ins.execute();
    }
    tr.commit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreparedInsert)->Unit(benchmark::kMicrosecond);

// The table is refilled first, since it may still hold rows from the insert benchmark; this fill
// must be committed before the read transaction starts.
void BM_CursorRead(benchmark::State& state) {
    const int64_t rows = state.range(0);
    Attachment db(database().params);
    {
        Transaction tr(db);
        tr.execute("delete from rows_t");
        // The loop runs inside the server, so a single execute inserts all n rows.
        Statement ins(tr,
                      "execute block (n integer = :n) as declare i integer = 0; begin "
                      "while (i < n) do begin i = i + 1; insert into rows_t values "
                      "(:i, :i * 1.5, 'Añorar ' || :i, current_timestamp); end end");
        ins.set("n", rows);
        ins.execute();
        tr.commit();
    }
    Transaction tr(db, TransactionOptions::read());
    Statement sel(tr, "select id, amount, name, stamp from rows_t");
    for (auto _ : state) {
        sel.execute();
        int64_t n = 0;
        while (sel.fetch()) {
            benchmark::DoNotOptimize(sel.field(0).asInt64());
            benchmark::DoNotOptimize(sel.field(1).asDecimal());
            benchmark::DoNotOptimize(sel.field(2).asString());
            benchmark::DoNotOptimize(sel.field(3).asTimestamp());
            ++n;
        }
        // A wrong count would make the rows per second below meaningless.
        if (n != rows) state.SkipWithError("row count differs");
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_CursorRead)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
