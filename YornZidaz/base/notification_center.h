#pragma once

// The in-process notification centre: observers register for a name and receive
// the object text of every post of that name, on the thread that posts.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zidaz {

// Asks the application to open its setup assistant at the step named by the object.
inline constexpr char kShowSetupStepNotification[] = "vantrelShowSetupStep";

class NotificationCenter {
 public:
  using Observer = std::function<void(const std::string& object)>;
  using Token = unsigned long;

  Token addObserver(const std::string& name, Observer observer);
  void removeObserver(Token token);
  void post(const std::string& name, const std::string& object = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    Observer observer;
  };
  std::mutex lock_;
  Token next_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace zidaz
