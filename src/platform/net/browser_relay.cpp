// The embedded relay in the browser: a page cannot listen for connections, so the relay that
// served the page takes its place. "local" in the region map is the page's own host and port
// (ws://, or wss:// for a page served over https).
#include "platform/net/embedded_relay.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

namespace arena::relay {
class Server {};
}  // namespace arena::relay

namespace plat::net {
namespace {
// JavaScript, laid out by hand: the C++ formatter would break its operators (=== into == =).
// clang-format off
EM_JS(char*, page_relay_address, (), {
  var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  var host = location.host || '127.0.0.1:7350';
  var text = scheme + host;
  var size = lengthBytesUTF8(text) + 1;
  var out = _malloc(size);
  stringToUTF8(text, out, size);
  return out;
});
// clang-format on
}  // namespace

EmbeddedRelay::EmbeddedRelay() = default;
EmbeddedRelay::~EmbeddedRelay() = default;

bool EmbeddedRelay::start(std::string_view, std::string*, arena::relay::Config, uint16_t) { return true; }
void EmbeddedRelay::stop() {}

std::string EmbeddedRelay::url() const {
  char* text = page_relay_address();
  std::string url = text ? text : "";
  std::free(text);
  return url;
}

}  // namespace plat::net
