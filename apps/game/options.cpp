/*
 * Turns the argument list into a filled Options in two stages. CLI11 first writes each given flag
 * straight into the field bound to it and applies the per-flag range and membership checks. The
 * values those checks cannot judge are handled after the parse: the relay address, the window size
 * and the KEY=VALUE presets, the last two collected as raw text in locals. A refusal in this
 * second stage prints its reason to stderr and yields exit code 2, by which time opt may already
 * be partly filled.
 */
#include "apps/game/options.h"

#include "model/contract.h"
#include "platform/net/regions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace game {
namespace {

// "WIDTHxHEIGHT" in whole pixels, digits only; false for anything else. A number too large for an
// int is refused, never wrapped (sscanf's %d would take 4294967616 for 320).
bool read_size(std::string_view text, int* w, int* h) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  // The digit check comes first because from_chars would accept a leading minus; from_chars then
  // reports a number out of int's range through r.ec.
  auto whole = [](std::string_view digits, int* out) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
  };
  // The split is at the first x, so "844x390x2" leaves "390x2" as the height, which the digit
  // check refuses.
  return whole(text.substr(0, x), w) && whole(text.substr(x + 1), h);
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& opt) {
  CLI::App app{"The arena game. Without --headless it opens a window."};
  app.add_flag("--headless", opt.headless, "run without a window or display");
  app.add_option("--seconds", opt.seconds, "run this many seconds, then exit 0");
  app.add_option("--frames", opt.frames, "run exactly this many frames (deterministic), then exit 0");
  // The lower bound matters beyond this parser: run_headless divides by fps to get its step.
  app.add_option("--fps", opt.fps, "target frame rate")->check(CLI::Range(1, 1000));
  app.add_option("--assets", opt.assets, "designer-data folder (catalogue, templates, sprites)");
  app.add_option("--pref-file", opt.pref_file, "preferences file to use instead of the user's");
  std::vector<std::string> prefs;
  app.add_option("--pref", prefs, "preset a preference for this run: KEY=VALUE (integer or text)");
  app.add_option("--status-every", opt.status_every, "seconds between status lines (headless)");
  app.add_option("--seed", opt.seed, "random seed");
  app.add_option("--screenshot", opt.screenshot, "desktop: save the last frame as a PNG file, then exit");
  app.add_option("--input", opt.input_script, "play back scripted input from this file (time, kind, name, value)");
  app.add_option("--server", opt.server, "relay address for every region, ws://HOST:PORT (HOST:PORT reads the same)");
  app.add_option("--region", opt.region, "region to connect to: eu, us or asie")
      ->check(CLI::IsMember({region::kEu, region::kUs, region::kAsie}));
  // The default kNoRoom (-1) lies outside this range, so no typed value can be mistaken for "not
  // given".
  app.add_option("--room", opt.room,
                 "press the lobby's button of this room, 0..14 (\"eu 0\" ... \"eu 14\"), once the list is drawn")
      ->check(CLI::Range(kFirstRoom, kLastRoom));
  app.add_option("--name", opt.name, "nickname");
  // The range matches 16 bits, so start_session can narrow the value to uint16_t without loss.
  app.add_option("--embedded-port", opt.embedded_port,
                 "without --server: port of the relay this game hosts on 127.0.0.1, or joins when another game "
                 "already hosts it there (0: a free port of its own)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--bot", opt.bot, "play by itself: walk, attack what is near, recruit whenever a hero is affordable");
  app.add_option("--bot-heroes", opt.bot_heroes,
                 "with --bot: recruit at most this many heroes (0: up to the commander's limit)")
      ->check(CLI::Range(0, 1000));
  app.add_option("--consent", opt.consent, "answer the consent question: yes or no (headless default: no)")
      ->check(CLI::IsMember({"yes", "no"}));
  app.add_flag("--test-start", opt.test_start, "press the lobby's test-start button before joining the room");
  app.add_flag("--reward", opt.reward, "press the lobby's rewarded-video button before joining the room");
  app.add_option("--exit-after", opt.exit_after, "press Exit this many seconds after entering the match")
      ->check(CLI::NonNegativeNumber);
  std::string window;
  app.add_option("--window", window,
                 "desktop: the window's first size in pixels, WIDTHxHEIGHT (844x390: a phone sideways)");
  app.add_flag("--phone", opt.phone, "play as a phone: the on-screen joystick and attack button");
  // Asking for help also arrives here as an exception; app.exit prints the text and returns 0 for
  // it, nonzero for a real error. Either result is >= 0, so main stops.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) { return app.exit(e); }
  if (!opt.server.empty()) {
    // Refused here, in words, rather than taken and failed later as a relay that cannot be reached.
    std::string why;
    const auto address = plat::net::relay_address(opt.server, false, &why);
    if (!address) {
      std::fprintf(stderr, "--server %s: %s\n", opt.server.c_str(), why.c_str());
      return 2;
    }
    // From here on opt holds the form relay_address returned, not the text as typed.
    opt.server = *address;
  }
  if (!window.empty()) {
    int w = 0, h = 0;
    // read_size must stay first: the bounds mean something only once both numbers were read.
    if (!read_size(window, &w, &h) || w < 320 || h < 240 || w > 7680 || h > 4320) {
      std::fprintf(stderr, "--window %s: expected WIDTHxHEIGHT, from 320x240 to 7680x4320\n", window.c_str());
      return 2;
    }
    opt.window_width = w;
    opt.window_height = h;
  }
  for (const std::string& p : prefs) {
    // Only the first = splits, so "a=b=c" gives key "a" and value "b=c"; "a=" gives an empty
    // value, while "=b" is refused for its empty key.
    const auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "--pref %s: expected KEY=VALUE\n", p.c_str());
      return 2;
    }
    // Values stay text here; apply_prefs later decides between integer and string.
    opt.prefs.emplace_back(p.substr(0, eq), p.substr(eq + 1));
  }
  return -1;
}

}  // namespace game
