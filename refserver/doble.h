#pragma once

// The scriptable test double of the central server. A gtest fixture starts
// a TestServer on an ephemeral loopback port; each accepted connection runs
// the test's script on a ScriptSession, which sends commands and checks what
// comes back. A script that finds something unexpected throws ErrorGuion;
// the server keeps the message (errors()) and ends that session.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/listener.h"
#include "refserver/crudo.h"
#include "refserver/transcripcion.h"
#include "session/transport.h"

namespace vorlat::refserver {

class ErrorGuion : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Modo {
    Indulgente,  // expect() passes over PING (and, when asked, MAX -1 and ERROR)
    Estricto,    // every element must be the one the script names
};

// Faults the double injects on request.
struct Fallas {
    int cortarTrasBloques = -1;      // close the connection after N data blocks sent
    int32_t desvioConfirmacion = 0;  // added to the confirmations of CC blocks received
    bool versionAntigua = false;     // sendEstatus advertises 4.6.1.59
    bool pingAntesDeLista = false;   // PING where a named list must start
};

struct Recibido {
    std::string comando;
    std::vector<std::string> lineas;
    const std::string& line(std::size_t i) const;
};

class ScriptSession {
  public:
    ScriptSession(net::Socket& socket, Modo modo, Transcripcion& trans);

    // The handshake: word and its seven lines. The password it carries is
    // kept for password(), never written to the transcript.
    Recibido expectHandshake();
    void accept();
    void refuse(const std::string& razon);
    const std::optional<std::string>& password() const { return password_; }

    // The next command must be `comando`; its parameter block is read when
    // the command carries one.
    Recibido expect(const std::string& comando);
    // Sends a command, with a parameter block when lineas is given.
    void send(const std::string& comando);
    void send(const std::string& comando, const std::vector<std::string>& lineas);
    void sendEstatus(std::vector<std::string> lineas);
    void sendFin() { send("FIN"); }
    void sendRecordSet(const session::RecordSet& rs, bool zz = false);
    void sendNamedList(const ListaNombrada& lista);
    Conjunto recvRecordSet();
    ListaNombrada recvNamedList();
    // Sends a command with parameters and reads the record set it answers.
    Conjunto ask(const std::string& comando, const std::vector<std::string>& lineas);

    // What the branch sent so far, by command word.
    std::vector<Recibido> seen(const std::string& comando) const;
    std::vector<std::string> skipped() const { return saltados_; }

    void setConfirmarTCP(bool on) { t_.ConfirmarTCP = on; }
    void ignoraMaxMenosUno(bool on) { ignoraMax_ = on; }
    void ignoraErrores(bool on) { ignoraError_ = on; }
    Fallas& fallas() { return fallas_; }
    session::TTransport& transport() { return t_; }
    Transcripcion& transcript() { return trans_; }

  private:
    Recibido leeElemento();

    net::Socket& socket_;
    session::TTransport t_;
    Modo modo_;
    Transcripcion& trans_;
    Fallas fallas_;
    int bloquesEnviados_ = 0;
    bool ignoraMax_ = false;
    bool ignoraError_ = false;
    std::optional<std::string> password_;
    std::vector<Recibido> historia_;
    std::vector<std::string> saltados_;
};

class TestServer {
  public:
    using Guion = std::function<void(ScriptSession&)>;

    // Listens on 127.0.0.1 at a free port. With a folder, each session's
    // transcript is also written there.
    explicit TestServer(Modo modo = Modo::Indulgente, std::filesystem::path carpeta = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void onSession(Guion guion);
    uint16_t port() const { return listener_.port(); }
    bool waitSessions(int n, int timeoutMs = 10000);
    std::vector<std::string> errors() const;
    std::vector<std::vector<std::string>> transcripts() const;

  private:
    void acepta();

    Modo modo_;
    std::filesystem::path carpeta_;
    net::Listener listener_;
    Guion guion_;
    std::atomic<bool> parar_ = false;
    std::thread aceptador_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> hilos_;
    std::vector<net::Socket*> vivos_;
    std::vector<std::string> errores_;
    std::vector<std::unique_ptr<Transcripcion>> transcripciones_;
    int terminadas_ = 0;
};

}  // namespace vorlat::refserver
