#pragma once

// The checks of a signed release that the client, `relevo` and the signing
// tool share, so the tool never signs what the client would refuse and
// `relevo` re-derives the hand-over from signed data alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/firma.h"
#include "update/relevo.h"

namespace vorlat::update {

// The largest manifest, signature or release notes the client fetches.
inline constexpr std::uint64_t kMaximoTexto = 1 << 20;
// A published version: four numeric parts, at most 10 characters.
inline constexpr std::size_t kMaximoVersion = 10;

bool versionValida(std::string_view version);

// The manifest's text as the client accepts it: within the size cap, well
// formed, its version valid. Throws FirmaError naming the fault.
Manifiesto compruebaManifiesto(std::string_view texto);

// The hand-over's steps from the script, every line checked against the
// signed manifest: a "dwn" line's remote name listed in it, every local
// path safe (rutaRelativaSegura) and named once; "exe" lines never run and
// are left out. Throws FirmaError quoting the refused name.
std::vector<PasoPlan> planDeScript(const Manifiesto& manifiesto, std::string_view script);

}  // namespace vorlat::update
