#pragma once

// Small stateless routines shared by the session, the engine, the setup and
// the update code, one header per topic; this header includes them all.
// New code includes the topic it uses.

#include "shell/helpers/equipo.h"
#include "shell/helpers/errores.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/folios.h"
#include "shell/helpers/texto.h"
#include "shell/helpers/tiempo.h"
#include "shell/helpers/versiones.h"
