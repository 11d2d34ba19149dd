/*
 * Counts places in total in running and per host in byHost; take checks neither cap, so hasPlace
 * decides admission.
 */
#include "trust/HostPlaces.h"

#include <stdexcept>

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
    const auto held = byHost.find(host);
    if (held == byHost.end())
        throw std::logic_error("host " + host + " leaves a place that it does not hold");
    --running;
    // A host is erased at zero, so byHost holds only hosts with places.
    if (--held->second == 0)
        byHost.erase(held);
}
