// Generic save of received rows: each row is deleted or upserted by its
// natural key, its references translated back into local ids (fetching
// missing records from the server), and database errors sorted into rows
// skipped, errors ignored and failures that stop the caller.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/familias.h"
#include "engine/recorta.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "session/agreed.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::engine {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr int kSinColumna = -1;
// Column map entry of a SUCURSAL_ID the received rows lack: the local
// Microsip branch.
constexpr int kSucursalLocal = -2;
constexpr int kReconexion = 30001;
constexpr int kIntervaloAviso = 3;  // seconds between progress reports
// Save point of the row in work while a catalog is committed in groups.
constexpr const char* kPuntoFila = "VORLAT_FILA";

using Reloj = std::chrono::steady_clock;

std::string mayus(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool empiezaCon(const std::string& s, const std::string& prefijo) {
    return mayus(s).rfind(prefijo, 0) == 0;
}

bool contiene(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Tables whose SUCURSAL_ID is always the local Microsip branch: the
// families' tables, unless the family keeps the branch that came.
bool sucursalPropia(int iTabla, const ReglasGuardado* reglas) {
    return familias::deFamilia(iTabla) && !(reglas && reglas->sucursalRecibida);
}

// Elapsed time as "nn:ss.zzz".
std::string transcurrido(Reloj::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

// The shortest decimal text that reads back as the same double, so 12.35
// becomes exactly 12.35 and not the binary neighbour a NUMERIC would round.
std::optional<Decimal> decimalExacto(double d) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) return std::nullopt;
    try {
        return Decimal::parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The key values of a refused row, one line each, as the user typed them.
void logClaves(TexpSQL& eng, const std::vector<std::string>& claves) {
    for (const auto& d : claves) {
        std::string v;
        try {
            v = session::decodificaTexto(d);
        } catch (const std::exception&) {
            v = d;
        }
        eng.Log("  [" + v + "]");
    }
}

// A delete refused because other rows still refer to the record.
bool tieneReferencias(const fb::Error& e) {
    return e.kind() == fb::ErrorKind::ForeignKeyViolation;
}

std::string nombreExcepcion(const fb::Error& e) {
    static const char* const kNombres[] = {"EX_LLAVE_DUPLICADA",       "EX_FOREIGN_KEY_VIOLATION",
                                           "EX_SALDO_CARGO_EXCEDIDO",  "EX_ANTICIPO_INSUFICIENTE",
                                           "EX_ELIMINACION_PROHIBIDA", "EX_MODIFICACION_PROHIBIDA",
                                           "EX_DESCANCELANDO"};
    for (const char* n : kNombres)
        if (fb::isUserException(e, n)) return n;
    return mayus(e.exceptionName());
}

}  // namespace

// --- Statement pool ---

TQuery& TReplica::tomaConsulta(const std::string& sql, const std::string& nombre) {
    auto& libres = consultasLibres_[sql];
    if (!libres.empty()) {
        TQuery* q = libres.back();
        libres.pop_back();
        return *q;
    }
    TQuery& q = eng_.creaQuery(false, nombre);
    q.SQL(sql);
    return q;
}

void TReplica::devuelveConsulta(TQuery& q) {
    if (q.tieneSQL() && q.q().isSelect()) q.q().close();
    consultasLibres_[q.textoSQL()].push_back(&q);
}

// --- SQL texts ---

std::string TReplica::SQLGuarda(const std::string& tabla, const std::vector<std::string>& campos,
                                const std::string& clausula, const std::vector<std::string>& pk) {
    std::vector<std::string> columnas = campos;
    for (const auto& p : pk)
        if (!contiene(columnas, p)) columnas.push_back(p);
    std::string lista, valores;
    for (size_t i = 0; i < columnas.size(); ++i) {
        lista += (i ? ", " : "") + columnas[i];
        valores += (i ? ",:" : "") + columnas[i];
    }
    std::string sql = "UPDATE OR INSERT INTO " + tabla + kCrLf + "(" + lista + ")" + kCrLf +
                      "VALUES(:" + valores + ")";
    if (!clausula.empty()) sql += kCrLf + clausula;
    if (!pk.empty()) {
        std::string r;
        for (size_t i = 0; i < pk.size(); ++i) r += (i ? "," : "") + pk[i];
        sql += kCrLf + std::string("RETURNING ") + r;
    }
    return sql;
}

namespace {

// "WHERE U1=:pk0 AND ..." of the delete by natural key.
std::string condicionLlave(const std::vector<std::string>& uq) {
    std::string sql = "WHERE " + uq[0] + "=:pk0" + kCrLf;
    for (size_t i = 1; i < uq.size(); ++i)
        sql += "  AND " + uq[i] + "=:pk" + std::to_string(i) + kCrLf;
    return sql;
}

}  // namespace

std::string TReplica::SQLElimina(const std::string& tabla, const std::vector<std::string>& uq) {
    if (uq.empty()) return {};
    return "DELETE FROM " + tabla + kCrLf + condicionLlave(uq);
}

// --- Parameters ---

void TReplica::AsignaParametro(memtable::MemTable& DD, int columna, fb::Statement& q,
                               std::size_t param) {
    memtable::Field f = DD.field(columna);
    const Value& v = f.value();
    using memtable::FieldType;
    switch (f.type()) {
        case FieldType::String:
        case FieldType::Memo:
            q.set(param, isNull(v) ? Value(std::string()) : v);
            return;
        case FieldType::Float: {
            if (isNull(v)) break;
            // A NUMERIC column keeps the value's decimal text exactly.
            q.prepare();
            if (q.paramInfo(param).scale < 0)
                if (const auto d = decimalExacto(f.asDouble())) {
                    q.set(param, Value(*d));
                    return;
                }
            q.set(param, Value(f.asDouble()));
            return;
        }
        default:
            break;
    }
    q.set(param, v);
}

// --- Natural-key look-up of the local record ---

int TReplica::BuscaIdUQ(memtable::MemTable& DD, TQuery& query, int iTabla,
                        const std::vector<std::string>& uq) {
    fb::Statement& q = query.q();
    const size_t n = q.paramCount();
    const auto consulta = [&]() -> int {
        q.execute();
        int id = -1;
        if (!q.eof() && !q.field(0).isNull()) id = q.field(0).asInt();
        q.close();
        return id;
    };

    // 1. The key as it was before the change, from the log columns.
    meta_.limpiaDato();
    q.clearParams();
    {
        size_t p = 0;
        int nombres = 0, ids = 0;
        bool abandona = false;
        for (const auto& c : uq) {
            if (abandona) break;
            std::vector<int> cols;
            if (!terminaEnId(c)) {
                const int i = DD.fieldIndex("D_NOMBRE" + std::to_string(++nombres));
                if (i < 0) {
                    abandona = true;
                    break;
                }
                cols.push_back(i);
            } else {
                const std::string prefijo = "D_ID" + std::to_string(++ids) + "_";
                int i = DD.fieldIndex(prefijo + "1");
                if (i < 0) {
                    abandona = true;
                    break;
                }
                for (; i < DD.fieldCount() && empiezaCon(DD.fieldDefs()[i].name, prefijo); ++i)
                    cols.push_back(i);
            }
            for (int i : cols) {
                const Value& v = DD.value(i);
                if (isNull(v) && iTabla != 339) {
                    abandona = true;
                    break;
                }
                if (p < n) q.set(p++, v);
                meta_.agregaDato(v);
            }
        }
        if (!abandona && p > 0) {
            const int id = consulta();
            if (id > 0) return id;
        }
    }

    // 2. The row's own key.
    meta_.limpiaDato();
    q.clearParams();
    size_t p = 0;
    for (const auto& c : uq) {
        if (!terminaEnId(c)) {
            const int i = DD.fieldIndex(c);
            const Value v = i >= 0 ? DD.value(i) : Value{};
            if (p < n) q.set(p++, v);
            meta_.agregaDato(v);
            continue;
        }
        std::vector<int> cols;
        int i = DD.fieldIndex(c + "_1");
        if (i >= 0) {
            const std::string prefijo = mayus(c) + "_";
            for (; i < DD.fieldCount() && empiezaCon(DD.fieldDefs()[i].name, prefijo); ++i)
                cols.push_back(i);
        } else if ((i = DD.fieldIndex(c)) >= 0) {
            cols.push_back(i);
        }
        std::vector<Value> valores;
        for (int k : cols) valores.push_back(DD.value(k));
        if (!eng_.fUsarAlmacenes && mayus(c) == "ALMACEN_ID" && !cols.empty()) {
            // Without warehouses in use the row belongs to the local
            // warehouse: look by that warehouse's own natural key.
            if (auto local = llaveAlmacenLocal(); local.size() == valores.size())
                valores = std::move(local);
        }
        for (const auto& v : valores) {
            if (p < n) q.set(p++, v);
            meta_.agregaDato(v);
        }
    }
    return consulta();
}

std::vector<Value> TReplica::llaveAlmacenLocal() {
    std::vector<std::string> uq;
    meta_.get_UQ("ALMACENES", uq);
    if (uq.empty()) return {};
    std::string sql = "SELECT ";
    for (size_t i = 0; i < uq.size(); ++i) {
        // Only plain columns: a warehouse key that refers further is not
        // what the row carries.
        if (terminaEnId(uq[i])) return {};
        sql += (i ? ", " : "") + uq[i];
    }
    sql += " FROM ALMACENES WHERE ALMACEN_ID = :id";
    TQuery& q = tomaConsulta(sql, "qAlm");
    std::vector<Value> valores;
    try {
        q.q().set("id", eng_.iAlm);
        q.q().execute();
        if (!q.q().eof())
            for (size_t i = 0; i < uq.size(); ++i) valores.push_back(q.q().field(i).value());
    } catch (...) {
        devuelveConsulta(q);
        throw;
    }
    devuelveConsulta(q);
    return valores;
}

// --- The save ---

namespace {

// Result of resolving one reference.
struct Referencia {
    Value valor;         // the local id, or null
    bool omite = false;  // skip the whole row
};

// One call of guardaDatos: its working state and steps.
class Guardado {
  public:
    using Presta = std::function<TQuery&(const std::string& sql, const std::string& nombre)>;

    Guardado(TReplica& r, Presta presta, int iTabla, const std::string& tabla,
             memtable::MemTable& DD, const std::string& Indent, int iSucursal, bool enviarMax,
             int docID, memtable::MemTable* mMaster, const std::string& fMaster, int Limite,
             bool exterior)
        : r_(r),
          eng_(r.motor()),
          meta_(r.meta()),
          presta_(std::move(presta)),
          iTabla_(iTabla),
          tabla_(tabla),
          TABLA_(mayus(tabla)),
          DD_(DD),
          Indent_(Indent),
          iSucursal_(iSucursal),
          enviarMax_(enviarMax),
          docID_(docID),
          mMaster_(mMaster),
          fMaster_(fMaster),
          Limite_(Limite),
          reglas_(reglasGuardado(iTabla)) {
        const settings::LimitesEnvio l = settings::limitesEnvio();
        filasGrupo_ = l.filasPorGrupo;
        msGrupo_ = std::chrono::milliseconds(l.msPorGrupo);
        agrupa_ = exterior && enviarMax_ && docID_ < 1 && iTabla_ >= 1 && filasGrupo_ > 1;
    }

    int ejecuta();

  private:
    // A failure stopped the set: the failed row and those after it stay
    // unconfirmed (the server offers them again).
    // The session was stopped or lost: the rows not yet saved must not
    // look saved (the row in work was rolled back).
    void interrumpido() {
        const int n = static_cast<int>(DD_.recordCount()) - escritos_ - omitidos_ - fallidos_;
        if (n > 0)
            eng_.Log("  <> " + Indent_ + tabla_ + ": se interrumpió el guardado, " +
                     (n == 1 ? std::string("1 registro quedó") : std::to_string(n) +
                                                                     " registros quedaron") +
                     " sin guardar");
    }
    void cuentaPendientes() {
        const int n = static_cast<int>(DD_.recordCount()) - escritos_ - omitidos_;
        r_.ultimaCuenta().pendientes = n > 0 ? n : 0;
    }
    void prepara();
    void procesaFila();
    void escribeFila();
    void eliminaFila();
    void aplaza(fb::Statement& del, const std::vector<std::string>& claves);
    Referencia resuelve(const std::string& campo, int j, const LlaveForanea& fk, size_t param);
    Value valorMaestro(const Value& recibido);
    void asignaCampo(const std::string& campo, int col, size_t param, bool esLlave, bool& omite);
    void erroresEscritura(const fb::Error& e);
    void enviaMax(int64_t marca, int cuenta);
    void avisa();
    void renuevaConexion();
    size_t parametro(const std::string& columna) const;
    // Grouped commits: each row has its own save point, so a failing row
    // is undone alone; the rows before it are committed together.
    void abreFila();
    void deshazFila();
    void cierraGrupo();

    session::TTransport* tsp() { return eng_.transporte(); }

    TReplica& r_;
    TexpSQL& eng_;
    TMetadatos& meta_;
    Presta presta_;
    int iTabla_;
    const std::string& tabla_;
    std::string TABLA_;
    memtable::MemTable& DD_;
    const std::string& Indent_;
    int iSucursal_;
    bool enviarMax_;
    int docID_;
    memtable::MemTable* mMaster_;
    const std::string& fMaster_;
    int Limite_;
    // What the family that writes this table number registered (null: a
    // plain table).
    const ReglasGuardado* reglas_;

    bool documento() const { return reglas_ && reglas_->documento; }
    bool comoCatalogo() const { return reglas_ && reglas_->comoCatalogo; }

    int paso_ = 1;
    int result_ = -1;
    bool sigue_ = true;
    std::vector<std::string> F_, P_, U_, columnasSQL_;
    std::vector<int> mapaF_, mapaP_;
    // Parameter of each entry of F and P in the upsert statement.
    std::vector<size_t> paramF_, paramP_;
    // Owner tables of additional data already checked in this save.
    std::map<std::string, bool> duenios_;
    bool llaveSimple_ = false;
    size_t paramLlave_ = 0;
    int colNomTabla_ = kSinColumna;
    int colTipo_ = kSinColumna;
    int colID_ = kSinColumna;
    TQuery* qIns_ = nullptr;
    TQuery* qDel_ = nullptr;
    TQuery* qUQ_ = nullptr;
    std::string tablaMaestra_;
    int procesados_ = 0;
    int reportados_ = 0;
    // Rows apart: written (or found done), skipped without writing, failed.
    int escritos_ = 0;
    int omitidos_ = 0;
    int fallidos_ = 0;
    bool filaOmitida_ = false;
    bool filaFallida_ = false;
    int64_t ultimaMarca_ = 0;
    Reloj::time_point inicio_, ultimoAviso_;
    // Rows committed together: up to filasGrupo_ rows or msGrupo_ of time.
    // Every MAX goes out after the commit of the rows it confirms.
    bool agrupa_ = false;
    int filasGrupo_ = 1;
    std::chrono::milliseconds msGrupo_{0};
    int enGrupo_ = 0;
    Reloj::time_point inicioGrupo_;
    bool filaConPunto_ = false;
    TQuery* qPunto_ = nullptr;
};

void Guardado::abreFila() {
    if (!agrupa_) return;
    // Prepared once for the save: a statement per row is parsed only once.
    if (!qPunto_) qPunto_ = &presta_(std::string("savepoint ") + kPuntoFila, "qPunto");
    qPunto_->q().execute();
    filaConPunto_ = true;
}

void Guardado::deshazFila() {
    if (agrupa_ && filaConPunto_)
        eng_.TRollBackSavePoint(kPuntoFila);
    else
        eng_.TRollback();
}

void Guardado::cierraGrupo() {
    if (!agrupa_) return;
    filaConPunto_ = false;
    eng_.TCommit();
    enGrupo_ = 0;
    inicioGrupo_ = Reloj::now();
}

size_t Guardado::parametro(const std::string& columna) const {
    const auto it = std::find(columnasSQL_.begin(), columnasSQL_.end(), columna);
    if (it == columnasSQL_.end())
        throw std::runtime_error("La columna " + columna + " no está en la consulta");
    return static_cast<size_t>(it - columnasSQL_.begin());
}

int Guardado::ejecuta() {
    r_.ultimaCuenta() = {};
    if (!DD_.isOpen() || DD_.isEmpty() || !eng_.fConectado) return -1;
    if (enviarMax_) {
        const size_t n = DD_.recordCount();
        eng_.Log(Indent_ + "Guardando " +
                 (n == 1 ? std::string("1 registro") : std::to_string(n) + " registros"));
    }
    try {
        paso_ = 1;
        inicio_ = ultimoAviso_ = inicioGrupo_ = Reloj::now();
        eng_.TStart();
        paso_ = 2;
        prepara();
        if (!F_.empty()) {
            paso_ = 3;
            // The row in work, by position: whatever moves the cursor
            // meanwhile (a nested save, a family's own look-ups) does not
            // make the loop skip or repeat a row.
            size_t fila = DD_.recNo();
            while (!DD_.eof() && eng_.fConectado && sigue_) {
                paso_ = 3;
                if (Limite_ == 0 && DD_.recNo() != fila) DD_.setRecNo(fila);
                procesaFila();
                paso_ = 4;
                if (result_ == -2) break;
                if (Limite_ >= 1 && procesados_ >= Limite_) break;
                if (DD_.recNo() != fila) DD_.setRecNo(fila);
                DD_.next();
                ++fila;
            }
            // What was processed is kept, also when the loop stopped early
            // (a failed row was undone alone, a stop leaves whole rows).
            paso_ = 60;
            cierraGrupo();
        } else if (TABLA_.rfind("LIBRES_", 0) == 0) {
            // Free fields this branch does not have: nothing to hold them.
            paso_ = 65;
            DD_.last();
            result_ = 0;
            if (enviarMax_ && docID_ < 1 && !DD_.field(0).isNull())
                ultimaMarca_ = DD_.field(0).asInt64();
        } else {
            // No received column is a column of the table here (another
            // table's rows, or a name this database does not know): nothing
            // is written, so nothing is confirmed and the server keeps them.
            paso_ = 66;
            eng_.ErrorLog("<> No se guardaron " + std::to_string(DD_.recordCount()) +
                          " registros de " + tabla_ +
                          ": ninguna columna recibida existe en la tabla");
        }
        paso_ = 70;
        if (eng_.fConectado && result_ >= 0 && iTabla_ >= 1 && (!familias::deFamilia(iTabla_) || comoCatalogo())) {
            if (ultimaMarca_ < 1)
                enviaMax(-1, 0);
            else
                enviaMax(ultimaMarca_, procesados_ - reportados_);
        }
        paso_ = 75;
        if (enviarMax_) {
            eng_.Log("  " + Indent_ + tabla_ + ": Total registros: " + std::to_string(procesados_) +
                     " (escritos: " + std::to_string(escritos_) +
                     ", omitidos: " + std::to_string(omitidos_) +
                     ", con error: " + std::to_string(fallidos_) + ") - " +
                     transcurrido(Reloj::now() - inicio_));
            eng_.Log("");
        }
        if (enviarMax_ && !eng_.fConectado) interrumpido();
        paso_ = 78;
        r_.ultimaCuenta() = {};
        if (fallidos_ > 0 && eng_.fConectado) cuentaPendientes();
        if (!eng_.fConectado) result_ = -2;
    } catch (const std::exception& e) {
        result_ = -2;
        // The row in work failed: it and the rest stay unconfirmed.
        r_.ultimaCuenta() = {};
        if (eng_.fConectado) {
            ++fallidos_;
            cuentaPendientes();
        }
        try {
            if (agrupa_) {
                // Only the row in work is undone; the group's rows before
                // it are kept, as a commit per row would have kept them.
                if (filaConPunto_) eng_.TRollBackSavePoint(kPuntoFila);
                filaConPunto_ = false;
                eng_.TCommit();
            } else {
                eng_.TRollback();
            }
        } catch (const std::exception&) {
            try {
                eng_.TRollback();
            } catch (const std::exception&) {
                // The connection may be gone; the message below says why.
            }
        }
        eng_.Log("LD [" + std::to_string(paso_) + "] " + tabla_ + " - " + std::to_string(iTabla_) +
                 " - " + e.what());
        if (enviarMax_ && !eng_.fConectado) interrumpido();
    }
    return result_;
}

void Guardado::prepara() {
    paso_ = 200;
    // 1. Keys and columns.
    meta_.get_PK(tabla_, P_);
    std::vector<std::string> FF;
    meta_.get_FF(tabla_, FF);
    const bool libres = TABLA_.rfind("LIBRES_", 0) == 0;

    // 2. Only what the rows carry (a reference travels as its "_1" form).
    paso_ = 201;
    for (const auto& c : FF) {
        if (DD_.hasField(c) || DD_.hasField(c + "_1") ||
            (sucursalPropia(iTabla_, reglas_) && mayus(c) == "SUCURSAL_ID"))
            F_.push_back(c);
    }

    // 3. References; the primary key is written through the key columns.
    std::vector<std::string> cf, tf, cd;
    meta_.get_FK(tabla_, cf, tf, cd);
    const bool sinLlave = reglas_ && reglas_->sinLlave;
    if (iTabla_ != 900 && !sinLlave && iTabla_ != 325 && !libres)
        std::erase_if(F_, [&](const std::string& c) { return contiene(P_, c); });

    // 4.
    paso_ = 202;
    if (TABLA_ == "DATOS_ADICIONALES") colNomTabla_ = DD_.fieldIndex("NOM_TABLA");
    if (libres && F_.size() <= 1) {
        if (!familias::deFamilia(iTabla_)) eng_.Log("  No hay campos a guardar");
        F_.clear();
        return;
    }

    // 6. The warehouse that stands for every warehouse of the branch.
    paso_ = 203;
    if (!eng_.fUsarAlmacenes) {
        eng_.AlmacenesXsucursal();
        int alm = 0;
        if (const auto bm = eng_.mSuc().lookup("SucID", {Value(int64_t{iSucursal_})}))
            if (const auto rec = eng_.mSuc().recordAt(*bm))
                if (const auto* v = std::get_if<int64_t>(&(*rec)["almID"]))
                    alm = static_cast<int>(*v);
        eng_.iAlm = alm > 0 ? alm : eng_.AlmacenPredeterminado();
    }

    // 7. Natural key and the look-up of the local record.
    paso_ = 204;
    meta_.get_UQ(tabla_, U_);
    if (U_.empty()) U_ = P_;
    if (!U_.empty()) {
        qUQ_ = meta_.listaUQ.getUQ(tabla_);
        if (!qUQ_) {
            const std::string sql = meta_.SQLBuscaId(tabla_, P_, cd, tf, cf, U_);
            if (!sql.empty()) {
                qUQ_ = &eng_.creaQuery(false, "qUQ");
                qUQ_->SQL(sql);
                meta_.listaUQ.addUQ(tabla_, qUQ_);
            }
        }
    }

    // 8. The statements.
    paso_ = 205;
    std::string clausula;
    if (reglas_ && reglas_->porLlaveNatural) {
        clausula = "MATCHING (";
        for (size_t i = 0; i < U_.size(); ++i) clausula += (i ? "," : "") + U_[i];
        clausula += ")";
    }
    const std::string sqlIns = TReplica::SQLGuarda(tabla_, F_, clausula, P_);
    meta_.guardaTexto("INS-" + tabla_, sqlIns);
    qIns_ = &presta_(sqlIns, "qIns");
    columnasSQL_ = F_;
    for (const auto& p : P_)
        if (!contiene(columnasSQL_, p)) columnasSQL_.push_back(p);
    if (docID_ <= 0) {
        const std::string sqlDel = TReplica::SQLElimina(tabla_, U_);
        if (!sqlDel.empty()) qDel_ = &presta_(sqlDel, "qDel");
    }

    // 9. Tables whose key is written as a plain column.
    paso_ = 206;
    if (reglas_ && reglas_->llaveComoColumna && !P_.empty()) {
        F_.push_back(P_.front());
        P_.clear();
    } else if (libres || iTabla_ == 900 || sinLlave) {
        P_.clear();
    }
    llaveSimple_ = P_.size() == 1;
    // Kept apart: the key column may move into F just below.
    if (llaveSimple_) paramLlave_ = parametro(P_[0]);
    if (F_.empty()) {
        F_ = P_;
        P_.clear();
    }

    // 5. Column map (after the key moves above, so it follows the final lists).
    const auto columna = [&](const std::string& c, bool reglaSucursal) {
        int i = DD_.fieldIndex(c);
        if (i >= 0) return i;
        if (reglaSucursal && sucursalPropia(iTabla_, reglas_) && mayus(c) == "SUCURSAL_ID")
            return kSucursalLocal;
        i = DD_.fieldIndex(c + "_1");
        return i >= 0 ? i : kSinColumna;
    };
    for (const auto& c : F_) {
        mapaF_.push_back(columna(c, true));
        paramF_.push_back(parametro(c));
    }
    for (const auto& c : P_) {
        if (P_.size() > 1) mapaP_.push_back(columna(c, false));
        paramP_.push_back(parametro(c));
    }

    // 10. References to the header, and the look-ups of every other one.
    paso_ = 207;
    if (mMaster_) {
        for (size_t i = 0; i < cd.size(); ++i)
            if (cd[i] == fMaster_) tablaMaestra_ = tf[i];
    }
    std::vector<std::string> referidas;
    for (const auto& t : tf)
        if (!t.empty() && !contiene(referidas, t)) referidas.push_back(t);
    meta_.PreparaBusquedas(referidas, tablaMaestra_);
    if (mMaster_ && mMaster_->isOpen()) {
        colID_ = mMaster_->fieldIndex("ID");
    } else {
        colID_ = DD_.fieldIndex("ID");
    }

    // 11.
    procesados_ = 0;
    if (Limite_ == 0) DD_.first();
    colTipo_ = DD_.fieldIndex("D_TIPO");
}

void Guardado::procesaFila() {
    filaOmitida_ = filaFallida_ = false;
    paso_ = 49;
    abreFila();
    // 1. By the change code.
    paso_ = 50;
    const std::string tipo = colTipo_ >= 0 ? DD_.field(colTipo_).asString() : "U";
    if (tipo == "D") {
        result_ = docID_ >= 1 ? docID_ : -1;
        paso_ = 51;
        eliminaFila();
    } else if (tipo == "U" || tipo == "E" || tipo == "X" || tipo == "Z") {
        paso_ = 52;
        if (iTabla_ == 191 || iTabla_ == 200) eliminaFila();
        paso_ = 53;
        escribeFila();
    }

    // 2. Committed row by row in catalog mode, or in groups; the connection
    // is renewed now and then on long runs.
    paso_ = 54;
    if (result_ == -2 || filaFallida_)
        ++fallidos_;
    else if (filaOmitida_)
        ++omitidos_;
    else
        ++escritos_;
    ++eng_.totalIns;
    if (agrupa_) {
        filaConPunto_ = false;
        if (++enGrupo_ >= filasGrupo_ || Reloj::now() - inicioGrupo_ >= msGrupo_ ||
            eng_.totalIns >= kReconexion)
            cierraGrupo();
    } else if (enviarMax_) {
        eng_.TCommit();
    }
    if (enviarMax_) {
        if (eng_.totalIns >= kReconexion) {
            paso_ = 55;
            eng_.totalIns = 0;
            renuevaConexion();
        }
    }

    // 3.
    paso_ = 56;
    if (enviarMax_ && docID_ < 1 && !DD_.field(0).isNull()) ultimaMarca_ = DD_.field(0).asInt64();

    // 4. Progress, and a sign of life for the server.
    paso_ = 57;
    ++procesados_;
    const auto ahora = Reloj::now();
    if (std::chrono::duration_cast<std::chrono::seconds>(ahora - ultimoAviso_).count() >=
        kIntervaloAviso)
        avisa();
}

void Guardado::avisa() {
    const auto ahora = Reloj::now();
    eng_.Log("  " + Indent_ + tabla_ + " - registros: " + std::to_string(procesados_) + " - " +
             transcurrido(ahora - inicio_));
    if (iTabla_ < 1 || ultimaMarca_ < 1) {
        if (auto* t = tsp()) t->enviaStr("PING");
    } else {
        enviaMax(ultimaMarca_, procesados_ - reportados_);
    }
    ultimoAviso_ = ahora;
    reportados_ = procesados_;
}

void Guardado::enviaMax(int64_t marca, int cuenta) {
    // A mark never runs ahead of what is committed.
    cierraGrupo();
    if (auto* t = tsp())
        t->enviaMax(iSucursal_, iTabla_, static_cast<int32_t>(marca), static_cast<int32_t>(cuenta));
}

void Guardado::renuevaConexion() {
    fb::Attachment& db = eng_.dm().fbDatabase;
    db.detach();
    while (db.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    db.attach();
    TQuery& q = presta_("select rdb$set_context('USER_SESSION', 'exp_origen', " +
                            std::to_string(iSucursal_) + ") from rdb$database",
                        "qOrigen");
    q.q().execute();
    q.q().close();
    eng_.TStart();
}

Value Guardado::valorMaestro(const Value& recibido) {
    if (colID_ < 0 || !mMaster_->isOpen()) return {};
    const auto bm = mMaster_->lookup(fMaster_, {recibido});
    if (!bm) return {};
    const auto rec = mMaster_->recordAt(*bm);
    return rec ? (*rec)[colID_] : Value{};
}

Referencia Guardado::resuelve(const std::string& campo, int j, const LlaveForanea& fk,
                              size_t param) {
    std::string R = fk.tabla;
    const std::string CAMPO = mayus(campo);
    // The branch of a document is always this one: no look-up needed.
    if (CAMPO == "SUCURSAL_ID" && sucursalPropia(iTabla_, reglas_))
        return {Value(int64_t{eng_.iSucursalMsp}), false};

    // 1. The look-up query of the referenced table.
    TQuery* query = nullptr;
    if (TABLA_ == "DATOS_ADICIONALES" && colNomTabla_ >= 0) {
        // The owner's table comes with the row: only an existing relation
        // may reach the query builder. The owner is also what the cache and
        // a request name.
        R = mayus(recorta(DD_.field(colNomTabla_).asString()));
        auto existe = duenios_.find(R);
        if (existe == duenios_.end())
            existe = duenios_.emplace(R, !R.empty() && eng_.ExisteTabla(R)).first;
        if (existe->second) query = meta_.QueryUQ(R);
        if (!query) throw std::runtime_error("No hay rutina interna para: [" + R + "]");
    } else {
        // 2. A reference the family resolves from the row itself.
        if (reglas_) {
            const auto propia = reglas_->referencias.find(mayus(R));
            if (propia != reglas_->referencias.end()) {
                const std::optional<int> id = propia->second(eng_, DD_, Indent_);
                // The family logged what it missed. Only this row fails: it
                // may arrive later in this very session (a transfer CFDI
                // comes before its origin inventory document), so the
                // session must go on to the tables after it.
                if (!id) throw std::runtime_error("No se encontró el documento referido en " + R);
                return {Value(int64_t{*id}), false};
            }
        }
        query = meta_.listaUQ.getUQ(R);
        if (!query) throw std::runtime_error("No hay rutina interna para: [" + R + "]");
    }

    // 4.
    int id = meta_.BuscaIdFK(j, DD_, R, query);
    if (id == -1) {
        // 5. Not here: some are optional, the rest is asked for.
        if (TABLA_ == "FORMAS_COBRO" && CAMPO == "NUM_CTA_REFER_ID") return {Value{}, false};
        if (comoCatalogo() || iTabla_ == 63) return {Value{}, true};
        // The key asked for, for the message below (the request's own
        // look-ups overwrite it).
        const std::vector<std::string> buscado = meta_.dato();
        // The request commits on its own (a fetched record is saved row by
        // row, an article with its satellites): the group is committed
        // first, and the row in work gets a new save point after it.
        cierraGrupo();
        r_.SolicitaDatos(id, static_cast<int>(param), iSucursal_, R, Indent_, qIns_);
        abreFila();
        if (id > 0) return {Value(int64_t{id}), false};
        // Neither here nor at the server, which answered: the record was
        // deleted at its origin after this row was logged (a branch that
        // lags behind gets the delete first). A catalog row that needs it cannot be written;
        // it is skipped, as its record is gone, instead of failing the
        // table at every session.
        if (enviarMax_ && docID_ < 1 && tsp() && eng_.fConectado &&
            R.find("DOCTOS_") == std::string::npos && meta_.obligatoria(tabla_, campo)) {
            std::string clave;
            for (const auto& v : buscado) {
                try {
                    clave += " [" + session::decodificaTexto(v) + "]";
                } catch (const std::exception&) {
                    clave += " [" + v + "]";
                }
            }
            eng_.Log(Indent_ + "  <> Se omite un registro de " + tabla_ + ": no existe " + R +
                     clave);
            // Handled, though not written: the table's mark may pass it.
            if (result_ < 0) result_ = 0;
            return {Value{}, true};
        }
        // A record that cannot be asked for (a document) is written as null.
        return {Value{}, false};
    }
    if (id == -2) return {Value{}, iTabla_ == 63};
    if (id < -2)
        throw std::runtime_error("Se terminará la sesión de replicación: " + std::to_string(id) +
                                 " - " + std::to_string(j) + " - [" + R + "]");
    return {Value(int64_t{id}), false};
}

void Guardado::asignaCampo(const std::string& campo, int col, size_t param, bool esLlave,
                           bool& omite) {
    fb::Statement& q = qIns_->q();
    if (col == kSucursalLocal) {
        q.set(param, Value(int64_t{eng_.iSucursalMsp}));
        return;
    }
    if (col == kSinColumna || DD_.field(col).isNull()) {
        q.set(param, Value{});
        return;
    }
    const LlaveForanea* fk = meta_.llaveDe(tabla_, campo);
    if (!fk) {
        if (sucursalPropia(iTabla_, reglas_) && mayus(campo) == "SUCURSAL_ID")
            q.set(param, Value(int64_t{eng_.iSucursalMsp}));
        else
            TReplica::AsignaParametro(DD_, col, q, param);
        return;
    }
    const bool alMaestro =
        fk->destino == fMaster_ || (esLlave && fk->destino == eng_.fLocalMasterFF);
    if (!alMaestro ||
        (!mMaster_ && reglas_ && mayus(campo) == mayus(reglas_->maestroPorLlave))) {
        const Referencia ref = resuelve(campo, col, *fk, param);
        if (ref.omite) {
            omite = true;
            return;
        }
        q.set(param, ref.valor);
        if (reglas_ && !reglas_->referenciaEnId.empty() &&
            mayus(campo) == mayus(reglas_->referenciaEnId)) {
            if (const int id = DD_.fieldIndex("ID"); id >= 0) {
                DD_.edit();
                DD_.setValue(id, ref.valor);
                DD_.post();
            }
        }
        return;
    }
    if (mMaster_) {
        q.set(param, valorMaestro(DD_.value(col)));
        return;
    }
    q.set(param, Value(int64_t{docID_}));
}

void Guardado::escribeFila() {
    paso_ = 5;
    fb::Statement& q = qIns_->q();
    q.clearParams();
    bool omite = false;
    for (size_t i = 0; i < F_.size() && !omite; ++i) {
        paso_ = 6;
        asignaCampo(F_[i], mapaF_[i], paramF_[i], false, omite);
    }
    filaOmitida_ = omite;
    if (omite || !eng_.fConectado) return;

    // The key.
    paso_ = 7;
    if (llaveSimple_) {
        const size_t pk = paramLlave_;
        if (documento()) {
            q.set(pk, Value(int64_t{docID_}));
        } else if (iTabla_ == 63) {
            paso_ = 8;
            TQuery& d = presta_(
                "delete from datos_adicionales where nom_tabla=:nom_tabla and elem_id=:elem_id "
                "and tipo_reg=:tipo_reg",
                "qDelDA");
            for (const char* c : {"NOM_TABLA", "ELEM_ID", "TIPO_REG"}) {
                const auto p = q.findParam(c);
                d.q().set(c, p ? q.param(*p) : Value{});
            }
            d.q().execute();
            q.set(pk, Value(int64_t{-1}));
        } else if (docID_ < 1) {
            paso_ = 9;
            result_ = qUQ_ ? r_.BuscaIdUQ(DD_, *qUQ_, iTabla_, U_) : -1;
            q.set(pk, Value(int64_t{result_}));
        } else {
            q.set(pk, Value(int64_t{-1}));
        }
    } else if (P_.size() > 1) {
        paso_ = 10;
        for (size_t k = 0; k < P_.size() && !omite; ++k)
            asignaCampo(P_[k], mapaP_[k], paramP_[k], true, omite);
        filaOmitida_ = omite;
        if (omite || !eng_.fConectado) return;
    }

    paso_ = 11;
    try {
        q.execute();
        result_ = !P_.empty() && !q.eof() && !q.field(0).isNull() ? q.field(0).asInt() : 0;
        if (P_.empty()) result_ = 0;
        q.close();
    } catch (const fb::Error& e) {
        paso_ = 12;
        deshazFila();
        erroresEscritura(e);
    }

    if (result_ > 0 && llaveSimple_ && docID_ < 1) r_.registroEscrito(tabla_, result_);

    // The header's local id, for the detail tables that refer to it.
    paso_ = 13;
    if (colID_ >= 0 && !mMaster_ && result_ > 0) {
        DD_.edit();
        DD_.setValue(colID_, Value(int64_t{result_}));
        DD_.post();
    }
}

void Guardado::erroresEscritura(const fb::Error& e) {
    const intptr_t codigo = e.code();
    const std::string texto = helpers::TextoErrorFirebird(e.message());
    const auto marcaError = [&] {
        if (iTabla_ > 0 && ultimaMarca_ > 0) enviaMax(ultimaMarca_, 0);
    };
    switch (e.kind()) {
        case fb::ErrorKind::Validation:
            if (comoCatalogo() || iTabla_ == 63) {
                result_ = 1;
                filaOmitida_ = true;
                return;
            }
            result_ = -2;
            eng_.RegistraError(texto + " de la tabla " + tabla_);
            eng_.Log(texto + " de la tabla " + tabla_);
            eng_.Log("    Verifique que la versión de Microsip sea la misma en ambos lados.");
            return;
        case fb::ErrorKind::UniqueViolation: {
            eng_.Log("<> Duplicado, se ignora [" + tabla_ + "] (" + std::to_string(iTabla_) + ")");
            logClaves(eng_, meta_.dato());
            eng_.Log("");
            if (documento() || iTabla_ > 10000)
                result_ = -2;
            else if (result_ < 0)
                result_ = 0;  // skipped: the row counts as done
            filaOmitida_ = true;
            return;
        }
        case fb::ErrorKind::ForeignKeyViolation:
            result_ = -2;
            marcaError();
            eng_.RegistraError("Error al guardar el registro: " + texto);
            eng_.Log("Error al guardar el registro: (" + std::to_string(codigo) + ")");
            eng_.Log(e.message());
            return;
        case fb::ErrorKind::UserException: {  // raised by a trigger or procedure
            result_ = -2;
            const std::string ex = nombreExcepcion(e);
            if (ex == "EX_LLAVE_DUPLICADA" || ex == "EX_FOREIGN_KEY_VIOLATION") {
                if (reglas_ && !reglas_->duplicadoFiscal.empty())
                    eng_.ErrorLog(reglas_->duplicadoFiscal);
                else {
                    eng_.ErrorLog(texto);
                    if (iTabla_ <= 900) result_ = 0;
                    filaOmitida_ = true;
                }
                eng_.Log("");
            } else if (ex == "EX_SALDO_CARGO_EXCEDIDO" || ex == "EX_ANTICIPO_INSUFICIENTE") {
                std::string t =
                    ex == "EX_SALDO_CARGO_EXCEDIDO"
                        ? "      <> El importe del crédito excede al saldo del cargo."
                        : "      <> El importe del crédito excede al saldo de anticipos.";
                if (ex == "EX_SALDO_CARGO_EXCEDIDO") sigue_ = false;
                if (reglas_ && !reglas_->omiteSaldoExcedido.empty() &&
                    eng_.opciones().activa(reglas_->omiteSaldoExcedido)) {
                    result_ = 0;
                    filaOmitida_ = true;
                    t += kCrLf + std::string("      <> Se ignora");
                }
                eng_.ErrorLog(t);
            } else if (ex == "EX_ELIMINACION_PROHIBIDA") {
                eng_.ErrorLog("1 " + texto);
            } else if (ex == "EX_MODIFICACION_PROHIBIDA") {
                result_ = 1;
                filaOmitida_ = true;
                eng_.ErrorLog("2 " + texto + kCrLf + "      <> Se ignora");
            } else if (ex == "EX_DESCANCELANDO") {
                result_ = 0;
                filaOmitida_ = true;
            } else {
                eng_.ErrorLog(e.message());
            }
            return;
        }
        default: {
            result_ = -2;
            marcaError();
            eng_.Log("Error al guardar el registro: (" + std::to_string(codigo) + ")");
            // A lock conflict and an update conflict both mean a row held
            // by another transaction.
            if (e.kind() == fb::ErrorKind::LockConflict) {
                eng_.RegistraError("<> El registro está bloqueado por otro usuario. [" + tabla_ + "]");
                eng_.Log("<> El registro está bloqueado por otro usuario.");
                eng_.Log(eng_.ParseLock(e.message()));
                eng_.Log("");
            } else {
                eng_.RegistraError("Error al guardar el registro: " + texto);
                eng_.Log(e.message());
            }
            return;
        }
    }
}

// Keeps a refused catalog delete for a retry after the session's later
// tables, by the local id its natural key finds now.
void Guardado::aplaza(fb::Statement& del, const std::vector<std::string>& claves) {
    if (!enviarMax_ || docID_ > 0 || iTabla_ < 1 || familias::deFamilia(iTabla_) || P_.size() != 1) return;
    TQuery& b =
        presta_("SELECT " + P_[0] + " FROM " + tabla_ + kCrLf + condicionLlave(U_), "qBajaId");
    for (size_t p = 0; p < del.paramCount(); ++p) b.q().set(p, del.param(p));
    b.q().execute();
    if (b.q().fetch() && !b.q().field(0).isNull())
        r_.aplazaBaja(tabla_, P_[0], b.q().field(0).asInt64(), claves);
    b.q().close();
}

void Guardado::eliminaFila() {
    if (!qDel_) return;
    paso_ = 100;
    fb::Statement& q = qDel_->q();
    q.clearParams();
    int nombres = 0, ids = 0;
    // The logged key, for the message when the delete is refused
    // (BuscaIdFK keeps only the values of its own look-up).
    std::vector<std::string> claves;
    for (size_t k = 0; k < U_.size(); ++k) {
        const std::string& c = U_[k];
        if (!terminaEnId(c)) {
            const std::string col = "D_NOMBRE" + std::to_string(++nombres);
            const int i = DD_.fieldIndex(col);
            if (i < 0) throw std::runtime_error("No existe la columna " + col);
            TReplica::AsignaParametro(DD_, i, q, k);
            meta_.limpiaDato();
            meta_.agregaDato(DD_.field(i).value());
            claves.push_back(meta_.dato().back());
            continue;
        }
        const int i = DD_.fieldIndex("D_ID" + std::to_string(++ids) + "_1");
        const LlaveForanea* fk = meta_.llaveDe(tabla_, c);
        // Without the logged key nothing can be found to delete: the row
        // counts as done.
        if (i < 0 || !fk || DD_.field(i).isNull()) {
            result_ = 1;
            return;
        }
        const int id = meta_.BuscaIdFK(i, DD_, fk->tabla, meta_.QueryUQ(fk->tabla));
        if (id < -2)
            throw std::runtime_error(
                "Se terminará la sesión de replicación: " + std::to_string(id) + " - " +
                std::to_string(i) + " - [" + fk->tabla + "]");
        if (id < 0) {
            result_ = 1;
            return;
        }
        claves.insert(claves.end(), meta_.dato().begin(), meta_.dato().end());
        q.set(k, Value(int64_t{id}));
    }
    paso_ = 101;
    try {
        if (iTabla_ == 341 && q.paramCount() >= 3) {
            TQuery& u = presta_(
                "delete from usos_anticipos_cc where anticipo_cc_id= (select first 1 "
                "anticipo_cc_id from anticipos_cc where cliente_id=:pk0 and fecha=:pk1 and "
                "folio=:pk2)",
                "qDelUsos");
            for (size_t p = 0; p < 3; ++p) u.q().set(p, q.param(p));
            u.q().execute();
        }
        paso_ = 102;
        q.execute();
        result_ = 1;
    } catch (const fb::Error& e) {
        paso_ = 103;
        deshazFila();
        if (tieneReferencias(e)) {
            eng_.Log("  <> No se elimina porque tiene referencias a otros datos");
            logClaves(eng_, claves);
            eng_.Log("");
            aplaza(q, claves);
            filaOmitida_ = true;
        } else {
            filaFallida_ = true;
            eng_.Log("Error al eliminar el registro: (" + std::to_string(e.code()) + ")");
            eng_.Log(e.message());
        }
    }
}

}  // namespace

int TReplica::guardaDatos(int iTabla, const std::string& tabla, memtable::MemTable& DD,
                          const std::string& Indent, int iSucursal, bool enviarMax, int docID,
                          memtable::MemTable* mMaster, const std::string& fMaster, int Limite) {
    std::vector<TQuery*> prestadas;
    const auto presta = [&](const std::string& sql, const std::string& nombre) -> TQuery& {
        TQuery& q = tomaConsulta(sql, nombre);
        prestadas.push_back(&q);
        return q;
    };
    int r = -1;
    ++guardadosEnCurso_;
    try {
        Guardado g(*this, presta, iTabla, tabla, DD, Indent, iSucursal, enviarMax, docID, mMaster,
                   fMaster, Limite, guardadosEnCurso_ == 1);
        r = g.ejecuta();
    } catch (...) {
        --guardadosEnCurso_;
        for (TQuery* q : prestadas) devuelveConsulta(*q);
        throw;
    }
    --guardadosEnCurso_;
    for (TQuery* q : prestadas) devuelveConsulta(*q);
    return r;
}

// --- Deletes refused while references remained ---

namespace {
constexpr size_t kMaxBajasAplazadas = 1000;
}

void TReplica::aplazaBaja(const std::string& tabla, const std::string& pk, int64_t id,
                          std::vector<std::string> claves) {
    if (bajas_.size() >= kMaxBajasAplazadas) return;
    bajas_.push_back({tabla, pk, id, std::move(claves), ronda_});
}

void TReplica::registroEscrito(const std::string& tabla, int64_t id) {
    std::erase_if(bajas_, [&](const BajaAplazada& b) { return b.id == id && b.tabla == tabla; });
}

void TReplica::reintentaBajas() {
    const int ronda = ronda_++;
    if (bajas_.empty() || !eng_.fConectado) return;
    bool borro = false;
    for (auto it = bajas_.begin(); it != bajas_.end();) {
        if (it->ronda == ronda) {  // refused just now: nothing has changed yet
            ++it;
            continue;
        }
        TQuery& q = tomaConsulta("DELETE FROM " + it->tabla + " WHERE " + it->pk + "=:id", "qBaja");
        bool quitar = true;
        try {
            q.q().set(size_t{0}, Value(it->id));
            q.q().execute();
            eng_.TCommit();
            if (q.q().rowsAffected() > 0) {
                eng_.Log("  Se eliminó el registro de " + it->tabla +
                         " que tenía referencias a otros datos");
                logClaves(eng_, it->claves);
                eng_.Log("");
                borro = true;
            }
        } catch (const fb::Error& e) {
            eng_.TRollback();
            if (tieneReferencias(e)) {
                quitar = false;  // still referred to: maybe after a later table
            } else {
                eng_.Log("Error al eliminar el registro: (" + std::to_string(e.code()) + ")");
                eng_.Log(e.message());
            }
        }
        devuelveConsulta(q);
        it = quitar ? bajas_.erase(it) : it + 1;
    }
    if (borro) meta_.olvidaFK();
}

// --- Records asked for ---

void TReplica::SolicitaDatos(int& pkID, int paramIdx, int iSucursal, const std::string& tabla,
                             const std::string& Indent, TQuery* qIns) {
    const auto asigna = [&](const Value& v) {
        if (qIns && paramIdx >= 0) qIns->q().set(static_cast<size_t>(paramIdx), v);
    };
    const std::string TABLA = mayus(tabla);
    if (TABLA.find("DOCTOS_") != std::string::npos) {
        asigna(Value{});
        pkID = 0;
        return;
    }
    eng_.Log("  -> Solicitando: " + tabla);
    const std::string datos = meta_.textoDato();
    if (TABLA == "ARTICULOS") {
        pkID = SolicitaArticulos(iSucursal);
        return;
    }
    if (TABLA == "CLIENTES") {
        pkID = SolicitaClientes(iSucursal);
        return;
    }
    session::TTransport* t = eng_.transporte();
    if (!t) {
        // No server in this session: the reference stays unresolved.
        pkID = -1;
        asigna(Value{});
        return;
    }
    t->enviaSolicitud("0", tabla, datos);
    {
        memtable::MemTable recibida(tabla);
        t->recibeDataSet(recibida, true);
        pkID =
            guardaDatos(-1, tabla, recibida, Indent + "  ", iSucursal, true, -1, nullptr, "-", 0);
    }
    if (!qIns) return;
    if (pkID > 0) {
        asigna(Value(int64_t{pkID}));
        meta_.recuerdaFK(tabla, datos, pkID);
    } else {
        asigna(Value{});
    }
}

}  // namespace vorlat::engine
