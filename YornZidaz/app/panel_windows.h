#pragma once

// The app's windows on the platform's panels service: the first present of an
// id opens its window centred, later ones replace the content in place; each
// brings it front and key. Main thread.

#include "app/window_presenter.h"
#include "platform/panels.h"

#include <map>
#include <memory>
#include <string>

namespace zidaz {

class PanelWindows final : public WindowPresenter {
 public:
  explicit PanelWindows(Panels& panels) : panels_(panels) {}

  void present(const std::string& id, Size size, const View& page, Press onPress) override;
  void close(const std::string& id) override;

 private:
  Panels& panels_;
  // The press handler of each window opened so far; the window's own handler reads it at each
  // press, so a present replaces it without opening the window again.
  std::map<std::string, std::shared_ptr<Press>> presses_;
};

}  // namespace zidaz
