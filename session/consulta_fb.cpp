#include "session/consulta_fb.h"

#include "platform/fb/charset.h"
#include "platform/fb/transaction.h"

namespace vorlat::session {

void ConsultaFB::cierra() {
    q_.close();
    abierta_ = false;
    movida_ = false;
}

void ConsultaFB::ejecuta() {
    abierta_ = false;
    movida_ = false;
    q_.execute();
    if (!q_.eof()) q_.fetch();  // makes the first row current
    abierta_ = true;
}

void ConsultaFB::cancela() {
    try {
        q_.transaction().attachment().cancelOperation();
    } catch (const std::exception&) {
        // No transaction or a broken connection: the execution ends on its own.
    }
}

void ConsultaFB::siguiente() {
    q_.fetch();
    movida_ = true;
}

ColumnaSQL ConsultaFB::columna(std::size_t i) const {
    const fb::ColumnInfo& c = q_.column(i);
    unsigned length = c.length;
    const unsigned t = c.sqlType & ~1u;
    if (t == fb::sql_type::kText || t == fb::sql_type::kVarying) {
        // The declared length as a single-byte connection reports it, whatever
        // character set this connection uses.
        const unsigned per = fb::maxBytesPerChar(c.charsetId);
        if (per > 1) length /= per;
    }
    return ColumnaSQL{c.alias.empty() ? c.name : c.alias, c.sqlType, c.scale, length};
}

std::vector<ParametroConsulta> ConsultaFB::parametros() const {
    std::vector<ParametroConsulta> out;
    for (std::size_t i = 0; i < q_.paramCount(); ++i) {
        ParametroConsulta p{q_.paramName(i), q_.param(i), 0};
        try {
            p.sqlType = q_.paramInfo(i).sqlType;
        } catch (const std::exception&) {
            // Not prepared (the query failed to prepare): shown by value type.
        }
        out.push_back(std::move(p));
    }
    return out;
}

void enviaConsulta(TTransport& t, fb::Statement& q, const EnvioConsulta& e) {
    ConsultaFB c(q);
    t.OpenQuery(c, true);
    if (e.alAbrir) e.alAbrir();
    t.enviaQuery(&c, 0, e.limite, e.tipos, e.catalogo);
    t.esperaTareas();
    c.cierra();
}

}  // namespace vorlat::session
