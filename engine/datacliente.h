#pragma once

// The data module of one session (and of the main window): the company
// connection with its read and update transactions, the optional
// configuration connection and the server's table list of the receive
// cycle. Every worker makes its own; nothing of it is shared between
// threads.

#include <memory>

#include "platform/fb/attachment.h"
#include "platform/fb/transaction.h"
#include "platform/memtable/memtable.h"

namespace vorlat::engine {

// Tags that the diagnostics record shows as "Tran VIEW" / "Tran UPDATE".
inline constexpr int kTagLectura = 1;
inline constexpr int kTagActualizacion = 2;

class TdataCliente {
  public:
    TdataCliente();
    ~TdataCliente();
    TdataCliente(const TdataCliente&) = delete;
    TdataCliente& operator=(const TdataCliente&) = delete;

    // Company database; its parameters are set by TexpSQL::Conectar.
    fb::Attachment fbDatabase;
    // Read transaction (nowait, concurrency) and update transaction (write,
    // nowait, rec_version, read_committed) of fbDatabase.
    fb::Transaction fbViewTrans;
    fb::Transaction fbUpdateTrans;
    // Configuration database (administrator); attached only by the windows
    // that need it.
    fb::Attachment fbConfig;
    // The server's table list of the receive cycle: id, name, complete
    // flag (null: by changes), mark.
    memtable::MemTable mTablas{"mTablas"};
};

}  // namespace vorlat::engine
