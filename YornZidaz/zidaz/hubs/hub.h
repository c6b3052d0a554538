#pragma once

// What the rows of the three hubs (the route table, the action table and the
// state report) may reach: the queues, the platform, the configuration store,
// the held prompts and the optional components. The tables sit in routes.cpp,
// actions.cpp and state_report.cpp; the row bodies sit in one file per
// capability (claude_hub.cpp, health_hub.cpp, system_hub.cpp,
// custom_actions_hub.cpp, cleanup_hub.cpp, power_hub.cpp, input_hub.cpp, updates_hub.cpp,
// windows_hub.cpp, ...). Everything here is used on the main queue unless a row hands work to the
// work queue.

#include "base/dispatch.h"
#include "base/json.h"
#include "claude/reply_typing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zidaz {

class AccessibleBrowsers;
class Activity;
class AppUpdates;
class ClaudeSessions;
class ConfigStore;
class DeepClean;
class DisplayBrightness;
class HealthHistory;
class HealthServices;
class HealthTip;
class InputPerformer;
class NotificationCenter;
class Power;
class PromptCenter;
class Scenes;
class Simulators;
class SpaceMap;
class StorageScan;
class SoftVolume;
class WindowTidy;
struct Platform;

// The components the agent reaches; a missing one leaves its routes, actions and report keys out.
struct ZidazComponents {
  NotificationCenter* notifications = nullptr;
  HealthServices* health = nullptr;
  HealthHistory* history = nullptr;
  // Running apps and background processes: "process.stop".
  Activity* activity = nullptr;
  // Xcode's simulators: "sim.erase", "sim.prune", "sim.shutdown".
  Simulators* simulators = nullptr;
  // The Claude Code sessions: report key "sessions", GET "/v1/session", the sessions of GET "/v1/prompts",
  // "session.focus".
  ClaudeSessions* sessions = nullptr;
  // The input performer's paced typing: with the sessions, "session.reply".
  PacedTyping typing;
  // The space map of a folder: GET "/v1/spacemap".
  SpaceMap* spaceMap = nullptr;
  // The storage overview: GET "/v1/storage", "storage.clear", "trash.empty" and the "storage" of the
  // simulator replies.
  StorageScan* storage = nullptr;
  // The clean-up engine: GET "/v1/cleanup", "cleanup.trash" and "cleanup.zidaz".
  DeepClean* cleanup = nullptr;
  // The displays' brightness with the external monitors' DDC/CI state: the display actions, report
  // keys "displays" and "mirroring".
  DisplayBrightness* displays = nullptr;
  // The software volume: "volume.set", "volume.mute" and the report keys of the volume.
  SoftVolume* softVolume = nullptr;
  // Keep-awake and the display-sleep timer: "awake.set", "sleep.timer", report keys "awake",
  // "awakeHeld" and "sleepMinutes".
  Power* power = nullptr;
  // The trackpad and keyboard: POST "/v1/input" and the input channel.
  InputPerformer* input = nullptr;
  // The updates of installed applications: GET "/v1/updates", "updates.open".
  AppUpdates* updates = nullptr;
  // The remembered frames of the last tidy: "windows.tidy", "windows.putback" and report key "tidied".
  WindowTidy* tidy = nullptr;
  // The saved window layouts: GET "/v1/scene/plan", the "scene." actions and report key "scenes";
  // their levels go through `displays` when it is there.
  Scenes* scenes = nullptr;
};

// The component a row needs. A row whose component is absent is left out: its
// route answers 404 "no such route" (after the argument check), its action 404
// "unknown action", and its report key is not written. `unbuilt` marks rows of
// components that this agent does not have at all yet.
enum class Component {
  none, health, history, activity, simulators, sessions, sessionReplies, spaceMap, displays, softVolume, storage, cleanup,
  power, input, updates, tidy, scenes, unbuilt
};

bool isPresent(const ZidazComponents& components, Component component);

struct Hub {
  Dispatcher& dispatcher;
  Queue& main;
  // "yorn.zidaz.work": reads files, runs tools, asks other processes.
  Queue& work;
  // The global user-initiated queue: the user's own custom actions.
  Queue& global;
  Platform& platform;
  ConfigStore& config;
  PromptCenter& prompts;
  const ZidazComponents& components;
  HealthTip& tip;
  // The browsers whose accessibility tree is switched on, for Google Slides' presenter view.
  AccessibleBrowsers& browsers;
  // Whether the Bonjour service of the current server is registered now.
  std::function<bool()> isAnnounced;
  // Holds the agent until a hop to the work queue and back to main has run.
  std::function<std::shared_ptr<const void>()> retain;
  // The UDP port of the live input channel; none without one.
  std::function<std::optional<uint16_t>()> inputPort;
  // The input datagrams accepted since launch.
  std::function<uint64_t()> inputPackets;
};

}  // namespace zidaz
