#pragma once

// Fixtures for transport tests: a real loopback connection, a clock the
// test drives, a log that keeps its lines and an in-memory query.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/net/listener.h"
#include "platform/net/socket.h"
#include "session/consulta.h"
#include "session/transport.h"

namespace vorlat::session::testing {

class FakeClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
    }
    Timestamp localNow() const override {
        return Timestamp{Date::fromYmd(2024, 1, 15), Time::fromHms(10, 30, 5)};
    }
    void advance(std::chrono::milliseconds d) { ms_ += d.count(); }

  private:
    std::atomic<int64_t> ms_{1000000};
};

class LogLines : public ILogSink {
  public:
    void Log(const std::string& line) override {
        std::lock_guard lock(m_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    std::size_t count(const std::string& prefix) const {
        const auto l = lines();
        return static_cast<std::size_t>(std::count_if(
            l.begin(), l.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// A connected pair over 127.0.0.1: the transport's socket and the peer's.
struct Loopback {
    net::Listener listener;
    net::Socket cliente;
    std::unique_ptr<net::Socket> peer;
    Loopback();
    // Everything the peer receives until the line is quiet for quietMs.
    std::string drain(int quietMs = 150);
};

// Rows in memory behind the query interface.
class ConsultaMemoria : public IConsulta {
  public:
    std::vector<ColumnaSQL> cols;
    std::vector<std::vector<Value>> rows;
    std::string texto = "select * from prueba";
    std::function<void()> alEjecutar;  // runs inside ejecuta()
    std::vector<ParametroConsulta> params;
    bool cancelada = false;  // set on the caller's thread

    std::string nombre() const override { return "qPrueba"; }
    std::string sql() const override { return texto; }
    bool abierta() const override { return open_; }
    void ejecuta() override {
        if (alEjecutar) alEjecutar();
        open_ = true;
        pos_ = 0;
        moved_ = false;
    }
    void cancela() override { cancelada = true; }
    bool inicio() const override { return !moved_; }
    bool fin() const override { return pos_ >= rows.size(); }
    void siguiente() override {
        ++pos_;
        moved_ = true;
    }
    std::size_t columnas() const override { return cols.size(); }
    ColumnaSQL columna(std::size_t i) const override { return cols[i]; }
    Value valor(std::size_t i) const override { return rows[pos_][i]; }
    std::vector<ParametroConsulta> parametros() const override { return params; }

  private:
    bool open_ = false;
    bool moved_ = false;
    std::size_t pos_ = 0;
};

}  // namespace vorlat::session::testing
