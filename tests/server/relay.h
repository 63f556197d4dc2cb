// A TCP relay on loopback for the tests that need a client from another address, or a client
// stream damaged on its way: every connection to the relay's port is carried on to the server's
// port from a source address the test chooses (127.0.0.2, say: the whole of 127/8 is this
// machine), and the relay can damage one packet of the client's stream.
//
// The client's stream is passed on packet by packet as the framing delimits them (two sync bytes
// ED ED or EA EA, the sequence, command and check bytes, a one- or two-byte length): a packet goes
// on once it is whole. Bytes that do not frame are passed on as they come, and so is everything
// after them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relay {

class Relay {
 public:
  Relay(uint16_t serverPort, const std::string& source) : serverPort_(serverPort), source_(source) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (Pair& pair : pairs_) pair.Close();
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The port clients connect to (0 when the relay could not be set up).
  uint16_t port() const { return port_; }
  // The next three packets the client sends after this call are held until the third is whole,
  // then handed to the server in one write with the third one's check value spoiled.
  void DamageThirdOfNextThree() { armed_ = true; }
  // Packets passed from clients to the server so far.
  int packets() const { return packets_; }
  // Whether the server has closed its side of the last connection carried.
  bool ServerClosed() const { return serverClosed_; }

 private:
  struct Pair {
    int client = -1, server = -1;
    std::string fromClient;  // bytes of an unfinished packet
    bool raw = false;        // the stream stopped framing: passed on as it comes
    int held = 0;            // packets held for the damage
    std::string heldBytes;
    void Close() {
      for (int* fd : {&client, &server})
        if (*fd >= 0) close(*fd), *fd = -1;
    }
  };

  int Dial() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static bool WriteAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

  // Passes the whole packets of the client's bytes on (and what does not frame).
  bool FromClient(Pair& pair, const char* bytes, size_t count) {
    if (pair.raw) return WriteAll(pair.server, std::string(bytes, count));
    pair.fromClient.append(bytes, count);
    for (;;) {
      const auto* b = reinterpret_cast<const uint8_t*>(pair.fromClient.data());
      const size_t have = pair.fromClient.size();
      if (have < 2) return true;
      size_t header = 0;
      if (b[0] == 0xEA && b[1] == 0xEA) header = 8;
      if (b[0] == 0xED && b[1] == 0xED) header = 7;
      if (header == 0) {
        pair.raw = true;
        const std::string rest = pair.fromClient;
        pair.fromClient.clear();
        return WriteAll(pair.server, rest);
      }
      if (have < header) return true;
      const size_t length = header == 8 ? size_t(b[6]) << 8 | b[7] : b[6];
      if (have < header + length) return true;
      std::string packet = pair.fromClient.substr(0, header + length);
      pair.fromClient.erase(0, header + length);
      ++packets_;
      if (pair.held > 0 || armed_) {
        armed_ = false;
        pair.heldBytes += packet;
        if (++pair.held < 3) continue;
        // The third packet's check value spoiled.
        pair.heldBytes[pair.heldBytes.size() - packet.size() + 5] ^= 0x5A;
        pair.held = 0;
        packet.swap(pair.heldBytes);
        pair.heldBytes.clear();
      }
      if (!WriteAll(pair.server, packet)) return false;
    }
  }

  void Run() {
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> polls{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (Pair& pair : pairs_) {
        polls.push_back({pair.client, POLLIN, 0});
        polls.push_back({pair.server, POLLIN, 0});
      }
      if (poll(polls.data(), polls.size(), 1000) < 0) return;
      if (polls[0].revents != 0) return;
      const size_t polled = pairs_.size();
      if ((polls[1].revents & POLLIN) != 0) {
        Pair pair;
        pair.client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        pair.server = pair.client >= 0 ? Dial() : -1;
        if (pair.server < 0) {
          pair.Close();
        } else {
          serverClosed_ = false;
          pairs_.push_back(pair);
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        Pair& pair = pairs_[i];
        const pollfd& c = polls[2 + 2 * i];
        const pollfd& s = polls[3 + 2 * i];
        bool open = pair.client >= 0 && pair.server >= 0;
        if (open && (c.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = recv(pair.client, buffer, sizeof buffer, 0);
          open = n > 0 && FromClient(pair, buffer, size_t(n));
        }
        if (open && (s.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = recv(pair.server, buffer, sizeof buffer, 0);
          if (n <= 0) serverClosed_ = true;
          open = n > 0 && WriteAll(pair.client, std::string(buffer, size_t(n)));
        }
        if (!open) pair.Close();
      }
      std::erase_if(pairs_, [](const Pair& pair) { return pair.client < 0; });
    }
  }

  uint16_t serverPort_;
  std::string source_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<Pair> pairs_;
  std::atomic<bool> armed_{false};
  std::atomic<int> packets_{0};
  std::atomic<bool> serverClosed_{false};
};

}  // namespace relay
