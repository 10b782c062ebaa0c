// A private D-Bus session bus with a stand-in file manager that answers
// org.freedesktop.FileManager1.ShowItems and records the URIs it was asked to show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"

namespace velto::testing {

class FakeFileManager {
 public:
  // `serve` false starts only the bus, with nobody owning the file manager's name.
  explicit FakeFileManager(bool serve = true);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  const std::string& address() const { return address_; }
  std::vector<std::string> shown() const;
  bool wait_shown(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void record(std::vector<std::string> uris);

 private:
  process::Child daemon_;
  std::string address_;
  struct Service;
  std::unique_ptr<Service> service_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> shown_;
};

}  // namespace velto::testing
