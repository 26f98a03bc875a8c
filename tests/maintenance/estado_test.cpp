// The verdict of the status report: which facts turn it to a warning or to
// "needs attention", under the default and under changed thresholds.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "maintenance/estado.h"

namespace vorlat::maintenance {
namespace {

// A session with fixed times, 0.01 days or 14.4 minutes apart; only the result varies between
// cases.
CorridaEstado corrida(int resultado) {
    CorridaEstado c;
    c.inicio = Timestamp::fromDayNumber(46000.5);
    c.fin = Timestamp::fromDayNumber(46000.51);
    c.resultado = resultado;
    return c;
}

TEST(EstadoVeredicto, CadaHechoPesaSegunSuUmbral) {
    struct Caso {
        const char* que;
        int fallas;
        std::optional<double> horas;
        std::optional<bool> servidor;
        int sesion;  // result of the last session; -2: none recorded
        UmbralesEstado u;
        int codigo;
    };
    // The defaults show in the table: one failed session is a warning and three need attention;
    // changes pending for half an hour are fine, three hours warn, and a full day needs attention.
    // The strict set lowers both attention limits to 1, so one failure or 1.5 hours reaches it
    // directly.
    const UmbralesEstado normal;
    UmbralesEstado estricto;
    estricto.fallasAtencion = 1;
    estricto.horasAtencion = 1;
    const Caso casos[] = {
        {"todo bien", 0, std::nullopt, true, 0, normal, kEstadoBien},
        {"la sesión continúa", 0, 0.5, true, 1, normal, kEstadoBien},
        {"una sesión con error", 1, std::nullopt, true, 2, normal, kEstadoAviso},
        {"dos sesiones con error", 2, std::nullopt, true, 0, normal, kEstadoAviso},
        {"tres sesiones con error", 3, std::nullopt, true, 0, normal, kEstadoAtencion},
        {"una basta si así se pide", 1, std::nullopt, true, 0, estricto, kEstadoAtencion},
        {"cambios de tres horas", 0, 3.0, true, 0, normal, kEstadoAviso},
        {"cambios de un día", 0, 24.0, true, 0, normal, kEstadoAtencion},
        {"una hora basta si así se pide", 0, 1.5, true, 0, estricto, kEstadoAtencion},
        {"el servidor no responde", 0, std::nullopt, false, 0, normal, kEstadoAviso},
        {"la última sesión no llegó al servidor", 0, std::nullopt, true, 3, normal, kEstadoAviso},
        {"ninguna sesión registrada", 0, std::nullopt, true, -2, normal, kEstadoAviso},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        InformeEstado e;
        TablaEstado t;
        t.id = 3;
        t.nombre = "Artículos";
        t.sesionesConError = c.fallas;
        t.horasPendiente = c.horas;
        // Each report holds a single table, so the verdict comes from that table, the server and
        // the last session alone.
        e.tablas.push_back(t);
        e.servidorAlcanzable = c.servidor;
        // -2 leaves the session empty, which is itself a reason for a warning.
        if (c.sesion != -2) e.sesion = corrida(c.sesion);
        califica(e, c.u);
        EXPECT_EQ(e.codigo, c.codigo);
        // The reasons must agree with the verdict: none when all is well, and at least one
        // otherwise.
        EXPECT_EQ(e.motivos.empty(), c.codigo == kEstadoBien);
    }
}

TEST(EstadoVeredicto, SinBaseDeDatosPideAtencion) {
    InformeEstado e;
    e.errorLectura = "sin conexión";
    // A failed read needs attention by itself, even under default limits and with no tables
    // listed. The cause must appear in both the text and the JSON form.
    califica(e, {});
    EXPECT_EQ(e.codigo, kEstadoAtencion);
    EXPECT_NE(textoEstado(e).find("No se pudo leer la base de datos: sin conexión"),
              std::string::npos);
    EXPECT_NE(jsonEstado(e).find("\"error_lectura\":\"sin conexión\""), std::string::npos);
}

TEST(EstadoVeredicto, LosUmbralesSeLeenDelIniConValoresPorOmision) {
    // Spaces around a number are ignored. A value that is not a number, or is 0, falls back to the
    // default, so fallasAtencion stays 3 and horasAviso stays 2.
    const std::map<std::string, std::string> ini = {
        {"estado_fallas_aviso", " 2 "}, {"estado_fallas_atencion", "x"},
        {"estado_horas_aviso", "0"}, {"estado_horas_atencion", "48"}};
    // The settings come through a lookup function, which returns an empty text for a key that is
    // absent.
    const UmbralesEstado u = umbralesDe([&](const std::string& k) {
        auto it = ini.find(k);
        return it == ini.end() ? std::string() : it->second;
    });
    EXPECT_EQ(u.fallasAviso, 2);
    EXPECT_EQ(u.fallasAtencion, 3);
    EXPECT_EQ(u.horasAviso, 2);
    EXPECT_EQ(u.horasAtencion, 48);
}

TEST(EstadoTexto, ColumnasFijasAunConAcentosYJsonEscapado) {
    InformeEstado e;
    e.ahora = Timestamp::fromDayNumber(46000.5);
    TablaEstado t;
    t.id = 3;
    t.nombre = "Artículos";
    t.grupo = "ARTÍCULOS";
    t.disparadores = "sí";
    t.error = "dice \"no\"\r\nsegunda";
    t.fechaError = e.ahora;
    e.tablas.push_back(t);
    // The same object is changed and added again, so the second row differs only in id and name,
    // and its mark "sí" is the same.
    t.id = 10;
    t.nombre = "Líneas de artículos con un nombre largo de más";
    e.tablas.push_back(t);
    const std::string s = textoEstado(e);
    // Both rows put their mark column at the same character position.
    std::vector<std::size_t> posiciones;
    std::size_t p = 0;
    while ((p = s.find("\n", p)) != std::string::npos) {
        // Stepping past the line break keeps the search moving forward. On a last line without a
        // break the length becomes huge, and substr cuts it at the end of the text.
        const std::size_t inicio = ++p;
        const std::string linea = s.substr(inicio, s.find('\n', inicio) - inicio);
        if (linea.rfind("Art", 0) != 0 && linea.rfind("Lín", 0) != 0) continue;
        std::size_t caracteres = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "Lín" has
        // four bytes but three characters. Comparing bytes would report a shift where the reader
        // sees aligned columns.
        for (unsigned char c : linea.substr(0, linea.find(" sí ")))
            if ((c & 0xC0) != 0x80) ++caracteres;
        posiciones.push_back(caracteres);
    }
    // Both rows must have been found before they are indexed; the report is printed if not.
    ASSERT_EQ(posiciones.size(), 2u) << s;
    EXPECT_EQ(posiciones[0], posiciones[1]) << s;
    EXPECT_NE(jsonEstado(e).find("dice \\\"no\\\"\\u000d\\u000asegunda"), std::string::npos);
}

}  // namespace
}  // namespace vorlat::maintenance
