#pragma once

// What the rows of the three hubs (the route table, the action table and the
// state report) may reach: the queues, the platform, the configuration store,
// the held prompts and the optional components. The tables sit in routes.cpp,
// actions.cpp and state_report.cpp; the row bodies sit in one file per
// capability (claude_hub.cpp, health_hub.cpp, system_hub.cpp,
// custom_actions_hub.cpp, cleanup_hub.cpp). Everything here is used on the main queue unless a
// row hands work to the work queue.

#include "base/dispatch.h"
#include "base/json.h"
#include "claude/reply_typing.h"

#include <functional>
#include <memory>

namespace zidaz {

class Activity;
class ClaudeSessions;
class ConfigStore;
class DisplayBrightness;
class HealthHistory;
class HealthServices;
class HealthTip;
class NotificationCenter;
class PromptCenter;
class Simulators;
class SpaceMap;
class StorageScan;
class SoftVolume;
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
  // The displays' brightness with the external monitors' DDC/CI state: the display actions, report
  // keys "displays" and "mirroring".
  DisplayBrightness* displays = nullptr;
  // The software volume: "volume.set", "volume.mute" and the report keys of the volume.
  SoftVolume* softVolume = nullptr;
};

// The component a row needs. A row whose component is absent is left out: its
// route answers 404 "no such route" (after the argument check), its action 404
// "unknown action", and its report key is not written. `unbuilt` marks rows of
// components that this agent does not have at all yet.
enum class Component {
  none, health, history, activity, simulators, sessions, sessionReplies, spaceMap, displays, softVolume, storage, unbuilt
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
  // Whether the Bonjour service of the current server is registered now.
  std::function<bool()> isAnnounced;
  // Holds the agent until a hop to the work queue and back to main has run.
  std::function<std::shared_ptr<const void>()> retain;
};

}  // namespace zidaz
