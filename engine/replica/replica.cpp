#include "engine/replica/replica.h"

namespace vorlat::engine {

TReplica::TReplica(TexpSQL& eng) : eng_(eng), meta_(eng), consultas_(meta_) {}

TReplica& TReplica::de(TexpSQL& eng) {
    auto& ext = eng.extension();
    if (auto* r = dynamic_cast<TReplica*>(ext.get())) return *r;
    auto nueva = std::make_unique<TReplica>(eng);
    TReplica& r = *nueva;
    ext = std::move(nueva);
    return r;
}

}  // namespace vorlat::engine
