/*
 * Gives the end-to-end tests one lazily built pair of branches, the check that a session ended
 * well, and the A-then-B round. The round stops at the first bad session, so B does not run once A
 * has failed.
 */
#include "entorno.h"

#include <memory>
#include <stdexcept>

namespace vorlat::e2e {

Red& red() {
    static std::unique_ptr<Red> r;
    static std::string error;
    if (!r && error.empty()) {
        try {
            r = std::make_unique<Red>();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (!r) throw std::runtime_error("the branches could not be built: " + error);
    return *r;
}

::testing::AssertionResult sesionNormal(const Sesion& s) {
    // Exit code 0 alone is not enough: the log must also carry the closing line.
    if (s.codigo == 0 && s.enLog("* Terminado *")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "session ended with code " << s.codigo << "\n"
                                         << s.log << "\n--- relay transcript ---\n"
                                         << s.transcripcion;
}

::testing::AssertionResult replicaAaB() {
    for (Sucursal* s : {&red().A(), &red().B()}) {
        const Sesion r = red().sesion(*s);
        if (auto ok = sesionNormal(r); !ok) return ok << "(branch " << s->letra() << ")";
    }
    return ::testing::AssertionSuccess();
}

// Doubles each quote inside the text: O'Neil gives 'O''Neil'.
std::string literal(const std::string& texto) {
    std::string s = "'";
    for (char c : texto) {
        s += c;
        if (c == '\'') s += '\'';
    }
    return s + "'";
}

}  // namespace vorlat::e2e
