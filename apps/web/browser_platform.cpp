/*
 * Joins the platform layer's hooks to the page through small JavaScript functions.
 * InstallBrowserPlatform registers the hooks and then starts the online watch, which calls back
 * into arena_page_online at once and again at each change. Stored preferences and query parameters
 * come in by one path: page_text allocates the text, and text_of copies and frees it.
 * ReadPageOptions writes an option when its parameter passes the check and otherwise leaves it, so
 * a caller sets its defaults first.
 */
#include "apps/web/browser_platform.h"

#include "platform/log.h"
#include "platform/net/regions.h"
#include "platform/prefs.h"
#include "platform/system.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace web {
namespace {

// JavaScript, laid out by hand: the C++ formatter would break its operators (=== into == =).
// clang-format off
// --- the page's side, in JavaScript ---
EM_JS(int, page_touch_first, (), {
  var coarse = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
  return coarse || (navigator.maxTouchPoints > 0 && !(window.matchMedia && window.matchMedia('(pointer: fine)').matches)) ? 1 : 0;
});
// Looks the function up by name at each call, so the page may define or replace it at any time
// before. An exception it throws is logged here and does not unwind into the game.
EM_JS(void, page_call, (const char* name, const char* arg), {
  var n = UTF8ToString(name), a = UTF8ToString(arg);
  var f = window[n];
  if (typeof f === 'function') { try { f(a); } catch (e) { console.error('page function ' + n + ': ' + e); } }
  else console.warn('page function ' + n + ' is not defined');
});
EM_JS(void, page_open, (const char* url), { window.open(UTF8ToString(url), '_blank', 'noopener'); });
// Text results come back as malloc'ed UTF-8 (null: none); the caller frees them.
EM_JS(char*, page_text, (const char* what, const char* key), {
  var w = UTF8ToString(what), k = UTF8ToString(key), v = null;
  try {
    // Both lookups give null for a missing key but "" for an empty value, so the caller can tell
    // absent from empty. Reading localStorage may itself throw, which counts as absent.
    if (w === 'storage') v = window.localStorage.getItem(k);
    else if (w === 'query') v = new URLSearchParams(location.search).get(k);
  } catch (e) { v = null; }
  if (v === null) return 0;
  var size = lengthBytesUTF8(v) + 1, out = _malloc(size);
  stringToUTF8(v, out, size);
  return out;
});
EM_JS(int, page_store, (const char* key, const char* text), {
  try { window.localStorage.setItem(UTF8ToString(key), UTF8ToString(text)); return 1; } catch (e) { return 0; }
});
EM_JS(void, page_forget, (const char* key), { try { window.localStorage.removeItem(UTF8ToString(key)); } catch (e) {} });
// The page's online state now and at each of its online and offline events.
EM_JS(void, page_watch_online, (), {
  var report = function () { _arena_page_online(navigator.onLine ? 1 : 0); };
  window.addEventListener('online', report);
  window.addEventListener('offline', report);
  report();
});
// clang-format on

std::optional<std::string> text_of(const char* what, const std::string& key) {
  char* t = page_text(what, key.c_str());
  if (!t) return std::nullopt;
  std::string s(t);
  std::free(t);
  return s;
}

// The preferences under one localStorage key ("arena:" + the store's name).
class LocalStorage final : public plat::PrefsStorage {
 public:
  explicit LocalStorage(const std::string& name) : key_("arena:" + name) {}
  std::optional<std::string> Read() override { return text_of("storage", key_); }
  bool Write(const std::string& text, std::string* error) override {
    // A refusal writes through `error`, so it must not be null.
    if (page_store(key_.c_str(), text.c_str())) return true;
    *error = "localStorage refused " + key_ + " (private browsing or full)";
    return false;
  }
  std::string SetAside() override {
    const std::optional<std::string> old = Read();
    if (old) page_store((key_ + ".damaged").c_str(), old->c_str());
    page_forget(key_.c_str());
    return "kept as localStorage " + key_ + ".damaged";
  }

 private:
  std::string key_;
};

// The whole text must be one decimal number: "12" gives 12, while "12a" stops at the 'a' and gives
// nullopt. Empty text needs its own test, since strtol then ends on the terminator as after a good
// number. A number too large for long comes back as long's limit, which the range test refuses
// without a look at errno.
std::optional<int> int_of(const std::string& s) {
  char* end = nullptr;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end != '\0' || n < -1000000 || n > 1000000) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace

// The page's word on reachability (navigator.onLine), at start and at each change.
extern "C" EMSCRIPTEN_KEEPALIVE void arena_page_online(int online) {
  // Read before the new state is reported; afterwards the two would compare equal and no change
  // would be logged.
  const bool was = plat::System::internet_reachable();
  plat::System::report_reachable(online != 0);
  if (was != (online != 0)) plat::log_info(online ? "page online" : "page offline");
}

void InstallBrowserPlatform() {
  plat::System::set_touch_first(page_touch_first() != 0);
  // A string_view need not end in a NUL, so each is copied into a string before its pointer goes
  // to JavaScript.
  plat::System::set_page_caller([](std::string_view name, std::string_view arg) {
    page_call(std::string(name).c_str(), std::string(arg).c_str());
  });
  plat::System::set_url_opener([](std::string_view url) {
    page_open(std::string(url).c_str());
    // With 'noopener' window.open returns null even when the tab opens, so the result cannot tell
    // success from a blocked pop-up.
    return true;
  });
  plat::Prefs::SetStorageMaker([](const std::string& name) { return std::make_unique<LocalStorage>(name); });
  page_watch_online();
  plat::log_info(std::string("browser platform: ") + (plat::System::touch_first() ? "touch-first" : "pointer"));
}

void ReadPageOptions(game::Options& opt) {
  if (auto room = text_of("query", "room"))
    if (auto n = int_of(*room); n && *n >= game::kFirstRoom && *n <= game::kLastRoom) opt.room = *n;
  if (auto name = text_of("query", "name"); name && !name->empty()) opt.name = *name;
  if (auto region = text_of("query", "region"); region && !region->empty()) opt.region = *region;
  if (auto server = text_of("query", "server"); server && !server->empty()) {
    std::string why;
    if (auto address = plat::net::relay_address(*server, true, &why))
      opt.server = *address;
    else
      plat::log_error("?server=" + *server + " is ignored: " + why);
  }
  // Zero, negative or unreadable seconds leave the value the caller set.
  if (auto seconds = text_of("query", "seconds"))
    if (auto n = int_of(*seconds); n && *n > 0) opt.seconds = *n;
}

}  // namespace web
