#include "trust/NameLookup.h"

#include "trust/HostPlaces.h"
#include "trust/OriginParts.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// What the lookup shares with its owner: the owner until it abandons the lookup.
struct NameLookup::Shared {
    std::mutex mutex;
    NameLookup* owner;
    const std::string host;
    const std::string service;
    const std::string hostKey;
    bool waiting = false;  // guarded by the mutex of Places
};

// The places of the running lookups of the process, and the lookups that wait for one, oldest
// first. A waiting lookup takes the first place that frees, unless its host holds its share.
class NameLookup::Places {
public:
    // Takes a place for the lookup, or queues it; true when it has one.
    bool enter(const std::shared_ptr<Shared>& lookup) {
        std::lock_guard<std::mutex> lock(mutex);
        if (counts.hasPlace(lookup->hostKey)) {
            counts.take(lookup->hostKey);
            return true;
        }
        lookup->waiting = true;
        queue.push_back(lookup);
        return false;
    }
    // Frees the place of host; the waiting lookup that takes it, if any.
    std::shared_ptr<Shared> leave(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex);
        counts.leave(host);
        const auto next = std::find_if(queue.begin(), queue.end(), [this](const std::shared_ptr<Shared>& lookup) {
            return counts.hasPlace(lookup->hostKey);
        });
        if (next == queue.end())
            return nullptr;
        std::shared_ptr<Shared> lookup = *next;
        queue.erase(next);
        lookup->waiting = false;
        counts.take(lookup->hostKey);
        return lookup;
    }
    // Frees the place of a lookup that did not start.
    void drop(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex);
        counts.leave(host);
    }
    void forget(const std::shared_ptr<Shared>& lookup) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!lookup->waiting)
            return;
        lookup->waiting = false;
        queue.erase(std::find(queue.begin(), queue.end(), lookup));
    }
    bool isWaiting(const Shared& lookup) {
        std::lock_guard<std::mutex> lock(mutex);
        return lookup.waiting;
    }
    std::size_t taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts.taken();
    }

private:
    std::mutex mutex;
    HostPlaces counts{maxRunning, maxRunningPerHost};
    std::deque<std::shared_ptr<Shared>> queue;
};

// Never destroyed: abandoned lookup threads may still leave their places while the process exits.
NameLookup::Places& NameLookup::places() {
    static Places& instance = *new Places;
    return instance;
}

NameLookup::NameLookup(boost::asio::io_context& io) : io(io) {}

NameLookup::~NameLookup() { abandon(); }

bool NameLookup::start(const std::string& host, const std::string& service, Handler onResolved) {
    abandon();
    shared = std::shared_ptr<Shared>(new Shared{{}, this, host, service, hostKey(host)});
    handler = std::move(onResolved);
    work.emplace(io.get_executor());
    // An address needs no lookup: it is answered without a thread or a place.
    boost::asio::io_context own;
    boost::system::error_code ec;
    const Results numeric =
        boost::asio::ip::tcp::resolver(own).resolve(host, service, boost::asio::ip::tcp::resolver::numeric_host, ec);
    if (!ec) {
        post(shared, ec, numeric);
        return true;
    }
    if (!places().enter(shared))
        return true;
    try {
        std::thread(run, shared).detach();
    } catch (const std::system_error&) {
        places().drop(shared->hostKey);
        abandon();
        return false;
    }
    return true;
}

void NameLookup::run(std::shared_ptr<Shared> lookup) {
    while (lookup) {
        boost::asio::io_context own;
        boost::asio::ip::tcp::resolver resolver(own);
        boost::system::error_code ec;
        const Results results = resolver.resolve(lookup->host, lookup->service, ec);
        post(lookup, ec, results);
        lookup = places().leave(lookup->hostKey);
    }
}

void NameLookup::post(const std::shared_ptr<Shared>& lookup, const boost::system::error_code& ec,
                      const Results& results) {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    if (lookup->owner)
        boost::asio::post(lookup->owner->io, [lookup, ec, results] {
            NameLookup* owner;
            {
                std::lock_guard<std::mutex> lock(lookup->mutex);
                owner = lookup->owner;
            }
            if (owner)
                owner->deliver(ec, results);
        });
}

bool NameLookup::waiting() const { return shared && places().isWaiting(*shared); }

std::size_t NameLookup::placesTaken() { return places().taken(); }

void NameLookup::abandon() {
    if (shared) {
        places().forget(shared);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->owner = nullptr;
    }
    shared.reset();
    handler = nullptr;
    work.reset();
}

void NameLookup::deliver(const boost::system::error_code& ec, const Results& results) {
    Handler resolved = std::move(handler);
    abandon();
    resolved(ec, results);
}
