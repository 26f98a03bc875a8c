#pragma once

// Test databases copied from templates shared by every test process of a
// run. Building a company database from its scripts and preparing it takes
// seconds; copying the closed file takes milliseconds:
//
//   creaDesdePlantilla("empresa", uniqueDatabasePath("e"), [](const fs::path& f) {
//       creaEmpresa({firebirdServer().connectionPrefix() + f.string(), ...});
//   });
//
// The first process that asks for a kind builds its template with the given
// function, holding a file lock meanwhile, so processes started in parallel
// wait for it instead of building their own. Templates live in
// <VORLAT_TEST_DBDIR>/plantillas and are named by kind and by a hash of the
// sources that shape their content (company scripts, preparation, database
// access, these helpers), so a changed script or preparation step builds a
// new one. Set VORLAT_TEST_SIN_PLANTILLAS=1 to build every database from
// scratch instead.

#include <filesystem>
#include <functional>
#include <string>

namespace vorlat::test {

// Builds a new database at `archivo` (a path on the test server's machine),
// leaving no attachment open; throws when it fails. It must not depend on
// where the file is: the template is built once and copied elsewhere.
using Constructor = std::function<void(const std::filesystem::path& archivo)>;

// Puts a database of kind `tipo` at `destino`, which must not exist yet: a
// copy of the kind's template, built first with `construye` when missing.
// When the template cannot be read by this user (the server's files belong
// to it, and only root may read them all), `construye` builds the database
// at `destino` itself. Throws what `construye` throws.
void creaDesdePlantilla(const std::string& tipo, const std::filesystem::path& destino,
                        const Constructor& construye);

// Hash of the sources that shape template contents, computed at build time.
const char* claveFuentesPlantillas();

}  // namespace vorlat::test
