#pragma once

// The update script: one command per line, "dwn", "del" or "exe" (any case)
// in the first three characters, a separator, then the remote name and,
// after a comma, the local path ("dwn VorlatCliente.exe" or
// "dwn cliente.bin,bin/vorlat-cliente"). Other lines are dropped.

#include <string>
#include <string_view>
#include <vector>

namespace vorlat::update {

enum Comando { kNinguno = 0, kDescarga = 1, kBorra = 2, kEjecuta = 3 };

struct TDown {
    int CMD = kNinguno;
    std::string Local;
};

class tDownScript {
  public:
    // The raw text; lines end in LF or CR LF.
    void setTexto(std::string_view texto);
    // Turns the raw lines into commands; unknown lines are removed.
    void parse();

    int count() const { return static_cast<int>(lineas_.size()); }
    // The line's text: the remote name (or, for a delete, the file).
    const std::string& Strings(int i) const { return lineas_.at(static_cast<std::size_t>(i)); }
    // The command of line i, 0 past the end.
    int getCMD(int i) const;
    // The local path of line i, empty past the end.
    std::string getLocal(int i) const;

  private:
    std::vector<std::string> lineas_;
    std::vector<TDown> datos_;
};

}  // namespace vorlat::update
