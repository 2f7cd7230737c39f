// Command line of the game program.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace game {

// Rooms of a region are numbered 0 to 14 ("eu 0" ... "eu 14").
inline constexpr int kFirstRoom = 0;
inline constexpr int kLastRoom = 14;
inline constexpr int kNoRoom = -1;  // no --room given

struct Options {
  bool headless = false;
  double seconds = -1;    // run this long in real time, then exit 0 (< 0: until closed)
  long frames = -1;       // run exactly this many frames of 1/fps s each, as fast as possible
  int fps = 30;           // target frame rate
  std::string assets;     // designer-data folder (empty: the built-in one)
  std::string pref_file;  // preferences file (empty: the user's data folder)
  std::vector<std::pair<std::string, std::string>> prefs;  // --pref KEY=VALUE presets
  double status_every = 0;                                 // seconds between status lines (0: only at exit)
  long seed = -1;                                          // random seed (< 0: from the device)
  std::string screenshot;    // desktop: save the last frame as this PNG file before exiting
  std::string input_script;  // play back scripted input from this file (see input_script.h)
  // Relay connection: made when --server or --room is given.
  std::string server;        // "ws://host:port" for every region (empty: the regions file, embedded relay)
  std::string region;        // "eu", "us", "asie" (empty: the "server" preference, else "eu")
  int room = kNoRoom;        // 0..14: press that room's button once the lobby lists the rooms
  std::string name;          // nickname (empty: the "name" preference)
  int embedded_port = 7350;  // without --server: the port of the relay this game hosts (0: any free one)
  bool bot = false;          // play by itself: walk, attack what is near, recruit
  int bot_heroes = 0;        // the most heroes the bot recruits (0: its commander's limit)
  std::string consent;       // "yes" or "no": the answer to the consent question (headless: "no" if unset)
  bool test_start = false;   // press the lobby's test-start button before the room
  bool reward = false;       // press the lobby's rewarded-video button before the room
  double exit_after = -1;    // seconds in the match before pressing Exit (< 0: never)
  int window_width = 1280, window_height = 720;  // desktop: the window's first size, pixels
  bool phone = false;                            // play as a phone would: the on-screen controls, the phone's store
  bool room_given() const { return room != kNoRoom; }
  bool network() const { return !server.empty() || room_given(); }
};

// Fills opt from the command line. Returns -1 to go on, or the exit code (help, bad flags).
int ParseOptions(int argc, char** argv, Options& opt);

}  // namespace game
