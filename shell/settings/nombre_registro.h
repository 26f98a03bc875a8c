#pragma once

// Names of the settings tree and the purge's day settings.
//
// Every name goes to EXP_REGISTRO through nombreRegistro(): TRegistro uses
// it for each level, and so does any direct read (leeSinCrear). A name with
// an accent, such as "dias_cola_replicación", is therefore the same text
// whoever writes it (the configuration window) and whoever reads it (the
// purge): UTF-8 with precomposed letters here, converted by the connection
// to the database's character set.

#include <optional>
#include <string>
#include <string_view>

#include "platform/fb/transaction.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::settings {

// The name as the tree stores it: a vowel or "n"/"N" followed by a
// combining acute accent, tilde or diaeresis becomes the one precomposed
// letter ("o" + U+0301 gives "ó"); everything else is kept.
std::string nombreRegistro(std::string_view nombre);

// A value of the tree, read without creating anything: nullopt when the
// value, or one of its folders, does not exist, or holds null.
std::optional<std::string> leeSinCrear(fb::Transaction& tr, const Clave& c);

// The days of a purge setting ("dias_cola_replicación", "dias_logs"): the
// default when the value is missing or blank; otherwise the number its
// leading digits make (blanks before them skipped; 0 when there are none),
// forced into [minimo, maximo].
int diasDepuracion(const std::optional<std::string>& valor, const ClaveNumerica& c);

}  // namespace vorlat::settings

namespace vorlat::settings::clave {
// Root-level value kept by the purge of the replication log: the highest
// commit number it has deleted. Every number up to it is accounted for, so
// the change reading does not wait on the holes the purge leaves.
inline constexpr Clave kColaDepuradaHasta{"", "", "Cola_depurada_hasta"};
}  // namespace vorlat::settings::clave
