#include "update/down_script.h"

#include <cctype>

namespace vorlat::update {

void tDownScript::setTexto(std::string_view texto) {
    lineas_.clear();
    datos_.clear();
    while (!texto.empty()) {
        const auto fin = texto.find('\n');
        std::string l(texto.substr(0, fin));
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lineas_.push_back(std::move(l));
        datos_.emplace_back();
        if (fin == std::string_view::npos) break;
        texto.remove_prefix(fin + 1);
    }
}

void tDownScript::parse() {
    std::vector<std::string> lineas;
    std::vector<TDown> datos;
    for (const std::string& l : lineas_) {
        std::string cmd = l.substr(0, 3);
        for (char& c : cmd) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        TDown d;
        if (cmd == "dwn")
            d.CMD = kDescarga;
        else if (cmd == "del")
            d.CMD = kBorra;
        else if (cmd == "exe")
            d.CMD = kEjecuta;
        else
            continue;
        const std::string resto = l.size() > 4 ? l.substr(4) : std::string();
        const auto coma = resto.find(',');
        if (coma == std::string::npos) {
            d.Local = resto;
            lineas.push_back(resto);
        } else {
            d.Local = resto.substr(coma + 1);
            lineas.push_back(resto.substr(0, coma));
        }
        datos.push_back(std::move(d));
    }
    lineas_ = std::move(lineas);
    datos_ = std::move(datos);
}

int tDownScript::getCMD(int i) const {
    if (i < 0 || i >= count()) return kNinguno;
    return datos_[static_cast<std::size_t>(i)].CMD;
}

std::string tDownScript::getLocal(int i) const {
    if (i < 0 || i >= count()) return {};
    return datos_[static_cast<std::size_t>(i)].Local;
}

}  // namespace vorlat::update
