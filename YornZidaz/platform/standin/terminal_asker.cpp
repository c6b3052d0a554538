#include "platform/standin/terminal_asker.h"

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

}  // namespace

std::string TerminalAsker::describe(const std::string& title, const JSON& content) {
  std::string lines, keys;
  collect(content, lines, keys);
  return "\n[" + title + "]\n" + lines + keys;
}

TerminalAsker::TerminalAsker(StandInPanels& panels, const asio::any_io_executor& executor)
    : panels_(panels), input_(executor) {
  if (!::isatty(STDIN_FILENO)) return;
  input_.assign(::dup(STDIN_FILENO));
  active_ = true;
  panels_.setShownHandler([this](const std::string& id, const std::string& title, const JSON& content) {
    asking_ = id;
    std::string text = describe(title, content);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
  read();
}

TerminalAsker::~TerminalAsker() {
  if (active_) panels_.setShownHandler(nullptr);
}

void TerminalAsker::read() {
  asio::async_read_until(input_, buffer_, '\n', [this](const std::error_code& error, size_t) {
    if (error) return;
    std::istream stream(&buffer_);
    std::string line;
    std::getline(stream, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!asking_.empty()) {
      if (line.empty()) panels_.press(asking_, "return");
      else if (line.front() == '\x1b') panels_.press(asking_, "escape");
    }
    read();
  });
}

}  // namespace zidaz
