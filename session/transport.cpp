/*
 * Moves query results and tables across a socket as text lines and zlib blocks. The sending side
 * runs a query on a background thread, sends PING lines while it waits, then packs rows into
 * blocks tagged CC when more follow and FF or ZZ on the last one. The receiving side has one loop
 * that checks and inflates each block and passes it to callbacks, which fill either an in-memory
 * table or a plain record set. Both ends must keep the same order of lines, so a failed receive
 * clears fConectado, which the sending loop and later calls test.
 */
#include "session/transport.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>
#include <variant>

#include <zlib.h>

#include "platform/os/paths.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "session/agreed.h"
#include "session/diagnostico.h"
#include "session/parametros.h"
#include "shell/helpers/helpers.h"

namespace vorlat::session {
namespace {

// One flag for the whole process, not per transport. It is atomic because transports on different
// threads may set and read it.
std::atomic<bool> gPendientes = false;

using memtable::FieldType;

// Parses a length line strictly (decimal digits only) and caps it.
std::size_t parseLargo(const std::string& line, std::size_t max) {
    std::size_t n = 0;
    const char* b = line.data();
    const char* e = line.data() + line.size();
    const auto r = std::from_chars(b, e, n);
    // from_chars stops at the first character that is not a digit, so "12a" leaves r.ptr short of
    // the end and is refused, as are signs and blanks. A number too large for size_t comes back as
    // an error code, not as a wrapped value.
    if (line.empty() || r.ec != std::errc() || r.ptr != e) {
        throw std::runtime_error("'" + line.substr(0, 40) + "' no es un valor entero válido");
    }
    // The cap is applied before a caller reserves or reads anything, so a damaged length line
    // cannot ask for an enormous read.
    if (n > max) throw std::runtime_error("Longitud fuera de límite: " + line);
    return n;
}

std::string comprime(const std::string& ansi) {
    return text::zlibCompress(ansi);
}

// Maps the field code that tipoCampoDS gives for a received column to a table field type. Currency
// and floating-point columns do not come through here from recibeDataSet, which turns them into
// Decimal fields first.
FieldType tipoMemtable(int campo) {
    switch (campo) {
        case tipo::kSmallint:
            return FieldType::SmallInt;
        case tipo::kEntero:
            return FieldType::Integer;
        case tipo::kLargeint:
            return FieldType::Int64;
        case tipo::kBooleano:
            return FieldType::Boolean;
        case tipo::kFlotante:
            return FieldType::Float;
        case tipo::kFecha:
            return FieldType::Date;
        case tipo::kHora:
            return FieldType::Time;
        case tipo::kFechaHora:
            return FieldType::Timestamp;
        case tipo::kBlob:
            return FieldType::Blob;
        case tipo::kMemo:
            return FieldType::Memo;
        default:
            return FieldType::String;  // text and the codes left open
    }
}

// How a value for an existing field is read from the wire text.
int codigoLectura(FieldType t) {
    // The reverse direction of tipoMemtable, driven by the field the table really has and not by
    // the code the sender gave. A column sent as text but stored in an Integer field is therefore
    // read as an integer.
    switch (t) {
        case FieldType::SmallInt:
            return tipo::kSmallint;
        case FieldType::Integer:
            return tipo::kEntero;
        case FieldType::Int64:
            return tipo::kLargeint;
        case FieldType::Boolean:
            return tipo::kBooleano;
        case FieldType::Float:
            return tipo::kFlotante;
        case FieldType::Date:
            return tipo::kFecha;
        case FieldType::Time:
            return tipo::kHora;
        case FieldType::Timestamp:
            return tipo::kFechaHora;
        case FieldType::Blob:
            return tipo::kBlob;
        case FieldType::Memo:
            return tipo::kMemo;
        default:
            return tipo::kTexto;  // text, and Decimal converts exactly from text
    }
}

// Received rows built in place in an in-memory table's own storage, each
// stored in one step and converted once, without the edit buffer.
class DestinoTabla : public DestinoEnSitio {
  public:
    explicit DestinoTabla(memtable::MemTable& t) : t_(t) {}
    // A row is obtained here, filled in place, and then either kept with guardaFila or dropped
    // with descartaFila. The pointer leads into the table's own storage, so the table must be open
    // and must outlive this object.
    Value* nuevaFila() override { return t_.pendingRow(); }
    void guardaFila() override { t_.appendPendingRow(); }
    void descartaFila() override { t_.discardPendingRow(); }

  private:
    memtable::MemTable& t_;
};

}  // namespace

// Tells whether the last block read into a table carried the ZZ tag, meaning the sender stopped
// with rows left. A bare <FF> reply has no block, so it leaves the earlier value in place.
bool hayRegistrosPendientes() {
    return gPendientes;
}
void setRegistrosPendientes(bool pendientes) {
    gPendientes = pendientes;
}

// Cancel requests (100 ms apart) for a query still running when the
// session ends, before its task is left to finish on its own.
constexpr int kPasosCancelacion = 50;

// State shared by OpenQuery and its background task; whichever finishes
// last frees it.
struct TTransport::Tarea {
    // Guards abriendo and error, which the background thread writes together. A waiter that sees
    // abriendo false under this lock can rely on error being final.
    std::mutex m;
    std::condition_variable cv;
    bool abriendo = true;
    std::string error;
};

// Inflates received blocks into one buffer kept for the whole session, so
// a block costs no fresh allocation (and no page faults) once the buffer has
// grown to the usual block size. The zlib wrapper (header and Adler-32
// trailer) is checked here around a raw inflate, with the faster checksum.
struct TTransport::Inflador {
    z_stream zs{};
    // Set once inflateInit2 has succeeded. Until then there is no zlib state to reset or release,
    // and the destructor must not call inflateEnd.
    bool listo = false;
    std::string buf;

    ~Inflador() {
        if (listo) inflateEnd(&zs);
    }

    // Returns a view into buf, which the next call overwrites and may move. Text needed for longer
    // has to be copied. Any failure throws, and the next call starts again from a reset stream.
    std::string_view infla(std::string_view in, std::size_t max) {
        if (in.size() < 2) throw std::runtime_error("zlib: bloque incompleto");
        // RFC 1950 header: deflate, a window of at most 32 KB, no dictionary.
        const auto cmf = static_cast<unsigned char>(in[0]);
        const auto flg = static_cast<unsigned char>(in[1]);
        // The two header bytes read as one big-endian number must be a multiple of 31. For the
        // common header 0x78 0x9C that is 120 * 256 + 156 = 30876 = 31 * 996. The low half of 0x78
        // is 8, deflate, and the high half is 7, a 32 KB window.
        if ((cmf * 256u + flg) % 31 != 0) throw std::runtime_error("zlib: incorrect header check");
        if ((cmf & 0x0F) != Z_DEFLATED) {
            throw std::runtime_error("zlib: unknown compression method");
        }
        if ((cmf >> 4) > 7) throw std::runtime_error("zlib: invalid window size");
        // This bit announces a preset dictionary. None is supplied here, so such a stream could
        // not be decoded.
        if (flg & 0x20) throw std::runtime_error("zlib: datos corruptos");
        if (!listo) {
            // Negative window bits select raw deflate, so zlib neither expects the header nor
            // consumes the trailer. That is why the input starts at byte 2 and the four checksum
            // bytes are still unread at the end.
            if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("zlib: sin memoria");
            listo = true;
        } else {
            // Resetting keeps the memory already allocated and also clears whatever state a failed
            // block left behind.
            inflateReset(&zs);
        }
        if (buf.size() < 65536) buf.resize(65536);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + 2));
        zs.avail_in = static_cast<uInt>(in.size() - 2);
        std::size_t producido = 0;
        while (true) {
            // The buffer doubles when it is full, from 65536 to 131072 and so on, with the last
            // step cut to max. Reaching max with the stream unfinished is an error, which bounds
            // the memory a small but highly compressed block can claim.
            if (producido == buf.size()) {
                if (buf.size() >= max) {
                    throw std::runtime_error("Bloque de datos excede " + std::to_string(max) +
                                             " bytes");
                }
                buf.resize(std::min(max, buf.size() * 2));
            }
            // Output continues right after what was already produced. This is set again on each
            // pass because resize may have moved the buffer.
            zs.next_out = reinterpret_cast<Bytef*>(buf.data() + producido);
            zs.avail_out = static_cast<uInt>(buf.size() - producido);
            const uInt antes = zs.avail_out;
            // Z_FINISH: the whole stream is here, so zlib need not keep a window
            // copy of the output (unless the buffer must grow).
            const int rc = inflate(&zs, Z_FINISH);
            producido += antes - zs.avail_out;
            if (rc == Z_STREAM_END) {
                // Exactly the four Adler-32 bytes must remain after the deflate data. Fewer means
                // the block was cut short, more means the length line covered something that is
                // not part of this stream.
                if (zs.avail_in < 4) throw std::runtime_error("zlib: bloque incompleto");
                if (zs.avail_in > 4) throw std::runtime_error("zlib: datos sobrantes en el bloque");
                const std::string_view texto(buf.data(), producido);
                const auto* t = zs.next_in;  // the checksum, most significant byte first
                const uint32_t esperado = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) |
                                          (uint32_t{t[2]} << 8) | uint32_t{t[3]};
                if (text::adler32(1, texto) != esperado) {
                    throw std::runtime_error("zlib: incorrect data check");
                }
                return texto;
            }
            // With Z_FINISH, Z_BUF_ERROR covers two cases. If output space is left, the input ran
            // out too early. If none is left, the loop goes round again and enlarges the buffer.
            if (rc == Z_BUF_ERROR && zs.avail_out != 0) {
                throw std::runtime_error("zlib: bloque incompleto");
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw std::runtime_error(std::string("zlib: ") +
                                         (zs.msg ? zs.msg : "datos corruptos"));
            }
        }
    }
};

TTransport::TTransport(net::Socket& socket, const Clock& clock)
    : fSocket(socket), clock_(clock), inflador_(std::make_unique<Inflador>()) {}

// Joins the threads that OpenQuery left behind, so destruction can block until those statements
// return. Their query objects must still exist at this point.
TTransport::~TTransport() {
    RTablas_.clear();
    RTablasDyn_.clear();
    fConectado = false;
    esperaTareas();
}

// After the joins no statement is running in the background, so ocupada_ no longer has to protect
// a query from being read.
void TTransport::esperaTareas() {
    for (auto& t : tareas_) {
        if (t.joinable()) t.join();
    }
    tareas_.clear();
    ocupada_ = nullptr;
}

// Does nothing without a log attached, which lets the error paths call it without checking first.
void TTransport::Log(const std::string& S) {
    if (fThisLog) fThisLog->Log(S);
}

void TTransport::enviaLinea(const std::string& utf8) {
    fSocket.sendLine(text::utf8ToCp1252(utf8));
}

// Sends the byte count as a decimal line and then exactly that many bytes with no line end.
// leeParams reads the same layout.
void TTransport::enviaParametros(const std::vector<std::string>& params) {
    const std::string payload = codificaParametros(params);
    fSocket.sendLine(std::to_string(payload.size()));
    fSocket.sendString(payload);
}

// The parameters are used up by a send and the vector is left empty for the next message. Without
// a connection nothing is sent and Params keeps its contents.
void TTransport::enviaStr(const std::string& Str, std::vector<std::string>* Params) {
    if (!fConectado) return;
    enviaLinea(Str);
    if (Params) {
        enviaParametros(*Params);
        Params->clear();
    }
}

std::string TTransport::leeString() {
    return text::cp1252ToUtf8(fSocket.recvLine(timeoutLectura_));
}

// Does not throw on a bad block. It logs the step reached, clears fConectado and returns an empty
// string, so a caller must look at fConectado to tell a failure from an empty block.
std::string TTransport::leeParams() {
    int paso = 1;
    std::size_t n = 0, leidos = 0;
    try {
        const std::string line = fSocket.recvLine(timeoutLectura_);
        paso = 2;
        // recvLine gives an empty line both for a blank line and for a failed read, and only
        // lastError tells them apart. A truly blank line goes on to parseLargo, which rejects it
        // as a number.
        if (line.empty() && fSocket.lastError() != 0) {
            throw std::runtime_error(fSocket.lastErrorText());
        }
        n = parseLargo(line, kMaxParametros);
        const std::string payload = fSocket.recvBytes(n, timeoutLectura_);
        leidos = payload.size();
        if (leidos != n) throw std::runtime_error(fSocket.lastErrorText());
        paso = 3;
        if (payload.find('\r') != std::string::npos) {
            // The peer is out of step: what came is not a parameter block.
            fConectado = false;
            fSocket.close();
            return text::cp1252ToUtf8(payload);
        }
        paso = 4;
        return decodificaParametros(payload, kMaxParametros * 8);
    } catch (const std::exception& e) {
        fConectado = false;
        Log("PrmE Lv=" + std::to_string(paso) + " X=" + std::to_string(n) +
            " C=" + std::to_string(leidos) + ": " + e.what());
        return {};
    }
}

// Expects the line MSG followed by a parameter block and returns its first line, or an empty
// string if the block has none. Another opening line means the exchange is out of step, so the
// connection is marked as lost.
std::string TTransport::leeMsg() {
    if (leeString() != "MSG") {
        fConectado = false;
        return "Error";
    }
    const auto lines = lineasParametros(leeParams());
    return lines.empty() ? std::string() : lines[0];
}

int32_t TTransport::LeeInt() {
    return fSocket.recvInt32(timeoutLectura_);
}

// Writes the compressed length, the compressed bytes and the tag, in the order leeBloque reads
// them. With Confirmar it then waits for the other end to return that compressed length. recibe
// answers only CC blocks, so enviaQuery and enviaRecordSet never ask for confirmation of the
// closing block.
void TTransport::enviaBloque(std::string& ansi, const std::string& strCC, bool Confirmar) {
    const std::string packed = comprime(ansi);
    fSocket.sendLine(std::to_string(packed.size()));
    fSocket.sendString(packed);
    fSocket.sendLine(strCC);
    // Emptied before the wait so the caller can go on filling the same buffer with the next block.
    // An error after this point does not bring the text back.
    ansi.clear();
    if (Confirmar && strCC != "FF") {
        const int32_t r = LeeInt();
        if (r != static_cast<int32_t>(packed.size())) {
            fConectado = false;  // the peer is out of step
            throw std::runtime_error("TCP error de confirmación: " + std::to_string(packed.size()) +
                                     " - " + std::to_string(r));
        }
    }
}

// Takes UTF-8 text and consumes it: datos is already empty when sending starts, whatever the
// outcome.
void TTransport::enviaData(std::string& datos, const std::string& strCC, bool Confirmar) {
    std::string ansi = text::utf8ToCp1252(datos);
    datos.clear();
    enviaBloque(ansi, strCC, Confirmar);
}

void TTransport::enviaError(const std::string& Msg) {
    // fParam is a scratch list shared by the message senders. Each one assigns it afresh, so
    // entries left by a send that was skipped for lack of a connection do not leak into the next
    // message.
    fParam.assign({codificaTexto(Msg)});
    enviaStr("ERROR", &fParam);
}

void TTransport::enviaMax(int32_t iSucursal, int32_t TablaID, int32_t maxID, int32_t recCount) {
    fParam.assign({std::to_string(iSucursal), std::to_string(TablaID), std::to_string(maxID)});
    // The count is an optional fourth parameter, left out when it is zero or negative.
    // enviaMaxTrasp differs in sending its five values every time.
    if (recCount > 0) fParam.push_back(std::to_string(recCount));
    enviaStr("MAX", &fParam);
}

void TTransport::enviaMaxTrasp(int32_t iSucursal, int32_t TablaID, const std::string& Folio,
                               int32_t maxID, int32_t recCount) {
    fParam.assign({std::to_string(iSucursal), std::to_string(TablaID), Folio, std::to_string(maxID),
                   std::to_string(recCount)});
    enviaStr("TRMAX", &fParam);
}

void TTransport::enviaSolicitud(const std::string& ID, const std::string& tabla,
                                const std::string& datos, const std::string& tipo) {
    fParam.assign({ID, tabla, datos});
    if (!tipo.empty()) fParam.push_back(tipo);
    enviaStr("ENVIA", &fParam);
}

// Logs a socket error and reports it, but neither throws nor clears fConectado.
bool TTransport::checkError() {
    if (fSocket.lastError() == 0) return false;
    Log(fSocket.lastErrorText());
    return true;
}

// Runs the statement on its own thread so that this one can keep sending PING. It ends in one of
// three ways: the statement finishes and its error, if any, is thrown; 90 seconds pass and it
// throws; or the connection is lost and it cancels and returns. In the last two the thread may
// still be running with a reference to Q, so Q must live until esperaTareas has joined it.
void TTransport::OpenQuery(IConsulta& Q, bool conTimeOut) {
    const auto inicio = clock_.now();
    auto tarea = std::make_shared<Tarea>();
    std::thread hilo([tarea, &Q] {
        std::string error;
        // An exception that escaped a std::thread would end the process, so everything is caught
        // here and carried across as text.
        try {
            Q.ejecuta();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "error desconocido";
        }
        {
            std::lock_guard lock(tarea->m);
            tarea->abriendo = false;
            tarea->error = std::move(error);
        }
        tarea->cv.notify_all();
    });
    auto abriendo = [&] {
        std::lock_guard lock(tarea->m);
        return tarea->abriendo;
    };
    auto ultimoPing = inicio;
    // Waits grow so that quick queries return promptly and slow ones are polled seldom: 15, 50, 85
    // and 120 ms, then 150 ms more each time up to 1020, where they stay.
    int paso = 15;
    while (abriendo() && fConectado) {
        if (conTimeOut && helpers::segundosDe(clock_.now() - inicio) > 90) {
            Log("");
            Log("  <> Firebird no respondió después de mucho tiempo");
            // The thread must be moved into tareas_ before the throw, since destroying a joinable
            // std::thread terminates the process. Setting ocupada_ keeps enviaQuery's error
            // handler from reading a query that is still executing.
            fConectado = false;
            Q.cancela();
            tareas_.push_back(std::move(hilo));  // joined when the transport goes
            ocupada_ = &Q;
            throw std::runtime_error("Firebird query timeout");
        }
        // When dormir_ is set it takes the place of the wait, and the end of the statement is
        // noticed only after it returns. Otherwise the condition variable wakes this thread as
        // soon as the task ends.
        if (dormir_) {
            dormir_(std::chrono::milliseconds(paso));
        } else {
            std::unique_lock lock(tarea->m);
            tarea->cv.wait_for(lock, std::chrono::milliseconds(paso),
                               [&] { return !tarea->abriendo; });
        }
        const auto ahora = clock_.now();
        // PING goes out only while no block has been started, and recibe skips such lines only
        // before the first block. One sent between blocks would be taken for a length line.
        if (helpers::segundosDe(ahora - ultimoPing) > 4) {
            Log("    Esperando a que la base de datos responda - " +
                helpers::MinSegMs(ahora - inicio));
            enviaLinea("PING");
            ultimoPing = ahora;
        }
        if (paso < 100)
            paso += 35;
        else if (paso < 1000)
            paso += 150;
    }
    // The loop ends with the statement still running only when fConectado became false. The cancel
    // phase lasts at most 50 * 100 ms, about 5 seconds.
    if (abriendo()) {
        // Connection lost or session stopped while waiting: cancel the
        // statement, again in short steps since a cancel that comes before
        // the execution starts stops nothing.
        for (int i = 0; i < kPasosCancelacion; ++i) {
            Q.cancela();
            std::unique_lock lock(tarea->m);
            if (tarea->cv.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return !tarea->abriendo; }))
                break;
        }
        if (abriendo()) {  // the database does not answer: joined when the transport goes
            tareas_.push_back(std::move(hilo));
            ocupada_ = &Q;
            return;
        }
    }
    // The task has already reported its end, so this join is short. Once it is done, error can be
    // read without the lock.
    hilo.join();
    // A failed execution is not sent as an empty result. Once the session
    // is over (a cancelled statement) there is nothing to report to.
    if (!tarea->error.empty() && fConectado) throw std::runtime_error(tarea->error);
}

// Appends one record to esql.sql with the time, the message, the SQL and its parameters. The text
// is turned into CP1252, compressed and base64 encoded, so reading a record means undoing those
// steps in reverse.
void TTransport::DebugQuery(IConsulta& Q, const std::string& eMsg) {
    std::string t;
    t += selloDiagnostico(clock_.localNow()) + "\r\n";
    if (!eMsg.empty()) t += eMsg + "\r\n\r\n";
    t += "Query: " + Q.nombre() + "\r\n";
    t += Q.sql() + "\r\n";
    std::vector<ParametroConsulta> params;
    // A query whose parameters cannot be read still gets its record, with the reason in place of
    // the list.
    try {
        params = Q.parametros();
    } catch (const std::exception& e) {
        t += "- 0: ? = [" + std::string(e.what()) + "]\r\n";
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (isNull(p.valor)) {
            t += "+ " + std::to_string(i) + ": " + p.nombre + " = NULL\r\n";
        } else {
            t += "+ " + std::to_string(i) + ": " + p.nombre + " = [" +
                 valorDiagnostico(p.valor, p.sqlType) + "]\r\n";
        }
    }
    const std::string record = text::base64Encode(comprime(text::utf8ToCp1252(t)), 76);
    const auto carpeta = carpeta_.empty() ? os::programDir() : carpeta_;
    std::ofstream out(carpeta / "esql.sql", std::ios::binary | std::ios::app);
    out << record << "\r\n";
}

// Sends the rows from the current one onwards and returns whether the query reached its end. False
// means the limit or a lost connection stopped it. Only a limite of 1 or more restricts the rows;
// a negative one sends them all and forces the total into the log. paso records the stage reached,
// for the error log.
bool TTransport::enviaQuery(IConsulta* q, int col_inicio, int limite,
                            const std::vector<std::string>* tipos, bool esCatalogo) {
    int paso = 1;
    try {
        if (q && !q->sql().empty() && !q->abierta()) {
            OpenQuery(*q, true);
            // Lost while the query ran: it may still be executing, leave it.
            if (!fConectado) return false;
        }
        // A missing query, an empty statement and a result without rows all send the same bare
        // <FF> line, with no header. recibe reports it as vacio.
        if (!q || q->sql().empty() || (q->inicio() && q->fin())) {
            enviaLinea("<FF>");
            paso = 2;
            checkError();
            return true;
        }
        paso = 3;
        const auto inicio = clock_.now();
        const std::size_t ncols = q->columnas();
        // Columns before this index are not sent, but they are still examined because EXP_ORIGEN
        // may be among them.
        const std::size_t desde = static_cast<std::size_t>(std::max(col_inicio, 0));
        std::vector<Columna> header;
        std::vector<int> codigos(ncols, tipo::kTexto);
        int idxOrigen = -1, idxSync = -1;
        int anterior = tipo::kTexto;
        for (std::size_t i = 0; i < ncols; ++i) {
            paso = 4;
            const ColumnaSQL c = q->columna(i);
            if (c.nombre == "EXP_ORIGEN") idxOrigen = static_cast<int>(i);
            if (c.nombre == "EXP_SYNC_ID") idxSync = static_cast<int>(i);
            int codigo = tipoCampoSQL(c);
            if (tipos) {
                // The equals sign is part of the key, so an entry for "ID2=" does not match column
                // ID. The first matching entry wins.
                const std::string clave = c.nombre + "=";
                for (const auto& e : *tipos) {
                    if (e.starts_with(clave)) {
                        const int tn = helpers::ValEntero(e.substr(clave.size()));
                        const int mapped = tipoDeTipoFB(tn);
                        // A type number with no mapping takes the code of the previous sent
                        // column, or text if there is none.
                        codigo = mapped != 0 ? mapped : anterior;
                        break;
                    }
                }
            }
            codigos[i] = codigo;
            if (i < desde) continue;
            anterior = codigo;
            paso = 5;
            Columna col{codigo, static_cast<int>(c.length), c.nombre};
            paso = 6;
            header.push_back(std::move(col));
        }
        EscritorRegistros w;
        // The header goes into the writer once, so only the first block carries it. Later blocks
        // hold values alone, which is why recibe restarts at position 0 for them.
        w.encabezado(header);
        paso = 7;

        // Rows whose EXP_ORIGEN is Sucursal or its negative are left out, so with Sucursal 7 both
        // 7 and -7 are skipped. The filter needs EXP_ORIGEN to be present and not the first
        // column.
        const bool filtro = idxOrigen > 0 && Sucursal >= 1;
        // Reads a number from whichever type the driver delivered. Null gives 0, which never
        // matches the filter because Sucursal is at least 1 there.
        auto entero = [](const Value& v) -> int64_t {
            if (const auto* i = std::get_if<int64_t>(&v)) return *i;
            if (const auto* d = std::get_if<Decimal>(&v)) return d->rescaled(0).unscaled();
            if (const auto* f = std::get_if<double>(&v)) return static_cast<int64_t>(*f);
            if (const auto* s = std::get_if<std::string>(&v)) return helpers::ValEntero(*s);
            return 0;
        };
        // Decided once, from the row the query stands on now, and then applied to all rows.
        // EXP_SYNC_ID must be the first column sent, because it is kept apart from the encoded
        // rest of the row.
        const bool colapsa = filtro && idxSync >= 0 && static_cast<std::size_t>(idxSync) == desde &&
                             entero(q->valor(idxSync)) >= 1;

        // Collapsing: the row held back, its EXP_SYNC_ID and the encoded
        // values of the columns after it.
        bool hayPendiente = false;
        Value idPendiente;
        std::string clavePendiente, restoPendiente;
        EscritorRegistros resto;
        // Must run before the closing block, or the last held row would be lost. It does nothing
        // when no row is held. An intermediate CC block does not need it, since the held row can
        // go into a later one.
        auto escribePendiente = [&] {
            if (!hayPendiente) return;
            w.valor(idPendiente, codigos[desde]);
            w.crudo(restoPendiente);
            hayPendiente = false;
        };

        int contador = 0;
        bool finalEnviado = false;
        bool progreso = false;
        auto ultimoProgreso = inicio;
        while (!q->fin() && fConectado) {
            paso = 10;
            bool saltar = false;
            if (filtro) {
                const int64_t origen = entero(q->valor(idxOrigen));
                saltar = origen == Sucursal || origen == -static_cast<int64_t>(Sucursal);
            }
            if (!saltar && colapsa) {
                paso = 11;
                std::string clave;
                // A repeated row leaves its encoded values unused in this writer, so they are
                // cleared before the next row is encoded.
                resto.texto().clear();
                for (std::size_t i = desde + 1; i < ncols; ++i) {
                    const Value v = q->valor(i);
                    resto.valor(v, codigos[i]);
                    // Blobs are encoded but do not count in the comparison. Rows that differ only
                    // in a blob are merged, and the blob of the first one is sent.
                    if (codigos[i] == tipo::kBlob) continue;
                    clave += textoValor(v);
                    clave += '|';
                }
                // Only neighbouring rows are merged. Ids 10, 11 and 12 with equal values become
                // one row with id 12, but if the row with id 11 differs, all three are sent.
                if (hayPendiente && clave == clavePendiente) {
                    idPendiente = q->valor(desde);  // the latest one wins
                } else {
                    escribePendiente();
                    hayPendiente = true;
                    idPendiente = q->valor(desde);
                    clavePendiente = std::move(clave);
                    restoPendiente = resto.saca();
                    ++contador;
                }
            } else if (!saltar) {
                paso = 12;
                for (std::size_t i = desde; i < ncols; ++i) w.valor(q->valor(i), codigos[i]);
                // Counts rows kept, not rows read, so filtered and merged rows do not use up
                // limite.
                ++contador;
            }
            paso = 13;
            q->siguiente();

            const auto ahora = clock_.now();
            if (helpers::segundosDe(ahora - ultimoProgreso) >= 3) {
                Log("   leidos " + std::to_string(contador) +
                    (contador == 1 ? " registro: " : " registros: ") +
                    helpers::MinSegMs(ahora - inicio));
                ultimoProgreso = ahora;
                progreso = true;
            }
            // Tested between rows, so a row is never split over two blocks and a block may exceed
            // the limit by part of its last row. The size is that of the text before compression.
            if (w.largo() > kLimiteBloque) {
                paso = 14;
                enviaBloque(w.texto(), "CC", ConfirmarTCP);
            }
            if (limite >= 1 && contador >= limite) {
                paso = 16;
                // For a catalogue the closing block says whether rows remain: ZZ if the query has
                // more, FF if this was the end. In other cases the common ending below sends FF.
                if (esCatalogo) {
                    escribePendiente();
                    if (!w.vacio()) {
                        enviaBloque(w.texto(), q->fin() ? "FF" : "ZZ", false);
                        finalEnviado = true;
                    }
                }
                break;
            }
        }
        paso = 17;
        // Sent even if every row was filtered out, because the receiver keeps reading until it
        // sees a tag other than CC.
        if (fConectado && !finalEnviado) {
            escribePendiente();
            enviaBloque(w.texto(), "FF", false);
        }
        if (progreso || limite < 0) {
            Log("  * total " + std::to_string(contador) +
                " registros: " + helpers::MinSegMs(clock_.now() - inicio));
        }
        return q->fin();
    } catch (const std::exception& e) {
        Log(" TraSnError: (" + std::to_string(paso) + ") " + e.what());
        if (q && q != ocupada_) {  // never read a query still executing
            // A failure while writing the diagnostic record is only logged, so the original
            // exception is the one rethrown.
            try {
                DebugQuery(*q, std::string("Transport error: ") + e.what());
            } catch (const std::exception& d) {
                Log(std::string(" esql.sql: ") + d.what());
            }
        }
        throw;
    }
}

// Tags all blocks but the last as CC. Three blocks with masRegistros set go out as CC, CC, ZZ, and
// only the first two can wait for confirmation.
void TTransport::enviaRecordSet(const RecordSet& rs, bool masRegistros) {
    auto bloques = codificaRegistros(rs);
    if (bloques.empty()) {
        enviaLinea("<FF>");
        return;
    }
    for (std::size_t i = 0; i < bloques.size(); ++i) {
        const bool ultimo = i + 1 == bloques.size();
        enviaBloque(bloques[i], ultimo ? (masRegistros ? "ZZ" : "FF") : "CC",
                    !ultimo && ConfirmarTCP);
    }
}

// Takes the length line already read, because for the first block recibe has to look at that line
// to recognise PING and <FF>. Both the compressed size and the inflated size are capped.
TTransport::Bloque TTransport::leeBloque(const std::string& lineaLargo) {
    if (lineaLargo.empty() && fSocket.lastError() != 0) {
        throw std::runtime_error(fSocket.lastErrorText());
    }
    Bloque b;
    b.largo = parseLargo(lineaLargo, kMaxBloque);
    const std::string packed = fSocket.recvBytes(b.largo, timeoutLectura_);
    if (packed.size() != b.largo) {
        throw std::runtime_error("Bloque incompleto: " + fSocket.lastErrorText());
    }
    try {
        b.texto = inflador_->infla(packed, kMaxTextoBloque);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Bloque dañado: ") + e.what());
    }
    b.tag = fSocket.recvLine(timeoutLectura_);
    // The tag doubles as a check that the stream is still in step. Anything else ends the read,
    // with at most 20 bytes of it cleaned up for the message.
    if (b.tag != "CC" && b.tag != "FF" && b.tag != "ZZ") {
        if (b.tag.empty() && fSocket.lastError() != 0) {
            throw std::runtime_error(fSocket.lastErrorText());
        }
        throw std::runtime_error("Etiqueta de bloque desconocida: " +
                                 text::sanitizeUtf8(text::cp1252ToUtf8(b.tag.substr(0, 20))));
    }
    return b;
}

// The receive loop shared by tables and record sets. The lector decides how columns map and where
// values go, and paso is an output that lets the caller report the stage at which an exception
// arose. primeraLinea serves a caller that has already taken the first line from the socket.
Recepcion TTransport::recibe(const Lector& lector, const OpcionesRecepcion& op, int& paso) {
    Recepcion r;
    paso = 0;
    std::string line = op.primeraLinea ? *op.primeraLinea : leeString();
    for (int n = 1; line == "PING"; ++n) {
        if (lector.avisaPing) {
            Log("  Esperando que la base de datos remota responda (" + std::to_string(n) + ")");
        }
        line = leeString();
    }
    if (line == "<FF>") {
        r.vacio = true;
        return r;
    }
    paso = 1;
    // leeString had decoded this line to UTF-8, so it is turned back into the raw form leeBloque
    // expects. Later length lines are read raw.
    Bloque b = leeBloque(text::utf8ToCp1252(line));
    ++r.bloques;
    paso = 2;
    std::size_t pos = 0;
    std::vector<int> tipos;
    try {
        const std::vector<Columna> cols = leeEncabezado(b.texto, pos);
        paso = 4;
        // A refused header ends the call with one block counted and zz still false.
        if (!lector.encabezado(cols, tipos)) return r;
        paso = 5;
        r.zz = b.tag == "ZZ";
        if (lector.alCambiarZZ) lector.alCambiarZZ(r.zz);
        while (true) {
            paso = 6;
            // Confirmed before the values are parsed, so the sender can prepare the next block
            // meanwhile. enviaBloque compares the number with its compressed size and accepts only
            // an exact match, that is, an offset of 0.
            if (b.tag == "CC" && ConfirmarTCP) {
                fSocket.sendInt32(static_cast<int32_t>(b.largo) + op.desvioConfirmacion);
            }
            paso = 7;
            lector.valores(b.texto, pos, tipos);
            paso = 9;
            if (b.tag != "CC") break;
            paso = 10;
            line = fSocket.recvLine(timeoutLectura_);
            paso = 11;
            b = leeBloque(line);
            ++r.bloques;
            pos = 0;
            paso = 12;
            r.zz = b.tag == "ZZ";
            if (lector.alCambiarZZ) lector.alCambiarZZ(r.zz);
        }
    } catch (const ErrorRegistros& e) {
        throw std::runtime_error(std::string("Datos mal formados: ") + e.what());
    }
    paso = 13;
    return r;
}

// Replaces the contents of t with the received rows. Without a connection it returns an empty
// result and leaves t untouched. On failure t is closed with tag -1, the session is marked as over
// and an ExpTransportException is thrown. Bookmarks are added to bm without clearing it.
Recepcion TTransport::recibeDataSet(memtable::MemTable& t, bool clearFields, bool addID,
                                    std::vector<memtable::Bookmark>* bm) {
    if (!fConectado) return {};
    int paso = 0;
    try {
        t.close();
        // Created only once the table is open, after its fields are settled. recibe calls valores
        // only if encabezado returned true, so it has a value by then.
        std::optional<DestinoTabla> destino;
        Lector lector;
        lector.avisaPing = true;
        lector.encabezado = [&](const std::vector<Columna>& cols, std::vector<int>& tipos) {
            if (clearFields) t.clearFields();
            // Fields the table already has are kept and the received columns are matched to them
            // by position, not by name. Fields are defined from the header only when there are
            // none, and only then can ID be added.
            const bool definir = t.fieldCount() == 0;
            if (definir) {
                for (const auto& c : cols) {
                    // Numeric columns (currency, and the floating-point code
                    // the sender also gives its NUMERIC columns) keep the
                    // sender's digits: a double holds only 15 of 18.
                    if (c.tipo == tipo::kMoneda || c.tipo == tipo::kFlotante) {
                        t.addField(c.nombre, FieldType::Decimal, 0, memtable::kEscalaLibre);
                        continue;
                    }
                    const int campo = tipoCampoDS(c.tipo);
                    const FieldType ft = tipoMemtable(campo);
                    const bool conTamano = ft == FieldType::String || ft == FieldType::Memo;
                    t.addField(c.nombre, ft, conTamano ? c.tamano : 0);
                }
            }
            if (definir && addID) t.addField("ID", FieldType::Integer);
            if (t.fieldCount() == 0 || !fConectado) return false;
            if (static_cast<std::size_t>(t.fieldCount()) < cols.size()) {
                throw std::runtime_error("La tabla tiene menos campos que los datos recibidos");
            }
            // Only the received columns get a read code. Further fields, such as an added ID, take
            // no value from the wire.
            for (std::size_t k = 0; k < cols.size(); ++k) {
                tipos.push_back(codigoLectura(t.fieldDefs()[k].type));
            }
            t.open();
            destino.emplace(t);
            return true;
        };
        lector.valores = [&](std::string_view texto, std::size_t pos,
                             const std::vector<int>& tipos) {
            leeValores(texto, pos, tipos, *destino);
        };
        lector.alCambiarZZ = [](bool zz) { setRegistrosPendientes(zz); };
        const Recepcion r = recibe(lector, {}, paso);
        if (bm) {
            // This pass leaves the table positioned past its last row.
            for (t.first(); !t.eof(); t.next()) bm->push_back(t.bookmark());
        }
        return r;
    } catch (const std::exception& e) {
        // The stream is out of step after a failed read: the session ends.
        fConectado = false;
        Log("Error al recibir los datos: (" + std::to_string(paso) + ")");
        if (t.isOpen()) {
            // A row still being edited is cancelled first, so that the table is in browse state
            // when its records are counted.
            if (t.state() != memtable::MemTable::State::Browse) t.cancel();
            Log("[" + t.name() + "] Total registros: " + std::to_string(t.recordCount()) +
                " campos: " + std::to_string(t.fieldCount()));
        } else {
            Log("[" + t.name() + "] Dataset vacio");
        }
        Log(e.what());
        t.setTag(-1);
        t.close();
        throw ExpTransportException("Error de datos [" + t.name() +
                                    "] LV: " + std::to_string(paso));
    }
}

// Unlike recibeDataSet it throws when there is no connection, after emptying rs. Values other than
// blobs are kept as text, so numbers and dates keep the sender's exact form.
Recepcion TTransport::recibeRegistros(RecordSet& rs, const OpcionesRecepcion& op) {
    rs = {};
    if (!fConectado) throw ExpTransportException("Sin conexión");
    int paso = 0;
    try {
        Lector lector;
        lector.encabezado = [&](const std::vector<Columna>& cols, std::vector<int>& tipos) {
            rs.columnas = cols;
            // Values stay as they came: the server passes them on unchanged.
            for (const auto& c : cols) {
                tipos.push_back(c.tipo == tipo::kBlob ? tipo::kBlob : tipo::kTexto);
            }
            return true;
        };
        lector.valores = [&](std::string_view texto, std::size_t pos,
                             const std::vector<int>& tipos) {
            leeValores(texto, pos, tipos, rs.filas);
        };
        return recibe(lector, op, paso);
    } catch (const std::exception& e) {
        fConectado = false;
        throw ExpTransportException(e.what());
    }
}

TRTabla& TTransport::RCreaTabla(const std::string& Nombre) {
    // Each table has its own allocation, so the returned reference stays valid while the list
    // grows. It ends when RTablasClear or the destructor removes the table.
    RTablas_.push_back(std::make_unique<TRTabla>(Nombre));
    return *RTablas_.back();
}

// Reads tables announced by a <go> line and a name until another line arrives. Tables saved under
// a session number are neither closed nor marked as not received.
void TTransport::RTablasRecibe() {
    std::string line = leeString();
    for (auto& t : RTablas_) {
        if (t->Sesion != 0) continue;
        if (t->isOpen()) t->close();
        t->Recibida = false;
    }
    while (line == "<go>") {
        const std::string nombre = leeString();
        TRTabla* destino = nullptr;
        for (auto& t : RTablas_) {
            // Saved tables carry a suffix in their name, so an incoming plain name finds the live
            // table and not the saved copy.
            if (t->Nombre() == nombre) {
                destino = t.get();
                break;
            }
        }
        if (destino) {
            destino->Recibida = true;
            // Tag 0 rebuilds the fields from the header. Tag 2 adds an ID field if the table has
            // none defined yet. Other tags keep the fields and add nothing.
            recibeDataSet(*destino, destino->tag() == 0, destino->tag() == 2, nullptr);
            ++ttCount;
        } else {
            // The data has to be read even when nobody wants it, otherwise its length line would
            // be taken for the next announcement.
            memtable::MemTable tmp(nombre);  // read and dropped
            recibeDataSet(tmp, true, false, nullptr);
        }
        line = leeString();
    }
}

void TTransport::RTablasRecibeDinamico() {
    RTablasDynClear();
    std::string line = leeString();
    while (line == "<go>") {
        const std::string nombre = leeString();
        // Every announced table gets a new entry, even if a name repeats, in the order of arrival.
        RTablasDyn_.push_back(std::make_unique<memtable::MemTable>(nombre));
        recibeDataSet(*RTablasDyn_.back(), true, false, nullptr);
        line = leeString();
    }
}

// Sets the live tables aside under a new number and returns it for RTablasRestaura. If ttCount was
// 4, a table Ventas becomes Ventas__5 with Sesion 5. Received tables also advance the counter, so
// the numbers grow but need not be consecutive.
int TTransport::RTablasGuardaSesion() {
    ++ttCount;
    for (auto& t : RTablas_) {
        if (t->Sesion == 0) {
            t->Sesion = ttCount;
            t->setNombre(t->Nombre() + "__" + std::to_string(ttCount));
        }
    }
    return ttCount;
}

void TTransport::RTablasRestaura(int Sesion) {
    for (auto& t : RTablas_) {
        if (t->Sesion != Sesion) continue;
        t->Sesion = 0;
        // Drops the suffix added when saving, so Ventas__5 is Ventas again and can be matched by
        // incoming names.
        const auto p = t->Nombre().find("__");
        if (p != std::string::npos) t->setNombre(t->Nombre().substr(0, p));
    }
}

void TTransport::RTablasClear(bool Todas) {
    if (Todas) {
        RTablas_.clear();
        return;
    }
    // Saved tables survive a partial clear, so a stored session can still be restored afterwards.
    std::erase_if(RTablas_, [](const auto& t) { return t->Sesion == 0; });
}

void TTransport::RTablasDynClear() {
    RTablasDyn_.clear();
}

}  // namespace vorlat::session
