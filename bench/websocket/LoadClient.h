#pragma once

#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdint>

struct LoadResult {
    double roundTripsPerSecond = 0;
    double p50Microseconds = 0;
    double p99Microseconds = 0;
};

// Keeps one small text message in flight per connection and measures the echo round trips.
LoadResult runLoad(std::uint16_t port, boost::asio::ssl::context* tls, int connections, std::chrono::milliseconds duration);
