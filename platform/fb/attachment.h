#pragma once

// A connection to one Firebird database through the client library's OO API.
//
//   ConnectionParams p{"127.0.0.1/3050:/data/empresa.fdb", "SYSDBA", pass, "", "UTF8"};
//   Attachment db(p);                       // attaches
//   Transaction tr(db, TransactionOptions::update());
//   Statement q(tr, "select nombre from articulos where articulo_id = :id");
//   q.set("id", 42);
//   while (q.fetch()) use(q.field("NOMBRE").asString());
//   tr.commit();
//
// Transactions, statements and save points are separate objects bound to an
// attachment (transaction.h, statement.h, savepoint.h); script.h runs SQL
// scripts; users.h manages server users. Every failure throws fb::Error
// (error.h). Text is UTF-8 on our side and converted to the connection
// character set (lc_ctype) here.
//
// An Attachment, its transactions and statements belong to one thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fb/error.h"

namespace Firebird {
class IAttachment;
}

namespace vorlat::fb {

class Statement;

struct ConnectionParams {
    // "host/port:path", "host:path" or a local path (embedded engine).
    std::string database;
    std::string user;
    std::string password;
    std::string role;              // sql_role_name, e.g. "USUARIO_MICROSIP"; empty for none
    std::string charset = "UTF8";  // lc_ctype: UTF8, WIN1252, ISO8859_1, ASCII or NONE
};

struct CreateOptions {
    unsigned pageSize = 16384;
    std::string defaultCharset = "UTF8";  // the database's default character set
};

// Called with the statement and the error before a failed statement's
// error is thrown (diagnostic records of failed queries).
using ErrorHook = std::function<void(const Statement&, const Error&)>;

namespace internal {
// Objects that hold engine handles of an attachment; told when it closes.
class Dependent {
  public:
    virtual ~Dependent() = default;
    // Drop engine handles; the attachment is about to detach or is gone.
    virtual void attachmentClosing(bool destroyed) noexcept = 0;
    // Lower orders close first: statements before transactions.
    virtual int closeOrder() const noexcept = 0;
};
}  // namespace internal

class Attachment {
  public:
    Attachment() = default;
    explicit Attachment(ConnectionParams params);  // attaches at once
    ~Attachment();                                 // detaches, errors ignored
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    const ConnectionParams& params() const { return params_; }
    // New parameters take effect on the next attach().
    void setParams(ConnectionParams params) { params_ = std::move(params); }

    void attach();
    void attach(ConnectionParams params);
    // Rolls back active transactions, frees prepared statements (they are
    // prepared again when next executed) and detaches. Errors of a broken
    // connection are swallowed: afterwards the attachment is closed.
    void detach() noexcept;
    // detach() then attach() with the same parameters.
    void reconnect();
    // True between attach and detach, also when the server has gone since;
    // ping() asks the server.
    bool connected() const { return handle_ != nullptr; }
    // One round trip; throws Error (kind ConnectionLost) when the connection is broken.
    void ping();
    // Asks the server to stop the statement now running on this attachment
    // (from any thread): the statement fails with the "operation cancelled"
    // error in the thread that runs it. Nothing happens when none runs.
    // Throws Error when the request cannot be delivered.
    void cancelOperation();

    // Drops the attached database; the attachment is closed afterwards.
    void dropDatabase();

    // Character set id of the connection (charset.h).
    unsigned charsetId() const { return charsetId_; }

    // Default hook of statements that have none of their own.
    void setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }
    const ErrorHook& errorHook() const { return errorHook_; }

    // Engine handle for this layer's own objects; throws when closed.
    Firebird::IAttachment* handle() const;

    void addDependent(internal::Dependent* d);
    void removeDependent(internal::Dependent* d) noexcept;

  private:
    void closeDependents(bool destroyed) noexcept;

    ConnectionParams params_;
    unsigned charsetId_ = 4;
    Firebird::IAttachment* handle_ = nullptr;
    ErrorHook errorHook_;
    std::vector<internal::Dependent*> dependents_;
};

// Creates a database (SQL dialect 3) on the server named in
// params.database, e.g. "127.0.0.1/3050:/data/x.fdb", and closes it.
void createDatabase(const ConnectionParams& params, const CreateOptions& options = {});
// Attaches and drops the database.
void dropDatabase(const ConnectionParams& params);

}  // namespace vorlat::fb
