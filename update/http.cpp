/*
 * Downloads one URL through libcurl and turns the outcome into a state and a Spanish message. The
 * request runs on the calling thread: get() keeps a Transferencia on its stack and gives its
 * address to two callbacks, one for body pieces and one for progress. Either callback can stop the
 * transfer, and the flag it leaves tells get() why, since libcurl's own code would say no more
 * than that a callback gave up. getTexto() gathers a body into a string through an IHttp, and
 * codificaRuta() escapes a path for use in a URL.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vorlat::update {
namespace {

struct Transferencia {
    std::uint64_t limite = 0;
    std::uint64_t recibidos = 0;
    const Escritor* escribe = nullptr;
    const AvisoProgreso* progreso = nullptr;
    bool excedido = false;
    bool rechazado = false;
    bool cancelado = false;
};

std::size_t alRecibir(char* datos, std::size_t, std::size_t n, void* p) {
    auto* t = static_cast<Transferencia*>(p);
    // A body of exactly limite bytes passes: with a limit of 100 and 90 received, a piece of 10 is
    // taken and one of 11 is refused. Returning less than n makes libcurl abort.
    if (t->recibidos + n > t->limite) {
        t->excedido = true;
        return 0;
    }
    t->recibidos += n;
    if (*t->escribe && !(*t->escribe)(std::string_view(datos, n))) {
        t->rechazado = true;
        return 0;
    }
    return n;
}

int alProgresar(void* p, curl_off_t total, curl_off_t recibidos, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transferencia*>(p);
    // Stops on the announced size, before the body has been fetched; total is 0 while unknown,
    // which must not count as a size.
    if (total > 0 && static_cast<std::uint64_t>(total) > t->limite) {
        t->excedido = true;
        return 1;
    }
    if (*t->progreso && !(*t->progreso)(total, recibidos)) {
        t->cancelado = true;
        return 1;
    }
    return 0;
}

}  // namespace

// libcurl's reasons are English; the user reads these.
std::string THttpCurl::motivo(int codigo, double segundos) const {
    switch (static_cast<CURLcode>(codigo)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "no se encontró el servidor de actualizaciones (revise la dirección y la red)";
        case CURLE_COULDNT_CONNECT:
            return "no se pudo conectar con el servidor de actualizaciones";
        case CURLE_OPERATION_TIMEDOUT: {
            const auto total = opciones_.total.count();
            // libcurl has one code for its time-outs, so the elapsed time tells the overall limit
            // apart; the half second absorbs rounding. With a total of 900, 899.7 seconds counts
            // as the whole limit and 40 seconds as a slow transfer.
            if (segundos + 0.5 >= static_cast<double>(total))
                return "la descarga tardó más de " + std::to_string(total) + " segundos";
            return "la descarga es demasiado lenta";
        }
        case CURLE_PARTIAL_FILE:
            return "la conexión se cerró antes de recibir todo el archivo";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return "se interrumpió la conexión con el servidor de actualizaciones";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return "no se pudo establecer una conexión segura con el servidor de actualizaciones";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "la dirección del servidor de actualizaciones no es válida";
        case CURLE_TOO_MANY_REDIRECTS:
            return "el servidor de actualizaciones redirige demasiadas veces";
        default:
            return "falla de la red (código " + std::to_string(codigo) + ")";
    }
}

ResultadoHttp THttpCurl::get(const std::string& url, std::uint64_t limite, const Escritor& escribe,
                             const AvisoProgreso& progreso) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The header list outlives the handle that points to it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras(
        curl_slist_append(nullptr, "Accept: text/html, */*"), &curl_slist_free_all);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
    if (!c) return {EstadoHttp::Error, "No se pudo iniciar la conexión HTTP"};
    Transferencia t;
    t.limite = limite;
    t.escribe = &escribe;
    t.progreso = &progreso;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its time-outs, which would upset a program with
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // An error status ends the transfer before its body reaches the writer.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // What the endpoint has always seen from the client.
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opciones_.conexion.count()));
    // A server that trickles bytes must not keep the update (and the
    // single-instance lock it holds) for days.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, opciones_.velocidadMinima));
    // The floor of 1 above matters: no speed is below 0, so a limit of 0 would leave the
    // slow-transfer check without effect.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opciones_.lectura.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(opciones_.total).count()));
    // Refuses an announced size over the cap at once. When no size is announced, alRecibir()
    // counts the bytes instead.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limite));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &alRecibir);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default in libcurl; without this, alProgresar() would not run and
    // progreso could not cancel.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &alProgresar);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const CURLcode r = curl_easy_perform(h);
    // Stays 0 when no response arrived, so the tests for 404 and for 300 and above pass it by and
    // r explains the failure.
    long codigo = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
    if (t.cancelado) return {EstadoHttp::Cancelado, "Descarga cancelada"};
    // The status comes first: an error page may well be longer than the
    // file it stands for.
    if (codigo == 404 || codigo == 410)
        return {EstadoHttp::NoEncontrado, "HTTP " + std::to_string(codigo)};
    if (r == CURLE_HTTP_RETURNED_ERROR || codigo >= 300)
        return {EstadoHttp::Error,
                "El servidor de actualizaciones respondió HTTP " + std::to_string(codigo)};
    // An abort by a callback reaches r as a plain write or callback error, so the flags are read
    // before r is put into words.
    if (t.excedido || r == CURLE_FILESIZE_EXCEEDED)
        return {EstadoHttp::Excedido, "El archivo recibido es más grande de lo esperado: " + url};
    if (t.rechazado) return {EstadoHttp::Error, "No se pudo guardar lo recibido de " + url};
    if (r != CURLE_OK) {
        double segundos = 0;
        curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &segundos);
        return {EstadoHttp::Error, "Error de comunicación: " + motivo(r, segundos)};
    }
    if (codigo < 200)
        return {EstadoHttp::Error,
                "El servidor de actualizaciones respondió HTTP " + std::to_string(codigo)};
    return {EstadoHttp::Ok, {}};
}

// destino is emptied first and filled as pieces arrive, so after a failure it may hold the
// beginning of the body; look at the result before using it.
ResultadoHttp getTexto(IHttp& http, const std::string& url, std::uint64_t limite,
                       std::string& destino, const AvisoProgreso& progreso) {
    destino.clear();
    return http.get(url, limite,
                    [&](std::string_view d) {
                        destino.append(d);
                        return true;
                    },
                    progreso);
}

// Works byte by byte, so a UTF-8 ñ (C3 B1) becomes %C3%B1. A % is escaped too, so a path must be
// encoded once: a space gives %20, and a second pass would give %2520.
std::string codificaRuta(std::string_view ruta) {
    static const char* hexa = "0123456789ABCDEF";
    std::string s;
    for (const char ch : ruta) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            s += ch;
        } else {
            s += '%';
            s += hexa[c >> 4];
            s += hexa[c & 15];
        }
    }
    return s;
}

}  // namespace vorlat::update
