#pragma once

// The operating system as the agent sees it: one reference to each service.
// StandInPlatform (platform/standin/standin_platform.h) builds the
// implementations, for the composition root and for tests alike, and the root
// hands this object down; no component reaches a service any other way.
// Adding a service is one header, its implementations, one line here and one
// member with its line in StandInPlatform.

#include <filesystem>

namespace zidaz {

class Accessibility;
class Alerts;
class Announcer;
class AppleEvents;
class Application;
class Backlight;
class CodeSigning;
class DisplayI2C;
class FileMetadata;
class DisplaySystem;
class AudioSystem;
class CurrentLocale;
class HostNames;
class HTTPClient;
class InputEvents;
class LoginItems;
class NetworkInterfaces;
class NetworkWatch;
class Panels;
class Pasteboard;
class PathMap;
class PowerAssertions;
class PowerSources;
class Privacy;
class ProcessProbe;
class ProcessTable;
class Spotlight;
class StatusBar;
class SystemCounters;
class SystemVersion;
class ToolRunner;
class Trash;
class UserDefaults;
class WakeObserver;
class WindowServer;
class Workspace;

struct Platform {
  Accessibility& accessibility;
  AppleEvents& appleEvents;
  Application& application;
  HostNames& hostNames;
  InputEvents& inputEvents;
  NetworkInterfaces& interfaces;
  Panels& panels;
  // Modal alerts, answered later on main.
  Alerts& alerts;
  // The status item and its menu.
  StatusBar& statusBar;
  // The general pasteboard.
  Pasteboard& pasteboard;
  PathMap& paths;
  ToolRunner& tools;
  // Code signatures of app bundles, and the HTTPS client of the self-update.
  CodeSigning& codeSigning;
  HTTPClient& http;
  UserDefaults& defaults;
  Workspace& workspace;
  Announcer& announcer;
  NetworkWatch& networkWatch;
  WakeObserver& wakeObserver;
  SystemCounters& counters;
  PowerSources& powerSources;
  ProcessTable& processes;
  LoginItems& loginItems;
  // Whether a process exists (kill with signal 0).
  ProcessProbe& processProbe;
  // The privacy permissions: the guard over the personal folders (asks before a first read, refuses what
  // the user refused) and the audio-capture preflight.
  Privacy& privacy;
  // The displays, the built-in backlight and the I2C channel to external monitors.
  DisplaySystem& displays;
  Backlight& backlight;
  DisplayI2C& displayI2C;
  // The audio hardware and the macOS version.
  AudioSystem& audio;
  SystemVersion& systemVersion;
  // The Mac's language and region settings.
  CurrentLocale& locale;
  // What the file system records of a file: its date added and creation date.
  FileMetadata& files;
  // The Spotlight store: when a file was last used.
  Spotlight& spotlight;
  // The Mac's Trash: moves into HOME/.Trash.
  Trash& trash;
  // The window server's session and windows.
  WindowServer& windowServer;
  // Power-management assertions that keep the Mac awake.
  PowerAssertions& powerAssertions;
  // The user's home folder ($HOME); never mapped.
  std::filesystem::path home;

  // "Library/Application Support/YornZidaz" under the home folder.
  std::filesystem::path supportFolder() const { return home / "Library/Application Support/YornZidaz"; }
};

}  // namespace zidaz
