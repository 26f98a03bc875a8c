// Sending and receiving a record set of 100,000 mixed rows over loopback
// TCP, against zlib alone on the same block texts (the floor of the cost).

#include <benchmark/benchmark.h>

#include <thread>

#include "platform/net/listener.h"
#include "platform/text/zlib_stream.h"
#include "session/transport.h"

namespace vorlat::session {
namespace {

// Times each stage of moving one fixed record set through a transport, so that the whole path can
// be split into its costs. The full send and receive run between two connected loopback sockets
// with a second thread at the far end, while the other benchmarks repeat encoding, zlib, decoding
// or table filling alone on the same rows. All of them draw on one shared in-memory query whose
// cursor must be rewound before each send. Each reports its rate in rows, so the stages compare
// directly.
constexpr int kFilas = 100000;

// An IConsulta served from memory, so no database time enters the figures. Only pos_ changes after
// construction; valor() indexes with it unchecked, so it may be called only while fin() is false.
class ConsultaFija : public IConsulta {
  public:
    ConsultaFija() {
        // Columns and row values are matched by position alone: a change of order here must be
        // made in the row initializer and in abreTablaMixta too.
        cols_ = {{"ID", sql::kLong, 0, 4},        {"NOMBRE", sql::kVarying, 0, 40},
                 {"PRECIO", sql::kInt64, -2, 8},  {"FECHA", sql::kTimestamp, 0, 8},
                 {"ACTIVO", sql::kBoolean, 0, 1}, {"NOTA", sql::kVarying, 0, 60}};
        // Values derive from i, so every run sends identical data. 7919 shares no factor with
        // 100000, so no name repeats: i = 13 gives 102947 % 100000 = 2947. Row 43200 gets day
        // 45000 + 43 + 0.5 = 45043.5. NOTA is null in every fifth row, 20,000 in all.
        for (int i = 0; i < kFilas; ++i) {
            rows_.push_back(
                {int64_t{i}, "Artículo número " + std::to_string(i * 7919 % 100000),
                 Decimal(i * 37 % 1000000, 2),
                 Timestamp::fromDayNumber(45000 + i / 1000 + (i % 86400) / 86400.0), i % 3 == 0,
                 i % 5 == 0 ? Value{} : Value{std::string("nota ") + std::to_string(i)}});
        }
    }
    void reinicia() { pos_ = 0; }
    std::string nombre() const override { return "qBench"; }
    std::string sql() const override { return "select"; }
    bool abierta() const override { return true; }
    void ejecuta() override {}
    bool inicio() const override { return pos_ == 0; }
    bool fin() const override { return pos_ >= rows_.size(); }
    void siguiente() override { ++pos_; }
    std::size_t columnas() const override { return cols_.size(); }
    ColumnaSQL columna(std::size_t i) const override { return cols_[i]; }
    Value valor(std::size_t i) const override { return rows_[pos_][i]; }

    RecordSet comoRecordSet() const {
        RecordSet rs;
        for (const auto& c : cols_)
            rs.columnas.push_back({tipoCampoSQL(c), int(c.length), c.nombre});
        for (const auto& r : rows_) rs.filas.push_back(r);
        return rs;
    }

  private:
    std::vector<ColumnaSQL> cols_;
    std::vector<std::vector<Value>> rows_;
    std::size_t pos_ = 0;
};

// Built on the first call and shared by all benchmarks, including its cursor, so two sends must
// not use it at once.
ConsultaFija& consulta() {
    static ConsultaFija q;
    return q;
}

struct Par {
    net::Listener l;
    net::Socket a;
    std::unique_ptr<net::Socket> b;
    Par() {
        // Port 0 lets the system pick a free port, which l.port() then gives to the connecting
        // side. One thread can connect before accepting because the kernel completes the handshake
        // from the listen queue.
        l.listen("127.0.0.1", 0);
        a.connect("127.0.0.1", l.port());
        b = l.accept(5000);
    }
};

// Everything the peer reads until the sender's final FF block.
std::string capturaEnvio() {
    Par p;
    std::string wire;
    std::atomic<bool> enviado = false;
    // Reads until the sender is done and the socket is drained, however slow
    // the sender is (under valgrind, say).
    std::thread lector([&] {
        while (true) {
            // The flag is read before the socket. Read afterwards, it could turn true just after
            // an empty read, and bytes sent in between would be lost.
            const bool fin = enviado;
            const std::string got = p.b->recvAvailable(50);
            if (got.empty() && fin) break;
            wire += got;
        }
    });
    TTransport t(p.a);
    consulta().reinicia();
    t.enviaQuery(&consulta());
    enviado = true;
    // The join must come before wire is returned, since the reader thread appends to it until it
    // ends.
    lector.join();
    return wire;
}

void BM_enviaQuery(benchmark::State& state) {
    Par p;
    std::atomic<bool> fin = false;
    // Drains and discards what arrives; with nobody reading, the socket buffers would fill and the
    // send would block.
    std::thread lector([&] {
        while (!fin) p.b->recvAvailable(50);
    });
    TTransport t(p.a);
    for (auto _ : state) {
        consulta().reinicia();
        benchmark::DoNotOptimize(t.enviaQuery(&consulta()));
    }
    fin = true;
    lector.join();
    state.SetItemsProcessed(state.iterations() * kFilas);
}
// Wall time is used because the main thread's processor time would leave out waiting on the socket
// and the other thread's work.
BENCHMARK(BM_enviaQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_zlibSoloEnvio(benchmark::State& state) {
    // Encoded once outside the loop, so only compression is timed.
    const auto bloques = codificaRegistros(consulta().comoRecordSet());
    for (auto _ : state) {
        for (const auto& b : bloques) benchmark::DoNotOptimize(text::zlibCompress(b));
    }
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_zlibSoloEnvio)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_recibeDataSet(benchmark::State& state) {
    const std::string wire = capturaEnvio();
    Par p;
    TTransport t(p.a);
    for (auto _ : state) {
        // Writing from a second thread lets the receiver empty the socket meanwhile; a single
        // thread could block once the buffers filled, before reaching recibeDataSet.
        std::thread escritor([&] { p.b->sendString(wire); });
        memtable::MemTable m;
        t.recibeDataSet(m);
        escritor.join();
        // A short table marks the run as an error, so a fast but incomplete receive cannot pass as
        // a good figure.
        if (m.recordCount() != kFilas) state.SkipWithError("rows lost");
    }
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_recibeDataSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_inflateSoloRecibe(benchmark::State& state) {
    std::vector<std::string> packed;
    for (const auto& b : codificaRegistros(consulta().comoRecordSet())) {
        packed.push_back(text::zlibCompress(b));
    }
    for (auto _ : state) {
        for (const auto& b : packed) benchmark::DoNotOptimize(text::zlibDecompress(b));
    }
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_inflateSoloRecibe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_decodificaSolo(benchmark::State& state) {
    const auto bloques = codificaRegistros(consulta().comoRecordSet());
    for (auto _ : state) benchmark::DoNotOptimize(decodificaRegistros(bloques));
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_decodificaSolo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fields of the mixed rows, opened.
void abreTablaMixta(memtable::MemTable& m) {
    m.addField("ID", memtable::FieldType::Integer);
    m.addField("NOMBRE", memtable::FieldType::String, 40);
    m.addField("PRECIO", memtable::FieldType::Float);
    m.addField("FECHA", memtable::FieldType::Timestamp);
    m.addField("ACTIVO", memtable::FieldType::Boolean);
    m.addField("NOTA", memtable::FieldType::String, 60);
    m.open();
}

// Filling the in-memory table alone with the decoded rows: the part of
// recibeDataSet that is the table's own cost.
void BM_llenaTablaSolo(benchmark::State& state) {
    // The rows pass through the codec first, so the table gets values in their decoded form.
    const RecordSet rs = decodificaRegistros(codificaRegistros(consulta().comoRecordSet()));
    for (auto _ : state) {
        memtable::MemTable m;
        abreTablaMixta(m);
        for (const auto& fila : rs.filas) {
            m.append();
            for (std::size_t k = 0; k < fila.size(); ++k) {
                // Nulls are not set, so the empty NOTA of every fifth row costs no setValue call.
                if (!isNull(fila[k])) m.setValue(static_cast<int>(k), fila[k]);
            }
            m.post();
        }
        benchmark::DoNotOptimize(m.recordCount());
    }
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_llenaTablaSolo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows through the bulk path the receiver uses (one conversion
// check per value, no edit buffer).
void BM_llenaTablaBulk(benchmark::State& state) {
    const RecordSet rs = decodificaRegistros(codificaRegistros(consulta().comoRecordSet()));
    for (auto _ : state) {
        // Each iteration needs its own copy because the rows are moved out; the pause keeps
        // copying 100,000 rows out of the time.
        state.PauseTiming();
        auto filas = rs.filas;  // appendRow takes its rows
        state.ResumeTiming();
        memtable::MemTable m;
        abreTablaMixta(m);
        for (auto& fila : filas) m.appendRow(std::move(fila));
        benchmark::DoNotOptimize(m.recordCount());
    }
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_llenaTablaBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_codificaSolo(benchmark::State& state) {
    const RecordSet rs = consulta().comoRecordSet();
    for (auto _ : state) benchmark::DoNotOptimize(codificaRegistros(rs));
    state.SetItemsProcessed(state.iterations() * kFilas);
}
BENCHMARK(BM_codificaSolo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlat::session

BENCHMARK_MAIN();
