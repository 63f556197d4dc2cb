// The benchmarks' IMAP client over TLS: the IMAP connection upgraded by STARTTLS to a TLS 1.3
// session (OpenSSL), as a mail client connects to a server that requires TLS. The server's
// self-signed certificate is not checked: the benchmark made it.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "server/dovecot.h"

namespace dovecotbench {

class TlsImapClient : public ImapClient {
 public:
  explicit TlsImapClient(uint16_t port) : ImapClient(port) {}
  ~TlsImapClient() override {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  // Reads the greeting, asks for STARTTLS and runs the handshake: false when a step fails.
  bool StartTls() {
    std::string line;
    if (!Up() || !Line(&line)) return false;
    if (!Ok(Command("s", "STARTTLS", [](const std::string&) {}), "s")) return false;
    ssl_ = SSL_new(Context());
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    return SSL_connect(ssl_) == 1;
  }

 protected:
  ssize_t Write(const char* bytes, size_t size) override {
    if (ssl_ == nullptr) return ImapClient::Write(bytes, size);
    const int n = SSL_write(ssl_, bytes, int(size));
    return n > 0 ? n : -1;
  }
  ssize_t Read(char* bytes, size_t size) override {
    if (ssl_ == nullptr) return ImapClient::Read(bytes, size);
    const int n = SSL_read(ssl_, bytes, int(size));
    return n > 0 ? n : -1;
  }

 private:
  // One context for every connection of the process: TLS 1.3 only, no session resumption (each
  // connection makes a full handshake, as a new client program would).
  static SSL_CTX* Context() {
    static SSL_CTX* const context = [] {
      SSL_CTX* made = SSL_CTX_new(TLS_client_method());
      if (made != nullptr) {
        SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
      }
      return made;
    }();
    return context;
  }

  SSL* ssl_ = nullptr;
};

}  // namespace dovecotbench
