#pragma once

#include <cstddef>
#include <map>
#include <string>

// Places for work that runs at once, shared out among hosts: at most `total` are taken in all,
// and at most `perHost` of them by one host. Not locked: its owner guards it.
class HostPlaces {
public:
    HostPlaces(std::size_t total, std::size_t perHost);

    // True when host may take a place: one is free, and the host holds less than its share.
    bool hasPlace(const std::string& host) const;
    void take(const std::string& host);
    // Frees a place that host took; throws std::logic_error, and changes nothing, when host holds none.
    void leave(const std::string& host);
    std::size_t taken() const { return running; }

private:
    const std::size_t total;
    const std::size_t perHost;
    std::size_t running = 0;
    std::map<std::string, std::size_t> byHost;  // hosts that hold places
};
