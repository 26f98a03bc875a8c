#pragma once

// Switching a group's replication triggers on or off, as the configuration
// window's "Guardar la replicación" does for a group of its tree.

#include <string>
#include <vector>

#include "platform/fb/attachment.h"

namespace vorlat::setup {

// Alters every trigger whose name begins with "TR_S" on the tables that the
// catalogue (EXP_SYNC_TABLAS) puts in `grupo` ("*" for every group), in one
// transaction: "ALTER TRIGGER <name> ACTIVE" or "... INACTIVE". Returns the
// triggers altered. An unknown group alters none and throws
// std::invalid_argument; database errors throw fb::Error and roll back.
std::vector<std::string> activaReplicacionGrupo(fb::Attachment& db, const std::string& grupo,
                                                bool activa);

// The groups of the catalogue in their order.
std::vector<std::string> gruposReplicacion(fb::Attachment& db);

}  // namespace vorlat::setup
