#pragma once

// While the agent runs in a terminal, the stand-in's alerts, panels and status
// menu are answered there. A line read from standard input goes to the first
// that takes it:
//   - a waiting alert: Return chooses its first (default) button, a number that
//     button (counted from 1);
//   - the visible panel that asked last: Return presses its Return key (its
//     default button), Escape followed by Return its Escape key (its cancel
//     button);
//   - the open status menu: a number chooses that item, anything else closes it.
// Otherwise "m" opens the status menu and prints it, its items numbered and
// their states marked. Otherwise the key window takes it: a number presses that
// button (counted from 1), Return its default button, Escape followed by Return
// its cancel button, "close" its close button; any other line is left alone.
// The key window's page is printed when it comes front and whenever its texts
// change: its texts and
// its buttons, numbered (an image prints nothing, so a pairing link's code never
// shows).

#include "platform/standin/standin_alerts.h"
#include "platform/standin/standin_panels.h"
#include "platform/standin/standin_status_bar.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/streambuf.hpp>

#include <string>
#include <vector>

namespace zidaz {

class TerminalAsker {
 public:
  struct Services {
    StandInPanels& panels;
    StandInAlerts& alerts;
    StandInStatusBar& statusBar;
  };

  // Reads standard input on `executor` (the main queue's) when it is a terminal.
  TerminalAsker(Services services, const asio::any_io_executor& executor);
  ~TerminalAsker();

  // The text printed for a panel's content: its lines and how to answer.
  static std::string describe(const std::string& title, const JSON& content);
  // The text printed for a window's content: its lines, its buttons numbered, and how to answer.
  static std::string describeWindow(const std::string& id, const JSON& content);
  // The action ids of a window's buttons, in the order describeWindow numbers them.
  static std::vector<std::string> windowButtons(const JSON& content);
  // The text printed for an alert: its message, informative text and numbered buttons.
  static std::string describe(const Alert& alert);
  // The choosable items of a menu as title paths, in the order the printed menu numbers them.
  static std::vector<std::vector<std::string>> choices(const std::vector<MenuItem>& items);
  // The printed menu: every shown item, a submenu's items indented under it, the choosable ones
  // numbered as choices() gives them, "[x]" before an item that is on.
  static std::string describe(const std::vector<MenuItem>& items);

  // Hands one line to the first that takes it, as above.
  void take(const std::string& line);

 private:
  void read();
  static void print(const std::string& text);

  Services services_;
  asio::posix::stream_descriptor input_;
  asio::streambuf buffer_;
  std::string asking_;  // the panel whose question is open
  std::string windowPrinted_;  // what was printed last of the key window
  bool menuOpen_ = false;
  bool active_ = false;
};

}  // namespace zidaz
