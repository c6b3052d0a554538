#include "base/notification_center.h"

#include <algorithm>

namespace zidaz {

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard guard(lock_);
  Token token = next_++;
  entries_.push_back({token, name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name, const std::string& object) {
  std::vector<Observer> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_)
      if (entry.name == name) matching.push_back(entry.observer);
  }
  // Observers run outside the lock, so one may add or remove observers.
  for (const auto& observer : matching) observer(object);
}

}  // namespace zidaz
