// Creation and destruction of the engine.

#include "engine/texpsql.h"

namespace vorlat::engine {

TdataCliente::TdataCliente()
    : fbViewTrans(fbDatabase, fb::TransactionOptions::read(), false),
      fbUpdateTrans(fbDatabase, fb::TransactionOptions::update(), false) {
    fbViewTrans.tag = kTagLectura;
    fbUpdateTrans.tag = kTagActualizacion;
}

TdataCliente::~TdataCliente() = default;

TexpSQL::TexpSQL(TdataCliente& dm, net::Socket* Scket, session::TTransport* _eTsp)
    : dm_(dm), fbDB(dm.fbDatabase), fSocket(Scket), eTsp(_eTsp) {
    for (int i = 1; i <= 7; ++i)
        qUpd.push_back(&creaQuery(false, "sUpd" + std::to_string(i) + "_"));
    qDel = &creaQuery(false, "qDel");
    for (int i = 0; i <= 17; ++i)
        qDet.push_back(&creaQuery(true, "qDet" + std::to_string(i) + "_"));
    for (int i = 1; i <= 6; ++i) qCat.push_back(&creaQuery(true, "qCat" + std::to_string(i) + "_"));
    qReg = &creaQuery(false, "qReg");
    qRegUpd = &creaQuery(false, "qRegUpd");
    qUpdate = &creaQuery(false, "qUpdate");
    qAplica = &creaQuery(false, "qAplica");
}

TexpSQL::~TexpSQL() {
    // A query the transport still runs on a background task must finish
    // before its statement goes away.
    if (eTsp) eTsp->esperaTareas();
    extension_.reset();
    ListaQ.clear();
}

}  // namespace vorlat::engine
