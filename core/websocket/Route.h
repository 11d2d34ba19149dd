#pragma once

#include "core/websocket/HeaderMap.h"
#include "core/websocket/Messages.h"

#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace websocket {

// The open connections of one path pattern and the handlers that run for them on the I/O thread.
template <class ConnectionType>
struct Route {
    using ConnectionPtr = std::shared_ptr<ConnectionType>;

    std::mutex connectionsMutex;
    std::unordered_set<ConnectionPtr> connections;

    std::function<int(ConnectionPtr, HeaderMap&)> onUpgrade;  // returns the HTTP status of the reply
    std::function<void(ConnectionPtr)> onOpen;
    std::function<void(ConnectionPtr, std::shared_ptr<InMessage>)> onMessage;
    std::function<void(ConnectionPtr, int status, const std::string& reason)> onClose;
    std::function<void(ConnectionPtr, const boost::system::error_code&)> onError;
    std::function<void(ConnectionPtr)> onPing;
    std::function<void(ConnectionPtr)> onPong;
};

}  // namespace websocket
