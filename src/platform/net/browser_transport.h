// The browser's transport: the page's own WebSocket (emscripten's websocket API), in the web
// build in place of the Beast transport. It implements ws_transport.h's open_websocket and
// websocket_transports, so the client library and the game open connections the same way on both.
// No thread: the browser calls back on the page's one thread between animation frames, and the
// callbacks only queue what poll hands out.
#pragma once
#include "platform/net/ws_transport.h"
