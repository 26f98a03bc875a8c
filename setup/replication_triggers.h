#pragma once

// The standard logging triggers of the replicated ERP tables, written from a
// table of (number, table, id column, descriptive columns) so that some two
// hundred near-identical triggers stay in step with one rule.

#include <string>

namespace vorlat::setup {

// The CREATE OR ALTER TRIGGER statements, each followed by a line "^".
std::string triggersEstandar();

}  // namespace vorlat::setup
