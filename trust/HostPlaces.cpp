#include "trust/HostPlaces.h"

HostPlaces::HostPlaces(std::size_t total, std::size_t perHost) : total(total), perHost(perHost) {}

bool HostPlaces::hasPlace(const std::string& host) const {
    const auto held = byHost.find(host);
    return running < total && (held == byHost.end() || held->second < perHost);
}

void HostPlaces::take(const std::string& host) {
    ++running;
    ++byHost[host];
}

void HostPlaces::leave(const std::string& host) {
    --running;
    if (--byHost[host] == 0)
        byHost.erase(host);
}
