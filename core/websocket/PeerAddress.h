#pragma once

#include <boost/asio/ip/address.hpp>

namespace websocket {

// 127.0.0.0/8, ::1, or an IPv4-mapped loopback address.
bool isLoopback(const boost::asio::ip::address& address);

}  // namespace websocket
