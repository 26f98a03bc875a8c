// Time to create a substitute company database from its scripts on the
// local test server (test fixtures create one per suite; it must stay well
// under 30 s). Run with the test environment (VORLAT_TEST_CREDENTIALS).

#include <benchmark/benchmark.h>

#include <string>

#include "companydb/creacion.h"
#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "test_env.h"

namespace {

using namespace vorlat;

void BM_CreaEmpresa(benchmark::State& state) {
    const auto& server = test::firebirdServer();
    for (auto _ : state) {
        const companydb::Acceso acceso{
            server.connectionPrefix() + test::uniqueDatabasePath("bench_empresa").string(),
            server.user, server.password};
        const auto r = companydb::creaEmpresa(acceso);
        state.PauseTiming();
        if (!r.ok()) state.SkipWithError("a script statement failed");
        fb::dropDatabase(
            fb::ConnectionParams{acceso.baseDatos, acceso.usuario, acceso.password, "", "UTF8"});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreaEmpresa)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
