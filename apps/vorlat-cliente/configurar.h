#pragma once

// --configurar: what the configuration window sets up, driven from a
// script. The steps given run in a fixed order: first everything is
// checked (options, the values read from standard input, the folders, the
// company database), and only then written: the connection list entry, the
// credentials, the ini file. The database steps follow (preparation,
// replication groups, the branch), each with the same logic the windows
// call; --mostrar prints the result without any secret.

#include <istream>
#include <string>

#include "apps/vorlat-cliente/opciones.h"
#include "shell/settings/credenciales.h"

namespace vorlat::fb {
class Attachment;
}

namespace vorlat::cliente {

// Exit code: 0 done, 1 a step failed (its message says which; when it was
// found before the writes, nothing changed).
int configura(const Opciones& o, std::istream& entrada);

// The preparation run on the console, as --preparar-bd and --configurar
// --preparar show it. Returns --preparar-bd's exit code.
int preparaEnConsola(fb::Attachment& admin, const std::string& ruta,
                     const settings::Secreto& passwordReplicacion, bool si);

}  // namespace vorlat::cliente
