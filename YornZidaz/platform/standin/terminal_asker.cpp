#include "platform/standin/terminal_asker.h"

#include "base/digits.h"

#include <asio/read_until.hpp>

#include <cstdio>
#include <istream>
#include <unistd.h>

namespace zidaz {

namespace {

void collect(const JSON& node, std::string& lines, std::string& keys) {
  if (!node.is_object()) return;
  if (node.value("view", "") == "button") {
    std::string key = node.value("key", "");
    std::string title = node.value("title", "");
    if (key == "return") keys += "  Return: " + title + "\n";
    if (key == "escape") keys += "  Escape, then Return: " + title + "\n";
    return;
  }
  if (node.contains("text") && node["text"].is_string()) lines += "  " + node["text"].get<std::string>() + "\n";
  for (const auto& child : node.value("children", JSON::array())) collect(child, lines, keys);
}

// A window's texts and buttons in reading order.
void collectWindow(const JSON& node, std::string& lines, std::vector<std::string>& actions) {
  if (!node.is_object()) return;
  if (node.value("view", "") == "button") {
    std::string title = node.value("title", "");
    std::string key = node.value("key", "");
    actions.push_back(node.value("action", ""));
    lines += "  " + std::to_string(actions.size()) + ". " + title;
    if (!node.value("enabled", true)) lines += " (not available)";
    else if (key == "return") lines += " (Return)";
    else if (key == "escape") lines += " (Escape, then Return)";
    lines += "\n";
    return;
  }
  if (node.contains("text") && node["text"].is_string()) lines += "  " + node["text"].get<std::string>() + "\n";
  for (const auto& child : node.value("children", JSON::array())) collectWindow(child, lines, actions);
}

bool choosable(const MenuItem& item) { return item.enabled && item.action && item.submenu.empty(); }

// Walks the shown items depth first, handing each its title path and depth.
template <typename Visit>
void walk(const std::vector<MenuItem>& items, std::vector<std::string>& path, int depth, const Visit& visit) {
  for (const auto& item : items) {
    if (item.hidden) continue;
    if (!item.separator) path.push_back(item.title);
    visit(item, path, depth);
    if (!item.submenu.empty()) walk(item.submenu, path, depth + 1, visit);
    if (!item.separator) path.pop_back();
  }
}

// A number counted from 1, within `count`; none for any other line.
std::optional<size_t> numberIn(const std::string& line, size_t count) {
  auto number = parseInteger<long long>(line, Sign::refused);
  if (!number || *number < 1 || static_cast<size_t>(*number) > count) return std::nullopt;
  return static_cast<size_t>(*number - 1);
}

}  // namespace

std::string TerminalAsker::describe(const std::string& title, const JSON& content) {
  std::string lines, keys;
  collect(content, lines, keys);
  return "\n[" + title + "]\n" + lines + keys;
}

std::string TerminalAsker::describeWindow(const std::string& id, const JSON& content) {
  std::string lines;
  std::vector<std::string> actions;
  collectWindow(content, lines, actions);
  return "\n[window " + id + "]\n" + lines +
         "  A number presses that button, Return the default one; \"close\" closes the window.\n";
}

std::vector<std::string> TerminalAsker::windowButtons(const JSON& content) {
  std::string lines;
  std::vector<std::string> actions;
  collectWindow(content, lines, actions);
  return actions;
}

std::string TerminalAsker::describe(const Alert& alert) {
  std::string text = "\n[" + alert.message + "]\n";
  if (!alert.informative.empty()) text += alert.informative + "\n";
  for (size_t i = 0; i < alert.buttons.size(); ++i)
    text += "  " + std::to_string(i + 1) + (i == 0 ? " or Return: " : ": ") + alert.buttons[i] + "\n";
  return text;
}

std::vector<std::vector<std::string>> TerminalAsker::choices(const std::vector<MenuItem>& items) {
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> path;
  walk(items, path, 0, [&](const MenuItem& item, const std::vector<std::string>& at, int) {
    if (!item.separator && choosable(item)) paths.push_back(at);
  });
  return paths;
}

std::string TerminalAsker::describe(const std::vector<MenuItem>& items) {
  std::string text = "\n[menu]\n";
  size_t number = 0;
  std::vector<std::string> path;
  walk(items, path, 0, [&](const MenuItem& item, const std::vector<std::string>&, int depth) {
    std::string line(2 + 4 * static_cast<size_t>(depth), ' ');
    if (item.separator) {
      text += line + "----\n";
      return;
    }
    line += choosable(item) ? std::to_string(++number) + ". " : "   ";
    if (item.on) line += "[x] ";
    text += line + item.title + "\n";
  });
  return text + "  A number chooses; any other line closes the menu.\n";
}

TerminalAsker::TerminalAsker(Services services, const asio::any_io_executor& executor)
    : services_(services), input_(executor) {
  if (!::isatty(STDIN_FILENO)) return;
  input_.assign(::dup(STDIN_FILENO));
  active_ = true;
  services_.panels.setShownHandler([this](const std::string& id, const std::string& title, const JSON& content) {
    asking_ = id;
    print(describe(title, content));
  });
  services_.alerts.setShownHandler([](const Alert& alert) { print(describe(alert)); });
  services_.panels.setKeyWindowHandler([this](const std::string& id, const JSON& content, bool cameFront) {
    // A window redraws every second; it is printed again only when it comes front or what it says has changed.
    std::string text = describeWindow(id, content);
    if (!cameFront && text == windowPrinted_) return;
    windowPrinted_ = text;
    print(text);
  });
  read();
}

TerminalAsker::~TerminalAsker() {
  if (!active_) return;
  services_.panels.setShownHandler(nullptr);
  services_.panels.setKeyWindowHandler(nullptr);
  services_.alerts.setShownHandler(nullptr);
}

void TerminalAsker::print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void TerminalAsker::take(const std::string& line) {
  if (auto alert = services_.alerts.waiting()) {
    if (line.empty()) {
      services_.alerts.answer(size_t{0});
    } else if (auto button = numberIn(line, alert->buttons.size())) {
      services_.alerts.answer(*button);
    }
    return;
  }
  if (!asking_.empty() && services_.panels.isVisible(asking_)) {
    if (line.empty()) services_.panels.press(asking_, "return");
    else if (line.front() == '\x1b') services_.panels.press(asking_, "escape");
    return;
  }
  if (menuOpen_) {
    menuOpen_ = false;
    const auto paths = choices(services_.statusBar.lastOpened());
    if (auto choice = numberIn(line, paths.size())) services_.statusBar.choose(paths[*choice]);
    return;
  }
  if (line == "m") {
    if (auto items = services_.statusBar.open()) {
      menuOpen_ = true;
      print(describe(*items));
    }
    return;
  }
  auto window = services_.panels.keyWindow();
  if (!window) return;
  if (line.empty()) {
    services_.panels.pressWindow(*window, "return");
  } else if (line.front() == '\x1b') {
    services_.panels.pressWindow(*window, "escape");
  } else if (line == "close") {
    services_.panels.pressWindow(*window, StandInPanels::kClose);
  } else if (auto content = services_.panels.windowContent(*window)) {
    const auto actions = windowButtons(*content);
    if (auto button = numberIn(line, actions.size())) services_.panels.pressWindow(*window, actions[*button]);
  }
}

void TerminalAsker::read() {
  asio::async_read_until(input_, buffer_, '\n', [this](const std::error_code& error, size_t) {
    if (error) return;
    std::istream stream(&buffer_);
    std::string line;
    std::getline(stream, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    take(line);
    read();
  });
}

}  // namespace zidaz
