// Boost.Asio and Boost.Beast for the relay and its native clients.
#pragma once
// Boost 1.74's Asio uses std::exchange without including <utility>; with g++ 12
// under C++20 nothing else brings it in, so it must come before any Asio header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace arena::net_io {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
}  // namespace arena::net_io
