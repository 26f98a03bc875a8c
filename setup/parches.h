#pragma once

// The guards that the preparation inserts into the ERP's own procedures and
// triggers so that they tolerate the replication user's writes.

#include <optional>
#include <string>
#include <vector>

namespace vorlat::setup {

struct Parche {
    const char* objeto;    // procedure or trigger name
    bool procedimiento;    // false: a trigger
    const char* ancla;     // text of the line before which the guard goes
    const char* guardia1;  // the guard line
    const char* guardia2;  // a second guard line, or nullptr
    bool lineaVacia;       // an empty line follows the guard
};

// The fifteen patches in the order they are applied.
const std::vector<Parche>& parchesMicrosip();

// Inserts the guard before every anchor line that lacks it (the last line
// is never examined). A place counts as patched when the anchor line holds
// the guard, or when the nearest earlier line that is not empty, not
// "BEGIN" and not the second guard line resembles the guard (similarity of
// 0.75 or more without blanks or case). Returns the new source, or nullopt
// when nothing was inserted; `anclaVista` tells whether any anchor was seen.
std::optional<std::string> parchaFuente(const std::string& fuente, const Parche& p,
                                        bool& anclaVista);

}  // namespace vorlat::setup
