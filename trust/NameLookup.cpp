#include "trust/NameLookup.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> runningLookups{0};

}  // namespace

// What the lookup thread shares with its owner: the owner until it abandons the lookup.
struct NameLookup::Shared {
    std::mutex mutex;
    NameLookup* owner;
};

NameLookup::NameLookup(boost::asio::io_context& io) : io(io) {}

NameLookup::~NameLookup() { abandon(); }

bool NameLookup::start(const std::string& host, const std::string& service, Handler onResolved) {
    abandon();
    if (runningLookups.fetch_add(1) >= maxRunning) {
        --runningLookups;
        return false;
    }
    shared = std::make_shared<Shared>();
    shared->owner = this;
    handler = std::move(onResolved);
    work.emplace(io.get_executor());
    try {
        std::thread([lookup = shared, host, service] {
            boost::asio::io_context own;
            boost::asio::ip::tcp::resolver resolver(own);
            boost::system::error_code ec;
            const Results results = resolver.resolve(host, service, ec);
            {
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
            --runningLookups;
        }).detach();
    } catch (const std::system_error&) {
        --runningLookups;
        abandon();
        return false;
    }
    return true;
}

void NameLookup::abandon() {
    if (shared) {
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
