#pragma once

// The branches and relay shared by every end-to-end test of the program,
// and the checks they repeat.

#include <gtest/gtest.h>

#include <string>

#include "sucursales.h"

namespace vorlat::e2e {

// Built on first use, once per process; a failed build fails every test
// with its reason instead of trying again.
Red& red();

// A session of the branch that must end through the protocol.
::testing::AssertionResult sesionNormal(const Sesion& s);

// One session at A, then one at B (both must end normally); the usual road
// of a change made at A.
::testing::AssertionResult replicaAaB();

// Text for an SQL literal.
std::string literal(const std::string& texto);

}  // namespace vorlat::e2e
