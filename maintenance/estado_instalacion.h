#pragma once

// The status report of the installation in the program's folder, as
// `vorlat-cliente --estado` and the window's "Estado de la replicación"
// show it: the configuration loaded as the client loads it (ini, Microsip's
// connection list, credentials file, settings tree), the thresholds from the
// ini file, and a short connection attempt to the relay.

#include "maintenance/estado.h"

namespace vorlat::maintenance {

InformeEstado informeInstalacion();

}  // namespace vorlat::maintenance
