// SPDX-License-Identifier: Apache-2.0
// A model server of the tests' own on an ephemeral port of 127.0.0.1 that misbehaves on
// purpose: it stands for the hub and for a model's authors' host alike (the store's tests and
// the command line's). Never reachable from outside the machine.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the fake server does with a request for the model's file.
enum class Behaviour {
  ok,
  notFound,
  serverError,
  redirectLoop,
  redirectOnce,
  cutShort,
  tooLong,
  altered,
  stall,            // a few bytes, then nothing for stallMs
  burstThenSilence, // a third of the file at once, then nothing for stallMs
  drip              // the file at dripRate bytes a second, in tenths of a second
};

class FakeHub {
public:
  explicit FakeHub(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHub() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    // The answers still being sent (a stalled one sleeps) end before the hub does.
    std::lock_guard lock(threadsMutex_);
    for (auto &t : answers_)
      t.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setBehaviour(Behaviour b) { behaviour_ = b; }
  void setDripRate(int bytesPerSecond) { dripRate_ = bytesPerSecond; }
  void setStallMs(int ms) { stallMs_ = ms; }
  int requests() const { return requests_; }
  std::string lastRequest() {
    std::lock_guard lock(mutex_);
    return last_;
  }

private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0)
        return;
      std::lock_guard lock(threadsMutex_);
      answers_.emplace_back([this, c] { answer(c); });
    }
  }
  bool send(int c, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += size_t(n);
    }
    return true;
  }
  // Sleeps for ms, or less when the hub ends.
  void pause(int ms) {
    for (int i = 0; i < ms / 20 && !stop_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void answer(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      request.append(buf, size_t(n));
    }
    ++requests_;
    {
      std::lock_guard lock(mutex_);
      last_ = request;
    }
    const bool real = request.find("GET /real ") != std::string::npos;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
    auto ok = [&](const std::string &body, size_t declared) {
      send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declared) +
                  "\r\nConnection: close\r\n\r\n" + body);
    };
    switch (real ? Behaviour::ok : behaviour_.load()) {
    case Behaviour::ok:
      ok(body_, body_.size());
      break;
    case Behaviour::notFound:
      send(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::serverError:
      send(c, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::redirectLoop:
      send(c, "HTTP/1.1 302 Found\r\nLocation: " + request.substr(4, request.find(' ', 4) - 4) +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::redirectOnce:
      send(c, "HTTP/1.1 302 Found\r\nLocation: " + endpoint() +
                  "/real\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::cutShort:
      ok(body_.substr(0, body_.size() / 2), body_.size());
      break;
    case Behaviour::tooLong:
      ok(body_ + body_, body_.size() * 2);
      break;
    case Behaviour::altered: {
      std::string other = body_;
      other[other.size() / 2] ^= 1;
      ok(other, other.size());
      break;
    }
    case Behaviour::stall:
      send(c, head + body_.substr(0, 10));
      pause(stallMs_);
      break;
    case Behaviour::burstThenSilence:
      send(c, head + body_.substr(0, body_.size() / 3));
      pause(stallMs_);
      break;
    case Behaviour::drip: {
      if (!send(c, head))
        break;
      const size_t step = std::max<size_t>(1, size_t(dripRate_) / 10);
      for (size_t at = 0; at < body_.size() && !stop_; at += step) {
        if (!send(c, body_.substr(at, step)))
          break;
        pause(100);
      }
      break;
    }
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Behaviour> behaviour_{Behaviour::ok};
  std::atomic<int> dripRate_{1000};
  std::atomic<int> stallMs_{5000};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string last_;
  std::mutex threadsMutex_;
  std::vector<std::thread> answers_;
};
