/*
 * Packs parameter lines into one text and unpacks them in reverse order, with decodificaParametros
 * returning the whole text for lineasParametros to split.
 */
#include "session/parametros.h"

#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "session/agreed.h"

namespace vorlat::session {

std::string codificaParametros(const std::vector<std::string>& params) {
    std::string plain;
    for (const auto& p : params) {
        plain += p;
        plain += "\r\n";
    }
    // The compressed bytes are not valid UTF-8, which codificaTexto expects, so each is first
    // turned into a character.
    return codificaTexto(text::cp1252ToUtf8(text::zlibCompress(text::utf8ToCp1252(plain))));
}

std::string decodificaParametros(std::string_view payload, std::size_t maxTexto) {
    const std::string packed = text::utf8ToCp1252(decodificaTexto(payload));
    return text::cp1252ToUtf8(text::zlibDecompress(packed, maxTexto));
}

std::vector<std::string> lineasParametros(const std::string& texto) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < texto.size()) {
        std::size_t e = texto.find('\n', pos);
        if (e == std::string::npos) e = texto.size();
        std::string line = texto.substr(pos, e - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        // A final line break adds no empty line, but blank lines between others are kept.
        pos = e + 1;
    }
    return out;
}

}  // namespace vorlat::session
