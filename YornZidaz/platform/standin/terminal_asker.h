#pragma once

// While the agent runs in a terminal, the stand-in's panels ask their question
// there: the panel's texts are printed, and the answer is read from standard
// input. Return presses the panel's Return key (its default button); Escape
// followed by Return presses Escape (its cancel button); any other line leaves
// the panel as it is.

#include "platform/standin/standin_panels.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/streambuf.hpp>

#include <string>

namespace zidaz {

class TerminalAsker {
 public:
  // Reads standard input on `executor` (the main queue's) when it is a terminal.
  TerminalAsker(StandInPanels& panels, const asio::any_io_executor& executor);
  ~TerminalAsker();

  // The text printed for a panel's content: its lines and how to answer.
  static std::string describe(const std::string& title, const JSON& content);

 private:
  void read();

  StandInPanels& panels_;
  asio::posix::stream_descriptor input_;
  asio::streambuf buffer_;
  std::string asking_;  // the panel whose question is open
  bool active_ = false;
};

}  // namespace zidaz
