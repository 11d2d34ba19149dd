/*
 * A fixture that runs a WebSocket server whose route echoes each message back and records every
 * handler call as a line of text in log. The server is started on the first call to connect or
 * port and is kept for the whole test. connect upgrades a raw client and then waits on the log
 * with the number of connections opened so far.
 */
#pragma once

#include "tests/websocket/RawClient.h"
#include "tests/websocket/RunningServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// A plain server that echoes every message in a text frame and logs what its handlers saw.
struct EchoServer : ::testing::Test {
    using Connection = websocket::SocketServer<websocket::WS>::Connection;

    EventLog log;  // outlives the server thread that writes it
    RunningServer<websocket::WS> running;

    void SetUp() override {
        auto& route = running.route();
        route.onOpen = [this](std::shared_ptr<Connection>) { log.add("open"); };
        route.onMessage = [this](std::shared_ptr<Connection> connection, std::shared_ptr<websocket::InMessage> message) {
            // Each message is logged as its first header byte in hex, its length and at most 20
            // characters, which is the form FrameTest compares.
            std::string text = message->text();
            char first[8];
            std::snprintf(first, sizeof first, "%02x", message->firstByte);
            log.add("message " + std::string(first) + " " + std::to_string(text.size()) + " " + text.substr(0, 20));
            // The reply is sent as a string, so echoes go out as text frames whatever opcode came
            // in.
            connection->send(text);
        };
        route.onClose = [this](std::shared_ptr<Connection>, int status, const std::string& reason) {
            log.add("close " + std::to_string(status) + " " + reason);
        };
        route.onError = [this](std::shared_ptr<Connection>, const boost::system::error_code& error) {
            log.add(error == boost::system::errc::message_size ? "error message size" : "error");
        };
        route.onPing = [this](std::shared_ptr<Connection>) { log.add("ping"); };
        route.onPong = [this](std::shared_ptr<Connection>) { log.add("pong"); };
    }

    // A client past the opening handshake.
    std::unique_ptr<RawClient> connect(const char* host = "127.0.0.1") {
        // A port_ of 0 means the server has not started yet.
        if (port_ == 0) port_ = running.start();
        auto client = std::make_unique<RawClient>(host, port_);
        client->upgrade();
        // opened_ counts this fixture's connections and is the entry count passed to waitFor.
        log.waitFor(++opened_);
        return client;
    }

    std::uint16_t port() {
        if (port_ == 0) port_ = running.start();
        return port_;
    }

private:
    std::uint16_t port_ = 0;
    std::size_t opened_ = 0;
};
